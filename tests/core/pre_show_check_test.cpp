// The pre-show check: which files it finds wanting, how it names them (cue id, pon slot),
// the device and the show's length, and that it leaves the project as it was.
#include "catalogue/catalogue.h"
#include "project/pre_show_check.h"
#include "shell/app_state.h"
#include "shell/progress_job.h"
#include "shell/startup.h"
#include "support/test_support.h"
#include "timeline/project_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace marivell;
using namespace marivell::test;

namespace {

// A 16-bit mono WAV of a 440 Hz tone, `seconds` long, whose header may claim a longer
// sound (a file cut short on its way).
std::string build_wav_bytes(double seconds, double declared_seconds) {
    constexpr int RATE = 8000;
    const auto frames = static_cast<uint32_t>(seconds * RATE);
    // The header sizes follow the declared length while the samples follow the real one. With 1
    // and 3 seconds, the header announces 48000 bytes and 16000 are written. Truncating to whole
    // frames before doubling keeps the size even.
    const auto declared_bytes = static_cast<uint32_t>(declared_seconds * RATE) * 2;
    std::string bytes;
    // WAV numbers are stored with the lowest byte first; shifting them out one at a time gives
    // that order whatever the machine's own byte order is.
    auto put32 = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    auto put16 = [&](uint16_t value) {
        bytes += static_cast<char>(value & 0xff);
        bytes += static_cast<char>(value >> 8);
    };
    bytes += "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data chunk's header make 36.
    put32(36 + declared_bytes);
    bytes += "WAVEfmt ";
    // The format chunk: 16 bytes long, plain PCM, one channel, the sample rate, 16000 bytes a
    // second, 2 bytes a frame and 16 bits a sample.
    put32(16);
    put16(1);
    put16(1);
    put32(RATE);
    put32(RATE * 2);
    put16(2);
    put16(16);
    bytes += "data";
    put32(declared_bytes);
    // A peak of 8000 fits well into 16 bits. The value goes through int16_t first because
    // converting a negative double straight to an unsigned type is undefined.
    for (uint32_t i = 0; i < frames; ++i)
        put16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / RATE))));
    return bytes;
}

// Gives each test its own folder and a scripted operator, and clears the process-wide records
// before and after. The operator takes effect only where a test opens an operator_scope on it.
class pre_show_check_test : public ::testing::Test {
protected:
    temp_folder folder;
    scripted_operator op;

    void SetUp() override {
        // The sound system's stand-in of the tests: one default device, numbered 0.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        reset_process_records();
        init_app_paths(folder.path());
        // Without a delay even a check of a few tiny files brings up its progress dialog, which
        // the tests count and cancel.
        progress_dialog_delay_ms = 0;
    }
    void TearDown() override {
        // The delay is a global, so it goes back to its normal value for whatever test runs next
        // in this process.
        progress_dialog_delay_ms = 300;
        reset_process_records();
    }

    // Writes the file into the test's folder and returns its path. A negative declared length, the
    // default, means an honest header.
    std::string wav(const std::string& name, double seconds, double declared_seconds = -1) const {
        return folder.write(name, build_wav_bytes(seconds, declared_seconds < 0 ? seconds : declared_seconds));
    }

    static void set_project(std::vector<std::string> library, std::vector<json> timeline,
                            std::vector<std::pair<int, std::string>> pons, std::optional<long long> device) {
        // The fields are replaced under one hold of the guard, and the renumbering gives the clips
        // ids from 1 in list order, which the expected texts rely on. Slots are given as the
        // operator counts them, from 1, so slot 4 is pon_buttons[3]; a slot of 0 would wrap round
        // to a huge index.
        std::lock_guard guard(project_guard());
        project.loaded_files = std::move(library);
        project.timeline = std::move(timeline);
        normalize_timeline_ids();
        for (const auto& [slot, path] : pons) project.pon_buttons[static_cast<size_t>(slot - 1)].path = path;
        project.audio_device_number = device;
    }
    static json wait_seconds(double seconds) {
        json item = build_control_clip(item_kind::wait_seconds);
        item["seconds"] = seconds;
        return item;
    }
};

TEST_F(pre_show_check_test, each_kind_of_file_is_told_apart) {
    // A folder with a sound file's name: it exists, so it must be told apart from a missing file.
    std::filesystem::create_directories(folder.file("folder.wav"));
    struct file_case {
        const char* name;
        std::string path;
        media_file_problem expected;
    };
    const file_case cases[] = {
        {"whole", wav("whole.wav", 1.0), media_file_problem::none},
        {"missing", folder.file("gone.wav"), media_file_problem::missing},
        {"folder", folder.file("folder.wav"), media_file_problem::not_regular_file},
        {"not media", folder.write("text.wav", "just some text, not a sound"), media_file_problem::undecodable},
        {"cut short", wav("cut.wav", 1.0, 3.0), media_file_problem::incomplete},
    };
    // Never set in this test, so no file is given up halfway.
    const std::atomic<bool> cancel{false};
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        const pre_show_media_result result = check_media_file(c.path, cancel);
        EXPECT_EQ(result.problem, c.expected);
        if (c.expected == media_file_problem::none) {
            // Only the whole file has its length checked, to within a hundredth of a second.
            ASSERT_TRUE(result.seconds);
            EXPECT_NEAR(*result.seconds, 1.0, 0.01);
        }
    }
}

// Files of the real encoders, whole and cut short: the whole ones must pass (their stated
// lengths include an encoder's padding), the cut ones must not.
TEST_F(pre_show_check_test, encoded_files_cut_short_are_found_and_whole_ones_pass) {
    if (!real_ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::atomic<bool> cancel{false};
    struct encoded_case {
        const char* extension;
        std::vector<std::string> options;
        media_file_problem cut_problem;   // a half file that still opens is incomplete
    };
    // The two m4a rows differ only in where the index goes. With faststart it is at the front and
    // survives the cut, so the file opens and turns out short; without it the index is lost with
    // the second half.
    const encoded_case cases[] = {
        {"mp3", {}, media_file_problem::incomplete},
        {"flac", {}, media_file_problem::incomplete},
        {"m4a", {"-movflags", "+faststart"}, media_file_problem::incomplete},
        {"m4a", {}, media_file_problem::undecodable},   // its index sits at the end
        {"ogg", {}, media_file_problem::undecodable},
    };
    for (const encoded_case& c : cases) {
        // The last option goes into the trace so that a failure tells the two m4a rows apart.
        SCOPED_TRACE(std::string(c.extension) + " " + (c.options.empty() ? "" : c.options.back()));
        const std::string whole = folder.file(std::string("whole.") + c.extension);
        std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_TRUE(generate_media(args, whole));
        EXPECT_EQ(check_media_file(whole, cancel).problem, media_file_problem::none);
        const std::string bytes = read_file_bytes(whole);
        const std::string cut = folder.write(std::string("cut.") + c.extension, bytes.substr(0, bytes.size() / 2));
        EXPECT_EQ(check_media_file(cut, cancel).problem, c.cut_problem);
    }
}

TEST_F(pre_show_check_test, the_device_is_looked_up_in_the_sound_systems_list) {
    // With no number chosen the default device is meant, and the dummy driver has one. Number 7 is
    // beyond its single device.
    EXPECT_EQ(get_audio_output_device_status(std::nullopt), audio_device_status::present);
    EXPECT_EQ(get_audio_output_device_status(0), audio_device_status::present);
    EXPECT_EQ(get_audio_output_device_status(7), audio_device_status::missing);
}

TEST_F(pre_show_check_test, problems_are_listed_by_cue_id_and_pon_slot_and_nothing_changes) {
    const std::string good = wav("good.wav", 1.0);
    const std::string cut = wav("cut.wav", 1.0, 4.0);
    const std::string gone = folder.file("gone.wav");
    const std::string gone_pon = folder.file("gone_pon.wav");
    // The missing file is used by two clips, ids 2 and 5, and the good one by both a clip and pon
    // 6, so the result can show shared files being grouped and good ones left out.
    set_project({good, cut}, {build_media_clip(good), build_media_clip(gone), build_media_clip(cut), wait_seconds(5),
                              build_media_clip(gone)},
                {{4, gone_pon}, {6, good}}, 7);
    // A copy taken before the check, to compare the project with afterwards.
    const project_record before = project;
    operator_scope scope(op);

    run_pre_show_check();

    ASSERT_EQ(op.progress_dialogs.size(), 1u);
    EXPECT_TRUE(op.progress_dialogs[0]->cancellable);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "choice");
    EXPECT_EQ(op.messages[0].title, "本番前チェック");
    // Four problems, not five, because ids 2 and 5 share a file and a line. The length is 1 second
    // for the good clip, 5 for the wait and 1 for the cut clip, which counts with what can be read
    // and not the 4 seconds its header claims. The two clips left out are those of the missing
    // file.
    EXPECT_EQ(op.messages[0].text,
              "問題が 4 件見つかりました。\n\n"
              "ID 2, 5: ファイルが見つかりません (" + gone + ")\n"
              "ID 3: 最後まで読めません (" + cut + ")\n"
              "ポン 4: ファイルが見つかりません (" + gone_pon + ")\n"
              "出力デバイス 7: 見つかりません\n\n"
              "本番の長さ: 00:00:07 (長さの分からないクリップ 2 件を除く)");
    EXPECT_EQ(op.last_choice_buttons, (std::vector<std::string>{"閉じる", "不足メディアを差し替え"}));
    EXPECT_TRUE(op.questions.empty());   // closed: no chooser

    std::lock_guard guard(project_guard());
    // An equal revision shows that the timeline was not edited, not even to the same content.
    EXPECT_EQ(project.timeline.revision(), before.timeline.revision());
    EXPECT_EQ(project.loaded_files, before.loaded_files);
    EXPECT_EQ(project.media_names, before.media_names);
    EXPECT_EQ(project.pon_buttons[3].path, gone_pon);
}

TEST_F(pre_show_check_test, a_sound_show_says_so_and_offers_no_relink) {
    const std::string good = wav("good.wav", 2.0);
    set_project({good}, {build_media_clip(good), wait_seconds(1.5)}, {{1, good}}, std::nullopt);
    operator_scope scope(op);
    run_pre_show_check();
    ASSERT_EQ(op.messages.size(), 1u);
    // The clip's 2 seconds and the wait's 1.5 make 3.5, shown as 4 seconds. The pon plays the same
    // file but adds nothing to the length.
    EXPECT_EQ(op.messages[0].text, "問題は見つかりませんでした。\n\n出力デバイス: 既定 (あり)\n本番の長さ: 00:00:04");
    EXPECT_EQ(op.last_choice_buttons, (std::vector<std::string>{"閉じる"}));
}

TEST_F(pre_show_check_test, the_relink_button_asks_for_each_missing_file) {
    const std::string good = wav("good.wav", 1.0);
    const std::string gone = folder.file("gone.wav");
    const std::string gone_pon = folder.file("gone_pon.wav");
    const std::string found = wav("found.wav", 1.0);
    set_project({good}, {build_media_clip(gone)}, {{2, gone_pon}}, std::nullopt);
    // Answers count from 0, so 1 presses the second button, the relink one.
    op.choice_answers = {1};
    // The first chooser, for the clip, gets a new file and the second, for the pon, is cancelled.
    // Cancelling one must not undo the other.
    op.path_answers = {found, std::nullopt};
    operator_scope scope(op);
    run_pre_show_check();
    EXPECT_EQ(op.questions.size(), 2u);
    std::lock_guard guard(project_guard());
    EXPECT_EQ(get_item_path(project.timeline[0]), found);
    EXPECT_EQ(project.pon_buttons[1].path, gone_pon);   // its chooser was cancelled
}

TEST_F(pre_show_check_test, a_cancelled_check_shows_no_result) {
    const std::string good = wav("good.wav", 1.0);
    set_project({good, wav("other.wav", 1.0)}, {}, {}, std::nullopt);
    // Presses cancel whatever progress is reported.
    op.press_cancel_when = [](int, const std::string&) { return true; };
    operator_scope scope(op);
    run_pre_show_check();
    // Shows that the dialog did come up, so the missing result below is due to the cancel and not
    // to a check that never started.
    ASSERT_EQ(op.progress_dialogs.size(), 1u);
    EXPECT_TRUE(op.messages.empty());
}

}  // namespace
