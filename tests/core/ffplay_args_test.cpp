// Volumes, effects, the filter chain and the complete ffplay argument lists.
#include "media/media_metadata.h"
#include "playback/ffplay_args.h"
#include "playback/playback_engine.h"
#include "shell/app_state.h"
#include "support/test_support.h"
#include "timeline/project_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace marivell;
using namespace marivell::test;

namespace {

// The tests change state shared by the whole process, such as the master volume, the device number
// and the media cache, so the records are reset both before and after a test.
class args_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_process_records();
        FFPLAY_PATH = "/opt/ff/ffplay";
    }
    void TearDown() override { reset_process_records(); }
    // The builders read the master volume from the project and take no argument for it. The lock
    // ends with this call, so it is not held while a list is built.
    static void set_master(int percent) {
        std::lock_guard guard(project_guard());
        project.master_volume_percent = percent;
    }
    // The space in the path shows that a list carries the path as one element without quotes. The
    // effect is stored as raw text, so a row can also hold a name that no preset has.
    static json clip(int volume, const char* effect, double fade_in, double fade_out) {
        json item = build_media_clip("/media/a b.wav");
        item["volume_percent"] = volume;
        item["effect_preset"] = effect;
        item["fade_in_seconds"] = fade_in;
        item["fade_out_seconds"] = fade_out;
        return item;
    }
};

TEST(volume_rule, clamps_rounds_halves_to_even_and_defaults_to_100) {
    // A half goes to the even neighbour: 100.5 gives 100, 101.5 gives 102 and the text 0.5 gives
    // 0. The result is held to 0 to 200. Numeric text is read, with blanks around it allowed.
    // Infinity gives 100 and not the upper bound of 200, because a value that is not finite counts
    // as unreadable.
    const std::pair<json, int> cases[] = {
        {100.5, 100}, {101.5, 102}, {57.6, 58}, {-3, 0},    {250, 200}, {json("120"), 120},
        {json(" 80 "), 80}, {json("abc"), 100}, {json(nullptr), 100}, {json::array(), 100},
        {std::numeric_limits<double>::quiet_NaN(), 100}, {std::numeric_limits<double>::infinity(), 100},
        {json("0.5"), 0},   {json(""), 100},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(clamp_master_volume_percent(value), expected) << value;
}

TEST(effect_presets, normalise_and_name) {
    EXPECT_EQ(parse_effect_preset("radio"), effect_preset::radio);
    // Preset names are matched by case, and a value that is not text falls back to none without an
    // error.
    EXPECT_EQ(parse_effect_preset("Radio"), effect_preset::none);
    EXPECT_EQ(parse_effect_preset(3), effect_preset::none);
    for (effect_preset preset : EFFECT_PRESETS) EXPECT_EQ(parse_effect_preset(effect_preset_key(preset)), preset);
    EXPECT_EQ(get_effect_display_name(effect_preset::muffle), "こもる");
    ASSERT_EQ(get_effect_preset_options().size(), 4u);
    EXPECT_EQ(get_effect_preset_options()[1], (std::pair<effect_preset, std::string>{effect_preset::radio, "ラジオ風"}));
    // The bars separate delays and decays inside the filter, so the echo is still a single part of
    // the chain.
    EXPECT_EQ(build_effect_filter_parts(effect_preset::echo), std::vector<std::string>{"aecho=0.85:0.7:280|560:0.32|0.2"});
}

TEST(seek_offset, shortest_decimal_text) {
    // A whole number loses its decimals, and a small one is written out without an exponent: 1e-05
    // becomes 0.00001.
    const std::pair<double, const char*> cases[] = {
        {58.5, "58.5"}, {12.3, "12.3"}, {0.1, "0.1"}, {1.0, "1"}, {3600.25, "3600.25"}, {1e-05, "0.00001"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(format_seek_offset(value), text);
}

TEST_F(args_test, worked_filter_chains) {
    struct row {
        const char* name;
        json item;
        double offset, duration;
        int master;
        std::optional<std::string> filter;
    };
    // The chain has a fixed order: timestamp reset when resumed, clip volume, effect, fade-in,
    // fade-out, master volume. Volumes at 100 percent are left out, and a chain with no parts is
    // nullopt. A fade-out starts at duration minus its length, less the offset: 60 - 3 = 57, or 10
    // - 4 - 3 = 3 when resumed at 3. Entered at 58.5 it is already running, so it starts at 0 and
    // lasts the remaining 1.5. Fades longer than the clip are cut to it, and a duration of 0 drops
    // them.
    const row rows[] = {
        {"radio with fades", clip(80, "radio", 2, 3), 0, 60, 120,
         "volume=0.800,highpass=f=900,lowpass=f=2200,volume=1.6,afade=t=in:st=0:d=2.000,"
         "afade=t=out:st=57.000:d=3.000,volume=1.200"},
        {"radio entered inside the fade-out", clip(80, "radio", 2, 3), 58.5, 60, 120,
         "asetpts=PTS-STARTPTS,volume=0.800,highpass=f=900,lowpass=f=2200,volume=1.6,afade=t=out:st=0.000:d=1.500,"
         "volume=1.200"},
        {"muffle", clip(100, "muffle", 1.5, 0), 0, 12.34, 100, "lowpass=f=450,volume=0.85,afade=t=in:st=0:d=1.500"},
        {"fade-out longer than the clip", clip(100, "none", 0, 5), 0, 3.2, 100, "afade=t=out:st=0.000:d=3.200"},
        {"plain", clip(100, "none", 0, 0), 0, 10, 100, std::nullopt},
        {"master silent", clip(100, "none", 0, 0), 0, 10, 0, "volume=0.000"},
        {"both at 200", clip(200, "none", 0, 0), 0, 10, 200, "volume=2.000,volume=2.000"},
        {"fade-in longer than the clip", clip(100, "none", 10, 0), 0, 4, 100, "afade=t=in:st=0:d=4.000"},
        {"resume inside the fade-out", clip(100, "none", 2, 4), 7, 10, 100,
         "asetpts=PTS-STARTPTS,afade=t=out:st=0.000:d=3.000"},
        {"resume before the fade-out", clip(100, "none", 2, 4), 3, 10, 100,
         "asetpts=PTS-STARTPTS,afade=t=out:st=3.000:d=4.000"},
        {"plain clip resumed", clip(100, "none", 0, 0), 3, 10, 100, "asetpts=PTS-STARTPTS"},
        {"offset at the end", clip(100, "none", 2, 4), 10, 10, 100, "asetpts=PTS-STARTPTS"},
        {"duration unknown", clip(100, "none", 2, 4), 0, 0, 100, std::nullopt},
        {"unknown effect", clip(100, "reverse", 0, 0), 0, 10, 100, std::nullopt},
    };
    for (const auto& r : rows) {
        // Set again for each row, since the master volume would otherwise carry over from the row
        // before.
        set_master(r.master);
        EXPECT_EQ(build_ffplay_audio_filter_with_duration(r.item, r.offset, r.duration), r.filter) << r.name;
    }
    EXPECT_EQ(build_ffplay_audio_filter(build_control_clip(item_kind::wait_click), 0), std::nullopt);
}

TEST_F(args_test, stored_clip_volumes_are_read_leniently) {
    json item = clip(100, "none", 0, 0);
    item["volume_percent"] = 57.6;
    // 57.6 is first rounded to 58 and then divided by 100, hence 0.580 and not 0.576.
    EXPECT_EQ(build_ffplay_audio_filter_with_duration(item, 0, 10), "volume=0.580");
    item["volume_percent"] = "abc";
    EXPECT_EQ(build_ffplay_audio_filter_with_duration(item, 0, 10), std::nullopt);
    item.erase("volume_percent");
    item["fade_in_seconds"] = "";
    EXPECT_EQ(build_ffplay_audio_filter_with_duration(item, 0, 10), std::nullopt);
}

TEST_F(args_test, complete_argument_lists) {
    set_master(120);
    json item = clip(80, "radio", 2, 3);
    EXPECT_EQ(build_timeline_ffplay_args(item, 58.5, 60),
              (std::vector<std::string>{"/opt/ff/ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", "-ss", "58.5",
                                        "-af",
                                        "asetpts=PTS-STARTPTS,volume=0.800,highpass=f=900,lowpass=f=2200,volume=1.6,"
                                        "afade=t=out:st=0.000:d=1.500,volume=1.200",
                                        "file:/media/a b.wav"}));
    {
        // The block releases the lock before set_master takes it again.
        std::lock_guard guard(project_guard());
        project.audio_device_number = 3;
    }
    set_master(100);
    EXPECT_EQ(build_timeline_ffplay_args(clip(100, "none", 0, 0), 0, 10),
              (std::vector<std::string>{"/opt/ff/ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet",
                                        "-audio_device_number", "3", "file:/media/a b.wav"}));
    set_master(0);
    // A name that starts with a dash could be taken for an option; the file: prefix prevents that.
    // A master volume of 0 still gives a full list, with a filter that silences the sound.
    EXPECT_EQ(build_pon_ffplay_args("-x.mp3"),
              (std::vector<std::string>{"/opt/ff/ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet",
                                        "-audio_device_number", "3", "-af", "volume=0.000", "file:-x.mp3"}));
    // A player without the device option gets no device arguments at all.
    set_ffplay_supports_audio_device_option(false);
    // The project still asks for device 3, so the empty list comes from the missing option alone.
    EXPECT_EQ(get_audio_device_args(), std::vector<std::string>{});
    // An offset beyond the clip's end is limited to it.
    set_master(100);
    auto args = build_timeline_ffplay_args(clip(100, "none", 0, 0), 99, 10);
    // Five fixed elements, 0 to 4, come first. With no device pair in between, the seek follows at
    // 5.
    EXPECT_EQ(args[5], "-ss");
    EXPECT_EQ(args[6], "10");
}

// A file with more channels than any device and no speaker layout stops ffplay for good
// unless its filter brings it down to two channels; every other file keeps its arguments.
TEST_F(args_test, only_many_channels_without_a_layout_are_folded_to_two_for_ffplay) {
    struct row {
        const char* name;
        const char* streams;   // the probe's "streams" member
        bool folded;
    };
    // The limit lies between 8 channels, which pass unchanged, and 16, which are folded. A layout
    // named unknown counts as none, and a video stream in front does not hide the audio stream.
    // The 12-channel row uses the delimiter x because its text has a closing bracket followed by a
    // quote, which would end a plain raw string.
    const row rows[] = {
        {"32 channels, no layout", R"([{"codec_name":"pcm_s16le","codec_type":"audio","channels":32}])", true},
        {"16 channels, unknown layout",
         R"([{"codec_type":"audio","channels":16,"channel_layout":"unknown"}])", true},
        {"video first, then 24 channels",
         R"([{"codec_name":"h264","codec_type":"video"},{"codec_type":"audio","channels":24}])", true},
        {"12 channels with a layout",
         R"x([{"codec_type":"audio","channels":12,"channel_layout":"12 channels (FL+FR+FC+LFE+BL+BR+SL+SR)"}])x",
         false},
        {"8 channels, no layout", R"([{"codec_type":"audio","channels":8}])", false},
        {"stereo", R"([{"codec_type":"audio","channels":2,"channel_layout":"stereo"}])", false},
        {"no audio stream", R"([{"codec_type":"video"}])", false},
    };
    set_master(100);
    const json fades = clip(100, "none", 0, 2);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        json probe = json::object();
        probe["streams"] = *parse_json_text(r.streams);
        probe["format"] = json::object();
        probe["format"]["duration"] = "10.000000";
        {
            std::lock_guard lock(media_state.lock);
            // The entry stands under the path that clip() uses and each row replaces it, so the
            // builders judge that row's streams.
            media_state.cache["/media/a b.wav"] = parse_media_probe_result("/media/a b.wav", probe);
        }
        // Keeps the first two channels as left and right and drops the others.
        const std::string fold = "pan=stereo|c0=c0|c1=c1";
        const std::vector<std::string> head = {"/opt/ff/ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet"};
        auto with = [&](std::vector<std::string> tail) {
            std::vector<std::string> args = head;
            args.insert(args.end(), tail.begin(), tail.end());
            return args;
        };
        if (r.folded) {
            EXPECT_EQ(build_timeline_ffplay_args(clip(100, "none", 0, 0), 0, 10),
                      with({"-af", fold, "file:/media/a b.wav"}));
            // The fold comes before the other parts. The fade-out starts at 10 - 2 = 8 seconds of
            // the clip, which is 6 after the seek to 2.
            EXPECT_EQ(build_timeline_ffplay_args(fades, 2, 10),
                      with({"-ss", "2", "-af", fold + ",asetpts=PTS-STARTPTS,afade=t=out:st=6.000:d=2.000",
                            "file:/media/a b.wav"}));
            EXPECT_EQ(build_pon_ffplay_args("/media/a b.wav"), with({"-af", fold, "file:/media/a b.wav"}));
        } else {
            EXPECT_EQ(build_timeline_ffplay_args(clip(100, "none", 0, 0), 0, 10), with({"file:/media/a b.wav"}));
            EXPECT_EQ(build_pon_ffplay_args("/media/a b.wav"), with({"file:/media/a b.wav"}));
        }
        // The built-in engine brings channels down itself: its filter text has no fold.
        EXPECT_EQ(build_ffplay_audio_filter_with_duration(fades, 0, 10), "afade=t=out:st=8.000:d=2.000");
    }
}

}  // namespace
