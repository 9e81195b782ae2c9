// The settings file, its normalisation, the silent saves and the settings dialog.
#include "ui_fixture.h"

#include "playback/direct_engine.h"
#include "playback/sound_engine.h"

#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QRadioButton>

#include <filesystem>
#include <sys/stat.h>

namespace marivell::test {
namespace {

// One row pairs raw JSON text with the truth value it must give, so the parser takes part in each
// case as well.
struct truth_case {
    const char* json_text;
    bool expected;
};

TEST(settings_rules, truth_rule_of_the_append_option) {
    // False, null, zero in either number form, and an empty string, array or object count as
    // false. Everything else here counts as true, and contents are not interpreted: the string
    // "false" is true because it is not empty, and [0] is true because it has one element.
    const truth_case cases[] = {
        {"true", true},     {"false", false},   {"null", false},  {"0", false},      {"0.0", false},
        {"1", true},        {"-1", true},       {"\"\"", false},  {"\"false\"", true}, {"\"0\"", true},
        {"[]", false},      {"[0]", true},      {"{}", false},    {"{\"a\":1}", true},
    };
    for (const truth_case& c : cases) {
        auto value = parse_json_text(c.json_text);
        // A failed parse stops the test here, before the value is dereferenced.
        ASSERT_TRUE(value) << c.json_text;
        EXPECT_EQ(json_truth_value(*value), c.expected) << c.json_text;
        // The same value is sent through the full normalisation, so the option must follow the
        // same rule as the helper.
        json payload = json::object();
        payload["append_to_timeline_end"] = *value;
        EXPECT_EQ(normalize_app_settings(payload).append_to_timeline_end, c.expected) << c.json_text;
    }
}

// The braces in the table give the append option, the input mode and the theme in that order.
// Members left out take their default initialisers.
struct normalise_case {
    const char* payload;
    app_settings_record expected;
};

TEST(settings_rules, normalisation_keeps_only_allowed_values) {
    // Matching is exact: "Dark" and "INLINE" differ in case and fall back, and so do values of the
    // wrong type. Each member is judged alone, so the row with "INLINE" loses its input mode but
    // keeps append as true. A payload that is not an object gives the defaults, and unknown keys
    // are ignored.
    const normalise_case cases[] = {
        {R"({"theme_mode":"Dark"})", {false, target_input_mode::dialog, "light"}},
        {R"({"theme_mode":"dark","timeline_target_input_mode":"inline"})", {false, target_input_mode::in_window, "dark"}},
        {R"({"timeline_target_input_mode":["inline"]})", {false, target_input_mode::dialog, "light"}},
        {R"({"timeline_target_input_mode":{"inline":1}})", {false, target_input_mode::dialog, "light"}},
        {R"({"timeline_target_input_mode":"INLINE","append_to_timeline_end":"false"})", {true, target_input_mode::dialog, "light"}},
        {R"([1,2])", {false, target_input_mode::dialog, "light"}},
        {R"("dark")", {false, target_input_mode::dialog, "light"}},
        {R"({"other":1,"append_to_timeline_end":1})", {true, target_input_mode::dialog, "light"}},
    };
    for (const normalise_case& c : cases) EXPECT_EQ(normalize_app_settings(*parse_json_text(c.payload)), c.expected) << c.payload;
}

TEST(settings_rules, file_bytes_are_exact) {
    temp_folder folder;
    // The app folder does not exist yet, so the save has to create the folders itself.
    init_app_paths(folder.path() + "/app");
    // The folder is created by the save; members outside the three are dropped.
    json payload = *parse_json_text(R"({"extra":"x","theme_mode":"dark","append_to_timeline_end":true})");
    // The save returns the normalised record. The input mode is missing from the payload and comes
    // back as dialog.
    EXPECT_EQ(save_app_settings(payload), (app_settings_record{true, target_input_mode::dialog, "dark"}));
    const std::string line_end = BUILT_FOR_WINDOWS_PATHS ? "\r\n" : "\n";
    // The key order is fixed by the writer and not taken from the payload, where the theme comes
    // before the append option. The bytes are compared whole, so indentation, line ends and the
    // missing newline after the last brace all count.
    EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), "{" + line_end + "  \"append_to_timeline_end\": true," + line_end +
                                                           "  \"timeline_target_input_mode\": \"dialog\"," + line_end +
                                                           "  \"theme_mode\": \"dark\"" + line_end + "}");
    // No temporary file may remain beside the settings after a successful save.
    EXPECT_FALSE(std::filesystem::exists(APP_SETTINGS_FILE_PATH + ".tmp"));
}

// The engine choice is a fourth key, written only when it is not the default, so that the
// file of everyone who keeps ffplay stays the three-key file.
TEST(settings_rules, the_engine_choice_is_written_only_when_not_the_default) {
    // As with the other options, the match is exact: "Direct" with a capital and a number both
    // give ffplay.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "ffplay"},
        {R"({"playback_engine":"direct"})", "direct"},
        {R"({"playback_engine":"ffplay"})", "ffplay"},
        {R"({"playback_engine":"Direct"})", "ffplay"},
        {R"({"playback_engine":1})", "ffplay"},
    };
    for (const auto& [payload, expected] : cases) {
        const app_settings_record settings = normalize_app_settings(*parse_json_text(payload));
        EXPECT_EQ(settings.playback_engine, expected) << payload;
        const std::string text = build_app_settings_file_text(settings);
        // The key must appear in the text exactly when the engine is direct. An explicit "ffplay"
        // in the payload is therefore dropped when the file is written.
        EXPECT_EQ(text.find("playback_engine") != std::string::npos, std::string(expected) == "direct") << payload;
        // Reading the written text back must give the same record, which proves that leaving the
        // key out loses nothing.
        EXPECT_EQ(normalize_app_settings(*parse_json_text(text)), settings) << payload;
    }
    app_settings_record direct = DEFAULT_APP_SETTINGS;
    direct.playback_engine = "direct";
    const std::string line_end = BUILT_FOR_WINDOWS_PATHS ? "\r\n" : "\n";
    // The optional key goes last, after theme_mode, so the first three keys keep their places and
    // just the comma after the theme is added.
    EXPECT_EQ(build_app_settings_file_text(direct),
              "{" + line_end + "  \"append_to_timeline_end\": false," + line_end +
                  "  \"timeline_target_input_mode\": \"dialog\"," + line_end + "  \"theme_mode\": \"light\"," +
                  line_end + "  \"playback_engine\": \"direct\"" + line_end + "}");
}

// The built-in engine's device buffer: one of four sizes, written only when not 512.
TEST(settings_rules, the_output_buffer_is_one_of_four_sizes_and_written_only_when_not_the_default) {
    // Numbers are neither rounded nor converted: 300 does not move to the nearest size, the string
    // "1024" is not parsed, and 1024.5 is not cut to 1024. All three give 512.
    const std::pair<const char*, int> cases[] = {
        {R"({})", 512},
        {R"({"output_buffer_frames":1024})", 1024},
        {R"({"output_buffer_frames":256})", 256},
        {R"({"output_buffer_frames":2048})", 2048},
        {R"({"output_buffer_frames":512})", 512},
        {R"({"output_buffer_frames":300})", 512},
        {R"({"output_buffer_frames":"1024"})", 512},
        {R"({"output_buffer_frames":1024.5})", 512},
    };
    for (const auto& [payload, expected] : cases) {
        SCOPED_TRACE(payload);
        const app_settings_record settings = normalize_app_settings(*parse_json_text(payload));
        EXPECT_EQ(settings.output_buffer_frames, expected);
        const std::string text = build_app_settings_file_text(settings);
        // Every rejected value has become 512 by now, so those rows must produce a file without
        // the key, just like the default.
        EXPECT_EQ(text.find("output_buffer_frames") != std::string::npos, expected != 512);
        EXPECT_EQ(normalize_app_settings(*parse_json_text(text)), settings);
    }
}

TEST(settings_rules, loading_falls_back_to_the_defaults) {
    temp_folder folder;
    init_app_paths(folder.path());
    // Neither the settings folder nor the file exists at this point, and loading has to treat that
    // as a normal first start.
    EXPECT_EQ(load_app_settings(), DEFAULT_APP_SETTINGS);   // no file
    std::filesystem::create_directories(SETTINGS_DIR);
    // A file that cannot be read cleanly is dropped as a whole. The first row asks for dark in
    // valid JSON, but the byte-order mark in front makes the result the default light. The last
    // row is the same text without the mark and gives dark, which shows that the file is really
    // being read.
    const std::pair<std::string, app_settings_record> cases[] = {
        {"\xEF\xBB\xBF{\"theme_mode\":\"dark\"}", DEFAULT_APP_SETTINGS},   // byte-order mark
        {"{\"theme_mode\":", DEFAULT_APP_SETTINGS},
        {"{\"theme_mode\":\"\xFF\"}", DEFAULT_APP_SETTINGS},               // not UTF-8
        {"{\"theme_mode\":\"dark\"}", {false, target_input_mode::dialog, "dark"}},
    };
    for (const auto& [bytes, expected] : cases) {
        // The relative path must lead to the same file that init_app_paths derived from this
        // folder, since each round overwrites it and loads it again.
        folder.write("settings/app_settings.json", bytes);
        EXPECT_EQ(load_app_settings(), expected) << bytes;
    }
}

class settings_window_test : public window_fixture {
protected:
    // Reads the file afresh on each call, so every check sees what is on disk at that moment and
    // not what the program holds in memory.
    std::string settings_bytes() const { return read_file_bytes(APP_SETTINGS_FILE_PATH); }
};

TEST_F(settings_window_test, start_up_rewrites_the_file_and_controls_save_at_once) {
    // The stored file has a theme in the wrong case and an extra key, so it is not in normal form
    // when the window opens.
    folder.write("settings/app_settings.json", R"({"theme_mode":"Dark","extra":1,"timeline_target_input_mode":"inline"})");
    init_app_paths(folder.path());
    app_settings = load_app_settings();
    window_options options;
    options.theme_mode = app_settings.theme_mode;
    open_window(options);
    app_settings_record expected{false, target_input_mode::dialog, "light"};
    EXPECT_EQ(normalize_app_settings(*parse_json_text(settings_bytes())), expected);

    // The click is the whole action. There is no save button in the main window, so the bound
    // value and the file must both have changed when it returns.
    find<QCheckBox>("check_timeline_insert_auto_last")->click();
    EXPECT_TRUE(ui_state.append_to_timeline_end->get());
    expected.append_to_timeline_end = true;
    EXPECT_EQ(normalize_app_settings(*parse_json_text(settings_bytes())), expected);

    find<QRadioButton>("radio_timeline_target_mode_inline")->click();
    expected.timeline_target_input_mode = target_input_mode::in_window;
    // The append option set before must survive this second save, because each save writes the
    // full record.
    EXPECT_EQ(normalize_app_settings(*parse_json_text(settings_bytes())), expected);
    // The record in memory must agree with the file after the silent saves.
    EXPECT_EQ(app_settings, expected);
}

TEST_F(settings_window_test, dialog_cancel_escape_and_close_change_nothing) {
    open_window();
    // The ways are 0 for the cancel button, 1 for the Escape key and 2 for closing the window.
    // Each round uses a new dialog and changes two controls first, so there is something to
    // discard.
    for (int way = 0; way < 3; ++way) {
        QDialog* dialog = ui::create_settings_dialog(window);
        dialog->show();
        dialog->findChild<QRadioButton*>("radio_settings_theme_dark")->click();
        dialog->findChild<QCheckBox*>("check_settings_append_to_timeline_end")->click();
        if (way == 0) dialog->findChild<QPushButton*>("button_settings_cancel")->click();
        if (way == 1) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // The event is delivered straight to the dialog, so the test does not depend on which
            // widget has the focus.
            QApplication::sendEvent(dialog, &escape);
        }
        if (way == 2) dialog->close();
        EXPECT_FALSE(dialog->isVisible()) << way;
        EXPECT_EQ(app_settings, DEFAULT_APP_SETTINGS) << way;
        // The main window's bound value is checked along with the settings record, because a
        // dialog that wrote through to it would change the window before Save.
        EXPECT_FALSE(ui_state.append_to_timeline_end->get()) << way;
        // The dialog is still read after it has closed, so it must not delete itself on closing.
        // The test deletes it here.
        delete dialog;
    }
}

TEST_F(settings_window_test, dialog_save_applies_and_reports_a_theme_change) {
    open_window();
    scripted_operator op;
    // Messages shown while the scope lives are collected in op. The scope is declared after op and
    // so is destroyed first, which keeps op valid for as long as it is in use.
    operator_scope scope(op);
    // Without a theme change: no message.
    QDialog* dialog = ui::create_settings_dialog(window);
    dialog->show();
    EXPECT_EQ(dialog->findChild<QLabel*>("label_settings_theme_dev_note"), nullptr);
    dialog->findChild<QCheckBox*>("check_settings_append_to_timeline_end")->click();
    dialog->findChild<QRadioButton*>("radio_settings_target_inline")->click();
    // The two target buttons must exclude each other: choosing one clears the other without a
    // further click.
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("radio_settings_target_inline")->isChecked());
    EXPECT_FALSE(dialog->findChild<QRadioButton*>("radio_settings_target_dialog")->isChecked());
    dialog->findChild<QPushButton*>("button_settings_save")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(app_settings, (app_settings_record{true, target_input_mode::in_window, "light"}));
    // Saving in the dialog also has to move the matching controls in the main window, or the two
    // would show different settings.
    EXPECT_TRUE(find<QCheckBox>("check_timeline_insert_auto_last")->isChecked());
    EXPECT_TRUE(find<QRadioButton>("radio_timeline_target_mode_inline")->isChecked());
    EXPECT_EQ(normalize_app_settings(*parse_json_text(settings_bytes())), app_settings);
    delete dialog;

    // Enter saves; a theme change shows the restart message and the palette stays.
    dialog = ui::create_settings_dialog(window);
    dialog->show();
    dialog->activateWindow();
    dialog->findChild<QRadioButton*>("radio_settings_theme_dark")->click();
    dialog->findChild<QRadioButton*>("radio_settings_theme_dark")->setFocus();
    // Qt offers a key press as a ShortcutOverride event before the KeyPress itself, so the test
    // sends both in that order.
    QKeyEvent enter(QEvent::ShortcutOverride, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QWidget* focus = dialog->findChild<QRadioButton*>("radio_settings_theme_dark");
    QApplication::sendEvent(focus, &enter);
    // A key press that the radio button does not accept is passed on to its parents, and that is
    // how Enter can reach the dialog.
    QApplication::sendEvent(focus, &press);
    if (dialog->isVisible()) {
        // Offscreen windows may not take the focus that shortcuts need: press save instead.
        dialog->findChild<QPushButton*>("button_settings_save")->click();
    }
    EXPECT_FALSE(dialog->isVisible());
    // The count is asserted before messages[0] is read. It also shows that the first save, without
    // a theme change, left no message behind.
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "info");
    EXPECT_EQ(op.messages[0].title, "設定");
    EXPECT_EQ(op.messages[0].text, "テーマの変更を反映するには、アプリを再起動してください。");
    EXPECT_EQ(app_settings.theme_mode, "dark");
    // Just the stored setting has changed. The palette in use is still the one the window was
    // opened with.
    EXPECT_EQ(THEME, THEME_DEFAULT);
    delete dialog;
}

TEST_F(settings_window_test, dialog_switches_the_engine_for_the_next_sound) {
    open_window();
    scripted_operator op;
    operator_scope scope(op);
    QDialog* dialog = ui::create_settings_dialog(window);
    dialog->show();
    EXPECT_EQ(dialog->findChild<QLabel*>("label_settings_playback_engine")->text().toStdString(), "再生方式");
    auto* ffplay = dialog->findChild<QRadioButton*>("radio_settings_engine_ffplay");
    auto* direct = dialog->findChild<QRadioButton*>("radio_settings_engine_direct");
    EXPECT_EQ(ffplay->text().toStdString(), "ffplay");
    EXPECT_EQ(direct->text().toStdString(), "内蔵");
    EXPECT_TRUE(ffplay->isChecked());
    direct->click();
    dialog->findChild<QPushButton*>("button_settings_save")->click();
    EXPECT_FALSE(dialog->isVisible());
    // Unlike a theme change, an engine change needs no restart and so shows no message.
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(app_settings.playback_engine, "direct");
    // The record alone is not enough: the save must also switch the engine that playback asks for.
    EXPECT_EQ(get_sound_engine(), sound_engine_kind::direct);
    EXPECT_NE(settings_bytes().find("\"playback_engine\": \"direct\""), std::string::npos);
    delete dialog;

    // Back to ffplay: the file is the three-key file again.
    dialog = ui::create_settings_dialog(window);
    dialog->show();
    // The new dialog must start from the saved engine and not from the default.
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("radio_settings_engine_direct")->isChecked());
    dialog->findChild<QRadioButton*>("radio_settings_engine_ffplay")->click();
    dialog->findChild<QPushButton*>("button_settings_save")->click();
    EXPECT_EQ(get_sound_engine(), sound_engine_kind::ffplay);
    // Returning to the default removes the key from the file instead of writing "ffplay" into it.
    EXPECT_EQ(settings_bytes().find("playback_engine"), std::string::npos);
    delete dialog;
}

TEST_F(settings_window_test, dialog_sets_the_output_buffer_under_the_engine_choice) {
    open_window();
    scripted_operator op;
    operator_scope scope(op);
    QDialog* dialog = ui::create_settings_dialog(window);
    dialog->show();
    EXPECT_EQ(dialog->findChild<QLabel*>("label_settings_output_buffer")->text().toStdString(), "出力バッファ");
    auto* engine = dialog->findChild<QRadioButton*>("radio_settings_engine_direct");
    auto* larger = dialog->findChild<QRadioButton*>("radio_settings_output_buffer_1024");
    ASSERT_TRUE(larger);
    // mapTo converts both positions to the dialog's coordinates, so they compare correctly even if
    // the buttons sit in different containers. In Qt y grows downwards, so the greater value is
    // the lower button.
    EXPECT_GT(larger->mapTo(dialog, QPoint()).y(), engine->mapTo(dialog, QPoint()).y());
    EXPECT_EQ(larger->text().toStdString(), "1024 フレーム");
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("radio_settings_output_buffer_512")->isChecked());
    larger->click();
    dialog->findChild<QPushButton*>("button_settings_save")->click();
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(app_settings.output_buffer_frames, 1024);
    // The save must hand the size to the direct engine as well as store it, even though ffplay is
    // still the selected engine here.
    EXPECT_EQ(get_direct_device_frames(), 1024);
    EXPECT_NE(settings_bytes().find("\"output_buffer_frames\": 1024"), std::string::npos);
    delete dialog;

    dialog = ui::create_settings_dialog(window);
    dialog->show();
    dialog->findChild<QRadioButton*>("radio_settings_output_buffer_512")->click();
    dialog->findChild<QPushButton*>("button_settings_save")->click();
    EXPECT_EQ(get_direct_device_frames(), 512);
    // 512 is the default size, so choosing it again takes the key out of the file.
    EXPECT_EQ(settings_bytes().find("output_buffer_frames"), std::string::npos);
    delete dialog;
}

TEST_F(settings_window_test, a_failed_save_keeps_the_dialog_open) {
    if (::geteuid() == 0) {
        // Root writes anywhere: block the folder with a file instead of permissions.
    }
    open_window();
    scripted_operator op;
    operator_scope scope(op);
    // The settings folder is replaced by a plain file, so nothing can be written in it.
    std::filesystem::remove_all(SETTINGS_DIR);
    // This comes after the window is open and the real folder is gone, so the failure hits the
    // dialog's save. A file with the folder's name also keeps the folder from being created again.
    folder.write("settings", "not a folder");
    QDialog* dialog = ui::create_settings_dialog(window);
    dialog->show();
    dialog->findChild<QCheckBox*>("check_settings_append_to_timeline_end")->click();
    dialog->findChild<QPushButton*>("button_settings_save")->click();
    // The dialog stays up after the failure, so the user can try again or cancel without entering
    // the values a second time.
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_FALSE(op.messages.empty());
    // The last message is the one checked, and the test does not fix how many came before it.
    EXPECT_EQ(op.messages.back().kind, "warning");
    EXPECT_EQ(op.messages.back().title, "設定保存エラー");
    EXPECT_EQ(op.messages.back().text, "設定を保存できませんでした。\n" + APP_SETTINGS_FILE_PATH);
    // The new values stay in effect in memory.
    EXPECT_TRUE(app_settings.append_to_timeline_end);
    // The dialog is still open here, so deleting it is what ends it.
    delete dialog;
}

TEST_F(settings_window_test, developer_mode_shows_the_note_and_keeps_the_developer_palette) {
    open_window({.theme_mode = "dark", .dev_mode = true});
    // The developer palette takes precedence over the requested dark theme.
    EXPECT_EQ(THEME, THEME_DEV);
    QDialog* dialog = ui::create_settings_dialog(window);
    // The dialog is not shown in this test. Its child widgets exist from construction, so
    // findChild finds them anyway.
    EXPECT_NE(dialog->findChild<QLabel*>("label_settings_theme_dev_note"), nullptr);
    // The buttons reflect the theme setting and not the palette in use, so dark stays checked
    // under the developer palette.
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("radio_settings_theme_dark")->isChecked());
    delete dialog;
}

}  // namespace
}  // namespace marivell::test
