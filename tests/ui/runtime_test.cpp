// The runtime display during a playback run with the fake player, the periodic task and
// the clip detail panel.
#include "ui_fixture.h"

#include "playback/audio_meter.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <QTimer>

#include <cstdlib>

namespace marivell::test {
namespace {

using runtime_test = fake_player_fixture<>;

// Two clips of 0.6 s run for real on the fake player, so the test waits on conditions rather than
// on fixed times. Play, the move to item 2, the growing bar and the return to idle are awaited in
// that order.
TEST_F(runtime_test, display_follows_a_playback_run) {
    open_window();
    set_timeline({media_item(media("a.mp3", 0.6)), media_item(media("b.mp3", 0.6))});
    ui::refresh_timeline();
    ui::update_timeline_tools_state();
    EXPECT_EQ(text_of(find("label_timeline_status")), "ID: 1 | 時間: 00:00:00");
    QPushButton* pause = find<QPushButton>("button_timeline_pause");
    EXPECT_FALSE(pause->isEnabled());

    find<QPushButton>("button_timeline_play")->click();
    ASSERT_TRUE(process_events_until([pause] { return pause->isEnabled(); }));
    // The worker reaches item 2; its posted update moves the marker there.
    ASSERT_TRUE(process_events_until([] {
        // The row is looked up with find and checked against end, because at would throw out of
        // the polling lambda if the row were absent.
        auto it = timeline_item_widgets.find(2);
        return it != timeline_item_widgets.end() && it->second.id_marker->text() == ">";
    }));
    // Once item 2 is marked, the row that was left must have lost both its marker and its bar.
    EXPECT_EQ(text_of(timeline_item_widgets.at(1).id_marker), "");
    EXPECT_EQ(timeline_item_widgets.at(1).playhead_canvas->fill_width(), 0);
    // rfind with position 0 tests for a prefix. The last digit is left open because the clock is
    // moving: item 2 covers 0.6 s to 1.2 s of the timeline, so the time stays under ten seconds.
    EXPECT_EQ(text_of(find("label_timeline_status")).rfind("ID: 2 | 時間: 00:00:0", 0), 0u);
    // The periodic task fills item 2's bar while it plays.
    ASSERT_TRUE(process_events_until([] { return timeline_item_widgets.at(2).playhead_canvas->fill_width() > 0; }));
    // The end returns the transport to idle.
    ASSERT_TRUE(process_events_until([pause] { return !pause->isEnabled(); }));
    EXPECT_FALSE(is_timeline_active());
    // After the run the status still names the last item played and does not jump back to ID 1.
    EXPECT_EQ(text_of(find("label_timeline_status")).rfind("ID: 2 | ", 0), 0u);
}

// From the Play click to the end of the run, cue starts included, Pause stays usable.
TEST_F(runtime_test, pause_stays_enabled_through_every_cue_start) {
    open_window();
    std::vector<json> items;
    // Clips of 0.05 s put six cue starts close together, which gives a brief disabling of Pause
    // many chances to be seen.
    for (int i = 0; i < 6; ++i) items.push_back(media_item(media("c" + std::to_string(i) + ".mp3", 0.05)));
    set_timeline(std::move(items));
    ui::refresh_timeline();
    QPushButton* pause = find<QPushButton>("button_timeline_pause");
    find<QPushButton>("button_timeline_play")->click();
    // No events are processed after the click, so Pause must already be enabled when the click
    // handler returns.
    EXPECT_TRUE(pause->isEnabled());
    int disabled_while_running = 0;
    // The predicate doubles as a sampler: each poll compares the session flag with the button. It
    // ends when the session has stopped and no playback worker is left, so the final check sees
    // the settled state.
    process_events_until([&] {
        bool running;
        {
            // The worker shares playback_state, so the flag is copied under the guard and the
            // button is read after the guard is released.
            std::lock_guard guard(project_guard());
            running = playback_state.session_running;
        }
        if (running && !pause->isEnabled()) ++disabled_while_running;
        return !running && get_running_playback_worker_count() == 0;
    });
    EXPECT_EQ(disabled_while_running, 0);
    EXPECT_FALSE(pause->isEnabled());
}

TEST_F(runtime_test, a_paused_clip_keeps_its_position_and_bar) {
    open_window();
    set_timeline({media_item(media("long.mp3", 20))});
    {
        // The pause is faked by writing the shared state directly. No player runs, so the position
        // can come from the stored offset alone.
        std::lock_guard guard(project_guard());
        playback_state.clip_offset_seconds = 12.5;   // paused 12.5 s into the clip
        playback_state.paused = true;
    }
    ui::refresh_timeline();
    ui::schedule_timeline_status_update();
    EXPECT_FALSE(find("button_timeline_pause")->isEnabled());
    // The exact value is 137.5, and the fraction is dropped to give 137.
    EXPECT_EQ(timeline_item_widgets.at(1).playhead_canvas->fill_width(), 137);   // 220 * 12.5 / 20
    EXPECT_EQ(text_of(find("label_timeline_status")), "ID: 1 | 時間: 00:00:12");   // 12.5 rounds to 12
    // The predicate never succeeds, so this just runs the event loop for 450 ms. The periodic task
    // gets time to tick, and a clock that wrongly kept running would move the bar.
    process_events_until([] { return false; }, std::chrono::milliseconds(450));
    EXPECT_EQ(timeline_item_widgets.at(1).playhead_canvas->fill_width(), 137);
    EXPECT_EQ(text_of(find("label_timeline_status")), "ID: 1 | 時間: 00:00:12");
}

TEST_F(runtime_test, a_clip_of_unknown_duration_shows_an_empty_bar) {
    open_window();
    // The file is a single byte written to disk, and unlike the clips made with media() it is
    // given no duration.
    set_timeline({media_item(folder.write("unprobed.mp3", "x"))});
    {
        std::lock_guard guard(project_guard());
        // The clip counts as running for 2 s, so the empty bar below comes from the missing
        // duration and not from a missing start time.
        playback_state.clip_started_at = monotonic_seconds() - 2;
    }
    ui::refresh_timeline();
    ui::schedule_timeline_status_update();
    EXPECT_EQ(timeline_item_widgets.at(1).playhead_canvas->fill_width(), 0);
    {
        std::lock_guard guard(project_guard());
        // The faked start time is taken back so that no clip appears to be running once the test
        // ends.
        playback_state.clip_started_at.reset();
    }
}

TEST_F(runtime_test, level_meter_shows_the_running_clip_and_empties_in_pauses_and_waits) {
    open_window();
    const std::string path = media("song.mp3", 20);
    set_timeline({media_item(path), control_item("wait_click")});
    AUDIO_METER_ANALYSIS_ENABLED = true;
    {
        std::lock_guard lock(audio_meter_state.lock);
        // The cache is keyed by the clip's path. All 200 levels are 80, so the expected width does
        // not depend on which entry the current position selects.
        audio_meter_state.cache[path] = audio_meter_data{100, std::vector<int>(200, 80)};
    }
    ui::refresh_timeline();
    level_meter* meter = find<level_meter>("canvas_timeline_audio_meter");
    // Sets one complete playback state and then runs the status update by hand. The index counts
    // from 0, so 0 is the song and 1 is the click wait. The offset stays at 2 s in every call,
    // which shows that a stored position without a start time does not fill the meter.
    auto show = [](long long index, std::optional<double> started_at, bool paused, bool waiting) {
        {
            std::lock_guard guard(project_guard());
            project.master_volume_percent = 50;
            playback_state.current_index = index;
            playback_state.clip_started_at = started_at;
            playback_state.paused = paused;
            playback_state.waiting_for_click = waiting;
            playback_state.clip_offset_seconds = 2;
        }
        ui::schedule_timeline_status_update();
    };
    show(0, monotonic_seconds() - 1, false, false);
    EXPECT_EQ(meter->fill_width(), 48);   // 80 at half the master volume: 40 % of 120 px
    show(0, std::nullopt, true, false);
    EXPECT_EQ(meter->fill_width(), 0);
    show(1, std::nullopt, false, true);
    EXPECT_EQ(meter->fill_width(), 0);
    // Running again after the empty states shows that the meter recovers from them.
    show(0, monotonic_seconds() - 1, false, false);
    EXPECT_EQ(meter->fill_width(), 48);
    show(0, std::nullopt, false, false);   // stopped
    EXPECT_EQ(meter->fill_width(), 0);
    // The cached levels and the analysis switch outlive this test as globals, so both are put back
    // here.
    reset_audio_meter_runtime_state();
    AUDIO_METER_ANALYSIS_ENABLED = false;
}

TEST_F(runtime_test, loop_counts_follow_the_running_counter) {
    open_window();
    json loop = control_item("loop_start");
    loop["loop_count"] = 2;
    set_timeline({loop, control_item("loop_end")});
    ui::refresh_timeline();
    {
        std::lock_guard guard(project_guard());
        // The counter is keyed by the timeline ID of the loop_start item, which is 1 here, and not
        // by its index 0.
        playback_state.loop_remaining_by_id[1] = 1;
    }
    // The second argument lists the row IDs to refresh. The row then shows the live counter, 1,
    // beside the configured count, 2.
    ui::update_timeline_runtime_display(std::nullopt, {1});
    EXPECT_EQ(text_of(timeline_item_widgets.at(1).detail_label), "回数: 2 | 残り: 1");
    stop_timeline_playback();   // empties the counters and rebuilds
    // With no counter stored, the remaining count falls back to loop_count, so 2 of 2 are left.
    EXPECT_EQ(text_of(timeline_item_widgets.at(1).detail_label), "回数: 2 | 残り: 2");
}

// When the clip changes, just the row that was left and the row that was entered may be restyled,
// however long the timeline is. Here these are IDs 6 and 10 out of 40.
TEST_F(runtime_test, the_periodic_task_touches_at_most_two_rows_and_never_rebuilds) {
    open_window();
    std::vector<json> items;
    const std::string path = media("clip.mp3", 30);
    for (int i = 0; i < 40; ++i) items.push_back(media_item(path));
    set_timeline(items);
    {
        std::lock_guard guard(project_guard());
        // Set before the refresh, so the rows are built with index 5, which is ID 6, as the
        // current one.
        playback_state.current_index = 5;
    }
    ui::refresh_timeline();
    // The widget pointers are kept to detect a rebuild: a recreated row would no longer match its
    // old address.
    std::map<int, box_frame*> rows_before;
    for (auto& [id, record] : timeline_item_widgets) rows_before[id] = record.item;
    // Paint every row in a colour no style uses; whatever the task restyles loses it.
    const QColor untouched("#010203");
    for (auto& [id, record] : timeline_item_widgets) record.item->set_colors(untouched, untouched, 3);
    {
        std::lock_guard guard(project_guard());
        playback_state.current_index = 9;   // the worker moved on
        playback_state.clip_started_at = monotonic_seconds() - 3;
    }
    ui::schedule_timeline_status_update();
    int touched = 0;
    for (auto& [id, record] : timeline_item_widgets) {
        EXPECT_EQ(record.item, rows_before[id]);
        // A row counts as touched when the marker colour is gone from its background.
        if (record.item->background() != untouched) ++touched;
    }
    EXPECT_EQ(touched, 2);
    EXPECT_EQ(text_of(timeline_item_widgets.at(10).id_marker), ">");
    EXPECT_EQ(text_of(timeline_item_widgets.at(6).id_marker), "");
    // 3 s of 30 s fill about a tenth of the bar. The exact width is not checked because the clock
    // keeps running.
    EXPECT_GT(timeline_item_widgets.at(10).playhead_canvas->fill_width(), 0);
    EXPECT_EQ(app_state.timeline_runtime_clip_id, 10);
    // The time is counted from the start of the timeline: nine clips of 30 s before this one make
    // 270 s, plus 3 s played gives 273 s, or 00:04:33.
    EXPECT_EQ(text_of(find("label_timeline_status")), "ID: 10 | 時間: 00:04:33");
    {
        std::lock_guard guard(project_guard());
        playback_state.clip_started_at.reset();
    }
}

TEST_F(runtime_test, the_periodic_task_stops_when_closing) {
    open_window();
    auto* timer = window->findChild<QTimer*>("timeline_status_timer");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    // The test just raises the flag. The task has to notice it on a later tick and stop its own
    // timer, which is why events are processed before the check.
    app_state.closing.store(true);
    process_events_until([] { return false; }, std::chrono::milliseconds(450));
    EXPECT_FALSE(timer->isActive());
    // app_state is global, so a flag left set would also stop the periodic task in later tests.
    app_state.closing.store(false);
}

class detail_panel_test : public window_fixture {};

TEST_F(detail_panel_test, shows_the_selected_item) {
    open_window();
    const std::string song = folder.write("intro.wav", "x");
    // The one-byte file holds no real audio, so its metadata goes into the cache by hand.
    cache_metadata(song, 10);
    json clip = media_item(song);
    clip["fade_in_seconds"] = 1.5;
    clip["volume_percent"] = 80;
    clip["effect_preset"] = "echo";
    json wait = control_item("wait_seconds");
    wait["seconds"] = 90;
    // lost.wav is never written to disk, which makes item 3 the missing-file case.
    set_timeline({clip, wait, media_item(folder.path() + "/lost.wav")});
    ui::refresh_timeline();

    select_timeline_clip(1);
    EXPECT_EQ(text_of(find("label_timeline_detail_title")), "ID 1: intro.wav");
    EXPECT_EQ(text_of(find("label_timeline_detail_sub")), song);
    // The fade of 1.5 s is shown as 2 s, while the paused position of 12.5 s above is shown as 12
    // s. Both fit rounding a half to the even number.
    EXPECT_EQ(text_of(find("label_timeline_detail_meta")),
              "フェードイン: 00:00:02 | フェードアウト: 00:00:00 | エフェクト: エコー | クリップ音量: 80% | "
              "出力デバイス: 既定");
    EXPECT_TRUE(find("button_timeline_detail_duplicate")->isEnabled());
    EXPECT_TRUE(find("button_timeline_detail_fade_clear")->isEnabled());
    EXPECT_FALSE(find("button_timeline_detail_relink")->isEnabled());

    select_timeline_clip(2);
    EXPECT_EQ(text_of(find("label_timeline_detail_title")), "ID 2: 指定秒数待機");
    EXPECT_EQ(text_of(find("label_timeline_detail_sub")), "00:01:30 待機");
    // A wait has no sound of its own, so fades, effect and volume are left out and the output
    // device alone remains.
    EXPECT_EQ(text_of(find("label_timeline_detail_meta")), "出力デバイス: 既定");
    EXPECT_TRUE(find("button_timeline_detail_duplicate")->isEnabled());
    EXPECT_FALSE(find("button_timeline_detail_fade_clear")->isEnabled());

    {
        std::lock_guard guard(project_guard());
        // The device belongs to the project and not to a clip, so it appears for clip 3 although
        // that item sets no device.
        project.audio_device_number = 2;
    }
    set_ffplay_supports_audio_device_option(true);
    select_timeline_clip(3);
    const std::string sound_line =
        "フェードイン: 00:00:00 | フェードアウト: 00:00:00 | エフェクト: なし | クリップ音量: 100% | ファイル未検出 | ";
    EXPECT_EQ(text_of(find("label_timeline_detail_meta")), sound_line + "出力デバイス: 2");
    EXPECT_TRUE(find("button_timeline_device")->isEnabled());
    // A player that cannot choose a device: the number stays, and the line says where the
    // sound really goes.
    set_ffplay_supports_audio_device_option(false);
    // Clip 3 is already selected. Selecting it again builds the detail line anew with the changed
    // player ability.
    select_timeline_clip(3);
    EXPECT_EQ(text_of(find("label_timeline_detail_meta")),
              sound_line + "出力デバイス: 2 (この ffplay は出力デバイスを選べないため、音はシステムの既定デバイスに出ます)");
    set_ffplay_supports_audio_device_option(true);
    set_timeline_locked(true);
    EXPECT_FALSE(find("button_timeline_detail_duplicate")->isEnabled());
    EXPECT_FALSE(find("button_timeline_detail_fade_clear")->isEnabled());
    // The lock button stays usable while the editing buttons are off, since otherwise the timeline
    // could not be unlocked from the window.
    EXPECT_TRUE(find("button_timeline_lock")->isEnabled());
    set_timeline_locked(false);

    // The selected id no longer names an item: the empty case.
    set_timeline({clip});
    // ID 3 was selected last, and the new timeline has just ID 1. The refresh must cope with the
    // stale selection and show the prompt instead.
    ui::refresh_timeline();
    EXPECT_EQ(text_of(find("label_timeline_detail_title")), "クリップを選択してください");
}

}  // namespace
}  // namespace marivell::test
