// The real dialogs of the window show names from files as plain text.
#include "ui/qt_operator.h"
#include "ui_fixture.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

namespace marivell::test {
namespace {

TEST(qt_operator_dialogs, prompts_and_messages_are_plain_text) {
    qt_operator dialogs;
    const std::string name = "<b>intro</b>.wav";
    for (int which = 0; which < 2; ++which) {
        std::vector<Qt::TextFormat> formats;
        QTimer::singleShot(0, [&formats] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                if (label->text().contains("intro")) formats.push_back(label->textFormat());
            }
            dialog->close();
        });
        if (which == 0) dialogs.show_warning("title", name);
        if (which == 1) dialogs.ask_string("title", name, "");
        ASSERT_EQ(formats.size(), 1u) << which;
        EXPECT_EQ(formats[0], Qt::PlainText) << which;
    }
}

}  // namespace
}  // namespace marivell::test
