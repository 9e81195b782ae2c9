// The level meter: chunk levels of real decoded files, chunk boundaries, damaged files of
// every accepted container, the worker and its cache, the look-up and the scaling.
#include "media/media_library.h"
#include "media/media_metadata.h"
#include "playback/audio_meter.h"
#include "playback/audio_meter_levels.h"
#include "playback/playback_state.h"
#include "project/missing_media.h"
#include "project/project_file.h"
#include "shell/app_state.h"
#include "support/test_support.h"
#include "timeline/project_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace marivell;
using namespace marivell::test;

namespace {

class audio_meter_test : public ::testing::Test {
protected:
    void SetUp() override {
        stop_worker();
        reset_process_records();
    }
    void TearDown() override {
        stop_worker();
        reset_process_records();
    }

    // Lets a worker that an earlier test started take its stop entry, so that a test sees
    // the queue alone.
    static void stop_worker() {
        if (!is_audio_meter_worker_running()) return;
        audio_meter_state.queue.put("");
        ASSERT_TRUE(process_events_until([] { return !is_audio_meter_worker_running(); }));
    }

    static void cache_levels(const std::string& path, std::vector<int> levels) {
        std::lock_guard lock(audio_meter_state.lock);
        audio_meter_state.cache[path] = audio_meter_data{100, std::move(levels)};
    }
    static bool is_cached(const std::string& path) {
        std::lock_guard lock(audio_meter_state.lock);
        return audio_meter_state.cache.count(path) > 0;
    }
    static bool is_pending(const std::string& path) {
        std::lock_guard lock(audio_meter_state.lock);
        return audio_meter_state.pending_paths.count(path) > 0;
    }

    temp_folder folder;
};

#define SKIP_WITHOUT_FFMPEG() \
    if (!real_ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed; real decoding is not tested"

// A square wave whose peak sample is exactly `sample` / 32768, so that the 16-bit file
// holds the level it was made for (a sine would miss its peak between samples).
std::string square_wave_source(int sample, double seconds) {
    const std::string amplitude = std::to_string(sample) + "/32768";
    const std::string wave = amplitude + "*(2*lt(mod(t*441\\,1)\\,0.5)-1)";
    return "aevalsrc=exprs=" + wave + "|" + wave + ":c=stereo:s=44100:d=" + format_machine_real(seconds);
}

// ---- levels of decoded files --------------------------------------------------------

TEST_F(audio_meter_test, tones_read_their_level_in_every_chunk) {
    SKIP_WITHOUT_FFMPEG();
    // Sample values at or just above the level (the nearest 16-bit value may lie below).
    const struct {
        const char* name;
        int sample;
        int level;
    } cases[] = {
        {"full scale", 32768, 100},   // the negative half reaches -32768
        {"-6 dBFS", 16423, 87},       // 32768 × 10^(-6/20) = 16422.7
        {"-24 dBFS", 2068, 50},       // 32768 × 10^(-24/20) = 2067.5
        {"silence", 0, 0},
    };
    // Integer and float samples of several widths: each is measured against its own full
    // scale (the 64-bit float file takes the conversion path).
    const char* codecs[] = {"pcm_s16le", "pcm_s32le", "pcm_f32le", "pcm_f64le"};
    for (const auto& c : cases) {
        for (const char* codec : codecs) {
            SCOPED_TRACE(std::string(c.name) + ", " + codec);
            const std::string path = folder.file(std::string(c.name) + "_" + codec + ".wav");
            ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", square_wave_source(c.sample, 1.0), "-c:a", codec}, path));
            const audio_meter_data data = build_audio_meter_data(path);
            EXPECT_EQ(data.interval_ms, 100);
            EXPECT_EQ(data.levels, std::vector<int>(10, c.level));
        }
    }
}

TEST_F(audio_meter_test, a_stream_that_changes_its_rate_keeps_its_time) {
    SKIP_WITHOUT_FFMPEG();
    // One second of tone at 44.1 kHz followed by one second of silence at 22.05 kHz.
    const std::string loud = folder.file("loud.mp3");
    const std::string quiet = folder.file("quiet.mp3");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1"}, loud));
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono:d=1", "-write_xing", "0",
                                "-id3v2_version", "0"}, quiet));
    const std::string both = folder.write("both.mp3", read_file_bytes(loud) + read_file_bytes(quiet));
    const audio_meter_data data = build_audio_meter_data(both);
    ASSERT_GE(data.levels.size(), 20u);
    ASSERT_LE(data.levels.size(), 22u);
    for (size_t i = 1; i < 9; ++i) EXPECT_NEAR(data.levels[i], 62, 1) << "chunk " << i;
    for (size_t i = 12; i < data.levels.size(); ++i) EXPECT_EQ(data.levels[i], 0) << "chunk " << i;
}

TEST_F(audio_meter_test, a_quiet_start_and_a_loud_end_land_in_their_chunks) {
    SKIP_WITHOUT_FFMPEG();
    // 0.25 s of silence, then -6 dBFS up to 0.45 s: chunks 0 and 1 silent, 2 partly loud,
    // 3 loud, 4 the short last chunk (0.4 .. 0.45 s).
    const std::string path = folder.file("step.flac");
    const std::string wave = "gte(t\\,0.25)*16423/32768*(2*lt(mod(t*441\\,1)\\,0.5)-1)";
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "aevalsrc=exprs=" + wave + ":s=44100:d=0.45", "-c:a", "flac"}, path));
    EXPECT_EQ(build_audio_meter_data(path).levels, (std::vector<int>{0, 0, 87, 87, 87}));
}

TEST_F(audio_meter_test, a_compressed_file_is_decoded_in_full) {
    SKIP_WITHOUT_FFMPEG();
    const std::string path = folder.file("tone.mp3");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3"}, path));
    const audio_meter_data data = build_audio_meter_data(path);
    // The encoder's padding may add a chunk; the tone (peak 1/8, -18 dBFS) reads 62.
    ASSERT_GE(data.levels.size(), 30u);
    ASSERT_LE(data.levels.size(), 31u);
    for (size_t i = 1; i < 29; ++i) EXPECT_NEAR(data.levels[i], 62, 1) << "chunk " << i;
}

TEST_F(audio_meter_test, files_that_cannot_be_decoded_give_the_single_zero) {
    const std::string cases[] = {
        folder.write("text.mp3", "this is not a sound file\n"),
        folder.write("empty.wav", ""),
        folder.file("missing.wav"),
        folder.path(),   // a folder
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(build_audio_meter_data(path), (audio_meter_data{100, {0}}));
    }
}

TEST_F(audio_meter_test, a_raised_cancel_flag_ends_the_decode_at_once) {
    SKIP_WITHOUT_FFMPEG();
    const std::string path = folder.file("tone.wav");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", square_wave_source(16423, 2.0)}, path));
    std::atomic<bool> cancel{true};
    EXPECT_EQ(build_audio_meter_data(path, cancel), (audio_meter_data{100, {0}}));
}

// Damaged files of every accepted container: the decode ends and gives a usable record
// (the levels of what could be read, or the single 0).
TEST_F(audio_meter_test, truncated_and_garbage_files_of_every_container_end_without_a_crash) {
    SKIP_WITHOUT_FFMPEG();
    std::vector<std::string> extensions = AUDIO_EXTENSIONS;
    extensions.insert(extensions.end(), VIDEO_EXTENSIONS.begin(), VIDEO_EXTENSIONS.end());
    std::mt19937 random(20261215);
    auto noise = [&random](size_t size) {
        std::string bytes(size, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
        return bytes;
    };
    for (const std::string& extension : extensions) {
        SCOPED_TRACE(extension);
        const std::string good = folder.file("good" + extension);
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
        if (extension == ".ogg") args.insert(args.end(), {"-c:a", "libvorbis"});
        ASSERT_TRUE(generate_media(args, good));
        const std::string bytes = read_file_bytes(good);
        const std::string damaged[] = {
            folder.write("truncated" + extension, bytes.substr(0, bytes.size() / 2)),
            folder.write("header_only" + extension, bytes.substr(0, std::min<size_t>(bytes.size(), 200))),
            folder.write("header_then_noise" + extension, bytes.substr(0, bytes.size() / 4) + noise(bytes.size())),
            folder.write("noise" + extension, noise(64 * 1024)),
        };
        for (const std::string& path : damaged) {
            SCOPED_TRACE(path);
            const audio_meter_data data = build_audio_meter_data(path);
            EXPECT_EQ(data.interval_ms, 100);
            ASSERT_FALSE(data.levels.empty());
            for (int level : data.levels) {
                EXPECT_GE(level, 0);
                EXPECT_LE(level, 100);
            }
        }
    }
}

// ---- chunk boundaries ------------------------------------------------------------------

// A run of silent frames with one full-scale frame at `loud_frame`.
audio_meter_data levels_of_click(int rate, std::int64_t frames, std::int64_t loud_frame) {
    audio_level_accumulator levels(rate);
    levels.add_frames(frames, [&](std::int64_t offset, std::int64_t count) {
        return loud_frame >= offset && loud_frame < offset + count ? 1.0 : 0.0;
    });
    return levels.finish();
}

TEST(audio_meter_chunks, frame_index_of_a_chunk_boundary_is_truncated) {
    // At 11025 Hz the boundary of 100 ms lies at frame 1102.5: frame 1102 opens chunk 1.
    const struct {
        int rate;
        std::int64_t frames;
        std::int64_t loud_frame;
        std::vector<int> levels;
    } cases[] = {
        {11025, 2205, 1101, {100, 0}},
        {11025, 2205, 1102, {0, 100}},
        {44100, 8820, 4409, {100, 0}},
        {44100, 8820, 4410, {0, 100}},
        {44100, 8820, 8819, {0, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, loud frame " + std::to_string(c.loud_frame));
        EXPECT_EQ(levels_of_click(c.rate, c.frames, c.loud_frame).levels, c.levels);
    }
}

TEST(audio_meter_chunks, length_in_whole_milliseconds_decides_the_chunk_count) {
    const struct {
        int rate;
        std::int64_t frames;
        size_t chunks;
    } cases[] = {
        {8000, 0, 1},      // nothing decoded: the single 0
        {8000, 3, 1},      // 0.375 ms rounds to 0: the single 0
        {8000, 4, 1},      // 0.5 ms rounds to even 0
        {8000, 12, 1},     // 1.5 ms rounds to 2
        {8000, 800, 1},    // exactly 100 ms
        {8000, 804, 1},    // 100.5 ms rounds to even 100: the frames past it are dropped
        {8000, 805, 2},    // 100.625 ms: a short last chunk
        {44100, 44100 * 3600, 36000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate) + " Hz");
        EXPECT_EQ(levels_of_click(c.rate, c.frames, -1).levels.size(), c.chunks);
    }
    // Frames dropped by the rounding do not reach the last level.
    EXPECT_EQ(levels_of_click(8000, 804, 801).levels, std::vector<int>{0});
    EXPECT_EQ(levels_of_click(8000, 805, 801).levels, (std::vector<int>{0, 100}));
}

TEST(audio_meter_chunks, peak_to_level) {
    const std::pair<double, int> cases[] = {
        {0.0, 0},       {-1.0, 0},   {NAN, 0},     {std::pow(10.0, -48.0 / 20), 0},
        {0.5, 87},      {1.0, 100},  {4.0, 100},   {INFINITY, 100},
        {std::pow(10.0, -24.0 / 20) * 1.000001, 50},
    };
    for (auto [peak, level] : cases) EXPECT_EQ(audio_meter_level_from_peak(peak), level) << peak;
}

// ---- requests, worker and cache --------------------------------------------------------

TEST_F(audio_meter_test, requests_are_queued_once_and_only_with_the_switch_on) {
    const std::string path = folder.write("a.mp3", "x");
    request_audio_meter_data(path);
    EXPECT_FALSE(is_pending(path));   // switched off: nothing is analysed

    AUDIO_METER_ANALYSIS_ENABLED = true;
    cache_levels(path, {5});
    request_audio_meter_data(path);
    EXPECT_FALSE(is_pending(path));   // already analysed
    reset_audio_meter_runtime_state();
    request_audio_meter_data(path);
    request_audio_meter_data(path);
    EXPECT_TRUE(is_pending(path));
    // Exactly one entry was queued.
    audio_meter_state.queue.put("");
    EXPECT_EQ(audio_meter_state.queue.take(), path);
    EXPECT_EQ(audio_meter_state.queue.take(), "");
}

TEST_F(audio_meter_test, worker_analyses_library_files_and_never_retries_a_failure) {
    SKIP_WITHOUT_FFMPEG();
    AUDIO_METER_ANALYSIS_ENABLED = true;
    const std::string tone = folder.file("tone.wav");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", square_wave_source(16423, 0.5)}, tone));
    const std::string broken = folder.write("broken.mp3", "not a sound");
    const std::string moved = folder.file("moved.wav");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", square_wave_source(2068, 0.5)}, moved));
    start_audio_meter_worker();
    EXPECT_EQ(get_audio_meter_percent(tone, 0.0), 0);   // not analysed yet

    // An opened project asks for its library, an added file and a relink's new file for
    // themselves.
    json payload = build_default_project_payload();
    payload["loaded_files"] = json::array({broken});
    apply_project_payload(payload, std::nullopt);
    ASSERT_TRUE(add_media_file(tone));
    replace_timeline_media_path(folder.file("lost.wav"), moved);
    ASSERT_TRUE(process_events_until([&] { return is_cached(tone) && is_cached(broken) && is_cached(moved); }));
    EXPECT_EQ(get_audio_meter_percent(tone, 0.2), 87);
    EXPECT_EQ(get_audio_meter_percent(moved, 0.2), 50);
    EXPECT_EQ(get_audio_meter_percent(broken, 0.2), 0);
    request_audio_meter_data(broken);
    EXPECT_FALSE(is_pending(broken));   // a failed analysis is not retried
    AUDIO_METER_ANALYSIS_ENABLED = false;
    EXPECT_EQ(get_audio_meter_percent(tone, 0.2), 0);   // switched off: always empty

    // The same steps queued probes (no ffprobe here: they fail at once); none may be left
    // for a later test's worker.
    start_media_metadata_worker();
    EXPECT_TRUE(process_events_until([] {
        std::lock_guard lock(media_state.lock);
        return media_state.pending_paths.empty();
    }));
}

// Opening a FIFO waits for a writer: the one worker would never measure another file.
TEST_F(audio_meter_test, a_fifo_or_a_missing_file_never_holds_the_worker) {
    AUDIO_METER_ANALYSIS_ENABLED = true;
    const std::string fifo = folder.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string missing = folder.file("missing.wav");
    const std::string broken = folder.write("broken.mp3", "not a sound");
    start_audio_meter_worker();
    request_audio_meter_data(fifo);
    request_audio_meter_data(missing);
    request_audio_meter_data(broken);
    const bool served = process_events_until([&] { return is_cached(broken); });
    if (!served) {   // release a worker stuck in the FIFO's open
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(served);
    // Nothing is remembered for them, so each is measured once a file is there.
    EXPECT_FALSE(is_cached(fifo) || is_pending(fifo));
    EXPECT_FALSE(is_cached(missing) || is_pending(missing));
    AUDIO_METER_ANALYSIS_ENABLED = false;
}

// ---- look-up and scaling ---------------------------------------------------------------

TEST_F(audio_meter_test, look_up_takes_the_chunk_of_the_position) {
    AUDIO_METER_ANALYSIS_ENABLED = true;
    std::vector<int> levels(200);
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<int>(i % 100);
    cache_levels("/m/a.wav", levels);
    const std::pair<double, int> cases[] = {
        {12.34, 23},   {12.399, 23},  {12.4, 24},   {0.0, 0},      {0.099, 0},
        {-3.0, 0},     {NAN, 0},      {19.95, 99},  {500.0, 99},   {INFINITY, 99},
    };
    for (auto [seconds, level] : cases) EXPECT_EQ(get_audio_meter_percent("/m/a.wav", seconds), level) << seconds;
    EXPECT_EQ(get_audio_meter_percent("/m/unknown.wav", 1.0), 0);
}

TEST_F(audio_meter_test, level_is_scaled_by_master_and_clip_volume) {
    const struct {
        int master;
        json clip_volume;   // null: the item has no volume
        int level;
        int scaled;
    } cases[] = {
        {50, 100, 80, 40},  {200, 200, 30, 100}, {100, 50, 81, 40}, {100, nullptr, 77, 77},
        {0, 100, 90, 0},    {150, "50", 80, 60}, {100, 300, 60, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("master " + std::to_string(c.master) + ", clip " + c.clip_volume.dump());
        project.master_volume_percent = c.master;
        json item = build_media_clip("/m/a.wav");
        if (c.clip_volume.is_null()) {
            item.erase("volume_percent");
        } else {
            item["volume_percent"] = c.clip_volume;
        }
        EXPECT_EQ(scale_audio_meter_percent(c.level, item), c.scaled);
    }
    project.master_volume_percent = 50;
    EXPECT_EQ(scale_audio_meter_percent(80, json("not a record")), 40);
}

TEST_F(audio_meter_test, bar_level_follows_the_running_clip_only) {
    AUDIO_METER_ANALYSIS_ENABLED = true;
    cache_levels("/m/a.wav", {10, 80, 60});
    {
        std::lock_guard guard(project_guard());
        project.master_volume_percent = 50;
        project.timeline = {build_media_clip("/m/a.wav"), build_control_clip(item_kind::wait_seconds)};
        normalize_timeline_ids();
    }
    EXPECT_EQ(get_playback_audio_meter_percent(), 0);   // stopped
    auto set_state = [](long long index, std::optional<double> started, double elapsed) {
        std::lock_guard guard(project_guard());
        playback_state.current_index = index;
        playback_state.clip_started_at = started;
        playback_state.elapsed_seconds = elapsed;
    };
    set_state(0, monotonic_seconds(), 0.15);
    EXPECT_EQ(get_playback_audio_meter_percent(), 40);   // 80 at half the master volume
    set_state(0, std::nullopt, 0.15);
    EXPECT_EQ(get_playback_audio_meter_percent(), 0);    // paused
    set_state(1, std::nullopt, 0.0);
    EXPECT_EQ(get_playback_audio_meter_percent(), 0);    // a timed wait
    set_state(1, monotonic_seconds(), 0.15);
    EXPECT_EQ(get_playback_audio_meter_percent(), 0);    // a control clip never shows a level
    set_state(0, std::nullopt, 0.0);
    {
        std::lock_guard guard(project_guard());
        project.timeline.edit().clear();
    }
    EXPECT_EQ(get_playback_audio_meter_percent(), 0);
}

}  // namespace
