// The real dialogs of the window show names from files as plain text.
#include "ui/qt_operator.h"
#include "ui_fixture.h"

#include <QComboBox>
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

TEST(qt_operator_dialogs, effect_dialog_offers_the_labels_and_returns_the_one_shown) {
    select_language(build_builtin_catalogue(), "ja");
    qt_operator dialogs;
    const std::vector<std::string> labels = {"なし", "ラジオ風", "エコー", "こもる"};
    struct seen_dialog {
        std::string title;
        bool fixed_size = false;
        std::vector<std::string> items;
        std::string shown;
        bool editable = true;
        bool focused = false;
        std::vector<std::string> buttons;   // top to bottom
    };
    for (bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        seen_dialog seen;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen.title = dialog->windowTitle().toStdString();
            seen.fixed_size = dialog->minimumSize() == dialog->maximumSize();
            auto* choices = dialog->findChild<QComboBox*>();
            ASSERT_NE(choices, nullptr);
            for (int i = 0; i < choices->count(); ++i) seen.items.push_back(choices->itemText(i).toStdString());
            seen.shown = choices->currentText().toStdString();
            seen.editable = choices->isEditable();
            seen.focused = dialog->focusWidget() == choices;
            auto buttons = dialog->findChildren<QPushButton*>();
            std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
            for (QPushButton* button : buttons) seen.buttons.push_back(button->text().toStdString());
            choices->setCurrentIndex(3);
            if (confirm) buttons.front()->click();
            else dialog->close();
        });
        auto answer = dialogs.ask_effect_label(labels, "エコー");
        EXPECT_EQ(seen.title, "エフェクト設定");
        EXPECT_TRUE(seen.fixed_size);
        EXPECT_EQ(seen.items, labels);
        EXPECT_EQ(seen.shown, "エコー");
        EXPECT_FALSE(seen.editable);
        EXPECT_TRUE(seen.focused);
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"エフェクト", "キャンセル"}));
        EXPECT_EQ(answer, confirm ? std::optional<std::string>("こもる") : std::nullopt);
    }
}

}  // namespace
}  // namespace marivell::test
