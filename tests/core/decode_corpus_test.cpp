// Ordinary files in odd shapes, made at test time: low and high sample rates, 8-bit PCM,
// µ-law, A-law, G.726, FLAC with long blocks, 32 channels without a channel mask, streams
// that change their rate or channels part way, and zero-filled files. The built-in engine
// plays each one to its end and the next cue follows; the pre-show check says what the
// engine plays; the level meter measures them; the zero-filled ones cost a bounded read.
#include "media/media_metadata.h"
#include "playback/audio_meter.h"
#include "playback/decode_bounds.h"
#include "playback/direct_decode.h"
#include "playback/direct_engine.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/sound_engine.h"
#include "project/pre_show_check.h"
#include "shell/app_state.h"
#include "shell/startup.h"
#include "support/test_support.h"
#include "timeline/project_model.h"
#include "timeline/timeline_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace marivell;
using namespace marivell::test;
using namespace std::chrono_literals;

namespace {

constexpr int RATE = DIRECT_SAMPLE_RATE;
// Every sounding file is 0.4 s: a tone for 0.3 s, then silence, so that each one is a
// burst of its own in what the device receives. 0.4 s at 8 kHz is one first frame larger
// than a voice's ring once converted to the device's rate.
constexpr double TONE_SECONDS = 0.3;
constexpr double FILE_SECONDS = 0.4;
constexpr double TONE_LEVEL = 0.5;

struct corpus_file {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> encode;   // ffmpeg's output options
    // Made by appending a second encode (at this rate and channel count) to the first.
    int second_rate = 0;
    int second_channels = 0;
    bool zero_filled = false;
    int bursts() const { return zero_filled ? 0 : second_rate ? 2 : 1; }
};

const std::vector<corpus_file>& corpus() {
    static const std::vector<corpus_file> files = {
        {"mulaw_8k.wav", 8000, 1, {"-c:a", "pcm_mulaw"}},
        {"alaw_8k.wav", 8000, 1, {"-c:a", "pcm_alaw"}},
        {"u8_8k.wav", 8000, 1, {"-c:a", "pcm_u8"}},
        {"u8_11k.wav", 11025, 1, {"-c:a", "pcm_u8"}},
        {"u8_stereo.wav", 44100, 2, {"-c:a", "pcm_u8"}},
        {"s16_1k.wav", 1000, 1, {"-c:a", "pcm_s16le"}},
        {"g726_8k.wav", 8000, 1, {"-c:a", "adpcm_g726"}},
        {"flac_16384.flac", 44100, 1, {"-c:a", "flac", "-frame_size", "16384"}},
        {"flac_32768.flac", 44100, 1, {"-c:a", "flac", "-frame_size", "32768"}},
        {"s16_384k.wav", 384000, 1, {"-c:a", "pcm_s16le"}},
        {"ch32.wav", 48000, 32, {"-c:a", "pcm_s16le"}},
        {"rate_change.mp3", 44100, 1, {"-write_xing", "0", "-id3v2_version", "0"}, 22050, 1},
        {"channels_change.mp3", 44100, 1, {"-write_xing", "0", "-id3v2_version", "0"}, 44100, 2},
        {"zero.wav", 0, 0, {}, 0, 0, true},
        {"zero.mp3", 0, 0, {}, 0, 0, true},
    };
    return files;
}

// A zero-filled file of this size costs no disk: it is sparse.
constexpr std::uintmax_t ZERO_FILE_BYTES = std::uintmax_t{200} << 20;

std::string tone_source(int rate, int channels) {
    // 100 Hz: below the Nyquist frequency of every rate in the table.
    const std::string wave = "if(lt(t\\," + format_machine_real(TONE_SECONDS) + ")\\," +
                             format_machine_real(TONE_LEVEL) + "*sin(2*PI*100*t)\\,0)";
    std::string expressions = wave;
    for (int c = 1; c < channels; ++c) expressions += "|" + wave;
    return "aevalsrc=" + expressions + ":s=" + std::to_string(rate) + ":d=" + format_machine_real(FILE_SECONDS);
}

bool encode_tone(int rate, int channels, const std::vector<std::string>& options, const std::string& path) {
    std::vector<std::string> args{"-f", "lavfi", "-i", tone_source(rate, channels)};
    args.insert(args.end(), options.begin(), options.end());
    return generate_media(args, path);
}

bool make_corpus_file(const corpus_file& file, const temp_folder& folder) {
    const std::string path = folder.file(file.name);
    if (file.zero_filled) {
        std::ofstream(path, std::ios::binary).close();
        std::filesystem::resize_file(path, ZERO_FILE_BYTES);
        return true;
    }
    if (!encode_tone(file.rate, file.channels, file.encode, path)) return false;
    if (!file.second_rate) return true;
    const std::string second = folder.file(std::string("second_") + file.name);
    if (!encode_tone(file.second_rate, file.second_channels, file.encode, second)) return false;
    std::ofstream(path, std::ios::binary | std::ios::app) << read_file_bytes(second);
    return true;
}

// Runs of sound (|sample| above a threshold) at least 50 ms apart: (start, length) in frames.
std::vector<std::pair<size_t, size_t>> find_bursts(const std::vector<float>& samples) {
    constexpr float THRESHOLD = 0.05f;
    constexpr size_t GAP = RATE / 20;
    std::vector<std::pair<size_t, size_t>> bursts;
    size_t last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) < THRESHOLD) continue;
        if (bursts.empty() || i - last > GAP) bursts.emplace_back(i, 0);
        bursts.back().second = i + 1 - bursts.back().first;
        last = i;
    }
    return bursts;
}

class decode_corpus_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!real_ffmpeg_available()) return;
        folder_ = std::make_unique<temp_folder>();
        for (const corpus_file& file : corpus())
            if (!make_corpus_file(file, *folder_)) made_ = false;
    }
    static void TearDownTestSuite() { folder_.reset(); }
    void SetUp() override {
        reset_process_records();
        if (!real_ffmpeg_available()) GTEST_SKIP() << "no ffmpeg";
        ASSERT_TRUE(made_) << "ffmpeg could not make the corpus";
    }
    void TearDown() override {
        stop_timeline_playback(false);
        EXPECT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }));
        reset_process_records();
    }
    static std::string path_of(const corpus_file& file) { return folder_->file(file.name); }

    static inline std::unique_ptr<temp_folder> folder_;
    static inline bool made_ = true;
};

TEST_F(decode_corpus_test, the_built_in_engine_plays_every_file_to_its_end_and_the_next_cue_follows) {
    set_sound_engine(sound_engine_kind::direct);
    FFPLAY_PATH.reset();   // the built-in engine needs no player
    temp_folder capture_folder;
    disk_audio_capture capture(capture_folder.file("captured.raw"));
    size_t expected_bursts = 0;
    std::string order;
    for (const corpus_file& file : corpus()) {
        json clip = build_media_clip(path_of(file));
        {
            std::lock_guard guard(project_guard());
            project.timeline.edit().push_back(std::move(clip));
            normalize_timeline_ids();
        }
        cache_media_metadata(path_of(file), file.zero_filled ? 0.0 : FILE_SECONDS * file.bursts(), "pcm");
        expected_bursts += static_cast<size_t>(file.bursts());
        order += std::string(file.name) + " ";
    }
    play_timeline();
    // A cue that stalls (a voice that never goes on the air, a decode that never ends)
    // keeps the timeline running.
    ASSERT_TRUE(process_events_until(
        [] { return get_running_playback_worker_count() == 0 && !is_timeline_active(); }, 40s));
    const std::vector<float> out = capture.left_channel(true);
    const auto bursts = find_bursts(out);
    std::string heard;
    for (const auto& [start, length] : bursts)
        heard += format_machine_real(double(start) / RATE) + "+" + format_machine_real(double(length) / RATE) + " ";
    SCOPED_TRACE("cues: " + order + "\nheard (start+length s): " + heard);
    ASSERT_EQ(bursts.size(), expected_bursts);
    for (const auto& [start, length] : bursts) EXPECT_NEAR(double(length) / RATE, TONE_SECONDS, 0.03);
}

// The check's verdict is what the engine does with the file: the sounding ones pass with
// their length (an MP3 encode adds up to a frame of padding at each end), the zero-filled
// ones cannot be played.
TEST_F(decode_corpus_test, the_pre_show_check_says_what_the_engine_plays) {
    const std::atomic<bool> cancel{false};
    for (const corpus_file& file : corpus()) {
        SCOPED_TRACE(file.name);
        const pre_show_media_result result = check_media_file(path_of(file), cancel);
        if (file.zero_filled) {
            EXPECT_EQ(result.problem, media_file_problem::undecodable);
            continue;
        }
        EXPECT_EQ(result.problem, media_file_problem::none);
        ASSERT_TRUE(result.seconds);
        EXPECT_NEAR(*result.seconds, FILE_SECONDS * file.bursts(), 0.1 + 0.1 * file.bursts());
    }
}

// Each sounding file's chunks read the tone's level (-6 dBFS reads 87) while it sounds,
// 8-bit PCM and a stream that changes part way included; a zero-filled file reads nothing.
TEST_F(decode_corpus_test, the_level_meter_measures_every_file) {
    const std::atomic<bool> cancel{false};
    for (const corpus_file& file : corpus()) {
        SCOPED_TRACE(file.name);
        const audio_meter_data data = build_audio_meter_data(path_of(file), cancel);
        if (file.zero_filled) {
            EXPECT_EQ(data, audio_meter_data{});
            continue;
        }
        ASSERT_GE(data.levels.size(), 3u);
        EXPECT_NEAR(data.levels[1], 87, 3);
        EXPECT_NEAR(double(data.levels.size()) / 10, FILE_SECONDS * file.bursts(), 0.1 + 0.1 * file.bursts());
    }
}

// A zero-filled file is given up after a bounded read, not read to its end (in the
// engine's decode, which the check and the fuzz target share).
TEST_F(decode_corpus_test, a_zero_filled_file_is_given_up_after_a_bounded_read) {
    const std::atomic<bool> cancel{false};
    for (const corpus_file& file : corpus()) {
        if (!file.zero_filled) continue;
        SCOPED_TRACE(file.name);
        long long handed = 0;
        const direct_decode_report report =
            decode_direct_sound(path_of(file), std::nullopt, cancel, [&](const float*, size_t frames) { handed += frames; });
        EXPECT_EQ(report.frames, 0);
        EXPECT_EQ(handed, 0);
        EXPECT_TRUE(!report.opened || report.gave_up);
        EXPECT_LT(report.bytes_read, 3 * BYTES_WITHOUT_SOUND);
    }
}

// What the engine's decode hands over: every frame once, at the device's rate, through the
// clip's filter text.
TEST_F(decode_corpus_test, the_decode_hands_every_frame_over_once_through_the_filter) {
    const std::atomic<bool> cancel{false};
    const corpus_file& file = corpus().front();
    long long handed = 0;
    float peak = 0;
    const direct_decode_report report =
        decode_direct_sound(path_of(file), std::string("volume=0.500"), cancel, [&](const float* samples, size_t frames) {
            handed += static_cast<long long>(frames);
            for (size_t i = 0; i < frames * DIRECT_CHANNELS; ++i) peak = std::max(peak, std::fabs(samples[i]));
        });
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(handed, report.frames);
    EXPECT_NEAR(double(handed) / RATE, FILE_SECONDS, 0.01);
    EXPECT_NEAR(peak, TONE_LEVEL * 0.5, 0.02);
}

// The length a file states against the length of its sound: a broken index that states
// 0 s, an Ogg Opus file cut short, and a video whose sound ends before its picture.
TEST_F(decode_corpus_test, the_check_holds_the_sound_against_the_length_its_stream_states) {
    temp_folder folder;
    const std::string sine = "sine=frequency=440:sample_rate=48000:duration=3";
    const std::string opus = folder.file("whole.opus");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", sine, "-c:a", "libopus"}, opus));
    const std::string opus_bytes = read_file_bytes(opus);
    const std::string video = folder.file("short_sound.mkv");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-f", "lavfi",
                                "-i", "color=c=black:s=32x32:d=3", "-c:v", "mpeg4"},
                               video));
    const std::string m4a = folder.file("whole.m4a");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", sine, "-movflags", "+faststart"}, m4a));
    // The movie, track and media headers' lengths set to 0, as a recorder that died
    // before closing the file leaves them.
    std::string m4a_bytes = read_file_bytes(m4a);
    for (const auto& [box, at] : {std::pair<std::string, size_t>{"mvhd", 16}, {"tkhd", 20}, {"mdhd", 16}})
        for (size_t found = m4a_bytes.find(box); found != std::string::npos; found = m4a_bytes.find(box, found + 4))
            m4a_bytes.replace(found + 4 + at, 4, std::string(4, '\0'));
    struct length_case {
        const char* name;
        std::string path;
        media_file_problem expected;
    };
    const length_case cases[] = {
        {"whole opus", opus, media_file_problem::none},
        {"opus cut short", folder.write("cut.opus", opus_bytes.substr(0, opus_bytes.size() / 2)),
         media_file_problem::incomplete},
        {"video whose sound ends first", video, media_file_problem::none},
        {"whole m4a", m4a, media_file_problem::none},
        {"m4a stating 0 s", folder.write("zero_length.m4a", m4a_bytes), media_file_problem::length_mismatch},
    };
    const std::atomic<bool> cancel{false};
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.name);
        const pre_show_media_result result = check_media_file(c.path, cancel);
        EXPECT_EQ(result.problem, c.expected);
        EXPECT_TRUE(result.seconds);
    }
}

}  // namespace
