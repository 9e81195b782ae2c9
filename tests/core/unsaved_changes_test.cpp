// Unsaved changes: what marks the project, the title's "*", the Save / Discard / Cancel
// question before New, Open and Exit, and the crash-recovery file.
#include "core/edit_fixture.h"

#include "media/media_library.h"
#include "playback/audio_meter.h"
#include "project/project_file.h"
#include "project/project_recovery.h"
#include "project/project_state.h"
#include "project/unsaved_changes.h"
#include "shell/app_state.h"
#include "shell/shutdown.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace marivell::test {
namespace {

namespace fs = std::filesystem;

// Fixture for the tests of the unsaved mark. It replaces the view's title and quit hooks with
// members, so a test reads what the program would show or do without a window. Tracking runs
// between SetUp and TearDown, and the checks go through the global project state and the recovery
// file on disk.
class unsaved_changes_test : public edit_test {
public:
    void SetUp() override {
        edit_test::SetUp();
        create_window_variables(target_input_mode::dialog, true);   // adds go to the end without a question
        // Puts the settings folder, and with it the recovery file, under a temporary folder, so
        // each test starts without one.
        init_app_paths(app_folder.path());
        // Both hooks are set before tracking starts, so a title that tracking sets is caught. They
        // capture this, so they are valid only while the fixture lives.
        view_hooks.set_window_title = [this](const std::string& title) { window_title = title; };
        view_hooks.quit_event_loop = [this] { ++quits; };
        start_unsaved_change_tracking();
    }
    void TearDown() override {
        // Tracking stops before the base class takes its state down, so that clean-up is not
        // followed as a project change.
        stop_unsaved_change_tracking();
        // This flag is global and outlives the fixture; the Exit rows go through the closing path,
        // and the next test must not start in it.
        app_state.closing.store(false);
        // Exit put stop entries on the worker queues; no worker was running to take them.
        media_state.queue.clear();
        audio_meter_state.queue.clear();
        edit_test::TearDown();
    }

    // One edit: a control clip at the end, the way the tool bar adds it.
    static void make_a_change() {
        add_control_wait_click();
        // The mark and the title are brought up to date through posted events, so a check made
        // before this call could still see the old state.
        process_posted_events();
    }
    bool unsaved() const { return project_state.unsaved_changes; }
    std::string recovery_path() const { return get_project_recovery_file_path(); }
    bool recovery_exists() const { return fs::exists(recovery_path()); }

    // Holds the program's own settings; the other folder holds the media and project files that a
    // test creates.
    temp_folder app_folder;
    temp_folder folder;
    std::string window_title;
    // A count rather than a flag, so that quitting twice fails the Exit rows, which expect exactly
    // 1.
    int quits = 0;
};

// Every row starts from the same saved project of five items, performs one action, and compares
// both the flag and the title's star with the expected mark. Rows that expect no mark cover view
// state, playback state, and edits that end where they began.
TEST_F(unsaved_changes_test, what_marks_the_project_unsaved) {
    const std::string media = write_media(folder, "song.mp3");
    struct row {
        std::string label;
        std::function<void()> act;
        bool marks;
    } rows[] = {
        {"add a clip", [] { add_control_wait_click(); }, true},
        {"add to the library", [&] { add_media_file(media); refresh_loaded_files(); }, true},
        {"rename a media file",
         [&] {
             {
                 std::lock_guard guard(project_guard());
                 project.loaded_files = {media};
             }
             // The answer is queued before the call, because the new name comes from the scripted
             // operator.
             op.string_answers.push_back("本番の曲");
             set_media_display_name(media);
         },
         true},
        {"assign a pon button",
         [&] {
             {
                 std::lock_guard guard(project_guard());
                 project.pon_buttons[2].path = media;
             }
             // The button was written straight into the project, so this row covers the write
             // together with the refresh that follows it. The volume, output device and in-place
             // rows work the same way.
             refresh_pon_buttons();
         },
         true},
        {"lock the timeline", [] { toggle_timeline_locked(); }, true},
        {"master volume",
         [] {
             {
                 std::lock_guard guard(project_guard());
                 project.master_volume_percent = 80;
             }
             refresh_master_volume_widgets();
         },
         true},
        {"output device",
         [] {
             {
                 std::lock_guard guard(project_guard());
                 project.audio_device_number = 2;
             }
             refresh_timeline_detail();
         },
         true},
        {"select a clip", [] { select_timeline_clip(1); refresh_timeline_detail(); }, false},
        {"stop and move the cursor",
         [] {
             stop_timeline_playback();
             std::lock_guard guard(project_guard());
             playback_state.current_index = 1;
         },
         false},
        {"change the view mode", [] { ui_state.timeline_view_mode = std::make_shared<bound_var<list_view_mode>>(list_view_mode::overview); refresh_timeline(); }, false},
        {"show a path for the first time", [&] { get_media_metadata(media); refresh_timeline(); }, false},
        {"a change undone",
         [] {
             // The events between the two toggles let the first change be noticed. The second
             // toggle restores the saved state, so the mark has to go away again: it depends on
             // comparison with the saved state, not on whether something was ever edited.
             toggle_timeline_locked();
             process_posted_events();
             toggle_timeline_locked();
         },
         false},
        {"a timeline edit undone",
         [] {
             // Five items become six, with the copy next to item 2, and removing index 3 leaves
             // five again. The row passes only if those five compare equal to the saved ones.
             duplicate_timeline_item(2);
             process_posted_events();
             remove_from_timeline(3);
         },
         false},
        {"an item changed in place",
         [] {
             {
                 std::lock_guard guard(project_guard());
                 // Changes the last of the five items without altering their number or order, so a
                 // comparison of list sizes alone would miss it.
                 project.timeline.edit()[4]["tag"] = "changed";
             }
             refresh_timeline();
         },
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        reset_project_record();
        set_five_items();
        // Unlocks explicitly, so the row that locks the timeline cannot carry over into the rows
        // after it.
        set_timeline_locked(false);
        // Must come after the whole setup: whatever changes after this call counts as unsaved. The
        // assertion that follows proves the row really starts clean.
        record_project_saved_state();
        ASSERT_FALSE(unsaved());
        r.act();
        process_posted_events();
        EXPECT_EQ(unsaved(), r.marks);
        // Searching backwards from position 0 can match only at position 0, so this is a "starts
        // with" test and a star later in the title does not count.
        EXPECT_EQ(window_title.rfind("*", 0) == 0, r.marks) << window_title;
    }
}

TEST_F(unsaved_changes_test, save_clears_the_mark) {
    make_a_change();
    EXPECT_TRUE(unsaved());
    EXPECT_EQ(window_title, "*無題 - Marivell");
    ASSERT_TRUE(save_project_to_path(folder.file("show")));
    EXPECT_FALSE(unsaved());
    EXPECT_EQ(window_title, "show - Marivell");
    // The second edit is measured against the state just saved, so the star returns while the
    // title keeps the file's name.
    make_a_change();
    EXPECT_EQ(window_title, "*show - Marivell");
}

// New, Open and Exit against every answer to the question.
TEST_F(unsaved_changes_test, new_open_and_exit_ask_only_about_unsaved_changes) {
    // The name inside the file is how the Open rows recognise that the other project was really
    // loaded.
    const std::string other = folder.write("other.mvprj", R"({"name": "other"})");
    struct command {
        std::string name;
        std::function<void(scripted_operator&)> run;   // scripts what follows the question
        std::function<bool(int)> went_on;              // did the command go on?
    };
    const std::vector<command> commands = {
        {"new", [](scripted_operator&) { new_project(); }, [](int) { return timeline_size() == 0; }},
        {"open",
         [&](scripted_operator& op) {
             // Queued after any save path, since answers are taken in order. With "save" the queue
             // is the save target, then this file; if the command stops at the question, this
             // answer stays unused.
             op.path_answers.push_back(other);
             open_project();
         },
         [](int) { return project.name == "other"; }},
        {"exit", [](scripted_operator&) { request_close_app(); }, [](int quit_count) { return quit_count == 1; }},
    };
    struct answer {
        std::string label;
        bool change;
        // An index into the three buttons: 0 saves, 1 discards, 2 cancels.
        std::optional<size_t> choice;                  // nothing: no question expected
        // An empty optional in the list stands for a save chooser that the operator cancelled.
        std::vector<std::optional<std::string>> save_paths;   // answers of the save chooser
        bool goes_on;
        bool saved;
    };
    // Seven answers against three commands give 21 runs. A save that is cancelled or fails must
    // stop the command just as Cancel does, or the change would be lost; the failing row gets its
    // error from a folder that does not exist.
    const std::vector<answer> answers = {
        {"no changes", false, std::nullopt, {}, true, false},
        {"save", true, 0, {folder.file("saved")}, true, true},
        {"discard", true, 1, {}, true, false},
        {"cancel", true, 2, {}, false, false},
        {"closed box", true, std::nullopt, {}, false, false},
        {"save cancelled", true, 0, {std::nullopt}, false, false},
        {"save failed", true, 0, {folder.file("no/such/folder/saved")}, false, false},
    };
    for (const auto& c : commands) {
        for (const auto& a : answers) {
            SCOPED_TRACE(c.name + " / " + a.label);
            // An earlier command's "save" row leaves this file behind, and the check for a saved
            // file would then pass or fail on the wrong run.
            fs::remove(folder.file("saved.mvprj"));
            app_state.closing.store(false);
            quits = 0;
            reset_project_record();
            // Without a path the project is untitled, which the expected question text relies on,
            // and Save has to ask for a path, which the save rows script.
            project_state.current_project_path.reset();
            record_project_saved_state();
            if (a.change) make_a_change();
            scripted_operator op;
            operator_scope scope(op);
            // With a change but no queued choice, the question is asked and gets no answer. That
            // is the "closed box" row, and it must act like Cancel.
            if (a.choice) op.choice_answers.push_back(*a.choice);
            for (const auto& path : a.save_paths) op.path_answers.push_back(path);
            c.run(op);
            // Only the first message is examined, so a message shown after the question, such as
            // one about a failed save, does not affect the result.
            const bool asked = !op.messages.empty() && op.messages[0].kind == "choice";
            EXPECT_EQ(asked, a.change);
            if (asked) {
                EXPECT_EQ(op.messages[0].title, "未保存の変更");
                EXPECT_EQ(op.messages[0].text, "プロジェクト「無題」の変更はまだ保存されていません。保存しますか？");
                EXPECT_EQ(op.last_choice_buttons, (std::vector<std::string>{"保存する", "保存しない", "キャンセル"}));
            }
            std::lock_guard guard(project_guard());
            EXPECT_EQ(c.went_on(quits), a.goes_on);
            EXPECT_EQ(fs::exists(folder.file("saved.mvprj")), a.saved);
            if (!a.goes_on) {
                // The run began with an empty timeline and added one clip, so a size of 1 means
                // nothing was cleared or replaced.
                EXPECT_EQ(timeline_size(), 1u);   // the change is still there
                EXPECT_TRUE(unsaved());
                if (c.name == "open") {
                    // Each chooser shown adds one question: none for Cancel, one for a cancelled
                    // save. An open chooser appearing anyway would make it one more.
                    EXPECT_EQ(op.questions.size(), a.save_paths.size());   // no open chooser
                }
            }
        }
    }
}

TEST_F(unsaved_changes_test, the_recovery_file_follows_changes_and_goes_with_a_clean_save) {
    // With a path already set, the later save needs no chooser, and the recovery file has a known
    // path to record.
    project_state.current_project_path = folder.file("show.mvprj");
    make_a_change();
    EXPECT_FALSE(recovery_exists());   // not at once: about two seconds after the last change
    // Ten seconds is only the upper limit; the wait ends as soon as the file appears.
    ASSERT_TRUE(process_events_until([&] { return recovery_exists(); }, std::chrono::seconds(10)));
    auto recovered = read_project_recovery_file(recovery_path());
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->saved_path, folder.file("show.mvprj"));
    // Both payloads are turned into project file text, so the comparison covers everything that a
    // save would write.
    EXPECT_EQ(build_project_file_text(recovered->payload), build_project_file_text(build_project_payload()));
    const json record = *read_json_file(recovery_path());
    // The record holds the project as one string of file text, not as nested JSON.
    EXPECT_EQ(record["project_file"], build_project_file_text(build_project_payload()));

    ASSERT_TRUE(save_project());
    EXPECT_FALSE(recovery_exists());

    // Discarding before New removes it as well.
    make_a_change();
    // Asks for the write without waiting out the usual delay; the file is still awaited through
    // the event loop.
    flush_project_recovery();
    ASSERT_TRUE(process_events_until([&] { return recovery_exists(); }));
    scripted_operator op;
    operator_scope scope(op);
    op.choice_answers.push_back(1);
    new_project();
    EXPECT_FALSE(recovery_exists());
}

TEST_F(unsaved_changes_test, a_recovery_file_is_offered_at_start) {
    {
        std::lock_guard guard(project_guard());
        project.name = "本番";
        project.loaded_files = {"/m/a.mp3"};
    }
    write_project_recovery_file(
        build_project_recovery_text(build_project_file_text(build_project_payload()), folder.file("本番.mvprj")));
    reset_project_record();
    record_project_saved_state();
    ASSERT_FALSE(recovery_exists());   // a clean state removes it
    write_project_recovery_file(
        build_project_recovery_text(R"({"name": "本番", "loaded_files": ["/m/a.mp3"]})", folder.file("本番.mvprj")));

    struct row {
        std::string label;
        std::optional<size_t> choice;
        // Closing the box restores, unlike the question about unsaved changes, where it cancels.
        // Only an explicit choice of index 1 throws the work away.
        bool restored;
    } rows[] = {{"discard", 1, false}, {"closed box", std::nullopt, true}, {"restore", 0, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        reset_project_record();
        record_project_saved_state();
        // Written after the state is recorded as saved, because recording a clean state deletes
        // the recovery file and there would be nothing to offer.
        write_project_recovery_file(
            build_project_recovery_text(R"({"name": "本番", "loaded_files": ["/m/a.mp3"]})", folder.file("本番.mvprj")));
        scripted_operator op;
        operator_scope scope(op);
        if (r.choice) op.choice_answers.push_back(*r.choice);
        offer_project_recovery();
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "プロジェクトの復元");
        EXPECT_EQ(op.messages[0].text, "前回、保存されないまま終了したプロジェクト「本番」が残っています。復元しますか？");
        EXPECT_EQ(op.last_choice_buttons, (std::vector<std::string>{"復元する", "破棄する"}));
        std::lock_guard guard(project_guard());
        if (!r.restored) {
            EXPECT_FALSE(recovery_exists());
            EXPECT_TRUE(project.loaded_files.empty());
            continue;
        }
        EXPECT_EQ(project.loaded_files, std::vector<std::string>{"/m/a.mp3"});
        // The original path comes back too, so a later save goes to the same project file. The
        // project is still marked, since the restored content has not been saved there.
        EXPECT_EQ(project_state.current_project_path, folder.file("本番.mvprj"));
        EXPECT_TRUE(unsaved());
        EXPECT_EQ(window_title, "*本番 - Marivell");
    }

}

// An unreadable recovery file may still hold work that can be brought back by hand: it is
// kept under a dated name and one information box says where, instead of a question.
TEST_F(unsaved_changes_test, an_unreadable_recovery_file_is_kept_aside_and_reported) {
    // A marker that selects the oversized case and labels its trace; it is never written to the
    // file.
    const std::string over_limit = "over the read limit";
    // In order: an empty file, cut-off JSON, a project of the wrong type, project text that is an
    // array instead of an object, a byte that is not valid UTF-8, and a file one byte over the
    // limit.
    const std::string cases[] = {"", "{", R"({"project_file": 3})", R"({"project_file": "[]"})", "\xFF", over_limit};
    std::set<std::string> kept;
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        const std::string path = app_folder.write("settings/project_recovery.json", bytes == over_limit ? "{" : bytes);
        if (bytes == over_limit) fs::resize_file(path, JSON_FILE_SIZE_LIMIT + 1);   // sparse: costs no disk
        scripted_operator op;
        operator_scope scope(op);
        offer_project_recovery();
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].kind, "info");
        EXPECT_EQ(op.messages[0].title, "プロジェクトの復元");
        EXPECT_FALSE(recovery_exists());
        // Beside it, dated, with the same bytes, and no earlier one overwritten.
        std::vector<std::string> aside;
        for (const auto& entry : fs::directory_iterator(app_folder.file("settings"))) {
            const std::string name = entry.path().filename().string();
            // Names from earlier cases are skipped, so the list holds only what this case added.
            if (name.rfind("project_recovery-unreadable-", 0) == 0 && !kept.count(name)) aside.push_back(name);
        }
        // The cases can run within the same second, so a date alone may not tell the names apart.
        // Had one replaced an earlier file, no new name would be found here.
        ASSERT_EQ(aside.size(), 1u);
        kept.insert(aside[0]);
        EXPECT_NE(op.messages[0].text.find(app_folder.file("settings/" + aside[0])), std::string::npos)
            << op.messages[0].text;
        if (bytes == over_limit) {
            // Compares only the size, which avoids reading a file beyond the limit into memory.
            EXPECT_EQ(fs::file_size(app_folder.file("settings/" + aside[0])), JSON_FILE_SIZE_LIMIT + 1);
        } else {
            EXPECT_EQ(read_file_bytes(app_folder.file("settings/" + aside[0])), bytes);
        }
    }
    // Six cases must leave six different names, one for each file kept.
    EXPECT_EQ(kept.size(), std::size(cases));
}

}  // namespace
}  // namespace marivell::test
