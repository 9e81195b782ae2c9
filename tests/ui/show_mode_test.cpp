// Show mode: the GO and stop-all keys, the current row kept in view (and left alone after
// a hand scroll), the status line, the switch with its settings key and title; and with it
// off, the window as it always was.
#include "playback/transport.h"
#include "pon/pon_buttons.h"
#include "shell/progress_job.h"
#include "ui_fixture.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

#include <cstdlib>

namespace marivell::test {
namespace {

constexpr const char* DEFAULT_SETTINGS_FILE =
    "{\n  \"append_to_timeline_end\": false,\n  \"timeline_target_input_mode\": \"dialog\",\n"
    "  \"theme_mode\": \"light\"\n}";

class show_mode_test : public fake_player_fixture<window_fixture> {
protected:
    scripted_operator op;
    double clock = 1000.0;

    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        fake_player_fixture::SetUp();
    }
    void TearDown() override {
        set_operator(nullptr);
        ui::show_mode_clock = nullptr;
        progress_dialog_delay_ms = 300;
        fake_player_fixture::TearDown();
    }

    void open_shown_window() {
        open_window();
        set_operator(&op);
        ui::show_mode_clock = [this] { return clock; };
        window->show();
        window->activateWindow();
        QCoreApplication::processEvents();
    }

    static std::optional<int> waiting_clip() {
        std::lock_guard guard(project_guard());
        return playback_state.waiting_for_click ? playback_state.waiting_clip_id : std::nullopt;
    }
    static long long cursor_index() {
        std::lock_guard guard(project_guard());
        return playback_state.current_index;
    }
    static bool wait_for_click_wait(int clip_id) {
        return process_events_until([clip_id] { return waiting_clip() == clip_id; });
    }

    scroll_list* list() const { return find<scroll_list>("frame_timeline_canvas"); }
    // Where the row of `clip_id` starts in the list's visible area.
    int shown_top(int clip_id) const {
        return timeline_item_widgets.at(clip_id).item->mapTo(list()->viewport(), QPoint(0, 0)).y();
    }
    bool in_upper_third(int clip_id) const {
        const int top = shown_top(clip_id);
        return top >= 0 && top <= list()->viewport()->height() / 3;
    }

    // 1200 cues that playback passes over, with click waits at the given ids.
    static void set_long_show(std::initializer_list<int> click_waits) {
        std::vector<json> items;
        for (int id = 1; id <= 1200; ++id) {
            const bool wait = std::find(click_waits.begin(), click_waits.end(), id) != click_waits.end();
            items.push_back(control_item(wait ? "wait_click" : "jump_button"));
        }
        set_timeline(std::move(items));
    }
};

TEST_F(show_mode_test, off_no_key_acts_the_list_never_scrolls_and_the_settings_file_stays_as_it_was) {
    open_shown_window();
    EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), DEFAULT_SETTINGS_FILE);
    set_long_show({600});
    ui::refresh_timeline();
    press_key(Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_FALSE(is_timeline_active());

    play_timeline();
    ASSERT_TRUE(wait_for_click_wait(600));
    process_events_until([] { return false; }, std::chrono::milliseconds(300));   // a periodic tick or more
    EXPECT_EQ(list()->verticalScrollBar()->value(), 0);
    press_key(Qt::Key_Space);
    press_key(Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(waiting_clip(), 600);
    EXPECT_TRUE(is_timeline_active());
    ui::update_timeline_tools_state();
    EXPECT_EQ(text_of(find("label_timeline_status")), "ID: 600 | 時間: 00:00:00");
    EXPECT_EQ(window->windowHandle()->title().toStdString(), "無題 - Marivell");
    EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), DEFAULT_SETTINGS_FILE);
}

TEST_F(show_mode_test, the_switch_is_saved_only_while_on_shows_in_the_title_and_runs_the_check_once) {
    progress_dialog_delay_ms = 0;
    open_shown_window();
    auto* entry = window->findChild<QAction*>(QStringLiteral("show_mode_menu"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isCheckable());
    EXPECT_FALSE(entry->isChecked());

    entry->trigger();
    EXPECT_TRUE(entry->isChecked());
    EXPECT_TRUE(ui::is_show_mode_on());
    EXPECT_EQ(window->windowHandle()->title().toStdString(), "[本番] 無題 - Marivell");
    EXPECT_TRUE(load_app_settings().show_mode);
    // The pre-show check's result, in a window beside the show.
    ASSERT_TRUE(process_events_until([this] { return find("pre_show_check_window") != nullptr; }));
    EXPECT_TRUE(op.messages.empty());

    entry->trigger();
    EXPECT_FALSE(entry->isChecked());
    EXPECT_EQ(window->windowHandle()->title().toStdString(), "無題 - Marivell");
    EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), DEFAULT_SETTINGS_FILE);
    EXPECT_TRUE(op.messages.empty());

    // Out of show mode, behind its progress dialog as always.
    window->findChild<QAction*>(QStringLiteral("pre_show_check_menu"))->trigger();
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "本番前チェック");
}

TEST_F(show_mode_test, space_is_go_and_continues_a_click_wait_once_per_double_press) {
    open_shown_window();
    const std::string song = media("song.mp3", 60);
    set_timeline({control_item("wait_click"), control_item("wait_click"), media_item(song)});
    ui::refresh_timeline();
    ui::set_show_mode(true);
    QLabel* status = find<QLabel>("label_timeline_status");

    press_key(Qt::Key_Space);   // GO from the cursor
    ASSERT_TRUE(wait_for_click_wait(1));
    ui::update_timeline_tools_state();
    EXPECT_EQ(text_of(status), "ID: 1 | 時間: 00:00:00 | クリック待機中");

    clock += 0.1;               // the second half of a double press
    press_key(Qt::Key_Space);
    process_posted_events();
    EXPECT_EQ(waiting_clip(), 1);

    clock += 0.4;
    press_key(Qt::Key_Space);   // as 続行 does
    ASSERT_TRUE(wait_for_click_wait(2));
    clock += 0.4;
    press_key(Qt::Key_Space);
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing() && cursor_index() == 2; }));
    ui::update_timeline_tools_state();
    EXPECT_NE(text_of(status).find(" | 残り 00:"), std::string::npos) << text_of(status);
    EXPECT_EQ(text_of(status).find("クリック待機中"), std::string::npos);
}

TEST_F(show_mode_test, an_open_menu_keeps_its_keys_and_escape_closes_only_the_menu) {
    open_shown_window();
    set_timeline({control_item("wait_click"), control_item("wait_click")});
    ui::refresh_timeline();
    ui::set_show_mode(true);
    press_key(Qt::Key_Space);
    ASSERT_TRUE(wait_for_click_wait(1));

    auto* menu = window->findChild<QMenu*>(QStringLiteral("other_menu"));
    menu->popup(window->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(process_events_until([] { return QApplication::activePopupWidget() != nullptr; }));
    // Keys that reach the window while the menu is open, and those the menu gets.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        clock += 1.0;
        press_key(key);
        process_posted_events();
        EXPECT_EQ(waiting_clip(), 1);
    }
    clock += 1.0;
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(menu, &space);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(menu, &escape);
    EXPECT_FALSE(menu->isVisible());
    process_posted_events();
    EXPECT_EQ(waiting_clip(), 1);
    EXPECT_TRUE(is_timeline_active());

    // Closed, Space is GO again.
    clock += 1.0;
    press_key(Qt::Key_Space);
    EXPECT_TRUE(wait_for_click_wait(2));
}

TEST_F(show_mode_test, a_held_space_and_a_burst_of_presses_each_give_one_go) {
    open_shown_window();
    set_timeline({control_item("wait_click"), control_item("wait_click"), control_item("wait_click"),
                  control_item("wait_click")});
    ui::refresh_timeline();
    ui::set_show_mode(true);
    press_key(Qt::Key_Space);
    ASSERT_TRUE(wait_for_click_wait(1));

    // Held for a second: the keyboard repeats it every 50 ms.
    clock += 1.0;
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    for (int i = 0; i < 20; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), i > 0);
        QApplication::sendEvent(target, &press);
        clock += 0.05;
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(target, &release);
    ASSERT_TRUE(wait_for_click_wait(2));
    process_events_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(waiting_clip(), 2);

    // Fifty quick presses, each within 0.3 s of the one before: one GO.
    clock += 1.0;
    for (int i = 0; i < 50; ++i) {
        press_key(Qt::Key_Space);
        clock += 0.1;
    }
    ASSERT_TRUE(wait_for_click_wait(3));
    process_events_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(waiting_clip(), 3);

    clock += 0.5;
    press_key(Qt::Key_Space);
    EXPECT_TRUE(wait_for_click_wait(4));
}

TEST_F(show_mode_test, escape_stops_the_timeline_and_every_pon_sound) {
    open_shown_window();
    const std::string song = media("song.mp3", 60);
    const std::string hit = media("hit.mp3", 60);
    set_timeline({media_item(song)});
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = hit;
        project.pon_buttons[1].path = hit;
    }
    ui::refresh_timeline();
    ui::set_show_mode(true);
    press_key(Qt::Key_Space);
    trigger_pon_button(1);
    trigger_pon_button(2);
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    EXPECT_EQ(pon_state.processes.size(), 2u);

    press_key(Qt::Key_Escape);
    EXPECT_FALSE(is_timeline_active());
    EXPECT_TRUE(pon_state.processes.empty());
}

TEST_F(show_mode_test, an_entry_being_edited_keeps_its_keys_and_no_other_key_acts) {
    open_shown_window();
    set_timeline({control_item("wait_click"), control_item("wait_click"), control_item("wait_click")});
    ui::refresh_timeline();
    ui::set_show_mode(true);

    auto* entry = find<QLineEdit>("entry_master_volume");
    entry->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(window->focusWidget(), entry);
    entry->setCursorPosition(3);
    press_key(Qt::Key_Space);
    press_key(Qt::Key_Escape);
    EXPECT_EQ(entry->text().toStdString(), "100 ");
    EXPECT_FALSE(is_timeline_active());

    // On a control reached by Tab, its own keys do nothing: Enter does not press it, Tab
    // does not move on, the arrows do not scroll.
    auto* next = find<QPushButton>("button_timeline_next");
    next->setFocus(Qt::TabFocusReason);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Tab, Qt::Key_Down, Qt::Key_Right}) {
        SCOPED_TRACE(key);
        press_key(key);
        EXPECT_EQ(cursor_index(), 0);
        EXPECT_EQ(window->focusWidget(), next);
    }
    // Space there is GO, not a press of the focused button.
    press_key(Qt::Key_Space);
    ASSERT_TRUE(wait_for_click_wait(1));
    EXPECT_EQ(cursor_index(), 0);
}

TEST_F(show_mode_test, the_list_brings_the_current_row_into_view_but_not_within_five_seconds_of_a_hand_scroll) {
    open_shown_window();
    set_long_show({600, 602});
    ui::refresh_timeline();
    ui::set_show_mode(true);

    play_timeline();
    ASSERT_TRUE(wait_for_click_wait(600));
    process_posted_events();
    EXPECT_TRUE(in_upper_third(600)) << shown_top(600);

    // The operator looks further up; the next cue arrives within 5 s and leaves the view.
    QWheelEvent wheel(QPointF(10, 10), list()->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 360),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list()->viewport(), &wheel);
    const int looked_at = list()->verticalScrollBar()->value();
    EXPECT_FALSE(in_upper_third(600));
    clock += 4.0;
    press_key(Qt::Key_Space);
    ASSERT_TRUE(wait_for_click_wait(602));
    ui::schedule_timeline_status_update();
    EXPECT_EQ(list()->verticalScrollBar()->value(), looked_at);

    // Once the 5 s are over, the next tick brings the current cue back.
    clock += 1.5;
    ui::schedule_timeline_status_update();
    EXPECT_TRUE(in_upper_third(602)) << shown_top(602);

    // A stop brings the cue back too (after its quiet time), as does a jump elsewhere.
    list()->verticalScrollBar()->setValue(0);
    press_key(Qt::Key_Escape);
    EXPECT_TRUE(in_upper_third(602)) << shown_top(602);
    move_timeline_cursor(1099);
    process_posted_events();
    EXPECT_TRUE(in_upper_third(1100)) << shown_top(1100);
}

}  // namespace
}  // namespace marivell::test
