// The real dialogs of the window show names from files as plain text.
#include "ui/qt_operator.h"
#include "ui_fixture.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <limits>

namespace marivell::test {
namespace {

// Drives the real modal dialogs from inside. A call such as ask_string blocks in an event loop of
// its own, so a zero-delay timer is queued beforehand; its callback finds the active dialog, reads
// or fills it and must end it, or the call would not return. The results are checked after the
// call. The last test needs no dialog and gives the same kinds of typed text directly to the
// parsing functions.
TEST(qt_operator_dialogs, prompts_and_messages_are_plain_text) {
    qt_operator dialogs;
    const std::string name = "<b>intro</b>.wav";
    for (int which = 0; which < 2; ++which) {
        std::vector<Qt::TextFormat> formats;
        QTimer::singleShot(0, [&formats] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                // Only labels showing the name are of interest; others, such as an icon label, may
                // use another format. Exactly one match is required below, so the check cannot
                // pass by finding none.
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
    // Filled while the dialog is open and checked after it has closed. The flags start at the
    // opposite of what is expected, so a callback that stops early makes the test fail.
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
            // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
            seen.fixed_size = dialog->minimumSize() == dialog->maximumSize();
            auto* choices = dialog->findChild<QComboBox*>();
            ASSERT_NE(choices, nullptr);
            for (int i = 0; i < choices->count(); ++i) seen.items.push_back(choices->itemText(i).toStdString());
            seen.shown = choices->currentText().toStdString();
            seen.editable = choices->isEditable();
            seen.focused = dialog->focusWidget() == choices;
            auto buttons = dialog->findChildren<QPushButton*>();
            // findChildren does not follow the screen positions, so the buttons are sorted by
            // height. The first is then the upper one, which confirms.
            std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
            for (QPushButton* button : buttons) seen.buttons.push_back(button->text().toStdString());
            // The choice is changed in both rounds. Confirming must return the newly shown label,
            // while closing must return nothing, neither the new label nor the one passed in.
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

// The number dialogs (pon slot, jump button, fade length, wait seconds) take what the
// operator types in full-width digits, as the volume and device entries do.
TEST(qt_operator_dialogs, number_dialogs_read_full_width_digits) {
    select_language(build_builtin_catalogue(), "ja");
    qt_operator dialogs;
    // One number type serves both dialogs; the expected value of a whole-number case is converted
    // before it is compared.
    struct typed_case {
        const char* typed;
        bool whole;   // the whole-number dialog (slot 1..12), else the real one (0 or more)
        double expected;
    };
    // Covers digits, sign, decimal point and the wide space U+3000 around a number, all in full
    // width. The last case mixes ordinary spaces with a full-width zero, the lowest value allowed.
    const typed_case cases[] = {
        {"３", true, 3},          {"１２", true, 12},         {"\u3000７\u3000", true, 7}, {"＋５", true, 5},
        {"３", false, 3},         {"１．５", false, 1.5},     {"２．２５", false, 2.25},   {" ０ ", false, 0},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.whole ? " whole" : " real"));
        QTimer::singleShot(0, [&c] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* entry = dialog->findChild<QLineEdit*>();
            ASSERT_NE(entry, nullptr);
            entry->setText(QString::fromUtf8(c.typed));
            // The text is set and accepted as one step, so the dialog's own reading of the entry
            // decides the answer.
            dialog->accept();
        });
        if (c.whole) {
            EXPECT_EQ(dialogs.ask_integer("pon", "slot", 1, 1, 12), static_cast<long long>(c.expected));
        } else {
            // Infinity as the upper bound leaves the seconds open at the top.
            EXPECT_EQ(dialogs.ask_real("fade", "seconds", 0.0, 0.0, std::numeric_limits<double>::infinity()), c.expected);
        }
    }
}

TEST(qt_operator_dialogs, number_answers_are_read_after_nfkc) {
    // Each text is read both ways, since the same input can be a valid time and no valid slot.
    struct answer_case {
        const char* text;
        std::optional<long long> slot;   // read as a slot 1..12
        std::optional<double> seconds;   // read as seconds of 0 or more
    };
    // "１３" becomes 13, above slot 12 but fine as seconds, and "１．５" becomes 1.5, which is not
    // whole. "－１" becomes -1, below both lower bounds. A space between digits is not dropped as
    // the outer ones are, and NFKC leaves the character "三" as it is, so neither gives a number.
    const answer_case cases[] = {
        {"３", 3, 3.0},
        {"１２", 12, 12.0},
        {"１３", std::nullopt, 13.0},
        {"\u3000１\u3000", 1, 1.0},
        {"１．５", std::nullopt, 1.5},
        {"－１", std::nullopt, std::nullopt},
        {"１ ２", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"三", std::nullopt, std::nullopt},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_integer_answer(c.text, 1, 12), c.slot);
        EXPECT_EQ(parse_real_answer(c.text, 0.0), c.seconds);
    }
}

}  // namespace
}  // namespace marivell::test
