// Saving a project opened from a bundle: its media are copied beside the saved file, so
// the file still plays once the bundle's temporary folder is gone.
#include "core/bundle_fixture.h"
#include "core/zip_maker.h"

#include "media/ffmpeg_tools.h"
#include "project/project_file.h"
#include "project/project_media_copy.h"
#include "project/project_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace marivell::test {
namespace {

namespace fs = std::filesystem;

// Saves projects opened from a zip bundle and checks that their media end up in a folder beside
// the saved file. Each test queues path answers in `op`, which also records the questions,
// messages and progress dialogs that the calls under test produce. Results are then compared in
// three places that must agree: the media folder on disk, the saved JSON and the global `project`.
// The tests cover a first save with name collisions, later saves that need no copying, and saves
// that fail.
class project_media_copy_test : public bundle_test {
public:
    // The environment belongs to the whole process, so a log path left set would reach tests that
    // run after this one.
    void TearDown() override {
        ::unsetenv("FAKE_TOOL_LOG");
        bundle_test::TearDown();
    }

    // The answer must be queued before `open_project()`, which takes its path from there. A failed
    // ASSERT returns only from this helper, so the calling test carries on.
    void open_path(const std::string& path) {
        op.path_answers.push_back(path);
        open_project();
        ASSERT_TRUE(op.messages.empty()) << op.messages[0].text;
    }
    // A bundle whose clips name a.wav (also in the library, with a display name) and b.wav,
    // whose pon button 1 names c.wav, and whose library also holds a file that was in
    // another folder of the same name.
    std::string write_show_bundle() {
        // b.wav appears only in the timeline and c.wav only on a pon button, so a save that looked
        // at `loaded_files` alone would miss both.
        const std::string project_entry = R"({"name": "show",
            "loaded_files": ["media/a.wav", "media/sub/a.wav"],
            "timeline": [{"type": "file", "path": "media/a.wav"}, {"type": "file", "path": "media/b.wav"}],
            "media_names": {"media/a.wav": "開演"},
            "pon_buttons": [{"type": "file", "path": "media/c.wav"}]})";
        // The contents all differ, so the bytes of a copy tell which entry it came from, whatever
        // it was renamed to.
        return folder.write("show.zip", build_zip({{"project.mvprj", project_entry},
                                                   {"media/a.wav", "duration=0.02 a"},
                                                   {"media/sub/a.wav", "duration=0.02 sub a"},
                                                   {"media/b.wav", "duration=0.02 b"},
                                                   {"media/c.wav", "duration=0.02 c"}}));
    }
    // Returns by value, so callers can compare the list after the project lock is released.
    static std::vector<std::string> project_paths() {
        std::lock_guard guard(project_guard());
        return get_project_media_paths(project);
    }

};

TEST_F(project_media_copy_test, a_bundle_saved_as_a_project_file_keeps_its_media_after_new) {
    const std::string media_dir = folder.file("x_media");
    // A different file already holds one name; an identical one is taken as it is.
    folder.write("x_media/a.wav", "someone else's a");
    folder.write("x_media/c.wav", "duration=0.02 c");
    open_path(write_show_bundle());
    // Kept as a string of its own, because the path is checked after `new_project()` has replaced
    // the project it belonged to.
    const std::string temp_dir = *project_state.bundle_temp_dir;

    // Save without a path asks for one, as Save As does.
    op.path_answers.push_back(folder.file("x"));
    ASSERT_TRUE(save_project());
    EXPECT_EQ(op.questions.back().kind, "save_file");
    ASSERT_TRUE(op.messages.empty()) << op.messages[0].text;
    ASSERT_EQ(op.progress_dialogs.size(), 1u);
    EXPECT_EQ(op.progress_dialogs[0]->title, "プロジェクト保存");
    EXPECT_FALSE(op.progress_dialogs[0]->is_open());
    // c.wav is still reported as the last step, although an identical file was already in place.
    EXPECT_EQ(op.progress_dialogs[0]->updates.back(),
              (std::pair<int, std::string>{100, "メディアをコピーしています: c.wav"}));

    // a.wav is held by different bytes, so the first file becomes a_2.wav. For sub/a.wav both
    // a.wav and a_2.wav are then taken by other content, which gives a_3.wav.
    const std::string a = media_dir + "/a_2.wav", sub_a = media_dir + "/a_3.wav", b = media_dir + "/b.wav",
                      c = media_dir + "/c.wav";
    EXPECT_EQ(read_file_bytes(media_dir + "/a.wav"), "someone else's a");
    EXPECT_EQ(read_file_bytes(a), "duration=0.02 a");
    EXPECT_EQ(read_file_bytes(sub_a), "duration=0.02 sub a");
    EXPECT_EQ(read_file_bytes(b), "duration=0.02 b");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(media_dir)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.wav", "a_2.wav", "a_3.wav", "b.wav", "c.wav"}));   // no leftovers

    // The file and the open project point at the copies.
    const json saved = *parse_json_text(read_file_bytes(folder.file("x.mvprj")));
    EXPECT_EQ(saved["loaded_files"], json({a, sub_a}));
    EXPECT_EQ(saved["timeline"][0]["path"], a);
    EXPECT_EQ(saved["timeline"][1]["path"], b);
    EXPECT_EQ(saved["pon_buttons"][0]["path"], c);
    // Display names are keyed by path, so the key has to change along with the clip or the name
    // would be lost.
    EXPECT_EQ(saved["media_names"][a], "開演");
    // Library paths come first, then the timeline, then the pon buttons. The first file is in both
    // library and timeline but is listed once.
    EXPECT_EQ(project_paths(), (std::vector<std::string>{a, sub_a, b, c}));
    EXPECT_EQ(project.media_names.at(a), "開演");
    EXPECT_EQ(project_state.current_project_path, folder.file("x.mvprj"));
    EXPECT_FALSE(project_state.unsaved_changes);

    // With the temporary folder gone, the reopened project can only find its media in the copies.
    new_project();
    EXPECT_FALSE(fs::exists(temp_dir));
    EXPECT_TRUE(bundle_folders().empty());
    open_path(folder.file("x.mvprj"));
    EXPECT_EQ(project_paths(), (std::vector<std::string>{a, sub_a, b, c}));

    // Every clip plays from its copy.
    const std::string log = folder.file("runs.log");
    ::setenv("FAKE_TOOL_LOG", log.c_str(), 1);
    FFPLAY_PATH = install_fake_tool(folder.path(), "ffplay");
    play_timeline();
    ASSERT_TRUE(process_events_until(
        [] { return get_running_playback_worker_count() == 0 && !is_timeline_active(); }, std::chrono::seconds(10)));
    std::vector<std::string> played;
    // The last argument of a recorded run is the media it played. Only a and b are timeline clips,
    // so sub_a and c must not show up.
    for (const auto& run : read_recorded_runs(log)) played.push_back(run.back());
    EXPECT_EQ(played, (std::vector<std::string>{"file:" + a, "file:" + b}));
}

TEST_F(project_media_copy_test, saving_again_or_a_project_without_bundle_media_copies_nothing) {
    open_path(write_show_bundle());
    ASSERT_TRUE(save_project_to_path(folder.file("x.mvprj")));
    // A copying save opens one progress dialog, so a count that stays at 1 below means that
    // nothing more was copied.
    ASSERT_EQ(op.progress_dialogs.size(), 1u);
    ASSERT_TRUE(save_project());
    // The paths already lie outside the bundle after the first save, so y.mvprj goes on using the
    // files in x_media.
    ASSERT_TRUE(save_project_to_path(folder.file("y.mvprj")));
    EXPECT_EQ(op.progress_dialogs.size(), 1u);
    EXPECT_FALSE(fs::exists(folder.file("y_media")));
    // The same bundle saved under the same name again finds its copies in place.
    open_path(folder.file("show.zip"));
    ASSERT_TRUE(save_project_to_path(folder.file("x.mvprj")));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.file("x_media"))) names.insert(entry.path().filename().string());
    // Reopening the zip brings back bundle paths, so the media are matched again. sub/a.wav
    // differs from a.wav but equals a_2.wav, so it takes that one and no a_3.wav appears.
    EXPECT_EQ(names, (std::set<std::string>{"a.wav", "a_2.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(project_paths()[0], folder.file("x_media/a.wav"));
}

TEST_F(project_media_copy_test, a_failed_copy_saves_nothing_and_says_why) {
    open_path(write_show_bundle());
    const std::vector<std::string> before = project_paths();
    // An ordinary file now has the name that the media folder of x.mvprj needs.
    folder.write("x_media", "a file");
    struct row {
        std::string label, target, cause_line;
    } rows[] = {
        {"media folder name taken by a file", folder.file("x.mvprj"), get_failure_cause_text(failure_cause::unknown)},
        {"no such folder", folder.file("gone/x.mvprj"), get_failure_cause_text(failure_cause::folder_missing)},
    };
    // Both rows use the one opened bundle, so the first failure must leave the project untouched
    // for the second row to mean anything.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        op.messages.clear();
        EXPECT_FALSE(save_project_to_path(r.target));
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "保存エラー");
        EXPECT_EQ(op.messages[0].text, "プロジェクトを保存できませんでした。\n" + r.cause_line);
        EXPECT_FALSE(fs::exists(r.target));
        // The clips must still name the bundle's files, since no complete set of copies exists to
        // point at.
        EXPECT_EQ(project_paths(), before);
        EXPECT_FALSE(project_state.current_project_path);
    }
}

}  // namespace
}  // namespace marivell::test
