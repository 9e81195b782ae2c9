// Media acceptance, probing with the real and a fake ffprobe, the shared texts and the
// metadata cache.
#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/view_hooks.h"
#include "support/test_support.h"
#include "timeline/project_model.h"

#include <gtest/gtest.h>

#include <limits>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <optional>

using namespace marivell;
using namespace marivell::test;

namespace {

// Gives each test the same starting state. The probe path, the timeout and the environment are
// shared by the whole process, so a value left behind by one test would change the next.
class media_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_process_records();
        // Twenty seconds leaves room for a slow start of the probe. Tests that need a hanging
        // probe to be given up lower this to 500 ms.
        probe_timeout_ms.store(20000);
    }
    void TearDown() override {
        reset_process_records();
        probe_timeout_ms.store(20000);
        // The fake tool takes its orders from environment variables, which child processes
        // inherit, so these must be gone before another test starts a probe.
        unsetenv("FAKE_PROBE_STDOUT");
        unsetenv("FAKE_PROBE_EXIT");
        unsetenv("FAKE_PROBE_HANG");
        unsetenv("FAKE_TOOL_LOG");
        unsetenv("FAKE_TOOL_LOG_NICE");
    }

    // Installs a fake ffprobe in `folder` that answers `probe_json` and records its runs in
    // the returned log.
    static std::string install_recording_probe(temp_folder& folder, const std::string& probe_json) {
        // The log and the answer file lie in `folder`, so the folder must live as long as probes
        // may run or the log is read.
        const std::string log = folder.file("runs.log");
        setenv("FAKE_TOOL_LOG", log.c_str(), 1);
        setenv("FAKE_PROBE_STDOUT", folder.write("probe.json", probe_json).c_str(), 1);
        FFPROBE_PATH = install_fake_tool(folder.path(), "ffprobe");
        return log;
    }
};

// ---- shared texts -------------------------------------------------------------------

TEST(media_texts, file_size_text) {
    // The unit is chosen before rounding: 1048575 bytes are still below 1 MB, and 1023.999 KB is
    // then printed as "1024.00 KB". TB is the largest unit, so 2^50 bytes give "1024.00 TB".
    const std::pair<unsigned long long, const char*> cases[] = {
        {0, "0.00 B"},          {1023, "1023.00 B"},      {1024, "1.00 KB"},
        {1536, "1.50 KB"},      {1048575, "1024.00 KB"},  {1048576, "1.00 MB"},
        {1ULL << 40, "1.00 TB"}, {1ULL << 50, "1024.00 TB"},
    };
    for (auto [bytes, text] : cases) EXPECT_EQ(format_file_size_bytes(bytes), text) << bytes;
}

TEST(media_texts, file_size_of_a_missing_file_is_a_file_system_error) {
    // A size that cannot be read is reported by an exception here; the metadata record shows "-"
    // for it instead.
    EXPECT_THROW(format_file_size("/nonexistent/x.wav"), file_system_error);
}

TEST(media_texts, duration_text_rounds_halves_to_even) {
    // Halves go to the even neighbour: 0.5 and 2.5 round down to 0 and 2, while 1.5 and 3.5 round
    // up to 2 and 4. Rounding comes before splitting, so 59.5 carries into the minutes as
    // "00:01:00". Hours are not wrapped at 24 or 100.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, "-"}, {0.0, "00:00:00"},   {0.5, "00:00:00"},   {1.5, "00:00:02"},
        {2.5, "00:00:02"},   {3.5, "00:00:04"},   {59.5, "00:01:00"},  {3725.0, "01:02:05"},
        {360000.0, "100:00:00"},
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text);
}

TEST(media_texts, duration_text_is_sane_for_any_real) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 1e15 seconds are 277777777777 full hours with 2800 seconds left, which is 46:40. Above 2^53
    // not every whole second can be held by a double, so the text becomes "-". Finite negative
    // values count as zero, whereas both infinities and NaN give "-".
    const std::pair<double, const char*> cases[] = {
        {1e15, "277777777777:46:40"},
        {9007199254740992.0, "2501999792983:36:32"},   // 2^53 s, the last exact second
        {9007199254740994.0, "-"},
        {1e300, "-"},
        {std::numeric_limits<double>::max(), "-"},
        {inf, "-"},
        {-inf, "-"},
        {nan, "-"},
        {-1.0, "00:00:00"},
        {-1e300, "00:00:00"},
    };
    for (auto [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(format_duration(seconds), text);
    }
}

TEST(media_texts, time_text_parsing) {
    // Parts are read from the right as seconds, minutes and hours, so "1:30" is 60 + 30 = 90.
    // Spaces around the text, a plus sign and single underscores between digits are accepted.
    // Hours have no upper limit: "100:00:00" is 360000.
    const std::pair<const char*, long long> valid[] = {
        {"0", 0},      {"59", 59},        {"1:30", 90},   {"1:00:00", 3600}, {"0:0:5", 5},
        {" 5 ", 5},    {"+5", 5},         {"1_0", 10},    {"100:00:00", 360000}, {"0:59:59", 3599},
    };
    for (auto [text, seconds] : valid) EXPECT_EQ(parse_duration_text(text), seconds) << text;
    // Seconds and minutes must be below 60 even when they stand first, so "60" and "75:00" are
    // refused instead of being carried over. Minus signs, fractions, empty parts, a fourth part
    // and full-width digits are refused as well.
    const char* invalid[] = {"60", "90", "75:00", "a:10", "1:2:3:4", "", " ", "-1:00", "1:-5",
                             "1__0", "_1", "1_", "1.5", "１０", "1:", ":5", "-1:0:0"};
    for (const char* text : invalid) EXPECT_THROW(parse_duration_text(text), input_error) << text;
}

TEST(media_texts, extensions_and_kinds) {
    EXPECT_EQ(get_path_extension("/a/b/x.MP3"), ".mp3");
    // Leading dots belong to the name, so ".wav" and "..wav" have no extension and do not count as
    // media.
    EXPECT_EQ(get_path_extension("/a/.wav"), "");
    EXPECT_EQ(get_path_extension("/a/..wav"), "");
    // Only the last path component is searched; the dot in the folder name "a.d" must not be taken
    // for the start of an extension.
    EXPECT_EQ(get_path_extension("/a.d/noext"), "");
    EXPECT_EQ(get_path_extension("/a/x.tar.flac"), ".flac");
    // The label goes by the extension without regard to case, and the file does not have to exist.
    EXPECT_EQ(get_media_type_label("x.Mp4"), "動画");
    EXPECT_EQ(get_media_type_label("x.ogg"), "音声");
    EXPECT_EQ(get_media_type_label("x.txt"), "不明");
}

// ---- acceptance and probing -----------------------------------------------------------

TEST_F(media_test, audio_is_accepted_by_extension_without_probing) {
    temp_folder folder;
    std::string log = folder.file("runs.log");
    setenv("FAKE_TOOL_LOG", log.c_str(), 1);
    FFPROBE_PATH = install_fake_tool(folder.path(), "ffprobe");
    // The path does not exist, which shows that a sound file is accepted by its name alone. The
    // empty log below confirms that no probe was started.
    EXPECT_TRUE(is_media_file("/nowhere/x.MP3"));
    EXPECT_FALSE(is_media_file("/nowhere/x.txt"));
    EXPECT_FALSE(is_media_file("/nowhere/noext"));
    EXPECT_TRUE(read_recorded_runs(log).empty());
    // A video is probed for an audio stream.
    folder.write("out.txt", "audio\n");
    setenv("FAKE_PROBE_STDOUT", folder.file("out.txt").c_str(), 1);
    // The file is really written here, because a video path that is not a regular file is refused
    // before any probe. The fake prints "audio", which is what makes the answer true.
    EXPECT_TRUE(is_media_file(folder.write("x.Mp4", "video")));
    ASSERT_EQ(read_recorded_runs(log).size(), 1u);
}

TEST_F(media_test, without_ffprobe_videos_are_refused_and_probes_are_empty) {
    // An unset path means that no ffprobe was found, which differs from a path whose program
    // cannot be started.
    FFPROBE_PATH.reset();
    EXPECT_FALSE(is_media_file("/nowhere/x.mp4"));
    EXPECT_TRUE(get_media_probe("/nowhere/x.mp3").empty());
    // The record is still complete, with "-" in the text fields. Its size is "-" as well, because
    // the file does not exist.
    media_metadata record = build_cached_media_metadata("/nowhere/x.mp3");
    EXPECT_EQ(record.codec, "-");
    EXPECT_FALSE(record.duration_seconds);
    EXPECT_EQ(record.size, "-");
}

// A fake ffprobe that fails in each of the ways a real one can.
TEST_F(media_test, failing_probes_give_an_empty_record) {
    temp_folder folder;
    FFPROBE_PATH = install_fake_tool(folder.path(), "ffprobe");
    // The hanging row waits for this timeout in both calls below, so the value keeps the test
    // short.
    probe_timeout_ms.store(500);
    struct failure {
        const char* name;
        const char* stdout_bytes;
        const char* exit_code;
        bool hang;
    };
    // The rows with a non-zero exit and with a byte-order mark carry valid JSON, so the exit code
    // or the mark alone must cause the empty record. "[1, 2]" parses too, but a probe record has
    // to be an object.
    const failure failures[] = {
        {"non-zero exit", R"({"format": {"duration": "5.0"}})", "1", false},
        {"garbage", "\x01\x02not json", "0", false},
        {"not utf-8", "{\"format\": {\"duration\": \"\xff\"}}", "0", false},
        {"byte-order mark", "\xef\xbb\xbf{\"format\": {\"duration\": \"5.0\"}}", "0", false},
        {"not an object", "[1, 2]", "0", false},
        {"hangs", "", "0", true},
    };
    for (const auto& f : failures) {
        std::string out = folder.write("out.json", f.stdout_bytes);
        setenv("FAKE_PROBE_STDOUT", out.c_str(), 1);
        setenv("FAKE_PROBE_EXIT", f.exit_code, 1);
        setenv("FAKE_PROBE_HANG", f.hang ? "1" : "0", 1);
        EXPECT_TRUE(get_media_probe(folder.file("x.mp3")).empty()) << f.name;
        // Only the hanging row puts a demand on has_audio_stream, which must answer false after
        // the timeout; for the other rows the condition holds whatever it returns.
        EXPECT_FALSE(has_audio_stream(folder.file("x.mp4")) && f.hang) << f.name;
    }
    // A missing ffprobe program.
    FFPROBE_PATH = folder.file("no-such-ffprobe");
    // Failing to start the program ends like a failing probe: an empty record and no sound,
    // without an exception.
    EXPECT_TRUE(get_media_probe(folder.file("x.mp3")).empty());
    EXPECT_FALSE(has_audio_stream(folder.file("x.mp4")));
}

TEST(media_probe_parsing, codecs_in_order_and_duration) {
    // The list of streams mixes usable entries with a repeated codec, an empty name, a stream
    // without a name and a bare number. Names are kept once, in the order first seen, and the rest
    // is passed over, which leaves "h264, aac". The duration arrives as a string.
    auto probe = parse_json_text(R"({"streams": [{"codec_name": "h264"}, {"codec_name": "aac"},
        {"codec_name": "aac"}, {"codec_name": ""}, {"codec_type": "data"}, 7],
        "format": {"duration": "12.500000"}})");
    ASSERT_TRUE(probe);
    media_metadata record = parse_media_probe_result("/nowhere/x.mp4", *probe);
    EXPECT_EQ(record.codec, "h264, aac");
    ASSERT_TRUE(record.duration_seconds);
    EXPECT_DOUBLE_EQ(*record.duration_seconds, 12.5);
    EXPECT_FALSE(record.loading);

    // Fields of an unexpected type, a missing duration and a negative one lead to the same result
    // as no data: codec "-" and no duration.
    const char* shapes[] = {R"({"streams": {}, "format": []})", R"({"format": {"duration": "N/A"}})",
                            R"({"format": {"duration": "-3"}})", R"({"format": {"duration": null}})", "{}"};
    for (const char* text : shapes) {
        media_metadata odd = parse_media_probe_result("/nowhere/x.mp3", *parse_json_text(text));
        EXPECT_EQ(odd.codec, "-") << text;
        EXPECT_FALSE(odd.duration_seconds) << text;
    }
}

TEST_F(media_test, hostile_paths_reach_ffprobe_as_local_files) {
    temp_folder folder;
    std::string log = folder.file("runs.log");
    setenv("FAKE_TOOL_LOG", log.c_str(), 1);
    FFPROBE_PATH = install_fake_tool(folder.path(), "ffprobe");
    // One name looks like an option and two look like ffmpeg protocols. Both probing functions run
    // for each of them, hence six runs.
    for (const char* path : {"-i.mp3", "http://example.invalid/a.mp3", "concat:a.mp3|b.mp3"}) {
        get_media_probe(path);
        has_audio_stream(path);
    }
    auto runs = read_recorded_runs(log);
    ASSERT_EQ(runs.size(), 6u);
    // The path is the last argument and carries the prefix "file:", which makes ffprobe read what
    // follows as a local file name and not as an option or another protocol.
    for (const auto& run : runs) EXPECT_EQ(run.back().rfind("file:", 0), 0u) << run.back();
    EXPECT_EQ(runs[0].back(), "file:-i.mp3");
}

// ---- the real ffprobe on generated media --------------------------------------------------

class real_probe_test : public media_test {
protected:
    void SetUp() override {
        media_test::SetUp();
        // A skip in SetUp keeps the test body from running. The base SetUp comes first so that the
        // shared state is in order for TearDown in either case.
        if (!real_ffmpeg_available() || ::access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "no ffmpeg";
        FFPROBE_PATH = "/usr/bin/ffprobe";
    }
};

TEST_F(real_probe_test, generated_media) {
    temp_folder folder;
    const std::string tone = "sine=frequency=440:duration=1.5";
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", tone, "-c:a", "pcm_s16le"}, folder.file("tone.wav")));
    // Sound is mapped before the picture, and the streams keep that order in the file. This is why
    // the codec text expected below is "aac, mpeg4".
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i",
                                "testsrc=size=64x64:rate=5:duration=1", "-map", "0:a", "-map", "1:v",
                                "-c:a", "aac", "-c:v", "mpeg4", "-shortest"},
                               folder.file("with sound.mp4")));
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=1", "-c:v", "mpeg4"},
                               folder.file("silent.mp4")));
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "testsrc=size=32x32:duration=0.04", "-frames:v", "1"},
                               folder.file("cover.png")));
    // The picture is attached to the sound as cover art, and the name starts with a dash, so one
    // file serves both checks further down.
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=duration=1", "-i", folder.file("cover.png"), "-map",
                                "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v",
                                "attached_pic"},
                               folder.file("-covered.mp3")));

    EXPECT_TRUE(is_media_file(folder.file("tone.wav")));
    EXPECT_TRUE(is_media_file(folder.file("with sound.mp4")));
    EXPECT_FALSE(is_media_file(folder.file("silent.mp4")));

    media_metadata tone_record = build_cached_media_metadata(folder.file("tone.wav"));
    EXPECT_EQ(tone_record.codec, "pcm_s16le");
    ASSERT_TRUE(tone_record.duration_seconds);
    // The comparison allows 0.01 seconds of difference around the 1.5 seconds asked for.
    EXPECT_NEAR(*tone_record.duration_seconds, 1.5, 0.01);
    EXPECT_EQ(tone_record.type, "音声");
    EXPECT_NE(tone_record.size, "-");

    media_metadata video_record = build_cached_media_metadata(folder.file("with sound.mp4"));
    EXPECT_EQ(video_record.codec, "aac, mpeg4");
    EXPECT_EQ(video_record.type, "動画");

    // A cover picture counts as a stream of its own; the name starting with "-" is a file.
    media_metadata covered = build_cached_media_metadata(folder.file("-covered.mp3"));
    EXPECT_EQ(covered.codec, "mp3, png");
    ASSERT_TRUE(covered.duration_seconds);

    // Relative names that look like options or protocols are read as local files.
    char cwd[4096];
    // The names below only look like options or protocols when they are relative, so the test has
    // to work from inside the folder. The old directory is put back at the end, because it belongs
    // to the whole process.
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    std::filesystem::create_directories("http:/host");
    std::filesystem::copy_file("tone.wav", "http:/host/a.wav");
    std::filesystem::copy_file("tone.wav", "-x.wav");
    std::filesystem::copy_file("tone.wav", "concat:tone.wav");
    for (const char* path : {"http://host/a.wav", "-x.wav", "concat:tone.wav"}) {
        media_metadata record = build_cached_media_metadata(path);
        EXPECT_EQ(record.codec, "pcm_s16le") << path;
    }
    ASSERT_EQ(::chdir(cwd), 0);
}

// What the player will meet: the first audio stream's channels and whether a speaker layout
// is stated, and whether the probe found nothing to play at all (an empty file, a text under
// a sound's name, a video without sound).
TEST_F(real_probe_test, channels_and_files_without_sound) {
    temp_folder folder;
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=duration=0.2", "-ac", "2", "-c:a", "pcm_s16le"},
                               folder.file("stereo.wav")));
    std::string inputs;
    // Builds the labels [a0] to [a31]. The same string names the outputs of asplit and the inputs
    // of amerge, which joins the 32 copies into one stream of 32 channels.
    for (int channel = 0; channel < 32; ++channel) inputs += "[a" + std::to_string(channel) + "]";
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=duration=0.2", "-filter_complex",
                                "[0]asplit=32" + inputs + ";" + inputs + "amerge=inputs=32", "-c:a", "pcm_s16le"},
                               folder.file("32 channels.wav")));
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=duration=0.2", "-ac", "6", "-c:a", "pcm_s16le"},
                               folder.file("5.1.wav")));
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=0.4", "-c:v", "mpeg4"},
                               folder.file("silent.mp4")));
    struct row {
        std::string file;
        int channels;
        bool layout_stated;
        bool no_audio;
    };
    // Names are relative to the folder and joined with it again in the loop. write returns the
    // full path, so substr cuts off the folder and the slash after it. The last three rows have no
    // sound stream, so they show zero channels and no_audio set.
    const row rows[] = {
        {"stereo.wav", 2, false, false},   // a plain WAV header names no speakers
        {"5.1.wav", 6, true, false},
        {"32 channels.wav", 32, false, false},
        {"silent.mp4", 0, false, true},
        {folder.write("empty.wav", "").substr(folder.path().size() + 1), 0, false, true},
        {folder.write("text.wav", "not a sound\n").substr(folder.path().size() + 1), 0, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        const media_metadata record = build_cached_media_metadata(folder.file(r.file));
        EXPECT_EQ(record.audio_channels, r.channels);
        EXPECT_EQ(record.audio_layout_stated, r.layout_stated);
        EXPECT_EQ(record.probe_found_no_audio, r.no_audio);
    }
}

// Only a probe that ran to its end can say a file holds no sound: without ffprobe, or when
// it hangs, nothing is known.
TEST_F(media_test, no_sound_is_said_only_by_a_probe_that_answered) {
    temp_folder folder;
    const std::string media = folder.write("song.wav", "x");
    // Neither this case nor a program that cannot be started gives an answer, so the flag must
    // stay false; otherwise a playable file would be marked as silent merely because ffprobe is
    // not there.
    FFPROBE_PATH.reset();
    EXPECT_FALSE(build_cached_media_metadata(media).probe_found_no_audio);
    FFPROBE_PATH = folder.file("no-such-ffprobe");
    EXPECT_FALSE(build_cached_media_metadata(media).probe_found_no_audio);
    FFPROBE_PATH = install_fake_tool(folder.path(), "ffprobe");
    // The fake now hangs until this timeout ends the probe, which also counts as no answer.
    probe_timeout_ms.store(500);
    setenv("FAKE_PROBE_STDOUT", folder.write("out.json", "").c_str(), 1);
    setenv("FAKE_PROBE_HANG", "1", 1);
    EXPECT_FALSE(build_cached_media_metadata(media).probe_found_no_audio);
    setenv("FAKE_PROBE_HANG", "0", 1);
    setenv("FAKE_PROBE_EXIT", "1", 1);
    // A probe that ends by itself with exit code 1 has answered, even though it printed nothing.
    // This is the difference from the hanging run with the same empty output.
    EXPECT_TRUE(build_cached_media_metadata(media).probe_found_no_audio);
}

// ---- the cache and its worker ------------------------------------------------------------------

TEST_F(media_test, cache_serves_placeholders_then_probed_records) {
    temp_folder folder;
    const std::string log = install_recording_probe(folder, R"({"streams": [{"codec_name": "mp3"}], "format": {"duration": "61.5"}})");
    std::string media = folder.write("song.mp3", std::string(1536, 'x'));

    // The window takes the result up once, for this file alone.
    std::vector<std::vector<std::string>> batches;
    // The hook holds a reference to the local `batches`, so it must be taken away again before
    // this test returns.
    view_hooks.update_media_rows = [&](const std::vector<std::string>& paths) { batches.push_back(paths); };

    // The worker is not running yet, so the record has to be a placeholder. Size, type and name
    // need no probe and are filled in at once; duration and codec show the loading text.
    media_metadata first = get_media_metadata(media);
    EXPECT_TRUE(first.loading);
    EXPECT_EQ(first.duration, "読み込み中...");
    EXPECT_EQ(first.codec, "読み込み中...");
    EXPECT_EQ(first.size, "1.50 KB");
    EXPECT_EQ(first.type, "音声");
    EXPECT_EQ(first.display_name, "song.mp3");
    get_media_metadata(media);   // asked twice: queued once
    {
        std::lock_guard lock(media_state.lock);
        EXPECT_EQ(media_state.pending_paths.size(), 1u);
    }
    // Starting the worker only now keeps the waiting path in place for the count above.
    start_media_metadata_worker();
    // The wait asks for the metadata again and again. The single run in the log shows that asking
    // while a probe is waiting or running does not queue another.
    ASSERT_TRUE(process_events_until([&] { return !get_media_metadata(media).loading; }));
    EXPECT_EQ(read_recorded_runs(log).size(), 1u);

    media_metadata probed = get_media_metadata(media);
    // 61.5 seconds lie halfway between 61 and 62, and 62 is the even one, hence "00:01:02".
    EXPECT_EQ(probed.duration, "00:01:02");
    EXPECT_EQ(probed.codec, "mp3");
    {
        std::lock_guard guard(project_guard());
        project.media_names[media] = "Opening";
    }
    // The display name is taken from the project at each request and not from the stored probe
    // result, so a rename shows without touching the cache.
    EXPECT_EQ(get_media_metadata(media).display_name, "Opening");   // no new probe
    EXPECT_EQ(read_recorded_runs(log).size(), 1u);

    ASSERT_TRUE(process_events_until([&] { return !batches.empty(); }));
    process_media_refresh_requests();   // nothing more to take up
    // The hook is removed before the file is probed a second time below, so that result does not
    // add another batch.
    view_hooks.update_media_rows = nullptr;
    EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{media}}));

    // A media clip's duration follows the cache.
    json clip = build_media_clip(media);
    // The clip uses the stored value of 61.5 and not the rounded 62 seconds of the text.
    EXPECT_DOUBLE_EQ(get_timeline_item_duration_seconds(clip), 61.5);
    // Dropping the runtime state makes the file unknown again. The clip then counts as 0 seconds
    // until the new probe is in, and asking for its duration is what queues that probe.
    remove_media_runtime_state(media);
    EXPECT_DOUBLE_EQ(get_timeline_item_duration_seconds(clip), 0.0);   // unprobed again, queued
    // Waits for the second probe so that it ends while the folder and the fake program still
    // exist.
    ASSERT_TRUE(process_events_until([&] { return !get_media_metadata(media).loading; }));
}

// Probes of a large library keep both processors busy for a minute; they run below the
// window's priority, so that a press on Stop is handled at once, and as batch work, so that
// one starting or ending does not take the processor from the window mid-turn.
TEST_F(media_test, probes_run_below_the_window_priority) {
    temp_folder folder;
    const std::string log = install_recording_probe(folder, R"({"streams": [{"codec_name": "mp3"}], "format": {"duration": "3"}})");
    setenv("FAKE_TOOL_LOG_NICE", "1", 1);
    const std::string media = folder.write("song.mp3", "x");
    get_media_metadata(media);
    start_media_metadata_worker();
    ASSERT_TRUE(process_events_until([&] { return !get_media_metadata(media).loading; }));

    // getpriority can return -1 as a valid value, so only errno tells an error from a result, and
    // it has to be cleared first.
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    std::optional<int> probe_nice, probe_policy;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // The log also holds lines of other kinds, so only JSON objects with a "nice" entry are
        // used. If there are several, the last one counts.
        if (auto parsed = parse_json_text(line); parsed && parsed->is_object() && parsed->contains("nice")) {
            probe_nice = (*parsed)["nice"].get<int>();
            probe_policy = (*parsed)["policy"].get<int>();
        }
    }
    ASSERT_TRUE(probe_nice.has_value());
    // A higher nice value means a lower priority. If the test itself already runs above 10, the
    // probe must not come out below that value.
    EXPECT_GE(*probe_nice, std::max(own, 10));
    EXPECT_EQ(probe_policy, SCHED_BATCH);
    // Lowering the priority must affect the child alone; a change in this process would slow down
    // the window too.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own);   // the calling thread keeps its own
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
}

// A project may list thousands of files that are not on this machine, and a FIFO would
// hold ffprobe (and the one metadata worker) for ever.
TEST_F(media_test, only_regular_files_are_probed) {
    temp_folder folder;
    const std::string log = install_recording_probe(folder, R"({"streams": [{"codec_name": "mp3"}], "format": {"duration": "3"}})");
    const std::string fifo = folder.file("pipe.mp3");
    // Opening a FIFO for reading blocks until someone opens it for writing, which nobody does
    // here. A probe started on it would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string fifo_video = folder.file("pipe.mp4");
    ASSERT_EQ(::mkfifo(fifo_video.c_str(), 0644), 0);
    std::filesystem::create_directories(folder.file("folder.mp3"));
    // The worker runs before the paths are asked for, so a path queued by mistake would be probed
    // and show up in the log.
    start_media_metadata_worker();

    std::vector<std::string> absent{fifo, folder.file("folder.mp3"), "/dev/null"};
    for (int i = 0; i < 1000; ++i) absent.push_back(folder.file("missing_" + std::to_string(i) + ".mp3"));
    for (const auto& path : absent) {
        SCOPED_TRACE(path);
        const media_metadata record = get_media_metadata(path);   // at once, not a placeholder
        EXPECT_FALSE(record.loading);
        EXPECT_EQ(record.duration, "-");
        EXPECT_EQ(record.codec, "-");
        EXPECT_EQ(record.size, "-");
        // An explicit request must not queue the path either, which the empty pending set below
        // confirms.
        request_media_metadata(path);
    }
    EXPECT_FALSE(is_media_file(fifo_video));
    EXPECT_FALSE(is_media_file(folder.file("missing.mp4")));
    EXPECT_EQ(build_cached_media_metadata(fifo_video).codec, "-");
    {
        std::lock_guard lock(media_state.lock);
        EXPECT_TRUE(media_state.pending_paths.empty());
    }

    const std::string vanishing = folder.file("missing_3.mp3");
    const std::string present = folder.write("present.mp3", "x");
    // A regular file among all the absent ones takes the usual way through placeholder and worker.
    // Its finished probe shows that the worker was not blocked by the others.
    EXPECT_TRUE(get_media_metadata(present).loading);
    ASSERT_TRUE(process_events_until([&] { return !get_media_metadata(present).loading; }));
    EXPECT_EQ(get_media_metadata(vanishing).codec, "-");
    auto runs = read_recorded_runs(log);
    ASSERT_EQ(runs.size(), 1u);   // only the file that is there
    EXPECT_EQ(runs[0].back(), "file:" + present);

    // Put back (a relink's new file or a new check finds it): probed then, once.
    folder.write("missing_3.mp3", "x");
    // The FIFO has to be removed first; writing to the existing path would open the pipe instead
    // of creating a regular file.
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    folder.write("pipe.mp3", "x");
    folder.write("missing_7.mp3", "x");
    // Absent paths are not remembered for good. Three separate routes must each notice that a file
    // has appeared: a direct request, a normal lookup and the check over the absent files.
    request_media_metadata(vanishing);                   // as a relink asks for its new file
    get_media_metadata(fifo);                             // as a view looks again
    request_absent_media_metadata();                      // as the missing-media check does
    ASSERT_TRUE(process_events_until([&] {
        return !get_media_metadata(vanishing).loading && !get_media_metadata(fifo).loading &&
               !get_media_metadata(folder.file("missing_7.mp3")).loading;
    }));
    EXPECT_EQ(get_media_metadata(vanishing).codec, "mp3");
    EXPECT_EQ(get_media_metadata(fifo).codec, "mp3");
    EXPECT_EQ(get_media_metadata(folder.file("missing_7.mp3")).codec, "mp3");
    // One run for present.mp3 and one for each of the three files put back. The waiting loop asked
    // for them many times without causing further runs.
    EXPECT_EQ(read_recorded_runs(log).size(), 4u);
    EXPECT_EQ(get_media_metadata(folder.file("missing_8.mp3")).codec, "-");
    media_state.queue.put("");   // stop the worker for the tests that follow
}

// Probe results reach the window by a call of their own, one per batch: results that end
// while a call is on its way join it, and each names only the files probed since the last.
TEST_F(media_test, each_batch_of_probe_results_names_only_its_own_files) {
    reset_media_runtime_state();
    std::vector<std::vector<std::string>> batches;
    view_hooks.update_media_rows = [&](const std::vector<std::string>& paths) { batches.push_back(paths); };
    // Stores a result directly, without ffprobe or the worker: an empty JSON object gives a record
    // without data, and the duration is then set by hand.
    auto probed = [](const std::string& path, double seconds) {
        media_metadata record = parse_media_probe_result(path, json::object());
        record.duration_seconds = seconds;
        store_media_probe_result(path, std::move(record), false);
    };
    probed("/show/a.mp3", 3);
    probed("/show/b.mp3", 4);
    // No events are handled between these three calls, so the posted window call has not run yet.
    // The repeated path joins the waiting batch and is named once, at its first place.
    probed("/show/a.mp3", 5);   // probed again (removed and added) before the call ran
    ASSERT_TRUE(process_events_until([&] { return !batches.empty(); }));
    probed("/show/c.mp3", 6);
    // The first batch was taken up before c.mp3 was stored, so c.mp3 must arrive alone in a second
    // one.
    ASSERT_TRUE(process_events_until([&] { return batches.size() == 2; }));
    process_media_refresh_requests();   // nothing waiting: no call of the hook
    // Runs whatever is still posted, so that a surplus call of the hook would show up as a third
    // batch.
    deliver_posted_gui_calls();
    EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"/show/a.mp3", "/show/b.mp3"}, {"/show/c.mp3"}}));
    // The later result replaces the earlier one, so a.mp3 has 5 seconds and not 3. The cached
    // record is served although no such file exists on disk.
    EXPECT_DOUBLE_EQ(get_media_metadata("/show/a.mp3").duration_seconds.value_or(0), 5);
    // The hook refers to `batches`, which ends with this test, so it must not remain installed.
    view_hooks.update_media_rows = nullptr;
    reset_media_runtime_state();
}

}  // namespace
