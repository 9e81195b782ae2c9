// Real sounds through both engines (ffplay and the built-in one), captured by SDL's disk
// audio driver: levels, fades, effect presets, offsets, pause/resume, volume changes on the
// running clip, pon sounds, skips, exit; and, for the built-in engine, clips that follow each
// other without a gap and the output device choice.
#include "playback/direct_engine.h"
#include "playback/fade_all.h"
#include "playback/ffplay_args.h"
#include "playback/master_volume.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/sound_engine.h"
#include "pon/pon_state.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/shutdown.h"
#include "shell/startup.h"
#include "support/test_support.h"
#include "timeline/clip_sound_settings.h"
#include "timeline/project_model.h"
#include "timeline/timeline_edit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace marivell;
using namespace marivell::test;
using namespace std::chrono_literals;

namespace {

constexpr int RATE = 48000;

std::string engine_name(const ::testing::TestParamInfo<sound_engine_kind>& info) {
    return info.param == sound_engine_kind::ffplay ? "ffplay" : "direct";
}

std::vector<float> read_floats(const std::string& path) {
    const std::string bytes = read_file_bytes(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

double peak_of(const std::vector<float>& samples, size_t from, size_t to) {
    double value = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i) value = std::max(value, double(std::fabs(samples[i])));
    return value;
}

double dbfs(double level) { return 20 * std::log10(level); }

constexpr float SILENT = 1e-4f;

// Indices of the first and one past the last sample that is not silent.
std::pair<size_t, size_t> sounding_span(const std::vector<float>& samples) {
    size_t first = 0;
    while (first < samples.size() && std::fabs(samples[first]) < SILENT) ++first;
    size_t last = samples.size();
    while (last > first && std::fabs(samples[last - 1]) < SILENT) --last;
    return {first, last};
}

size_t sounding_count(const std::vector<float>& samples) {
    size_t count = 0;
    for (float value : samples) count += std::fabs(value) >= SILENT;
    return count;
}

// The longest run of silent samples between the first and the last sounding one.
size_t longest_inner_silence(const std::vector<float>& samples) {
    auto [first, last] = sounding_span(samples);
    size_t longest = 0, run = 0;
    for (size_t i = first; i < last; ++i) {
        run = std::fabs(samples[i]) < SILENT ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class sound_engine_test : public ::testing::TestWithParam<sound_engine_kind> {
protected:
    void SetUp() override {
        reset_process_records();
        if (!real_ffmpeg_available()) GTEST_SKIP() << "no ffmpeg";
        if (direct()) {
            FFPLAY_PATH.reset();   // the built-in engine needs no player
        } else {
            if (::access("/usr/bin/ffplay", X_OK) != 0) GTEST_SKIP() << "no ffplay";
            FFPLAY_PATH = "/usr/bin/ffplay";
        }
        set_sound_engine(GetParam());
        capture_.emplace(folder_.file("captured.raw"));
    }
    void TearDown() override {
        direct_engine_testing::restore_device_calls();
        stop_timeline_playback(false);
        stop_pon_audio();
        capture_.reset();
        EXPECT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }));
        reset_process_records();
    }
    bool direct() const { return GetParam() == sound_engine_kind::direct; }

    // A stereo 48 kHz WAV made by ffmpeg from a lavfi source (a mono source is spread
    // over both channels).
    std::string media(const std::string& name, const std::string& source, double seconds) {
        const std::string path = folder_.file(name);
        EXPECT_TRUE(generate_media({"-f", "lavfi", "-i", source, "-ac", "2", "-ar", std::to_string(RATE), "-c:a",
                                    "pcm_s16le"},
                                   path));
        cache_media_metadata(path, seconds, "pcm_s16le");
        return path;
    }
    // A 441 Hz tone at `amplitude` (0.5 is -6 dBFS).
    std::string tone(const std::string& name, double seconds, double amplitude = 0.5, int frequency = 441) {
        const std::string wave = format_three_decimals(amplitude) + "*sin(2*PI*" + std::to_string(frequency) + "*t)";
        return media(name, "aevalsrc=" + wave + "|" + wave + ":c=stereo:s=48000:d=" + format_seek_offset(seconds),
                     seconds);
    }
    static void add(json item) {
        std::lock_guard guard(project_guard());
        project.timeline.edit().push_back(std::move(item));
        normalize_timeline_ids();
    }
    bool wait_until_finished(std::chrono::milliseconds timeout = 20s) {
        return process_events_until(
            [] { return get_running_playback_worker_count() == 0 && !is_timeline_active(); }, timeout);
    }
    // The left channel of what the device received (with ffplay every run rewrites the
    // file: it holds the last run).
    std::vector<float> captured() { return capture_->left_channel(true); }
    // Starts the capture afresh.
    void restart_capture() {
        const std::string path = folder_.file("captured.raw");
        capture_.reset();
        std::remove(path.c_str());
        capture_.emplace(path);
    }
    // What ffmpeg makes of `path` through `filter`, left channel.
    std::vector<float> ffmpeg_render(const std::string& path, const std::string& filter) {
        const std::string out = folder_.file("reference.raw");
        EXPECT_TRUE(generate_media({"-i", path, "-af", filter, "-f", "f32le", "-ac", "2", "-ar", std::to_string(RATE)},
                                   out));
        const std::vector<float> all = read_floats(out);
        std::vector<float> left;
        for (size_t i = 0; i + 1 < all.size(); i += 2) left.push_back(all[i]);
        return left;
    }

    temp_folder folder_;
    std::optional<disk_audio_capture> capture_;
};

INSTANTIATE_TEST_SUITE_P(engines, sound_engine_test,
                         ::testing::Values(sound_engine_kind::ffplay, sound_engine_kind::direct), engine_name);

TEST_P(sound_engine_test, a_tone_at_half_clip_volume_comes_out_6_db_lower) {
    json clip = build_media_clip(tone("tone.wav", 0.6));
    set_item_volume_percent(clip, 50);
    add(clip);
    play_timeline();
    ASSERT_TRUE(wait_until_finished());
    const std::vector<float> out = captured();
    ASSERT_GT(sounding_count(out), size_t(RATE / 2));
    EXPECT_NEAR(dbfs(peak_of(out, 0, out.size())), -12.0, 0.2);
}

TEST_P(sound_engine_test, loops_and_clips_play_to_their_ends_and_an_offset_starts_part_way) {
    // Loop start (1), A, loop end, B: A twice and B, each to its end.
    {
        json start = build_control_clip(item_kind::loop_start);
        start["loop_count"] = 1;
        add(start);
    }
    add(build_media_clip(tone("A.wav", 0.25)));
    add(build_control_clip(item_kind::loop_end));
    add(build_media_clip(tone("B.wav", 0.25)));
    play_timeline();
    ASSERT_TRUE(wait_until_finished());
    std::vector<float> out = captured();
    EXPECT_NEAR(double(sounding_count(out)) / RATE, direct() ? 0.75 : 0.25, 0.03);

    // A clip whose tone lies in its first half, started at the middle, sounds not at all.
    restart_capture();
    {
        std::lock_guard guard(project_guard());
        project.timeline.edit().clear();
    }
    add(build_media_clip(media("half.wav", "aevalsrc=if(lt(t\\,0.5)\\,0.5*sin(2*PI*441*t)\\,0):s=48000:d=1", 1.0)));
    play_timeline(0, 0.5);
    ASSERT_TRUE(wait_until_finished());
    out = captured();
    EXPECT_LT(sounding_count(out), size_t(RATE / 100));
}

TEST_P(sound_engine_test, pause_and_resume_play_the_rest_of_the_clip_once) {
    add(build_media_clip(tone("long.wav", 1.5)));
    play_timeline();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    std::this_thread::sleep_for(600ms);
    pause_timeline_playback();
    EXPECT_FALSE(is_timeline_active());
    double paused_at;
    {
        std::lock_guard guard(project_guard());
        EXPECT_TRUE(playback_state.paused);
        paused_at = playback_state.clip_offset_seconds;
        EXPECT_GT(paused_at, 0.4);
    }
    std::this_thread::sleep_for(200ms);
    play_timeline();
    ASSERT_TRUE(wait_until_finished());
    const std::vector<float> out = captured();
    // Played once in all: what the pause cut off is made up by the resume, give or take
    // the moments between the position read and the sound's real stop (ffplay: the resumed
    // run starts where the pause was).
    EXPECT_NEAR(double(sounding_count(out)) / RATE, direct() ? 1.5 : 1.5 - paused_at, 0.12);
}

TEST_P(sound_engine_test, a_volume_change_reaches_the_running_clip) {
    add(build_media_clip(tone("long.wav", 1.5)));
    play_timeline();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    std::this_thread::sleep_for(500ms);
    {
        std::lock_guard guard(project_guard());
        project.master_volume_percent = 50;
    }
    apply_master_volume_to_active_timeline();
    ASSERT_TRUE(wait_until_finished());
    const std::vector<float> out = captured();
    const auto [first, last] = sounding_span(out);
    ASSERT_GT(last, first + RATE / 2);
    EXPECT_NEAR(dbfs(peak_of(out, last - RATE / 5, last)), -12.0, 0.2);
    // The built-in engine changes the sound in place: no gap, no second start (ffplay
    // restarts it, and its capture holds the restarted run).
    if (direct()) {
        EXPECT_NEAR(dbfs(peak_of(out, first, first + RATE / 5)), -6.0, 0.2);
        EXPECT_LE(longest_inner_silence(out), size_t(RATE / 1000));
        EXPECT_NEAR(double(last - first) / RATE, 1.5, 0.03);
    }
}

TEST_P(sound_engine_test, pon_sounds_overlap_and_stop_together_and_exit_ends_every_sound) {
    const std::string path = tone("pon.wav", 3.0, 0.2);
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = path;
    }
    for (int press = 0; press < 3; ++press) trigger_pon_button(1);
    ASSERT_EQ(pon_state.processes.size(), 3u);
    for (const auto& sound : pon_state.processes) EXPECT_TRUE(sound->running());
    std::vector<child_handle> sounds = pon_state.processes;
    stop_pon_audio();
    EXPECT_TRUE(pon_state.processes.empty());
    for (const auto& sound : sounds) EXPECT_FALSE(sound->running());

    // Exit while the timeline and a pon sound play: nothing sounds afterwards.
    add(build_media_clip(tone("long.wav", 3.0)));
    play_timeline();
    trigger_pon_button(1);
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    sounds = pon_state.processes;
    child_handle clip;
    {
        std::lock_guard guard(project_guard());
        clip = playback_state.process;
    }
    close_app();
    for (const auto& sound : sounds) EXPECT_FALSE(sound->running());
    EXPECT_FALSE(clip && clip->running());
    ASSERT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }, 3s));
}

TEST_P(sound_engine_test, missing_and_undecodable_files_are_passed_over_quietly) {
    scripted_operator op;
    operator_scope scope(op);
    add(build_media_clip(folder_.file("gone.wav")));
    add(build_media_clip(folder_.write("text.wav", "not a sound")));
    add(build_media_clip(tone("B.wav", 0.3)));
    play_timeline();
    ASSERT_TRUE(wait_until_finished());
    deliver_posted_gui_calls();
    EXPECT_TRUE(op.messages.empty());
    const std::vector<float> out = captured();
    EXPECT_NEAR(double(sounding_count(out)) / RATE, 0.3, 0.03);
    std::lock_guard guard(project_guard());
    EXPECT_EQ(playback_state.current_index, 2);
}

// ---- the built-in engine only -------------------------------------------------------------------

class direct_engine_test : public sound_engine_test {};

INSTANTIATE_TEST_SUITE_P(engines, direct_engine_test, ::testing::Values(sound_engine_kind::direct), engine_name);

// Each filter (fade-in, every effect preset) gives the samples that ffmpeg gives with the
// same filter text, compared as 10 ms envelopes from the first sounding sample on.
TEST_P(direct_engine_test, fades_and_effect_presets_sound_as_ffmpeg_renders_them) {
    struct variant {
        const char* name;
        effect_preset preset;
        double fade_in;
    };
    const variant variants[] = {{"fade-in", effect_preset::none, 0.3},
                                {"radio", effect_preset::radio, 0.0},
                                {"echo", effect_preset::echo, 0.0},
                                {"muffle", effect_preset::muffle, 0.0}};
    const std::string source = media("noise.wav", "anoisesrc=a=0.3:c=pink:r=48000:d=0.8:s=7", 0.8);
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        restart_capture();
        {
            std::lock_guard guard(project_guard());
            project.timeline.edit().clear();
        }
        json clip = build_media_clip(source);
        clip["effect_preset"] = std::string(effect_preset_key(v.preset));
        set_item_fades(clip, v.fade_in, 0.0);
        add(clip);
        const std::optional<std::string> filter = build_ffplay_audio_filter(clip, 0.0);
        ASSERT_TRUE(filter);
        play_timeline(0, 0.0);
        ASSERT_TRUE(wait_until_finished());
        const std::vector<float> out = captured();
        const std::vector<float> reference = ffmpeg_render(source, *filter);
        const size_t out_start = sounding_span(out).first;
        const size_t ref_start = sounding_span(reference).first;
        const size_t window = RATE / 100;
        ASSERT_GT(reference.size(), ref_start + 40 * window);
        ASSERT_GT(out.size(), out_start + 40 * window);
        for (size_t w = 0; w < 40; ++w) {
            const double got = peak_of(out, out_start + w * window, out_start + (w + 1) * window);
            const double want = peak_of(reference, ref_start + w * window, ref_start + (w + 1) * window);
            EXPECT_NEAR(got, want, 0.02 + want * 0.05) << "window " << w;
        }
    }
}

// Two clips in a row and a loop of three turns: each first sample follows the last one of
// the clip before, with no silence of more than 1 ms anywhere between.
TEST_P(direct_engine_test, clips_and_loop_turns_follow_without_a_gap) {
    add(build_media_clip(tone("A.wav", 0.4)));
    add(build_media_clip(tone("B.wav", 0.4)));
    {
        json start = build_control_clip(item_kind::loop_start);
        start["loop_count"] = 2;
        add(start);
    }
    add(build_media_clip(tone("C.wav", 0.3)));
    add(build_control_clip(item_kind::loop_end));
    play_timeline();
    ASSERT_TRUE(wait_until_finished());
    const std::vector<float> out = captured();
    EXPECT_NEAR(double(sounding_count(out)) / RATE, 0.4 + 0.4 + 3 * 0.3, 0.02);
    EXPECT_LE(longest_inner_silence(out), size_t(RATE / 1000));
}

TEST_P(direct_engine_test, a_device_number_without_a_device_plays_on_the_default_one_and_says_so) {
    const long long missing = static_cast<long long>(list_direct_output_devices().size()) + 5;
    EXPECT_FALSE(direct_output_device_exists(missing));
    {
        std::lock_guard guard(project_guard());
        project.audio_device_number = missing;
    }
    EXPECT_NE(get_audio_device_detail_text().find("既定のデバイス"), std::string::npos);
    add(build_media_clip(tone("tone.wav", 0.3)));
    play_timeline();
    ASSERT_TRUE(wait_until_finished());
    EXPECT_NEAR(double(sounding_count(captured())) / RATE, 0.3, 0.03);
}

int report_device_gone(unsigned) { return 0; }   // SDL_AUDIO_STOPPED: what SDL says of a removed device

// A device that disappears during the show, as SDL reports it: every sound on it ends at
// once (the long clip's decoder, which waits for ring room, too), the operator is told
// once, the run stops on the clip that was playing (the next cue is not started on a
// device that is not there), and the next GO opens the device again.
TEST_P(direct_engine_test, a_lost_device_is_noticed_by_the_engine_reported_once_and_the_next_go_opens_it_again) {
    scripted_operator op;
    operator_scope scope(op);
    const std::string path = tone("long.wav", 3.0, 0.2);
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = path;
    }
    add(build_media_clip(path));
    add(build_media_clip(tone("next.wav", 0.5)));
    play_timeline();
    trigger_pon_button(1);
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    std::this_thread::sleep_for(100ms);
    const child_handle pon = pon_state.processes.at(0);
    direct_engine_testing::get_device_calls().status.store(report_device_gone);
    EXPECT_TRUE(pon->wait_for(2s));
    ASSERT_TRUE(wait_until_finished(3s));
    direct_engine_testing::restore_device_calls();
    // The run ends first, so that its worker starts nothing more; the warning is posted
    // right after it.
    process_events_until([&op] {
        deliver_posted_gui_calls();
        return !op.messages.empty();
    }, 2s);
    process_events_until([] { return false; }, 100ms);
    deliver_posted_gui_calls();
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "warning");
    EXPECT_EQ(op.messages[0].title, "再生エラー");
    EXPECT_EQ(op.messages[0].text, "出力デバイスが使えなくなりました。次の再生で開き直します。");
    {
        std::lock_guard guard(project_guard());
        EXPECT_EQ(playback_state.current_index, 0);
        EXPECT_FALSE(playback_state.paused);
    }

    play_timeline(0, 0.0);
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(is_timeline_playing());
    deliver_posted_gui_calls();
    EXPECT_EQ(op.messages.size(), 1u);
}

// A volume change while a clip plays reaches the clip prepared to follow as a level, not a
// new sound: it follows without a gap, at the new level from its first sample.
TEST_P(direct_engine_test, clips_follow_without_a_gap_at_the_new_level_after_a_volume_change) {
    struct variant {
        const char* name;
        bool master;   // else the next clip's own volume
    };
    for (const variant& v : {variant{"master volume", true}, variant{"next clip's volume", false}}) {
        SCOPED_TRACE(v.name);
        restart_capture();
        {
            std::lock_guard guard(project_guard());
            project.timeline.edit().clear();
            project.master_volume_percent = 100;
        }
        add(build_media_clip(tone("A.wav", 0.6)));
        add(build_media_clip(tone("B.wav", 0.4)));
        play_timeline(0, 0.0);
        ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
        std::this_thread::sleep_for(250ms);
        if (v.master) {
            {
                std::lock_guard guard(project_guard());
                project.master_volume_percent = 50;
            }
            apply_master_volume_to_active_timeline();
        } else {
            apply_clip_volume_from_entry(2, "50");
        }
        ASSERT_TRUE(wait_until_finished());
        const std::vector<float> out = captured();
        const auto [first, last] = sounding_span(out);
        EXPECT_LE(longest_inner_silence(out), size_t(RATE / 1000));
        EXPECT_NEAR(double(last - first) / RATE, 1.0, 0.02);
        // B from its first 10 ms on: 0.5 × 0.5.
        const size_t seam = first + size_t(0.6 * RATE);
        EXPECT_NEAR(dbfs(peak_of(out, seam + RATE / 1000, seam + RATE / 100)), -12.0, 0.3);
        EXPECT_NEAR(dbfs(peak_of(out, seam + RATE / 10, last)), -12.0, 0.2);
    }
}

// Pause and resume lose and repeat nothing: on a rising signal, the level after the resume
// goes on from the level at the pause (the 5 ms stop ramp and the 3 ms ramp-in apart).
TEST_P(direct_engine_test, a_resume_starts_at_the_sample_where_the_pause_stopped) {
    add(build_media_clip(media("rise.wav", "aevalsrc=0.1+0.2*t:c=stereo:s=48000:d=1.5", 1.5)));
    play_timeline();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    std::this_thread::sleep_for(600ms);
    pause_timeline_playback();
    std::this_thread::sleep_for(200ms);
    play_timeline();
    ASSERT_TRUE(wait_until_finished());
    const std::vector<float> out = captured();
    const auto [first, last] = sounding_span(out);
    // The silence of the pause.
    size_t gap_start = first;
    while (gap_start < last && std::fabs(out[gap_start]) >= SILENT) ++gap_start;
    size_t gap_end = gap_start;
    while (gap_end < last && std::fabs(out[gap_end]) < SILENT) ++gap_end;
    ASSERT_GT(gap_end, gap_start + RATE / 20);
    const double before = out[gap_start - 300];   // before the stop ramp
    const double after = out[gap_end + 200];      // after the ramp-in
    const double expected_rise = 0.2 * (300.0 + 200.0) / RATE;
    EXPECT_NEAR(after - before, expected_rise, 0.2 * 0.005);   // within 5 ms
    EXPECT_NEAR(double(sounding_count(out)) / RATE, 1.5, 0.01);
}

// More sounds at once than a device's first slot table holds: every one is heard, and a
// cue after them plays.
TEST_P(direct_engine_test, a_hundred_overlapping_pon_sounds_are_all_heard_and_a_cue_still_plays) {
    scripted_operator op;
    operator_scope scope(op);
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = tone("pon.wav", 3.0, 0.002);
    }
    std::vector<child_handle> sounds;
    for (int press = 0; press < 100; ++press) {
        trigger_pon_button(1);
        ASSERT_FALSE(pon_state.processes.empty());
        sounds.push_back(pon_state.processes.back());
    }
    add(build_media_clip(tone("cue.wav", 0.3)));
    play_timeline();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    child_handle cue;
    {
        std::lock_guard guard(project_guard());
        cue = playback_state.process;
    }
    ASSERT_TRUE(wait_until_finished());
    EXPECT_TRUE(direct_sound_first_sample_at(cue).has_value());
    for (const auto& sound : sounds) {
        EXPECT_TRUE(sound->wait_for(10s));
        EXPECT_TRUE(direct_sound_first_sample_at(sound).has_value());
    }
    deliver_posted_gui_calls();
    EXPECT_TRUE(op.messages.empty());
    EXPECT_GT(peak_of(captured(), 0, size_t(-1)), 0.45);
}

TEST_P(direct_engine_test, a_fade_out_ramps_the_sound_down_over_its_length) {
    const std::string path = tone("pon.wav", 2.0, 0.5);
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = path;
    }
    trigger_pon_button(1);
    const child_handle sound = pon_state.processes.at(0);
    ASSERT_TRUE(process_events_until([&] { return direct_sound_first_sample_at(sound).has_value(); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(fade_out_direct_sound(sound, 0.4));
    EXPECT_TRUE(sound->wait_for(2s));
    EXPECT_GT(take_direct_output_peak(), 0.1f);
    const std::vector<float> out = captured();
    const auto [first, last] = sounding_span(out);
    // Full level before the fade, half way down in the middle of it, silent at its end.
    const size_t fade = last - size_t(0.4 * RATE);
    EXPECT_NEAR(peak_of(out, fade - RATE / 20, fade), 0.5, 0.02);
    EXPECT_NEAR(peak_of(out, fade + RATE / 5 - RATE / 100, fade + RATE / 5 + RATE / 100), 0.25, 0.03);
    EXPECT_GT(last - first, size_t(0.5 * RATE));
    EXPECT_FALSE(fade_out_direct_sound(nullptr, 1.0));
}

}  // namespace

// Fade-all with a clip and a pon sound playing: the sum that reaches the device falls over
// about 2 s to silence, not at once, and the run stops at once as the stop key stops it.
TEST_P(direct_engine_test, fade_all_takes_the_clip_and_the_pon_sound_down_over_two_seconds) {
    add(build_media_clip(tone("clip.wav", 8, 0.4)));
    // Another pitch than the clip's: whatever their phases, a 50 ms stretch of the sum
    // reaches the sum of their levels.
    const std::string hit = tone("hit.wav", 8, 0.2, 662);
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = hit;
    }
    play_timeline(0, 0.0);
    trigger_pon_button(1);
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    // Both sounding for a while, so that the level before the fade is known.
    process_events_until([] { return false; }, 800ms);
    start_fade_all();
    EXPECT_TRUE(is_fade_all_running());
    EXPECT_FALSE(is_timeline_active());
    EXPECT_TRUE(pon_state.processes.empty());
    ASSERT_TRUE(process_events_until([] { return !is_fade_all_running(); }, 10s));
    const std::vector<float> out = captured();
    const auto [first, last] = sounding_span(out);
    const size_t window = RATE / 20;   // 50 ms
    ASSERT_GT(last, first + 20 * window);
    // The loudest stretch is where both sound (the pon sound may start a little late on a
    // busy machine, so it is looked for rather than assumed).
    double steady = 0.0;
    for (size_t at = first; at + window < last; at += window) steady = std::max(steady, peak_of(out, at, at + window));
    EXPECT_GT(steady, 0.5);   // both sounds
    // The last stretch at 90 % of it: the fade starts there.
    size_t fall = last - window;
    while (fall > first + window && peak_of(out, fall, fall + window) < 0.9 * steady) fall -= window;
    const double fade_seconds = static_cast<double>(last - fall) / RATE;
    EXPECT_GT(fade_seconds, 1.6);
    EXPECT_LT(fade_seconds, 2.5);
    // Half way, it is on its way down, neither cut nor still full.
    const size_t middle = fall + (last - fall) / 2;
    const double half_way = peak_of(out, middle, middle + window);
    EXPECT_GT(half_way, 0.05 * steady);
    EXPECT_LT(half_way, 0.8 * steady);
}
