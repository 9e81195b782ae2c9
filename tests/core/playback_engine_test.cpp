// The playback engine driven with a fake ffplay that records its argument lists, and
// with the real ffplay writing its sound to a file.
#include "media/media_metadata.h"
#include "playback/ffplay_args.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/sound_engine.h"
#include "playback/transport.h"
#include "shell/app_state.h"
#include "shell/shutdown.h"
#include "shell/view_hooks.h"
#include "support/test_support.h"
#include "timeline/project_model.h"
#include "timeline/timeline_edit.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

using namespace marivell;
using namespace marivell::test;
using namespace std::chrono_literals;

namespace {

class engine_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_process_records();
        log_ = folder_.file("runs.log");
        setenv("FAKE_TOOL_LOG", log_.c_str(), 1);
        unsetenv("FAKE_PLAY_HAS_DEVICE_OPTION");
        unsetenv("FAKE_IGNORE_TERM");
        FFPLAY_PATH = install_fake_tool(folder_.path(), "ffplay");
        view_hooks.update_timeline_runtime_display = [this](std::optional<int> previous,
                                                           const std::vector<int>& extra) {
            display_requests_.push_back({previous, extra});
        };
    }
    void TearDown() override {
        stop_timeline_playback(false);
        view_hooks = view_hooks_record{};
        EXPECT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }));
        reset_process_records();
        unsetenv("FAKE_TOOL_LOG");
    }

    // A fake media file that plays for `seconds`.
    std::string media(const std::string& name, double seconds) {
        return folder_.write(name, "duration=" + format_machine_real(seconds));
    }
    static void add(json item) {
        std::lock_guard guard(project_guard());
        project.timeline.edit().push_back(std::move(item));
        normalize_timeline_ids();
    }
    static json loop_start(std::optional<long long> count) {
        json item = build_control_clip(item_kind::loop_start);
        item["loop_count"] = count ? json(*count) : json(nullptr);
        return item;
    }
    // Pretends the metadata worker has probed `path`.
    static void cache_duration(const std::string& path, double seconds) {
        cache_media_metadata(path, seconds, "pcm_s16le");
    }
    // The media files played, in order (the last argument without its "file:" prefix).
    std::vector<std::string> played_names() const {
        std::vector<std::string> names;
        for (const auto& run : read_recorded_runs(log_)) {
            std::string path = run.back().substr(std::strlen("file:"));
            names.push_back(path.substr(path.rfind('/') + 1));
        }
        return names;
    }
    bool wait_until_finished(std::chrono::milliseconds timeout = 10s) {
        return process_events_until(
            [] { return get_running_playback_worker_count() == 0 && !is_timeline_active(); }, timeout);
    }
    // Moves the running item's start into the past, as if `seconds` had passed.
    static void let_time_pass(double seconds) {
        std::lock_guard guard(project_guard());
        ASSERT_TRUE(playback_state.clip_started_at);
        *playback_state.clip_started_at -= seconds;
    }

    temp_folder folder_;
    std::string log_;
    std::vector<std::pair<std::optional<int>, std::vector<int>>> display_requests_;
};

// The behaviour of the timeline engine, with each engine playing: ffplay (the fake, which
// records its argument lists) and the built-in one (real files of the same lengths, made by
// ffmpeg; what it was asked to play is noted through the engines' start observer).
class engine_behaviour_test : public engine_test, public ::testing::WithParamInterface<sound_engine_kind> {
protected:
    void SetUp() override {
        engine_test::SetUp();
        if (direct() && !real_ffmpeg_available()) GTEST_SKIP() << "no ffmpeg";
        use_engine();
    }
    void TearDown() override {
        set_sound_start_observer(nullptr);
        engine_test::TearDown();
    }
    bool direct() const { return GetParam() == sound_engine_kind::direct; }
    // The engine again after a reset of the records inside a test, with nothing noted yet.
    void use_engine() {
        FFPLAY_PATH = folder_.file("ffplay");
        set_sound_engine(GetParam());
        {
            std::lock_guard guard(notes_lock_);
            notes_.clear();
        }
        set_sound_start_observer([this](const sound_start_note& note) {
            std::lock_guard guard(notes_lock_);
            notes_.push_back(note);
        });
        std::remove(log_.c_str());
    }
    // A media file that plays for `seconds`: the fake's text for ffplay, silence for the
    // built-in engine.
    std::string media(const std::string& name, double seconds) {
        if (!direct()) return engine_test::media(name, seconds);
        const std::string path = folder_.file(name);
        EXPECT_TRUE(generate_media({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", format_machine_real(seconds),
                                    "-c:a", "pcm_s16le"},
                                   path));
        return path;
    }
    // The sounds started so far: ffplay's as its runs recorded them.
    std::vector<sound_start_note> starts() const {
        if (direct()) {
            std::lock_guard guard(notes_lock_);
            return notes_;
        }
        std::vector<sound_start_note> runs;
        for (const auto& run : read_recorded_runs(log_)) {
            sound_start_note note;
            note.path = run.back().substr(std::strlen("file:"));
            for (size_t i = 0; i + 1 < run.size(); ++i) {
                if (run[i] == "-ss") note.offset_seconds = read_machine_real(run[i + 1]);
                if (run[i] == "-af") note.filter = run[i + 1];
            }
            runs.push_back(note);
        }
        return runs;
    }
    std::vector<std::string> played_names() const {
        std::vector<std::string> names;
        for (const auto& note : starts()) names.push_back(note.path.substr(note.path.rfind('/') + 1));
        return names;
    }
    // Sounds that play now: ffplay's children, or the built-in engine's timeline voice.
    int running_sounds() const {
        if (!direct()) return count_children().running;
        return is_timeline_playing() ? 1 : 0;
    }

    mutable std::mutex notes_lock_;
    std::vector<sound_start_note> notes_;
};

INSTANTIATE_TEST_SUITE_P(engines, engine_behaviour_test,
                         ::testing::Values(sound_engine_kind::ffplay, sound_engine_kind::direct),
                         [](const ::testing::TestParamInfo<sound_engine_kind>& info) {
                             return info.param == sound_engine_kind::ffplay ? "ffplay" : "direct";
                         });

TEST_P(engine_behaviour_test, counted_nested_and_broken_loops_play_in_order) {
    struct scenario {
        const char* name;
        std::vector<std::string> layout;   // "A", "B", "S<n>" loop start, "E" loop end
        std::vector<std::string> expected;
    };
    const scenario scenarios[] = {
        {"counted", {"S2", "A", "E", "B"}, {"A.wav", "A.wav", "A.wav", "B.wav"}},
        {"nested", {"S1", "S1", "A", "E", "E"}, {"A.wav", "A.wav", "A.wav", "A.wav"}},
        {"zero", {"S0", "A", "E", "B"}, {"A.wav", "B.wav"}},
        {"end without start", {"E", "A", "B"}, {"A.wav", "B.wav"}},
        {"start without end", {"S3", "A", "B"}, {"A.wav", "B.wav"}},
        {"jump target and unknown control", {"J", "A", "U", "B"}, {"A.wav", "B.wav"}},
    };
    const std::string a = media("A.wav", 0.02), b = media("B.wav", 0.02);
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        reset_process_records();
        use_engine();
        for (const auto& token : s.layout) {
            if (token == "A") add(build_media_clip(a));
            else if (token == "B") add(build_media_clip(b));
            else if (token == "E") add(build_control_clip(item_kind::loop_end));
            else if (token == "J") { json j = build_control_clip(item_kind::jump_button); j["button_id"] = 1; add(j); }
            else if (token == "U") add(test::control_clip_of_type("fade_everything"));
            else add(loop_start(std::stoll(token.substr(1))));
        }
        play_timeline();
        ASSERT_TRUE(wait_until_finished());
        EXPECT_EQ(played_names(), s.expected);
        std::lock_guard guard(project_guard());
        EXPECT_EQ(playback_state.current_index, static_cast<long long>(s.layout.size()) - 1);
    }
}

TEST_P(engine_behaviour_test, endless_loop_repeats_until_stopped) {
    add(loop_start(std::nullopt));
    add(build_media_clip(media("A.wav", 0.02)));
    add(build_control_clip(item_kind::loop_end));
    play_timeline();
    ASSERT_TRUE(process_events_until([&] { return played_names().size() >= 5; }));
    stop_timeline_playback();
    ASSERT_TRUE(wait_until_finished());
    const size_t played = played_names().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(played_names().size(), played);
}

// A loop whose turn starts no sound and waits for nothing ends at once (an endless loop
// around a background file that is missing on the show machine must not hold the show):
// the clip after it plays, Stop answers at once, and the worker posts only a handful of
// redraws instead of an endless stream.
TEST_P(engine_behaviour_test, a_loop_turn_that_does_nothing_ends_the_loop_and_the_show_goes_on) {
    struct scenario {
        const char* name;
        std::optional<long long> count;
        std::vector<std::string> body;   // "missing", "wait0", "jump"
    };
    const scenario scenarios[] = {
        {"endless around a missing file", std::nullopt, {"missing"}},
        {"endless around a 0-second wait", std::nullopt, {"wait0"}},
        {"empty endless", std::nullopt, {}},
        {"counted around a missing file", 1000000000LL, {"missing"}},
        {"nested empty loops", std::nullopt, {"inner"}},
        {"endless around a jump target", std::nullopt, {"jump"}},
    };
    const std::string after = media("after.wav", 30);
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        reset_process_records();
        use_engine();
        add(loop_start(s.count));
        for (const auto& token : s.body) {
            if (token == "missing") {
                add(build_media_clip(folder_.file("gone.wav")));
            } else if (token == "wait0") {
                json wait = build_control_clip(item_kind::wait_seconds);
                set_item_wait_seconds(wait, 0);
                add(wait);
            } else if (token == "jump") {
                json jump = build_control_clip(item_kind::jump_button);
                jump["button_id"] = 1;
                add(jump);
            } else {
                add(loop_start(std::nullopt));
                add(build_control_clip(item_kind::loop_end));
            }
        }
        add(build_control_clip(item_kind::loop_end));
        add(build_media_clip(after));
        const unsigned long long posted_before = get_posted_playback_update_count();
        play_timeline();
        ASSERT_TRUE(process_events_until([&] { return played_names().size() == 1; }, 5s));
        EXPECT_EQ(played_names(), std::vector<std::string>{"after.wav"});
        EXPECT_LE(get_posted_playback_update_count() - posted_before, 40u);
        const auto start = std::chrono::steady_clock::now();
        stop_timeline_playback(false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        ASSERT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }, 2s));
    }
}

// A loop turn whose every clip played nothing (an empty file from a failed copy, a text
// under a sound's name) ends its loop like an empty turn: each such file is tried once, and
// the show goes on after the loop. ffplay says nothing of such a file (it ends with status
// 0), so its side judges by what the probe found; the probe is the real ffprobe's.
TEST_P(engine_behaviour_test, a_loop_turn_of_files_that_play_nothing_ends_the_loop) {
    if (!real_ffmpeg_available() || ::access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "no ffprobe";
    struct scenario {
        const char* name;
        std::optional<long long> count;
        std::vector<std::string> body;
    };
    const scenario scenarios[] = {
        {"endless around an empty file", std::nullopt, {"empty.wav"}},
        {"endless around a text named .wav", std::nullopt, {"text.wav"}},
        {"counted around both", 1000000000LL, {"empty.wav", "text.wav"}},
        {"endless around a missing and an empty file", std::nullopt, {"gone.wav", "empty.wav"}},
    };
    FFPROBE_PATH = "/usr/bin/ffprobe";
    const std::string after = media("after.wav", 30);
    const std::string empty = folder_.write("empty.wav", "");
    const std::string text = folder_.write("text.wav", "not a sound\n");
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        reset_process_records();
        use_engine();
        FFPLAY_PATH = folder_.file("ffplay");
        FFPROBE_PATH = "/usr/bin/ffprobe";
        // As the metadata worker finds them when the files are added.
        for (const std::string& path : {empty, text}) {
            media_metadata record = build_cached_media_metadata(path);
            std::lock_guard lock(media_state.lock);
            media_state.cache[path] = record;
        }
        add(loop_start(s.count));
        std::vector<std::string> expected;
        for (const auto& name : s.body) {
            add(build_media_clip(folder_.file(name)));
            if (name != "gone.wav") expected.push_back(name);
        }
        add(build_control_clip(item_kind::loop_end));
        add(build_media_clip(after));
        expected.push_back("after.wav");
        play_timeline();
        ASSERT_TRUE(process_events_until([&] { return played_names().size() >= expected.size(); }, 10s));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(played_names(), expected);
        stop_timeline_playback(false);
        ASSERT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }, 5s));
    }
}

// A loop turn that does something keeps looping: a short wait or a clip is a real turn.
TEST_P(engine_behaviour_test, a_loop_turn_with_a_short_wait_or_a_clip_goes_on_looping) {
    add(loop_start(std::nullopt));
    json wait = build_control_clip(item_kind::wait_seconds);
    set_item_wait_seconds(wait, 0.01);
    add(wait);
    add(build_media_clip(folder_.file("gone.wav")));
    add(build_control_clip(item_kind::loop_end));
    add(build_media_clip(media("after.wav", 0.01)));
    play_timeline();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(is_timeline_active());
    EXPECT_TRUE(played_names().empty());
    stop_timeline_playback(false);
    ASSERT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }, 2s));
}

// However fast the worker passes over items, the window gets a bounded number of redraw
// requests a second, and the last state still reaches it.
TEST_F(engine_test, redraw_requests_reach_the_window_at_a_bounded_rate) {
    constexpr int MISSING = 3000;
    {
        std::lock_guard guard(project_guard());
        for (int i = 0; i < MISSING; ++i) project.timeline.edit().push_back(build_media_clip(folder_.file("gone.wav")));
        normalize_timeline_ids();
    }
    add(build_media_clip(media("last.wav", 0.01)));
    const unsigned long long posted_before = get_posted_playback_update_count();
    const auto start = std::chrono::steady_clock::now();
    play_timeline();
    ASSERT_TRUE(wait_until_finished(20s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const unsigned long long posted = get_posted_playback_update_count() - posted_before;
    // 10 posts and one merged request for every started 0.1 s of the run.
    EXPECT_LE(posted, static_cast<unsigned long long>((seconds / 0.1 + 2) * 11)) << seconds << " s";
    // The merged requests are delivered: the row left last is redrawn.
    ASSERT_TRUE(process_events_until([&] {
        for (const auto& [previous, extra] : display_requests_)
            if (std::find(extra.begin(), extra.end(), MISSING) != extra.end() || previous == MISSING) return true;
        return false;
    }, 2s));
}

TEST_P(engine_behaviour_test, a_missing_file_a_folder_or_a_fifo_is_passed_over_without_a_player) {
    const std::string fifo = folder_.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    add(build_media_clip(media("A.wav", 0.02)));
    add(build_media_clip(folder_.file("gone.wav")));
    add(build_media_clip(folder_.path()));
    add(build_media_clip(fifo));   // a player would wait on it until Stop
    add(build_media_clip(media("B.wav", 0.02)));
    play_timeline();
    ASSERT_TRUE(wait_until_finished());
    EXPECT_EQ(played_names(), (std::vector<std::string>{"A.wav", "B.wav"}));
}

TEST_P(engine_behaviour_test, pause_resumes_with_seek_and_without_fade_in_then_stop_restarts_from_zero) {
    const std::string a = media("A.wav", 60);
    cache_duration(a, 60);
    json clip = build_media_clip(a);
    clip["fade_in_seconds"] = 2.0;
    add(clip);
    play_timeline();
    // The player has recorded its arguments before it is paused.
    ASSERT_TRUE(process_events_until([&] { return is_timeline_playing() && starts().size() == 1; }));
    // ffplay's place is the clock's, which the test moves on; the built-in engine's is the
    // samples it really played, so real time passes for it.
    double paused_at = 12.3, tolerance = 0.5;
    if (direct()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        paused_at = 0.25;
        tolerance = 0.2;
    } else {
        let_time_pass(12.3);
    }
    pause_timeline_playback();
    EXPECT_FALSE(is_timeline_active());
    {
        std::lock_guard guard(project_guard());
        EXPECT_TRUE(playback_state.paused);
        EXPECT_NEAR(playback_state.clip_offset_seconds, paused_at, tolerance);
    }
    play_timeline();
    ASSERT_TRUE(process_events_until([&] { return starts().size() == 2; }));
    auto runs = starts();
    ASSERT_TRUE(runs[0].filter);
    EXPECT_NE(runs[0].filter->find("afade=t=in:st=0:d=2.000"), std::string::npos);
    EXPECT_NEAR(runs[1].offset_seconds, paused_at, tolerance);
    EXPECT_EQ(runs[1].filter.value_or("").find("afade=t=in"), std::string::npos);

    stop_timeline_and_reset();
    EXPECT_FALSE(is_timeline_active());
    play_timeline();
    ASSERT_TRUE(process_events_until([&] { return starts().size() == 3; }));
    runs = starts();
    EXPECT_EQ(runs[2].offset_seconds, 0.0);
}

TEST_P(engine_behaviour_test, pause_in_a_loop_keeps_the_counters_and_stop_resets_them) {
    add(loop_start(2));
    add(build_media_clip(media("A.wav", 30)));
    add(build_control_clip(item_kind::loop_end));
    play_timeline();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    {
        std::lock_guard guard(project_guard());
        playback_state.loop_remaining_by_id[1] = 1;   // as in the second of three passes
    }
    pause_timeline_playback();
    play_timeline();
    {
        std::lock_guard guard(project_guard());
        EXPECT_EQ(playback_state.loop_remaining_by_id[1], 1);
    }
    stop_timeline_and_reset();
    play_timeline();
    std::lock_guard guard(project_guard());
    EXPECT_EQ(playback_state.loop_remaining_by_id[1], 2);
}

TEST_P(engine_behaviour_test, timed_wait_resumes_with_its_remaining_time) {
    json wait = build_control_clip(item_kind::wait_seconds);
    wait["seconds"] = 10.0;
    add(wait);
    play_timeline();
    ASSERT_TRUE(process_events_until([] {
        std::lock_guard guard(project_guard());
        return playback_state.clip_started_at.has_value();
    }));
    let_time_pass(4.0);
    pause_timeline_playback();
    play_timeline();
    ASSERT_TRUE(process_events_until([] {
        std::lock_guard guard(project_guard());
        return playback_state.clip_started_at.has_value();
    }));
    std::lock_guard guard(project_guard());
    EXPECT_NEAR(playback_state.clip_offset_seconds, 4.0, 0.3);
    ASSERT_TRUE(playback_state.clip_started_at);
    EXPECT_NEAR(get_current_clip_elapsed_seconds(), 4.0, 0.3);
}

TEST_P(engine_behaviour_test, click_wait_is_released_only_by_its_own_continue) {
    add(build_media_clip(media("A.wav", 0.02)));
    add(build_control_clip(item_kind::wait_click));
    add(build_media_clip(media("B.wav", 0.02)));
    play_timeline();
    ASSERT_TRUE(process_events_until([] {
        std::lock_guard guard(project_guard());
        return playback_state.waiting_for_click;
    }));
    play_timeline();   // Play while waiting does nothing
    set_wait_click_complete(3);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(played_names(), std::vector<std::string>{"A.wav"});
    set_wait_click_complete(2);
    ASSERT_TRUE(wait_until_finished());
    EXPECT_EQ(played_names(), (std::vector<std::string>{"A.wav", "B.wav"}));
    process_posted_events();
    // The waiting row was asked to redraw when the wait began and ended.
    size_t about_the_wait = 0;
    for (const auto& [previous, extra] : display_requests_)
        if (extra == std::vector<int>{2}) ++about_the_wait;
    EXPECT_GE(about_the_wait, 3u);
}

TEST_P(engine_behaviour_test, finish_leaves_the_cursor_on_the_last_item) {
    add(build_media_clip(media("A.wav", 0.02)));
    add(build_media_clip(media("B.wav", 0.02)));
    play_timeline();
    ASSERT_TRUE(wait_until_finished());
    play_timeline();
    ASSERT_TRUE(wait_until_finished());
    EXPECT_EQ(played_names(), (std::vector<std::string>{"A.wav", "B.wav", "B.wav"}));
}

TEST_P(engine_behaviour_test, add_one_loop_count_sets_the_running_counter) {
    add(loop_start(3));
    add(build_media_clip(media("A.wav", 30)));
    add(build_control_clip(item_kind::loop_end));
    play_timeline();
    {
        std::lock_guard guard(project_guard());
        playback_state.loop_remaining_by_id[1] = 1;
    }
    add_one_loop_count(1);
    std::lock_guard guard(project_guard());
    EXPECT_EQ(project.timeline.edit()[0]["loop_count"], 4);
    EXPECT_EQ(playback_state.loop_remaining_by_id[1], 4);
}

TEST_F(engine_test, device_arguments_only_reach_a_player_that_knows_them) {
    const std::string a = media("A.wav", 0.02);
    add(build_media_clip(a));
    {
        std::lock_guard guard(project_guard());
        project.audio_device_number = 3;
    }
    for (bool knows : {true, false}) {
        SCOPED_TRACE(knows);
        std::remove(log_.c_str());
        if (knows) setenv("FAKE_PLAY_HAS_DEVICE_OPTION", "1", 1);
        else unsetenv("FAKE_PLAY_HAS_DEVICE_OPTION");
        start_ffplay_audio_device_option_check(FFPLAY_PATH);   // as at start, in the background
        EXPECT_EQ(ffplay_supports_audio_device_option(), knows);
        std::remove(log_.c_str());
        play_timeline(0, 0.0);
        ASSERT_TRUE(wait_until_finished());
        auto runs = read_recorded_runs(log_);
        ASSERT_EQ(runs.size(), 1u);
        std::vector<std::string> expected = {*FFPLAY_PATH, "-nodisp", "-autoexit", "-loglevel", "quiet"};
        if (knows) expected.insert(expected.end(), {"-audio_device_number", "3"});
        expected.push_back("file:" + a);
        EXPECT_EQ(runs[0], expected);
    }
}

TEST_F(engine_test, without_ffplay_play_warns_and_starts_nothing) {
    scripted_operator op;
    operator_scope scope(op);
    FFPLAY_PATH.reset();
    add(build_control_clip(item_kind::wait_click));
    play_timeline();
    EXPECT_FALSE(is_timeline_active());
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "再生エラー");
    EXPECT_EQ(op.messages[0].text, "ffplay が見つかりません。");
}

TEST_F(engine_test, a_player_that_cannot_start_is_reported_and_stops_playback) {
    scripted_operator op;
    operator_scope scope(op);
    FFPLAY_PATH = folder_.file("not-there");
    add(build_media_clip(media("A.wav", 0.02)));
    add(build_media_clip(media("B.wav", 0.02)));
    play_timeline();
    ASSERT_TRUE(process_events_until([&] { return !op.messages.empty(); }));
    EXPECT_EQ(op.messages[0].text, "音声の再生に失敗しました。");
    std::lock_guard guard(project_guard());
    EXPECT_EQ(playback_state.current_index, 0);
}

TEST_F(engine_test, closing_ends_timed_and_click_waits_promptly) {
    for (const char* kind : {"wait_seconds", "wait_click"}) {
        SCOPED_TRACE(kind);
        reset_process_records();
        FFPLAY_PATH = folder_.file("ffplay");
        json wait = test::control_clip_of_type(kind);
        if (std::string(kind) == "wait_seconds") wait["seconds"] = 60.0;
        add(wait);
        play_timeline();
        ASSERT_TRUE(process_events_until([] { return is_timeline_active(); }));
        const auto start = std::chrono::steady_clock::now();
        app_state.closing.store(true);
        ASSERT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }, 2s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
        app_state.closing.store(false);
    }
}

TEST_F(engine_test, rapid_transport_leaves_no_player_and_a_consistent_state) {
    const std::string a = media("A.wav", 5), b = media("B.wav", 0.01);
    add(build_media_clip(a));
    add(build_control_clip(item_kind::wait_click));
    add(build_media_clip(b));
    json wait = build_control_clip(item_kind::wait_seconds);
    wait["seconds"] = 0.05;
    add(wait);
    std::mt19937 random(7);
    for (int cycle = 0; cycle < 200; ++cycle) {
        switch (random() % 5) {
            case 0: play_timeline(); break;
            case 1: pause_timeline_playback(); break;
            case 2: stop_timeline_and_reset(); break;
            case 3: stop_timeline_playback(false); play_timeline(static_cast<long long>(random() % 4), 0.0); break;
            default: set_wait_click_complete(2); break;
        }
        if (cycle % 10 == 0) process_posted_events();
    }
    stop_timeline_and_reset();
    ASSERT_TRUE(wait_until_finished());
    process_posted_events();
    EXPECT_TRUE(process_events_until([] {
        child_census census = count_children();
        return census.running == 0 && census.zombies == 0;
    }));
    std::lock_guard guard(project_guard());
    EXPECT_FALSE(playback_state.process);
    EXPECT_FALSE(playback_state.clip_started_at);
    EXPECT_FALSE(playback_state.waiting_for_click);
    EXPECT_FALSE(playback_state.paused);
    EXPECT_GE(playback_state.current_index, 0);
    EXPECT_LT(playback_state.current_index, 4);
}

// Switches the C library (and, when asked, the environment of the players) to a locale
// that writes reals with a decimal comma, for the life of the scope. A machine without
// one gets it built with localedef into a temporary folder, once per process.
class comma_locale_scope {
public:
    explicit comma_locale_scope(bool environment_too = false) {
        before_ = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (use(name, environment_too)) return;
        static temp_folder built;
        static bool tried = false;
        if (!tried) {
            tried = true;
            run_and_capture({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", built.file("de_DE.UTF-8")}, 60s);
        }
        ::setenv("LOCPATH", built.path().c_str(), 1);
        if (!use("de_DE.UTF-8", environment_too)) reason_ = "no comma-decimal locale and localedef could not build one";
    }
    ~comma_locale_scope() {
        std::setlocale(LC_ALL, before_.c_str());
        if (had_env_) {
            ::setenv("LC_ALL", env_before_.c_str(), 1);
        } else if (set_env_) {
            ::unsetenv("LC_ALL");
        }
    }
    bool active() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    bool use(const char* name, bool environment_too) {
        if (!std::setlocale(LC_ALL, name)) return false;
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        if (std::string(text) != "1,5") return false;
        if (environment_too) {
            if (const char* value = std::getenv("LC_ALL")) {
                had_env_ = true;
                env_before_ = value;
            }
            set_env_ = true;
            ::setenv("LC_ALL", name, 1);
        }
        return true;
    }
    std::string before_;
    std::string reason_;
    bool set_env_ = false, had_env_ = false;
    std::string env_before_;
};

TEST(locale_numbers, numbers_for_machines_keep_a_point_under_a_comma_locale) {
    reset_process_records();
    {
        comma_locale_scope locale;
        if (!locale.active()) GTEST_SKIP() << locale.reason();
        json clip = build_media_clip("/show/a.wav");
        set_item_volume_percent(clip, 80);
        set_item_fades(clip, 0.5, 0.25);
        {
            std::lock_guard guard(project_guard());
            project.master_volume_percent = 120;
        }
        EXPECT_EQ(build_ffplay_audio_filter_with_duration(clip, 0, 10),
                  "volume=0.800,afade=t=in:st=0:d=0.500,afade=t=out:st=9.750:d=0.250,volume=1.200");
        EXPECT_EQ(format_seek_offset(12.25), "12.25");
        EXPECT_EQ(format_file_size_bytes(1536), "1.50 KB");
        EXPECT_EQ(format_json_real(0.25), "0.25");
        EXPECT_EQ(parse_real_text("2.5"), 2.5);
        EXPECT_EQ(parse_real_text("2,5"), std::nullopt);
        EXPECT_EQ(parse_json_text("[0.25]"), json::array({0.25}));
    }
    reset_process_records();
}

// ---- cue boundaries, exit, pause, long waits --------------------------------------------------

// The moment right after Play, before the worker has started its first player, is a cue
// boundary like the ones between items: every transport command must act as in the
// middle of a clip.
TEST_P(engine_behaviour_test, transport_acts_the_same_at_a_cue_boundary) {
    struct boundary_case {
        const char* name;
        std::function<void()> press;
        bool active_after;
        long long index_after;
    };
    const boundary_case cases[] = {
        {"pause", [] { pause_timeline_playback(); }, false, 1},
        {"next", [] { move_timeline_next(); }, true, 2},
        {"previous", [] { move_timeline_previous(); }, true, 0},
        {"play again", [] { play_timeline(); }, true, 1},
    };
    add(build_media_clip(media("A.wav", 5)));
    add(build_media_clip(media("B.wav", 5)));
    add(build_media_clip(media("C.wav", 5)));
    for (const boundary_case& c : cases) {
        SCOPED_TRACE(c.name);
        stop_timeline_and_reset();
        ASSERT_TRUE(wait_until_finished());
        {
            std::lock_guard guard(project_guard());
            playback_state.current_index = 1;
        }
        play_timeline();
        long long session;
        {
            std::lock_guard guard(project_guard());
            session = playback_state.session_id;
        }
        EXPECT_TRUE(is_timeline_active());
        c.press();
        EXPECT_EQ(is_timeline_active(), c.active_after);
        {
            std::lock_guard guard(project_guard());
            EXPECT_EQ(playback_state.current_index, c.index_after);
            EXPECT_EQ(playback_state.paused, !c.active_after);
            if (std::string(c.name) == "play again") {
                EXPECT_EQ(playback_state.session_id, session);
            }
        }
        // A paused run starts no player; a running one plays on at the target.
        if (c.active_after) {
            EXPECT_TRUE(process_events_until([this] { return running_sounds() == 1; }));
        } else {
            std::this_thread::sleep_for(150ms);
            EXPECT_EQ(running_sounds(), 0);
        }
    }
}

TEST_P(engine_behaviour_test, pause_keeps_to_the_clip_it_read_while_the_worker_moves_on) {
    const std::string a = media("A.wav", 1.0), b = media("B.wav", 5);
    cache_duration(a, 1.0);
    cache_duration(b, 5);
    add(build_media_clip(a));
    json faded = build_media_clip(b);
    faded["fade_in_seconds"] = 1.0;
    add(faded);
    play_timeline();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    std::this_thread::sleep_for(150ms);
    // The metadata lock is held while clip A ends and the worker reaches B: Pause must
    // not read A's position and then apply it to B.
    std::atomic<bool> held{false};
    std::thread holder([&held] {
        std::lock_guard lock(media_state.lock);
        held.store(true);
        std::this_thread::sleep_for(1500ms);
    });
    while (!held.load()) std::this_thread::yield();
    pause_timeline_playback();
    holder.join();
    std::lock_guard guard(project_guard());
    EXPECT_EQ(playback_state.current_index, 0);
    EXPECT_GT(playback_state.clip_offset_seconds, 0.1);
    EXPECT_LE(playback_state.clip_offset_seconds, 1.0);
    EXPECT_TRUE(playback_state.paused);
}

TEST_P(engine_behaviour_test, a_wait_beyond_any_show_lasts_until_stopped) {
    for (double seconds : {1e300, std::numeric_limits<double>::max()}) {
        SCOPED_TRACE(seconds);
        stop_timeline_and_reset();
        {
            std::lock_guard guard(project_guard());
            project.timeline.edit().clear();
        }
        json wait = build_control_clip(item_kind::wait_seconds);
        set_item_wait_seconds(wait, seconds);
        add(wait);
        add(build_media_clip(media("after.wav", 0.01)));
        play_timeline();
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(is_timeline_active());
        EXPECT_EQ(get_running_playback_worker_count(), 1);
        EXPECT_TRUE(played_names().empty());
        // A pause inside it keeps a position in range, and a resume waits on.
        pause_timeline_playback();
        {
            std::lock_guard guard(project_guard());
            EXPECT_TRUE(std::isfinite(playback_state.clip_offset_seconds));
            EXPECT_GT(playback_state.clip_offset_seconds, 0.2);
        }
        play_timeline();
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(is_timeline_active());
        const auto start = std::chrono::steady_clock::now();
        stop_timeline_playback(false);
        ASSERT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }, 2s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_TRUE(played_names().empty());
    }
}

// Exit at any moment, also while the worker is starting the next clip, leaves no player
// running, and no player can be started after it.
TEST_F(engine_test, exit_at_any_moment_ends_every_player) {
    std::mt19937 random(11);
    const std::string short_clip = media("short.wav", 0.01), long_clip = media("long.wav", 3);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        reset_process_records();
        FFPLAY_PATH = folder_.file("ffplay");
        add(build_media_clip(short_clip));
        add(build_media_clip(long_clip));
        play_timeline();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        close_app();
        EXPECT_EQ(count_children().running, 0);
        EXPECT_EQ(launch_child_process({*FFPLAY_PATH, "-nodisp", "file:" + long_clip}), nullptr);
        ASSERT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }, 2s));
    }
    reset_process_records();
}

// ---- the real ffplay, writing its sound to a file ----------------------------------------------

// Run with each engine: ffplay, and the built-in one (whose device takes 32-bit float
// stereo at 48 kHz; its left channel is compared, as 16-bit values).
class real_player_test : public engine_test, public ::testing::WithParamInterface<sound_engine_kind> {
protected:
    void SetUp() override {
        engine_test::SetUp();
        if (!real_ffmpeg_available() || ::access("/usr/bin/ffplay", X_OK) != 0) GTEST_SKIP() << "no ffplay";
        FFPLAY_PATH = "/usr/bin/ffplay";
        set_sound_engine(GetParam());
        capture_.emplace(folder_.file("captured.raw"));
    }
    void TearDown() override {
        capture_.reset();
        engine_test::TearDown();
    }
    bool direct() const { return GetParam() == sound_engine_kind::direct; }
    std::vector<int16_t> captured() const {
        std::vector<int16_t> samples;
        for (float value : capture_->left_channel(false))
            samples.push_back(static_cast<int16_t>(std::lround(std::clamp(value, -1.0f, 32767.0f / 32768) * 32768)));
        return samples;
    }

    // Plays a 441 Hz tone of `seconds` as a clip at 50 % (with `fade_out` seconds of fade-out)
    // under a master volume of 200 %. Returns the tone's peak and what the device received.
    std::pair<int, std::vector<int16_t>> play_tone_at_half_volume_under_double_master(double seconds, double fade_out) {
        const std::string tone = folder_.file("tone.wav");
        const std::string source = "sine=frequency=441:sample_rate=44100:duration=" + format_seek_offset(seconds);
        EXPECT_TRUE(generate_media({"-f", "lavfi", "-i", source, "-c:a", "pcm_s16le"}, tone));
        const int source_peak = peak(read_wav_samples(tone), 0, 1u << 30);
        EXPECT_GT(source_peak, 1000);
        cache_duration(tone, seconds);
        json clip = build_media_clip(tone);
        set_item_volume_percent(clip, 50);
        set_item_fades(clip, 0.0, fade_out);
        add(clip);
        {
            std::lock_guard guard(project_guard());
            project.master_volume_percent = 200;
        }
        play_timeline();
        EXPECT_TRUE(wait_until_finished(20s));
        return {source_peak, captured()};
    }

    std::optional<disk_audio_capture> capture_;
};

// Under a comma-decimal locale every clip with a volume, a fade or an effect still plays.
TEST_P(real_player_test, a_comma_decimal_locale_plays_volumes_and_fades) {
    comma_locale_scope locale(true);
    if (!locale.active()) GTEST_SKIP() << locale.reason();
    const auto [source_peak, out] = play_tone_at_half_volume_under_double_master(0.6, 0.1);
    ASSERT_GT(out.size(), 20000u);
    EXPECT_NEAR(peak(out, 0, out.size()), source_peak, source_peak * 0.03);
}

TEST_P(real_player_test, clip_and_master_volume_cancel_out_and_fade_in_ramps) {
    auto [source_peak, out] = play_tone_at_half_volume_under_double_master(1.0, 0.0);
    ASSERT_GT(out.size(), 30000u);
    EXPECT_NEAR(peak(out, 0, out.size()), source_peak, source_peak * 0.03);

    // Half a second of fade-in: quiet at first, full level later.
    capture_.reset();
    std::remove(folder_.file("captured.raw").c_str());
    capture_.emplace(folder_.file("captured.raw"));
    {
        std::lock_guard guard(project_guard());
        project.timeline.edit()[0]["volume_percent"] = 100;
        project.timeline.edit()[0]["fade_in_seconds"] = 0.5;
        project.master_volume_percent = 100;
    }
    play_timeline(0, 0.0);
    ASSERT_TRUE(wait_until_finished(20s));
    out = captured();
    size_t first = 0;
    while (first < out.size() && out[first] == 0) ++first;   // leading silence of the device
    ASSERT_GT(out.size(), first + 40000);
    const int early = peak(out, first, first + 2205);             // first 50 ms
    const int middle = peak(out, first + 9000, first + 13000);    // around 0.25 s
    const int late = peak(out, first + 30000, first + 40000);     // after the fade
    EXPECT_LT(early, source_peak / 5);
    EXPECT_GT(middle, early);
    EXPECT_LT(middle, late);
    EXPECT_NEAR(late, source_peak, source_peak * 0.03);
}

// Entered part-way, a clip with a fade-out is heard from full level and fades over the time
// that is left, the same with either engine (ffplay used to fade in file time: silence).
TEST_P(real_player_test, a_clip_started_at_a_position_fades_out_over_the_time_left) {
    const std::string tone = folder_.file("tone.wav");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=frequency=441:sample_rate=44100:duration=3", "-c:a",
                                "pcm_s16le"},
                               tone));
    const int source_peak = peak(read_wav_samples(tone), 0, 1u << 30);
    cache_duration(tone, 3.0);
    json clip = build_media_clip(tone);
    set_item_fades(clip, 0.0, 3.0);
    add(clip);
    play_timeline(0, 1.5);
    ASSERT_TRUE(wait_until_finished(20s));
    const std::vector<int16_t> out = captured();
    size_t first = 0;
    while (first < out.size() && out[first] == 0) ++first;   // leading silence of the device
    const size_t rate = direct() ? 48000 : 44100;
    ASSERT_GT(out.size(), first + rate);
    // Linear from full level at the start point to nothing 1.5 s later, measured in 100 ms
    // windows against the level the fade gives at each window's start.
    for (double at : {0.0, 0.3, 0.6, 0.9, 1.2}) {
        SCOPED_TRACE(at);
        const size_t from = first + static_cast<size_t>(at * double(rate));
        const double expected = source_peak * (1.0 - at / 1.5);
        EXPECT_NEAR(peak(out, from, from + rate / 10), expected, source_peak * 0.04);
    }
    EXPECT_LT(peak(out, first + rate * 3 / 2, out.size()), source_peak / 50);
}

// A loop around files that play nothing ends after one try of each, with the real players,
// and the clip after it is heard.
TEST_P(real_player_test, a_loop_around_undecodable_files_ends_and_the_show_goes_on) {
    if (::access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "no ffprobe";
    FFPROBE_PATH = "/usr/bin/ffprobe";
    const std::string empty = folder_.write("empty.wav", "");
    const std::string text = folder_.write("text.wav", "not a sound\n");
    const std::string after = folder_.file("after.wav");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=frequency=441:sample_rate=44100:duration=0.3", "-c:a",
                                "pcm_s16le"},
                               after));
    for (const std::string& path : {empty, text, after}) {
        media_metadata record = build_cached_media_metadata(path);
        std::lock_guard lock(media_state.lock);
        media_state.cache[path] = record;
    }
    add(loop_start(std::nullopt));
    add(build_media_clip(empty));
    add(build_media_clip(text));
    add(build_control_clip(item_kind::loop_end));
    add(loop_start(5));
    add(build_media_clip(text));
    add(build_control_clip(item_kind::loop_end));
    add(build_media_clip(after));
    play_timeline();
    ASSERT_TRUE(wait_until_finished(30s));
    {
        std::lock_guard guard(project_guard());
        EXPECT_EQ(playback_state.current_index, 7);
    }
    const std::vector<int16_t> out = captured();
    size_t sounding = 0;
    for (int16_t value : out) sounding += value != 0;
    EXPECT_NEAR(double(sounding) / (direct() ? 48000 : 44100), 0.3, 0.03);
}

// A 32-channel file without a channel mask: ffplay used to find no way to mix it down and
// ran for ever. It plays (its first two channels) and ends, and the next cue follows.
TEST_P(real_player_test, a_32_channel_file_without_a_layout_plays_and_ends) {
    if (direct()) GTEST_SKIP() << "the built-in engine's channel handling is its decoder's";
    if (::access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "no ffprobe";
    FFPROBE_PATH = "/usr/bin/ffprobe";
    const std::string many = folder_.file("many.wav");
    std::string inputs;
    for (int channel = 0; channel < 32; ++channel) inputs += "[a" + std::to_string(channel) + "]";
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=frequency=441:sample_rate=44100:duration=0.5",
                                "-filter_complex", "[0]asplit=32" + inputs + ";" + inputs + "amerge=inputs=32", "-c:a",
                                "pcm_s16le"},
                               many));
    const std::string after = folder_.file("after.wav");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=frequency=441:sample_rate=44100:duration=0.3", "-c:a",
                                "pcm_s16le"},
                               after));
    for (const std::string& path : {many, after}) {
        media_metadata record = build_cached_media_metadata(path);
        std::lock_guard lock(media_state.lock);
        media_state.cache[path] = record;
    }
    add(build_media_clip(many));
    play_timeline();
    ASSERT_TRUE(wait_until_finished(20s));
    // Brought down to stereo: the left channel of the two.
    const std::vector<float> left = capture_->left_channel(true);
    EXPECT_NEAR(double(left.size() - std::count(left.begin(), left.end(), 0.0f)) / 44100, 0.5, 0.05);

    add(build_media_clip(after));
    play_timeline(0, 0.0);
    ASSERT_TRUE(wait_until_finished(20s));
    std::lock_guard guard(project_guard());
    EXPECT_EQ(playback_state.current_index, 1);
}

INSTANTIATE_TEST_SUITE_P(engines, real_player_test,
                         ::testing::Values(sound_engine_kind::ffplay, sound_engine_kind::direct),
                         [](const ::testing::TestParamInfo<sound_engine_kind>& info) {
                             return info.param == sound_engine_kind::ffplay ? "ffplay" : "direct";
                         });

}  // namespace
