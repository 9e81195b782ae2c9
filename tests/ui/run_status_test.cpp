// The run view on a show night, through the window: what the GO area says at each step of a
// short show, the state word of every row, the end of the run, fade-all, the pon buttons'
// states, the pre-show check running beside the show with its findings on the rows, the
// relink that names what it replaces, and the names a screen reader hears.
#include "playback/fade_all.h"
#include "playback/run_status.h"
#include "playback/transport.h"
#include "project/pre_show_check.h"
#include "ui_fixture.h"

#include <QAction>
#include <QDialog>
#include <QMenu>

#include <cstdlib>

namespace marivell::test {
namespace {

// Drives the window against fake players that log their launches, so a test can compare what the
// screen says with what was started. A test opens the window, fills the project, refreshes the
// views, turns show mode on, sends keys and clicks, and calls settle before it reads the labels.
class run_status_test : public fake_player_fixture<window_fixture> {
protected:
    // Answers the dialogs in place of a person: path_answers are used up in order, and the
    // questions and messages are kept for the test to read. The program holds its address, so
    // TearDown must unhook it.
    scripted_operator op;
    // Seconds returned by ui::show_mode_clock once open_show_window has hooked it in. This time
    // stands still until go() moves it.
    double clock = 1000.0;
    std::string log_path;

    void SetUp() override {
        // The last argument 0 keeps an audio driver that the environment already names, so the
        // dummy is a fallback. It is in place before the base SetUp runs.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        fake_player_fixture::SetUp();
        log_path = folder.file("ffplay.log");
        ::setenv("FAKE_TOOL_LOG", log_path.c_str(), 1);
    }
    void TearDown() override {
        // Sounds and the check stop while the operator and the clock are still hooked in; then the
        // hooks go, and the base cleans up last. The clock's lambda captures this, so it must not
        // stay behind when the test object dies.
        stop_fade_all();
        cancel_pre_show_check();
        stop_pon_audio();
        ::unsetenv("FAKE_TOOL_LOG");
        set_operator(nullptr);
        ui::show_mode_clock = nullptr;
        fake_player_fixture::TearDown();
    }

    // Show mode stays off here, so that a test can fill the project before it turns the run view
    // on.
    void open_show_window() {
        open_window();
        set_operator(&op);
        ui::show_mode_clock = [this] { return clock; };
        window->resize(1366, 768);
        window->show();
        window->activateWindow();
        QCoreApplication::processEvents();
    }

    // Space as the operator presses it, a moment after the last press.
    void go() {
        // Without the step, two calls in a row would press Space at the same reading of the clock,
        // and the second could not be told from a bounce of the first.
        clock += 1.0;
        press_key(Qt::Key_Space);
    }

    // Brings the labels up to date by a direct call after the posted events, so a check does not
    // depend on when the window would next refresh itself.
    void settle() {
        process_posted_events();
        ui::update_timeline_tools_state();
    }

    std::string go_text() const { return text_of(find("label_run_go")); }

    // Gives the same empty result for a row without the label and for a row whose label is hidden.
    // The id must belong to a built row, as at() throws otherwise.
    static std::string row_word(int clip_id) {
        const timeline_row_record& row = timeline_item_widgets.at(clip_id);
        auto* label = row.content_frame->findChild<QLabel*>(QStringLiteral("label_run_row_state"));
        // isHidden is true just for a widget hidden itself, so a label under a parent that is out
        // of sight still gives its word.
        return label && !label->isHidden() ? label->text().toStdString() : std::string();
    }
    // Relies on ids that run from 1 in timeline order; the word of ID n is at index n - 1.
    static std::vector<std::string> row_words(int count) {
        std::vector<std::string> words;
        for (int id = 1; id <= count; ++id) words.push_back(row_word(id));
        return words;
    }

    static long long cursor_index() {
        std::lock_guard guard(project_guard());
        return playback_state.current_index;
    }
    // Reads the flag and the id under one lock, so they belong to the same moment. The id counts
    // only while the flag is set; otherwise the result is nullopt, which equals no clip id.
    static std::optional<int> waiting_clip() {
        std::lock_guard guard(project_guard());
        return playback_state.waiting_for_click ? playback_state.waiting_clip_id : std::nullopt;
    }
    // Settles even when the wait times out, and leaves it to the caller's ASSERT_TRUE to end the
    // test.
    bool wait_for_click_wait(int clip_id) {
        const bool reached = process_events_until([clip_id] { return waiting_clip() == clip_id; });
        settle();
        return reached;
    }

    // Reads the log anew at each call and returns one argument list per launch, so its size counts
    // the players started so far.
    std::vector<std::vector<std::string>> runs() const { return read_recorded_runs(log_path); }
};

// Items: 1 a clip, 2 a click wait, 3 a timed wait, 4-7 a loop of 2 around a clip and a
// click wait, 8 a missing file, 9 the last clip.
TEST_F(run_status_test, the_go_area_and_every_row_say_what_the_show_does_at_each_step) {
    open_show_window();
    const std::string first = media("first.mp3", 0.3);
    // Longer than the other two clips, as the second pass has to be caught while this one is still
    // playing.
    const std::string inner = media("inner.mp3", 1.0);
    const std::string last = media("last.mp3", 0.3);
    json wait = control_item("wait_seconds");
    // Long enough that the wait does not run out before the test skips it with the next cue
    // button.
    wait["seconds"] = 30;
    json loop = control_item("loop_start");
    // Counts the repeats after the first pass: 1 gives two passes, which the loop label shows as
    // 1/2 and then 2/2.
    loop["loop_count"] = 1;
    set_timeline({media_item(first), control_item("wait_click"), wait, loop, media_item(inner),
                  control_item("wait_click"), control_item("loop_end"), media_item(folder.path() + "/gone.mp3"),
                  media_item(last)});
    ui::refresh_timeline();
    ui::set_show_mode(true);
    settle();
    const std::string none;
    const std::string missing = "ファイル未検出";

    EXPECT_EQ(go_text(), "GO: ID 1 first.mp3");
    // The missing file has its word before any GO and without a check having been run.
    EXPECT_EQ(row_words(9), (std::vector<std::string>{"次", none, none, none, none, none, none, missing, none}));

    go();
    // No second GO is needed to get here: the 0.3 second clip ends and the show moves on to the
    // click wait by itself.
    ASSERT_TRUE(wait_for_click_wait(2));
    EXPECT_EQ(go_text(), "続行: ID 2 クリック待機");
    // While the click wait holds, the item after it is not marked as next.
    EXPECT_EQ(row_words(3), (std::vector<std::string>{"完了", "クリック待機中", none}));

    go();
    // The index counts from 0 and ids from 1, so index 2 is the timed wait, ID 3.
    ASSERT_TRUE(process_events_until([] { return get_current_item_index() == 2 && is_timeline_active(); }));
    settle();
    // rfind with position 0 asks whether the text starts this way. The seconds are left out
    // because they depend on how fast the test runs.
    EXPECT_EQ(go_text().rfind("待機中: ID 3 残り 00:00:", 0), 0u) << go_text();
    EXPECT_EQ(row_word(3), "待機中");

    // The next cue button skips the wait: the loop's first pass holds at its click wait.
    move_timeline_next();
    ASSERT_TRUE(wait_for_click_wait(6));
    EXPECT_EQ(text_of(find("label_run_loop")), "ループ 1/2");
    EXPECT_EQ(row_word(5), "完了");
    go();
    // GO leaves the click wait ID 6, passes the loop end ID 7 and comes back to the clip at index
    // 4, which is ID 5.
    ASSERT_TRUE(process_events_until([] { return get_current_item_index() == 4 && is_timeline_playing(); }));
    settle();
    EXPECT_EQ(go_text(), "再生中: ID 5 inner.mp3");
    EXPECT_EQ(row_word(5), "再生中");
    EXPECT_EQ(text_of(find("label_run_loop")), "ループ 2/2");
    ASSERT_TRUE(wait_for_click_wait(6));

    // The missing file is passed over; the last clip plays; the end is the end.
    go();
    ASSERT_TRUE(process_events_until([] { return !is_timeline_active(); }));
    settle();
    EXPECT_EQ(go_text(), "終了");
    EXPECT_TRUE(is_run_at_end());
    // ID 3 has no word because it was skipped before its time ran out, and ID 8 keeps the missing
    // word instead of counting as done.
    EXPECT_EQ(row_words(9), (std::vector<std::string>{"完了", "完了", none, "完了", "完了", "完了", "完了", missing,
                                                       "完了"}));
    EXPECT_TRUE(find("label_run_loop")->isHidden());
    // Taken after the show has ended, so a launch caused by the GO or the play click below would
    // raise the count.
    const size_t played = runs().size();
    go();
    click(find("button_timeline_play"));
    // The condition is never true, so this handles events for the full 300 ms and gives a wrongly
    // started player time to reach the log.
    process_events_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(is_timeline_active());
    EXPECT_EQ(runs().size(), played);
    EXPECT_EQ(go_text(), "終了");

    // Escape still stops; a move of the cursor gives GO back.
    press_key(Qt::Key_Escape);
    EXPECT_EQ(go_text(), "終了");
    move_timeline_previous();
    settle();
    EXPECT_EQ(go_text(), "GO: ID 8 gone.mp3");
    go();
    // GO on the missing ID 8 passes on to ID 9, so exactly one more launch is logged.
    ASSERT_TRUE(process_events_until([this, played] { return runs().size() == played + 1; }));
}

TEST_F(run_status_test, the_time_left_counts_down_beside_the_go_text_and_the_meter_has_its_marks) {
    open_show_window();
    const std::string song = media("song.mp3", 75);
    set_timeline({media_item(song)});
    ui::refresh_timeline();
    ui::set_show_mode(true);
    go();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    settle();
    // 75 seconds are 00:01:15. Stopping the match after the first digit of the seconds accepts 15
    // down to 10 left, so a slow start does not fail the test.
    EXPECT_EQ(text_of(find("label_run_time_left")).rfind("残り 00:01:1", 0), 0u)
        << text_of(find("label_run_time_left"));
    QWidget* meter = find("canvas_run_audio_meter");
    ASSERT_NE(meter, nullptr);
    EXPECT_GE(meter->height(), 24);
    // Large type: at least twice the list's titles (bold 10 point).
    EXPECT_GE(find("label_run_go")->font().pointSizeF(), 20.0);
    pause_timeline_playback();
    settle();
    // A paused clip keeps its own word on the row, while the GO area offers the same clip again.
    EXPECT_EQ(row_word(1), "一時停止中");
    EXPECT_EQ(go_text(), "GO: ID 1 song.mp3");
}

TEST_F(run_status_test, shift_escape_fades_every_sound_from_its_place_and_escape_cuts_the_fade) {
    open_show_window();
    const std::string song = media("song.mp3", 60);
    const std::string hit = media("hit.mp3", 60);
    set_timeline({media_item(song)});
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = hit;
    }
    ui::refresh_timeline();
    ui::set_show_mode(true);
    go();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    // Buttons are numbered from 1 here but stored from 0, so this plays pon_buttons[0].
    trigger_pon_button(1);
    ASSERT_TRUE(process_events_until([this] { return runs().size() == 2; }));
    // Lets both sounds run for a while, so that their places are past the 0.2 seconds checked
    // below.
    process_events_until([] { return false; }, std::chrono::milliseconds(300));

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
    // Sent by hand because the key needs the Shift modifier. It goes to the widget with the focus,
    // or to the window if none has it.
    QApplication::sendEvent(window->focusWidget() ? window->focusWidget() : window, &press);
    EXPECT_TRUE(is_fade_all_running());
    // The timeline and the pon processes are already gone when the key returns; the fade is
    // carried by new launches.
    EXPECT_FALSE(is_timeline_active());
    EXPECT_TRUE(pon_state.processes.empty());
    // Two launches for the clip and the pon sound, plus one fading launch for each of them.
    ASSERT_TRUE(process_events_until([this] { return runs().size() == 4; }));
    // Each sound starts again where it was, fading out from there.
    const std::vector<std::vector<std::string>> all = runs();
    // Skips the first two launches, which are the plain starts before the fade.
    for (const auto& run : std::vector(all.begin() + 2, all.end())) {
        SCOPED_TRACE(testing::PrintToString(run));
        auto seek = std::find(run.begin(), run.end(), "-ss");
        ASSERT_NE(seek, run.end());
        // The argument after -ss is the place to start from. A sound that began again at its head
        // would have 0 here.
        EXPECT_GT(std::stod(*(seek + 1)), 0.2);
        auto filter = std::find(run.begin(), run.end(), "-af");
        ASSERT_NE(filter, run.end());
        // The filter's times count from the start of the new launch: st=0 fades from its first
        // moment, and d=2 makes it last two seconds.
        EXPECT_NE((filter + 1)->find("afade=t=out:st=0:d=2"), std::string::npos);
    }
    settle();
    EXPECT_EQ(go_text(), "GO: ID 1 song.mp3");

    // Escape during the fade cuts at once.
    press_key(Qt::Key_Escape);
    // Checked without waiting, so a fade that merely ran out after its two seconds would fail
    // here.
    EXPECT_FALSE(is_fade_all_running());

    // Without a cut, the fade ends by itself after 2 s.
    go();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    click(find("button_run_fade_out"));
    EXPECT_TRUE(is_fade_all_running());
    // The limit of 6 seconds leaves room beyond the 2 second fade for slow machines.
    ASSERT_TRUE(process_events_until([] { return !is_fade_all_running(); }, std::chrono::seconds(6)));
}

TEST_F(run_status_test, a_pon_button_tells_that_it_plays_with_its_time_left_and_that_its_file_is_missing) {
    open_show_window();
    const std::string hit = media("hit.mp3", 90);
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = hit;
        project.pon_buttons[1].path = folder.path() + "/gone_for_good.mp3";
    }
    ui::set_show_mode(true);
    ui::refresh_pon_buttons();
    auto* playing = find<QPushButton>("button_pon_1");
    auto* gone = find<QPushButton>("button_pon_2");
    // The button cuts the name after 13 characters, so gone_for_good.mp3 becomes gone_for_good and
    // three dots. The accessible name keeps it whole.
    EXPECT_EQ(text_of(gone), "2  未検出\ngone_for_good...");
    EXPECT_EQ(gone->accessibleName().toStdString(), "ポン出し 2 gone_for_good.mp3 未検出");
    EXPECT_EQ(text_of(playing), "1\nhit.mp3");

    trigger_pon_button(1);
    ui::update_timeline_tools_state();
    // 90 seconds are 00:01:30, so the start of the text holds for the first 30 seconds of play.
    // The button found before the sound started is read again, so it must be updated in place.
    EXPECT_EQ(text_of(playing).rfind("1  再生中 00:01:", 0), 0u) << text_of(playing);
    EXPECT_NE(playing->accessibleName().toStdString().find("hit.mp3 再生中"), std::string::npos);

    stop_pon_audio();
    ui::refresh_pon_buttons();
    EXPECT_EQ(text_of(playing), "1\nhit.mp3");
    // Out of show mode the buttons are as they always were.
    ui::set_show_mode(false);
    ui::refresh_pon_buttons();
    // The file is still missing, yet the button loses the word with show mode off.
    EXPECT_EQ(text_of(gone), "2\ngone_for_good...");
}

TEST_F(run_status_test, the_check_runs_beside_the_show_and_a_click_on_stop_stops_the_clip_meanwhile) {
    open_show_window();
    const std::string song = media("song.mp3", 60);
    std::vector<std::string> files;
    // These eight and the song on the timeline make the nine files of the 0/9 below.
    for (int i = 0; i < 8; ++i) files.push_back(media("file" + std::to_string(i) + ".mp3", 5));
    set_timeline({media_item(song)});
    {
        std::lock_guard guard(project_guard());
        project.loaded_files = files;
    }
    ui::refresh_timeline();
    ui::set_show_mode(true);
    go();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));

    window->findChild<QAction*>(QStringLiteral("pre_show_check_menu"))->trigger();
    ASSERT_TRUE(is_pre_show_check_running());
    EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("pre_show_check_cancel_menu"))->isEnabled());
    ui::update_timeline_tools_state();
    // Read right after the start, before the test handles further events, so the count is still at
    // 0.
    EXPECT_NE(text_of(find("label_timeline_status")).find(" | チェック中 0/9"), std::string::npos)
        << text_of(find("label_timeline_status"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The stop has to work while the check is under way, which a modal progress window would
    // prevent.
    click(find("button_timeline_stop"));
    EXPECT_FALSE(is_timeline_active());

    ASSERT_TRUE(process_events_until([this] { return find("pre_show_check_window") != nullptr; }));
    auto* result = find<QDialog>("pre_show_check_window");
    EXPECT_FALSE(result->isModal());
    // The check counts as finished by the time its window can be found, and the cancel entry is
    // disabled again.
    EXPECT_FALSE(is_pre_show_check_running());
    EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("pre_show_check_cancel_menu"))->isEnabled());
    EXPECT_NE(text_of(find("label_pre_show_check_result")).find("本番の長さ"), std::string::npos);
    // The result comes in its own window, not as a message that the operator would have to answer.
    EXPECT_TRUE(op.messages.empty());

    // A cancelled check reports nothing.
    result->close();
    window->findChild<QAction*>(QStringLiteral("pre_show_check_menu"))->trigger();
    window->findChild<QAction*>(QStringLiteral("pre_show_check_cancel_menu"))->trigger();
    EXPECT_FALSE(is_pre_show_check_running());
    // Gives a late result of the cancelled check time to open its window.
    process_events_until([] { return false; }, std::chrono::milliseconds(300));
    // The first result window may still be waiting for its deferred delete. Flushing it means that
    // a window found next could come only from the cancelled check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(find("pre_show_check_window"), nullptr);
    ui::update_timeline_tools_state();
    EXPECT_EQ(text_of(find("label_timeline_status")).find("チェック中"), std::string::npos);
}

TEST_F(run_status_test, findings_stay_on_the_rows_and_buttons_until_a_relink_that_names_the_file) {
    open_show_window();
    const std::string gone = folder.path() + "/moved/gone.mp3";
    const std::string broken = folder.write("show/broken.mp3", "not sound at all");
    // A length is cached although the content is plain text, so the row's finding cannot be read
    // off the cached length.
    cache_metadata(broken, 12);
    const std::string replacement = media("replacement.mp3", 12);
    set_timeline({media_item(gone), media_item(broken)});
    {
        std::lock_guard guard(project_guard());
        // Button 3 uses the same file as row 2, so one relink has to clear both.
        project.pon_buttons[2].path = broken;
    }
    ui::refresh_timeline();
    ui::set_show_mode(true);
    ui::run_pre_show_check_for_window();
    ASSERT_TRUE(process_events_until([this] { return find("pre_show_check_window") != nullptr; }));
    settle();
    EXPECT_EQ(row_word(1), "ファイル未検出");
    EXPECT_EQ(row_word(2), "読めません");
    // Both in the one colour that only the missing state has.
    EXPECT_EQ(timeline_item_widgets.at(1).item->background(), timeline_item_widgets.at(2).item->background());
    EXPECT_EQ(text_of(find("button_pon_3")).rfind("3  読めません", 0), 0u) << text_of(find("button_pon_3"));

    // The relink offers the unreadable file as it does the missing one, and names each.
    op.path_answers = {std::nullopt, replacement};
    click(find("button_pre_show_check_relink"));
    // The broken file is used on a row and on a button but is asked about once.
    ASSERT_EQ(op.questions.size(), 2u);
    EXPECT_EQ(op.questions[0].title, "差し替え: gone.mp3");
    EXPECT_EQ(op.questions[0].initial, "");   // its folder is gone too, and no project file has one
    EXPECT_EQ(op.questions[1].title, "差し替え: broken.mp3");
    EXPECT_EQ(op.questions[1].initial, folder.path() + "/show");
    settle();
    EXPECT_EQ(row_word(1), "ファイル未検出");
    EXPECT_EQ(row_word(2), "");
    EXPECT_EQ(text_of(find("button_pon_3")).rfind("3\n", 0), 0u);
    // The finding is kept by path, and the old path must not keep its finding after the relink.
    EXPECT_EQ(get_pre_show_finding(broken), std::nullopt);
}

TEST_F(run_status_test, a_screen_reader_hears_what_each_control_and_row_is) {
    open_show_window();
    const std::string song = media("song.mp3", 65);
    set_timeline({media_item(song), control_item("wait_click")});
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = song;
    }
    ui::refresh_timeline();
    ui::refresh_pon_buttons();
    // Pairs of widget name and spoken name. They are checked with show mode still off, so the pon
    // button's name carries no state.
    const std::pair<const char*, const char*> controls[] = {
        {"button_timeline_stop", "タイムライン停止"}, {"button_pon_stop", "ポン出し停止"},
        {"button_timeline_first", "先頭へ"},         {"button_timeline_previous", "前へ"},
        {"button_timeline_next", "次へ"},            {"button_timeline_lock", "タイムラインのロック"},
        {"button_pon_lock", "ポン出しのロック"},     {"button_pon_1", "ポン出し 1 song.mp3"},
    };
    for (const auto& [name, expected] : controls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find(name)->accessibleName().toStdString(), expected);
    }
    ui::set_show_mode(true);
    settle();
    // The name joins the id, the title, the start and end times and the state word. 65 seconds end
    // at 00:01:05.
    EXPECT_EQ(timeline_item_widgets.at(1).item->accessibleName().toStdString(), "ID 1 song.mp3 00:00:00–00:01:05 次");
    // A click wait adds no time, so it starts and ends at 00:01:05. It has no state word because
    // the next cue is still ID 1.
    EXPECT_EQ(timeline_item_widgets.at(2).item->accessibleName().toStdString(),
              "ID 2 クリック待機 00:01:05–00:01:05");
    // Out of show mode a row has no state, and no name of the run view's.
    ui::set_show_mode(false);
    EXPECT_TRUE(timeline_item_widgets.at(1).item->accessibleName().isEmpty());
}

}  // namespace
}  // namespace marivell::test
