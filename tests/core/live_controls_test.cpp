// The live controls: the instant-play bank, the master volume and output device, and the
// clip sound settings, with a fake ffplay that records its argument lists and with the
// real ffplay writing its sound to files.
#include "edit_fixture.h"

#include "catalogue/catalogue.h"
#include "playback/ffplay_args.h"
#include "playback/master_volume.h"
#include "pon/pon_buttons.h"
#include "pon/pon_state.h"
#include "timeline/clip_sound_settings.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace marivell::test {
namespace {

using namespace std::chrono_literals;
using strings = std::vector<std::string>;

// Tests call the control functions directly, then pump the event loop until the run log, the
// cursor or the playing flag shows the effect. The log grows through a whole test, so run counts
// are totals since SetUp.
class live_controls_test : public edit_test {
protected:
    // The environment is set before any player starts because children inherit it at launch. The
    // long play time keeps fake players running while a test inspects them, and FAKE_IGNORE_TERM
    // is cleared so a value from the outer environment cannot change how they stop.
    void SetUp() override {
        edit_test::SetUp();
        log_ = folder_.file("runs.log");
        ::setenv("FAKE_TOOL_LOG", log_.c_str(), 1);
        ::setenv("FAKE_PLAY_DURATION", "60", 1);
        ::unsetenv("FAKE_IGNORE_TERM");
        FFPLAY_PATH = install_fake_tool(folder_.path(), "ffplay");
        view_hooks.refresh_master_volume_widgets = [this] { ++calls["refresh_master_volume_widgets"]; };
    }
    // Both kinds of player are stopped first, then events are pumped until no playback worker is
    // left. The environment and the base fixture go last, so no worker is still running when they
    // are taken away.
    void TearDown() override {
        stop_timeline_playback(false);
        stop_pon_audio();
        EXPECT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }));
        ::unsetenv("FAKE_TOOL_LOG");
        ::unsetenv("FAKE_PLAY_DURATION");
        ::unsetenv("FAKE_IGNORE_TERM");
        edit_test::TearDown();
    }

    // A media file of known duration; the fake player plays it for FAKE_PLAY_DURATION.
    std::string song(const std::string& name, double seconds = 60) {
        const std::string path = write_media(folder_, name);
        cache_duration(path, seconds);
        return path;
    }
    static json jump_target(int button) {
        json item = build_control_clip(item_kind::jump_button);
        item["button_id"] = button;
        return item;
    }
    // Slots count from 1 and the array from 0, so slot 5 is element 4. Slot 0 would wrap to a huge
    // index. This writes straight into the project, without the dialog or the view refresh of
    // assign_media_to_pon.
    static void put_on_slot(int slot, const std::string& path) {
        std::lock_guard guard(project_guard());
        project.pon_buttons[static_cast<size_t>(slot - 1)].path = path;
    }
    static void set_master(int percent) {
        std::lock_guard guard(project_guard());
        project.master_volume_percent = percent;
    }
    static long long cursor() {
        std::lock_guard guard(project_guard());
        return playback_state.current_index;
    }
    std::vector<strings> runs() const { return read_recorded_runs(log_); }
    // The file names played, in order.
    strings played() const {
        strings names;
        // The media argument comes last and looks like "file:/folder/a.mp3". Taking the file name
        // drops the prefix together with the folders and leaves "a.mp3".
        for (const auto& run : runs()) names.push_back(std::filesystem::path(run.back()).filename().string());
        return names;
    }
    // Waits for at least count runs and then insists on exactly that many, so an extra start seen
    // by then fails. A run logged later goes unnoticed, which is why tests that expect no further
    // start pump events for a fixed time as well.
    bool runs_reach(size_t count) const {
        return process_events_until([&] { return runs().size() >= count; }) && runs().size() == count;
    }
    static bool playing_index(long long index) {
        return process_events_until([index] { return is_timeline_playing() && cursor() == index; });
    }

    temp_folder folder_;
    std::string log_;
};

// ---- the pon bank ----

TEST_F(live_controls_test, assigning_from_the_library_asks_the_slot_and_replaces_it) {
    const std::string a = song("a.mp3"), b = song("b.mp3");
    // One answer per dialog: slot 5 for the first file, a cancel, then slot 5 again for the
    // replacement.
    op.integer_answers = {5, std::nullopt, 5};
    assign_media_to_pon(a);
    ASSERT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(op.questions[0].kind, "integer");
    EXPECT_EQ(op.questions[0].title, "ポン出し割り当て");
    EXPECT_EQ(op.questions[0].prompt, "割り当てるボタン番号を 1 から 12 で入力してください。");
    // The fake dialog records the preset value and the permitted range in one string: preset 1,
    // range 1 to 12.
    EXPECT_EQ(op.questions[0].initial, "1 1..12");
    EXPECT_EQ(get_pon_button_path(5), a);
    EXPECT_EQ(calls["refresh_pon_buttons"], 1);
    assign_media_to_pon(b);   // cancelled
    EXPECT_EQ(get_pon_button_path(5), a);
    EXPECT_EQ(calls["refresh_pon_buttons"], 1);
    // Neither lock prevents an assignment; the new file replaces the old one.
    set_timeline_locked(true);
    pon_state.locked = true;
    assign_media_to_pon(b);
    EXPECT_EQ(get_pon_button_path(5), b);
    EXPECT_TRUE(op.messages.empty());

    // An action is either a sound on the slot or a jump target in the timeline. Slot 6 has no
    // sound, so the target added next is what turns the answer to true. Slot 5 has no target, so
    // clearing its path leaves it without an action.
    EXPECT_FALSE(has_pon_action(6));
    set_timeline({jump_target(6)});
    EXPECT_TRUE(has_pon_action(6));
    clear_path_from_pon_buttons(b);
    EXPECT_FALSE(get_pon_button_path(5));
    EXPECT_FALSE(has_pon_action(5));
}

TEST_F(live_controls_test, quick_presses_overlap_and_one_stop_ends_them_all) {
    put_on_slot(1, song("bell.mp3"));
    for (int press = 0; press < 3; ++press) trigger_pon_button(1);
    // Waiting for the three log lines makes sure the children really run before their state is
    // checked and they are stopped.
    ASSERT_TRUE(runs_reach(3));
    ASSERT_EQ(pon_state.processes.size(), 3u);
    std::vector<long> pids;
    for (const auto& child : pon_state.processes) {
        EXPECT_TRUE(child->running());
        // The pids are copied now because stop_pon_audio empties the process list.
        pids.push_back(child->pid());
    }
    // The sound plays with the master volume only (none at 100 %), never waited for.
    EXPECT_EQ(runs()[0], (strings{*FFPLAY_PATH, "-nodisp", "-autoexit", "-loglevel", "quiet",
                                  "file:" + folder_.file("bell.mp3")}));
    stop_pon_audio();
    EXPECT_TRUE(pon_state.processes.empty());
    for (long pid : pids) {
        // Reaped: not even a zombie answers.
        EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1) << pid;
        EXPECT_EQ(errno, ESRCH) << pid;
    }
    // The pids cover the children that were in the list. The census also counts a child that was
    // started but is missing from it.
    const child_census census = count_children();
    EXPECT_EQ(census.running, 0);
    EXPECT_EQ(census.zombies, 0);
}

TEST_F(live_controls_test, stopping_players_that_ignore_the_request_kills_them_together) {
    ::setenv("FAKE_IGNORE_TERM", "1", 1);
    put_on_slot(2, song("horn.mp3"));
    for (int press = 0; press < 3; ++press) trigger_pon_button(2);
    ASSERT_TRUE(runs_reach(3));
    const auto start = std::chrono::steady_clock::now();
    // The players ignore the polite request, so the call has to sit out the grace period before it
    // kills them. At 2 s per child, one shared wait stays below the 4 s limit, while three in a
    // row would take 6 s.
    stop_pon_audio();
    // One shared grace period, not one per child (three would hold the window 6 s).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    const child_census census = count_children();
    EXPECT_EQ(census.running, 0);
    EXPECT_EQ(census.zombies, 0);
}

TEST_F(live_controls_test, a_jump_moves_a_playing_timeline_on_and_a_stopped_one_only_there) {
    // The indexes are a.mp3 0, b.mp3 1, the jump target 2 and c.mp3 3. While playing, a press
    // lands on 2, which has no sound of its own, and playback goes on to 3, skipping b.mp3. While
    // stopped, the cursor rests on 2.
    set_timeline({media(song("a.mp3")), media(song("b.mp3")), jump_target(3), media(song("c.mp3"))});
    play_timeline();
    ASSERT_TRUE(playing_index(0));
    ASSERT_TRUE(runs_reach(1));
    trigger_pon_button(3);   // no sound, only the jump
    ASSERT_TRUE(playing_index(3));
    ASSERT_TRUE(runs_reach(2));
    EXPECT_EQ(played(), (strings{"a.mp3", "c.mp3"}));
    EXPECT_TRUE(pon_state.processes.empty());

    stop_timeline_playback();
    {
        std::lock_guard guard(project_guard());
        // The cursor goes back to the start so that the move to 2 made by the next press can be
        // seen.
        playback_state.current_index = 0;
    }
    calls.clear();
    trigger_pon_button(3);
    EXPECT_FALSE(is_timeline_active());
    EXPECT_EQ(cursor(), 2);
    EXPECT_EQ(calls["refresh_timeline"], 1);
    // The condition is never true, so this simply pumps events for 300 ms and gives an unwanted
    // player time to show up in the log.
    process_events_until([] { return false; }, 300ms);
    EXPECT_EQ(played(), (strings{"a.mp3", "c.mp3"}));

    // Two targets for the same button: the first in list order wins. A slot with nothing
    // to do ignores the press.
    set_timeline({jump_target(4), media(song("a.mp3")), jump_target(4), media(song("c.mp3"))});
    trigger_pon_button(4);
    EXPECT_EQ(cursor(), 0);
    trigger_pon_button(9);
    EXPECT_EQ(cursor(), 0);
    EXPECT_EQ(runs().size(), 2u);
}

TEST_F(live_controls_test, a_jump_ends_a_click_wait_and_the_sound_plays_over_it) {
    const std::string bell = song("bell.mp3");
    put_on_slot(5, bell);
    // Slot 5 has both a sound and a jump target, so one press starts the bell and moves the
    // waiting timeline from index 0 past the target at 1 to c.mp3 at 2.
    set_timeline({build_control_clip(item_kind::wait_click), jump_target(5), media(song("c.mp3"))});
    play_timeline();
    // The press must come after the timeline has entered the wait, otherwise the test would not
    // show that a jump ends it.
    ASSERT_TRUE(process_events_until([] {
        std::lock_guard guard(project_guard());
        return playback_state.waiting_for_click;
    }));
    trigger_pon_button(5);
    ASSERT_TRUE(playing_index(2));
    ASSERT_TRUE(runs_reach(2));
    strings names = played();   // both started at once: their log lines come in either order
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (strings{"bell.mp3", "c.mp3"}));
    // Two players run, but the bank's list holds just the bell. The player of the timeline clip is
    // not in it, so stop_pon_audio would have no handle on that one through this list.
    ASSERT_EQ(pon_state.processes.size(), 1u);
    EXPECT_TRUE(pon_state.processes[0]->running());
    std::lock_guard guard(project_guard());
    EXPECT_FALSE(playback_state.waiting_for_click);
}

TEST_F(live_controls_test, a_locked_bank_ignores_presses_and_stop_still_works) {
    put_on_slot(1, song("bell.mp3"));
    set_timeline({jump_target(1), media(song("c.mp3"))});
    trigger_pon_button(1);
    ASSERT_TRUE(runs_reach(1));
    EXPECT_EQ(cursor(), 0);
    {
        std::lock_guard guard(project_guard());
        // The target is at index 0, so the cursor is moved to 1. If the locked press jumped
        // anyway, the cursor would return to 0.
        playback_state.current_index = 1;
    }
    toggle_pon_lock();
    EXPECT_TRUE(pon_state.locked);
    EXPECT_EQ(calls["refresh_pon_buttons"], 1);
    trigger_pon_button(1);
    process_events_until([] { return false; }, 200ms);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(cursor(), 1);
    stop_pon_audio();
    EXPECT_TRUE(pon_state.processes.empty());
    EXPECT_TRUE(pon_state.locked);
    toggle_pon_lock();
    EXPECT_FALSE(pon_state.locked);
}

TEST_F(live_controls_test, a_sound_that_cannot_start_warns_and_does_not_jump) {
    put_on_slot(1, song("bell.mp3"));
    set_timeline({media(song("a.mp3")), jump_target(1)});
    // A path that is set but cannot be run counts as a failed start, which warns and suppresses
    // the jump. An empty FFPLAY_PATH, tested further down, means there is no player: the sound is
    // left out without a warning and the jump still happens.
    FFPLAY_PATH = folder_.file("no-such-player");
    trigger_pon_button(1);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "再生エラー");
    EXPECT_EQ(op.messages[0].text, "音声の再生に失敗しました。");
    EXPECT_EQ(cursor(), 0);
    // Without ffplay at all a button still jumps, and its sound is left out.
    FFPLAY_PATH.reset();
    trigger_pon_button(1);
    EXPECT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(cursor(), 1);
}

// ---- master volume and output device ----

TEST_F(live_controls_test, master_volume_entry_texts) {
    struct row {
        const char* text;
        std::optional<int> volume;   // nothing: refused with the warning
    };
    // Full-width digits and surrounding blanks are accepted, an empty text means the default of
    // 100, and 250 is cut to the maximum of 200. Fractions, signs, units and words are refused,
    // not rounded or cut.
    const row rows[] = {{"１２０", 120}, {" 80 ", 80}, {"", 100}, {"250", 200}, {"0", 0},
                        {"75.5", std::nullopt}, {"-10", std::nullopt}, {"50%", std::nullopt}, {"abc", std::nullopt}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // No accepted row gives 140, so finding 140 afterwards proves that the refused text left
        // the stored value alone.
        set_master(140);
        op.messages.clear();
        calls.clear();
        apply_master_volume_from_entry(r.text);
        std::lock_guard guard(project_guard());
        EXPECT_EQ(project.master_volume_percent, r.volume.value_or(140));
        // The widgets always show the stored value again.
        EXPECT_EQ(calls["refresh_master_volume_widgets"], 1);
        if (r.volume) {
            EXPECT_TRUE(op.messages.empty());
        } else {
            ASSERT_EQ(op.messages.size(), 1u);
            EXPECT_EQ(op.messages[0].title, "入力エラー");
            EXPECT_EQ(op.messages[0].text, "音量は 0 から 200 の数字で入力してください。");
        }
    }
}

TEST_F(live_controls_test, a_slider_drag_restarts_the_running_clip_once_at_its_position) {
    set_master(100);
    set_timeline({media(song("a.mp3"))});
    play_timeline();
    ASSERT_TRUE(playing_index(0));
    process_events_until([] { return get_current_clip_elapsed_seconds() > 0.3; });
    // Eight changes, from 101.4 to 150.4 in steps of 7, and the one after them fall into a single
    // pending apply. One restart must follow, not nine.
    for (int value = 101; value <= 150; value += 7) on_master_volume_scale_change(value + 0.4);
    on_master_volume_scale_change(150.2);
    EXPECT_TRUE(is_master_volume_apply_pending());
    ASSERT_TRUE(runs_reach(2));
    // The extra time after the second run would reveal a further restart left over from the drag.
    process_events_until([] { return false; }, 400ms);
    ASSERT_EQ(runs().size(), 2u);
    const strings restarted = runs()[1];
    // Five fixed entries (the player path and its four options) come first, then the seek pair at
    // 5 and 6, the filter pair at 7 and 8, and the file at 9.
    ASSERT_EQ(restarted.size(), 10u);
    EXPECT_EQ(restarted[5], "-ss");
    // The drag began after 0.3 s of the clip, and the old player runs on until the delayed
    // restart, so the resume position has to lie beyond 0.5 s.
    EXPECT_GT(read_machine_real(restarted[6]), 0.5);
    EXPECT_EQ(restarted[7], "-af");
    // The last slider value 150.2 becomes a whole 150 %, hence 1.500 and not 1.502. asetpts makes
    // the timestamps start at zero again after the seek.
    EXPECT_EQ(restarted[8], "asetpts=PTS-STARTPTS,volume=1.500");   // no fade-in on a resume
    EXPECT_TRUE(is_timeline_playing());
    EXPECT_FALSE(is_master_volume_apply_pending());

    // A timed wait is not restarted; the next clip takes the new volume.
    json wait = build_control_clip(item_kind::wait_seconds);
    wait["seconds"] = 30.0;
    stop_timeline_playback();
    set_timeline({wait, media(song("b.mp3"))});
    play_timeline(0, 0.0);
    ASSERT_TRUE(process_events_until([] { return is_timeline_active(); }));
    on_master_volume_scale_change(60);
    // The wait lasts 30 s, so within these 500 ms neither a restart nor b.mp3 may add a run, and
    // the cursor has to stay on the wait at index 0.
    process_events_until([] { return false; }, 500ms);
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(cursor(), 0);
    EXPECT_TRUE(is_timeline_active());
}

TEST_F(live_controls_test, device_dialog_answers) {
    set_ffplay_supports_audio_device_option(true);
    {
        std::lock_guard guard(project_guard());
        project.audio_device_number = 4;
    }
    struct row {
        // An absent answer is a cancelled dialog and keeps the stored number. An empty string is a
        // confirmed blank and clears it.
        std::optional<std::string> answer;
        std::optional<long long> device;   // what is stored afterwards
        bool warned;
    };
    // The rows build on each other, so their order matters: 4 becomes 2, the blank clears it,
    // "abc" leaves it cleared, and the full-width 7 is stored as 7. The remaining rows must keep
    // that 7. The eleven-digit number is refused even though a long long could hold it.
    const row rows[] = {{"2", 2, false},         {"", std::nullopt, false},         {"abc", std::nullopt, true},
                        {"７", 7, false},        {"-1", 7, true},                  {"3.0", 7, true},
                        {"99999999999", 7, true}, {std::nullopt, 7, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer.value_or("(cancel)"));
        op.messages.clear();
        op.string_answers = {r.answer};
        set_audio_device_number();
        EXPECT_EQ(op.messages.size(), r.warned ? 1u : 0u);
        if (r.warned) {
            EXPECT_EQ(op.messages[0].text, "出力デバイス番号は 0 以上の数字で入力してください。");
        }
        std::lock_guard guard(project_guard());
        EXPECT_EQ(project.audio_device_number, r.device);
    }
    EXPECT_EQ(op.questions[0].title, "出力デバイス設定");
    EXPECT_EQ(op.questions[0].prompt, "出力デバイス番号を入力してください。空欄で既定に戻します。");
    // Each dialog opens with the number stored at that moment: 4 from the setup, 2 after the first
    // row, and nothing after the blank answer.
    EXPECT_EQ(op.questions[0].initial, "4");
    EXPECT_EQ(op.questions[1].initial, "2");
    EXPECT_EQ(op.questions[2].initial, "");

    // Every later player gets the number while it knows the option.
    EXPECT_EQ(get_audio_device_display_text(), "7");
    EXPECT_EQ(get_audio_device_detail_text(), "出力デバイス: 7");
    put_on_slot(1, song("bell.mp3"));
    ::setenv("FAKE_PLAY_HAS_DEVICE_OPTION", "1", 1);
    trigger_pon_button(1);
    ASSERT_TRUE(runs_reach(1));
    ::unsetenv("FAKE_PLAY_HAS_DEVICE_OPTION");
    const strings with_device = runs()[0];
    // The device pair follows the five fixed entries directly, at positions 5 and 6.
    EXPECT_EQ(strings(with_device.begin() + 5, with_device.begin() + 7), (strings{"-audio_device_number", "7"}));

    // A player without the option plays on the system default device, and says so.
    set_ffplay_supports_audio_device_option(false);
    const std::string note = "この ffplay は出力デバイスを選べないため、音はシステムの既定デバイスに出ます";
    EXPECT_EQ(get_audio_device_detail_text(), "出力デバイス: 7 (" + note + ")");
    // The dialog is cancelled because it is opened just to record its prompt. The stored 7 stays,
    // so the next run shows that the number is withheld from a player without the option, not
    // lost.
    op.string_answers = {std::nullopt};
    set_audio_device_number();
    EXPECT_EQ(op.questions.back().prompt, "出力デバイス番号を入力してください。空欄で既定に戻します。\n" + note);
    trigger_pon_button(1);
    ASSERT_TRUE(runs_reach(2));
    const strings without_device = runs()[1];
    EXPECT_EQ(std::count(without_device.begin(), without_device.end(), "-audio_device_number"), 0);
    {
        std::lock_guard guard(project_guard());
        project.audio_device_number.reset();
    }
    EXPECT_EQ(get_audio_device_detail_text(), "出力デバイス: 既定");
}

// ---- clip sound settings ----

TEST_F(live_controls_test, clip_volume_entry_texts) {
    set_timeline({media(song("a.mp3"))});
    struct row {
        const char* text;
        std::optional<int> volume;   // nothing: refused
    };
    const row rows[] = {{"　５０ ", 50}, {"", 100}, {"250", 200}, {"0", 0},
                        {"-5", std::nullopt}, {"50%", std::nullopt}, {"5.5", std::nullopt}, {"abc", std::nullopt}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        {
            std::lock_guard guard(project_guard());
            // The start value of 70 differs from every accepted result, so a refused text is told
            // apart from a stored one.
            project.timeline.edit()[0]["volume_percent"] = 70;
        }
        op.messages.clear();
        calls.clear();
        // The entry function counts clips from 1, while timeline_item counts from 0. Both mean the
        // first clip here.
        apply_clip_volume_from_entry(1, r.text);
        EXPECT_EQ(get_timeline_item_volume_percent(timeline_item(0)), r.volume.value_or(70));
        EXPECT_EQ(calls["refresh_timeline"], 1);   // the row shows the stored value
        // A refused text redraws the row to put the old value back, but leaves the detail view
        // alone because nothing in the clip changed.
        EXPECT_EQ(calls["refresh_timeline_detail"], r.volume ? 1 : 0);
        EXPECT_EQ(op.messages.size(), r.volume ? 0u : 1u);
        if (r.volume) {
            EXPECT_TRUE(timeline_item(0)["volume_percent"].is_number_integer());
        } else {
            EXPECT_EQ(op.messages[0].text, "クリップ音量は 0 から 200 の数字で入力してください。");
        }
    }
    EXPECT_FALSE(is_master_volume_apply_pending());   // nothing plays

    // Locked: the lock notice, nothing changes.
    set_timeline_locked(true);
    op.messages.clear();
    // The last row was refused, so the clip still holds 70, and the locked attempt to store 10 has
    // to leave it there.
    apply_clip_volume_from_entry(1, "10");
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "info");
    EXPECT_EQ(get_timeline_item_volume_percent(timeline_item(0)), 70);
}

TEST_F(live_controls_test, only_a_volume_change_of_the_running_clip_schedules_its_restart) {
    set_timeline({media(song("a.mp3")), media(song("b.mp3"))});
    // The fade and effect setters work on the selected clip. Selecting the running one makes their
    // missing restart meaningful, since they do change the clip that is being played.
    select_timeline_clip(1);
    play_timeline();
    ASSERT_TRUE(playing_index(0));
    ASSERT_TRUE(runs_reach(1));
    apply_clip_volume_from_entry(2, "50");
    EXPECT_FALSE(is_master_volume_apply_pending());
    op.real_answers = {3.0};
    set_selected_clip_fade_in();
    op.effect_answers = {"エコー"};
    set_selected_clip_effect();
    EXPECT_FALSE(is_master_volume_apply_pending());
    apply_clip_volume_from_entry(1, "100");   // the same value again still restarts
    EXPECT_TRUE(is_master_volume_apply_pending());
    ASSERT_TRUE(runs_reach(2));
    // The seek option shows that the second run resumes a.mp3 and does not start it over.
    EXPECT_EQ(runs()[1][5], "-ss");
    EXPECT_EQ(runs()[1].back(), "file:" + folder_.file("a.mp3"));
}

TEST_F(live_controls_test, fade_lengths_are_limited_to_a_known_duration) {
    // The probe of this file is held back, so its duration stays unknown while the dialogs are
    // answered.
    hold_probe(folder_.file("probing.mp3"));
    set_timeline({media(song("a.mp3", 20)), media(folder_.file("probing.mp3")), build_control_clip(item_kind::wait_click)});
    struct row {
        int clip;
        bool fade_in;
        std::optional<double> answer;
        double stored_in, stored_out;
    };
    // Rows for the same clip build on each other. A fade-in of 30 s on the 20 s clip is cut to 20,
    // while the clip of unknown length keeps 30. Each fade is limited on its own: 20 s in and 2.5
    // s out are both kept, though together they exceed 20 s. An answer of 0 removes a fade.
    const row rows[] = {{1, true, 30.0, 20.0, 0.0},  {1, false, 2.5, 20.0, 2.5}, {1, false, std::nullopt, 20.0, 2.5},
                        {2, true, 30.0, 30.0, 0.0},  {1, false, 0.0, 20.0, 0.0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.clip) + (r.fade_in ? " in " : " out ") + format_machine_real(r.answer.value_or(-1)));
        select_timeline_clip(r.clip);
        op.real_answers = {r.answer};
        if (r.fade_in) set_selected_clip_fade_in();
        else set_selected_clip_fade_out();
        const json item = timeline_item(static_cast<size_t>(r.clip - 1));
        EXPECT_DOUBLE_EQ(get_item_fade_in_seconds(item), r.stored_in);
        EXPECT_DOUBLE_EQ(get_item_fade_out_seconds(item), r.stored_out);
    }
    EXPECT_EQ(op.questions[0].title, "フェードイン設定");
    EXPECT_EQ(op.questions[0].prompt, "フェードイン秒数を入力してください。");
    // The dialog offers 0 and has no upper bound, so the limit to the clip's duration is applied
    // after the answer.
    EXPECT_EQ(op.questions[0].initial, "0 0..");
    EXPECT_EQ(op.questions[1].title, "フェードアウト設定");
    EXPECT_EQ(op.questions[2].initial, "2.5 0..");

    // A control clip has no fades: nothing is asked.
    const size_t asked = op.questions.size();
    select_timeline_clip(3);
    set_selected_clip_fade_in();
    EXPECT_EQ(op.questions.size(), asked);
}

TEST_F(live_controls_test, the_effect_dialog_preselects_and_stores_the_chosen_key) {
    json clip = media(song("a.mp3"));
    clip["effect_preset"] = "reverb";   // unknown: counts as none
    set_timeline({clip});
    select_timeline_clip(1);
    op.effect_answers = {"ラジオ風", "ラジオ風", std::nullopt};
    set_selected_clip_effect();
    ASSERT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(op.questions[0].kind, "effect");
    // The recorded prompt lists the labels on offer. The clip stores a key instead, so "ラジオ風" is
    // saved as "radio".
    EXPECT_EQ(op.questions[0].prompt, "なし/ラジオ風/エコー/こもる");
    EXPECT_EQ(op.questions[0].initial, "なし");
    EXPECT_EQ(timeline_item(0)["effect_preset"], "radio");
    calls.clear();
    set_selected_clip_effect();   // confirmed unchanged: stored again, views rebuilt
    EXPECT_EQ(op.questions[1].initial, "ラジオ風");
    EXPECT_EQ(timeline_item(0)["effect_preset"], "radio");
    EXPECT_EQ(calls["refresh_timeline"], 1);
    set_selected_clip_effect();   // cancelled
    EXPECT_EQ(timeline_item(0)["effect_preset"], "radio");

    // The lock is checked after the dialog.
    set_timeline_locked(true);
    op.messages.clear();
    // This calls the storing step directly with clip number 1. The lock notice must come from
    // here, since no dialog is involved.
    set_clip_effect_preset(1, effect_preset::echo);
    EXPECT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(timeline_item(0)["effect_preset"], "radio");
}

// ---- the real ffplay, writing each run's sound to its own file ----

class real_live_audio_test : public live_controls_test {
protected:
    // The base SetUp runs first and installs the fake player, which is replaced here by a wrapper
    // script. Without real tools the test is skipped before any of the capture setup.
    void SetUp() override {
        live_controls_test::SetUp();
        if (!real_ffmpeg_available() || ::access("/usr/bin/ffplay", X_OK) != 0) GTEST_SKIP() << "no ffplay";
        // Each run writes its own capture file, named by its start time, and logs its arguments.
        capture_dir_ = folder_.file("captures");
        std::filesystem::create_directories(capture_dir_);
        // The nanosecond stamp ties the argument file to the sound file of the same run. SDL's
        // disk driver writes the raw samples to the named file instead of a device. With exec the
        // player takes over the shell's process, so a stop signal sent to the child's pid reaches
        // ffplay itself.
        const std::string wrapper = folder_.write(
            "ffplay-capture",
            "#!/bin/sh\n"
            "stamp=$(date +%s%N)\n"
            "printf '%s\\n' \"$*\" > \"" + capture_dir_ + "/$stamp.args\"\n"
            "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=\"" + capture_dir_ + "/$stamp.raw\" exec /usr/bin/ffplay \"$@\"\n");
        ::chmod(wrapper.c_str(), 0755);
        FFPLAY_PATH = wrapper;
        set_ffplay_supports_audio_device_option(false);
    }

    // A sine tone with room for twice its level without clipping.
    void make_tone(int seconds) {
        tone_ = folder_.file("tone.wav");
        ASSERT_TRUE(generate_media({"-f", "lavfi", "-i",
                                    "sine=frequency=441:sample_rate=44100:duration=" + format_machine_real(seconds),
                                    "-c:a", "pcm_s16le"},
                                   tone_));
        source_peak_ = peak(read_wav_samples(tone_), 0, 1u << 30);
        // The lower bound makes sure there is a tone to measure. The upper one leaves headroom:
        // 12000 doubled is 24000, still under the 16-bit limit of 32767.
        ASSERT_GT(source_peak_, 1000);
        ASSERT_LT(source_peak_, 12000);
        cache_duration(tone_, seconds);
    }

    // Capture files and argument lines of the runs so far, in start order.
    std::vector<std::pair<std::string, std::string>> captures() const {
        std::vector<std::string> stamps;
        // Runs are found by their .args file, which the wrapper writes before it starts the
        // player. The path of the .raw file is derived from the stamp, so that file may not be
        // there yet or may still be growing.
        for (const auto& entry : std::filesystem::directory_iterator(capture_dir_))
            if (entry.path().extension() == ".args") stamps.push_back(entry.path().stem().string());
        // The stamps have the same number of digits, so sorting them as text gives their order in
        // time.
        std::sort(stamps.begin(), stamps.end());
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& stamp : stamps) {
            std::string args = read_file_bytes(capture_dir_ + "/" + stamp + ".args");
            if (!args.empty() && args.back() == '\n') args.pop_back();
            result.push_back({capture_dir_ + "/" + stamp + ".raw", args});
        }
        return result;
    }
    bool pon_sounds_ended() {
        return process_events_until([] {
            // Exited children are dropped from the list on each check, so an empty list means that
            // the sounds have ended and their capture files are complete.
            drop_exited_pon_processes();
            return pon_state.processes.empty();
        }, 20s);
    }

    std::string capture_dir_, tone_;
    int source_peak_ = 0;
};

TEST_F(real_live_audio_test, a_pon_sound_follows_the_master_volume) {
    // A failed ASSERT inside make_tone leaves just that helper. This wrapper ends the test as
    // well, so it does not go on without a tone.
    ASSERT_NO_FATAL_FAILURE(make_tone(1));
    put_on_slot(1, tone_);
    std::map<int, int> peaks;
    for (int master : {0, 100, 200}) {
        set_master(master);
        trigger_pon_button(1);
        ASSERT_TRUE(pon_sounds_ended());
        const auto runs = captures();
        ASSERT_FALSE(runs.empty());
        const std::vector<int16_t> out = read_raw_samples(runs.back().first);
        // An empty capture also has no peak and would pass the check for silence at volume 0, so a
        // real amount of samples is required first.
        ASSERT_GT(out.size(), 30000u) << master;
        peaks[master] = peak(out, 0, out.size());
    }
    EXPECT_EQ(peaks[0], 0);
    EXPECT_NEAR(peaks[100], source_peak_, source_peak_ * 0.03);
    EXPECT_NEAR(peaks[200], 2 * peaks[100], peaks[100] * 0.05);
}

TEST_F(real_live_audio_test, a_clip_volume_change_restarts_the_clip_once_at_its_position_at_the_new_level) {
    ASSERT_NO_FATAL_FAILURE(make_tone(3));
    set_master(100);
    set_timeline({media(tone_)});
    play_timeline();
    ASSERT_TRUE(process_events_until([] { return get_current_clip_elapsed_seconds() > 0.8; }, 10s));
    const double changed_at = get_current_clip_elapsed_seconds();
    apply_clip_volume_from_entry(1, "50");
    ASSERT_TRUE(process_events_until([&] { return captures().size() >= 2; }, 5s));
    // Both players must have finished before the captures are read, or the second file could still
    // be incomplete.
    ASSERT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0 && !is_timeline_active(); },
                                     20s));
    const auto runs = captures();
    ASSERT_EQ(runs.size(), 2u);
    // "-nodisp -autoexit -loglevel quiet -ss <offset> -af asetpts=PTS-STARTPTS,volume=0.500 file:..."
    const std::string& args = runs[1].second;
    const size_t ss = args.find("-ss ");
    ASSERT_NE(ss, std::string::npos) << args;
    const double offset = read_machine_real(args.substr(ss + 4));
    // The old player goes on during the delay before the restart, so the resume position lies
    // later than the moment of the change. The wide upper bound allows for a slow machine.
    EXPECT_GT(offset, changed_at + 0.15) << args;   // about 250 ms after the change
    EXPECT_LT(offset, changed_at + 1.5) << args;
    // The file follows the volume directly, which shows that the resumed run has no fade after it
    // in the filter chain.
    EXPECT_NE(args.find("-af asetpts=PTS-STARTPTS,volume=0.500 file:"), std::string::npos) << args;

    // The first run may have written only silence on a busy machine before the restart,
    // so the restarted run is measured against the source itself.
    const std::vector<int16_t> before = read_raw_samples(runs[0].first);
    const std::vector<int16_t> after = read_raw_samples(runs[1].first);
    ASSERT_GT(after.size(), 44100u);
    EXPECT_LE(peak(before, 0, before.size()), source_peak_ * 1.03);
    // Half the source peak is expected because the clip is at 50 % and the master at 100 %. The
    // tolerance is 3 % of the full source level.
    EXPECT_NEAR(peak(after, 0, after.size()), source_peak_ / 2, source_peak_ * 0.03);
}

}  // namespace
}  // namespace marivell::test
