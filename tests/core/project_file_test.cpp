// The project file: its exact bytes, the repairs of reading, the commands New, Open, Save
// and Save As, and files that are damaged or hostile.
#include "core/edit_fixture.h"

#include "catalogue/catalogue.h"
#include "catalogue/failure_cause.h"
#include "media/ffmpeg_tools.h"
#include "media/media_library.h"
#include "project/missing_media.h"
#include "project/project_bundle.h"
#include "platform/atomic_file.h"
#include "pon/pon_state.h"
#include "project/project_file.h"
#include "project/project_state.h"
#include "shell/app_state.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace marivell::test {
namespace {

namespace fs = std::filesystem;

// Runs the save, open and new commands against the shared global records and checks the files,
// message boxes and window titles that result. A path dialog takes its next answer from
// `op.path_answers`, so a test queues a path, or `std::nullopt` for a cancel, before it calls the
// command; boxes are read back from `op.messages`. Blocks that prepare `project` by hand hold
// `project_guard()` and release it before saving or opening. Since the project record is global,
// tests that run several cases call `reset_project_record()` or open a new file between them.
class project_file_test : public edit_test {
public:
    void SetUp() override {
        edit_test::SetUp();
        create_window_variables();
        // The title is kept as text and not counted, so a test can compare it whole, or clear it
        // and later prove that nothing set it.
        view_hooks.set_window_title = [this](const std::string& title) { window_title = title; };
        // Counted in the map that the apply test reads by view name, so a refresh is noticed
        // without any real widget.
        view_hooks.refresh_master_volume_widgets = [this] { ++calls["refresh_master_volume_widgets"]; };
    }

    // Opens `bytes` as a project file through the menu command.
    void open_file_bytes(const std::string& name, const std::string& bytes) {
        // The bytes go to disk first and the path is then queued as the dialog's answer, so they
        // take the same route as a file the user picks. The choice of `name` matters: when the
        // payload holds no usable name, the project is named after the file, so "file.mvprj" gives
        // "file".
        const std::string path = folder.write(name, bytes);
        op.path_answers.push_back(path);
        open_project();
    }
    static json project_payload() { return build_project_payload(); }
    static std::vector<std::string> files_in(const std::string& path) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so the names are sorted before
        // a test compares the list. Folders are listed too, not just files.
        std::sort(names.begin(), names.end());
        return names;
    }

    temp_folder folder;
    std::string window_title;
};

TEST_F(project_file_test, file_bytes_keep_key_order_indent_reals_and_unescaped_text) {
    {
        std::lock_guard guard(project_guard());
        // The written text must say "show": saving takes the name from the chosen file, not from
        // this field.
        project.name = "ignored";
        project.loaded_files = {"/m/曲.mp3"};
        json clip = build_media_clip("/m/曲.mp3");
        // Picked for its text form: the file must hold `1e-05`, not a row of zeros.
        clip["fade_in_seconds"] = 0.00001;
        // NaN is no standard JSON, yet it is written as the bare word `NaN`; the reader takes that
        // word too, as the volume row of the repair test shows.
        clip["fade_out_seconds"] = std::numeric_limits<double>::quiet_NaN();
        // A key the program has no use for must survive at the end of its clip, and an empty
        // object must stay `{}` on one line.
        clip["extra"] = json::object();
        project.timeline = std::vector<json>{clip};
        project.media_names["/m/曲.mp3"] = "オープニング";
        project.audio_device_number = 2;
        project.master_volume_percent = 80;
        // Index 1 is the button with id 2, so its path must stand right before the entry with id
        // 3, which the second `find` below looks for.
        project.pon_buttons[1].path = "/m/曲.mp3";
    }
    ASSERT_TRUE(save_project_to_path(folder.file("show")));
    // Ends where the list of buttons opens. The text up to there is compared byte for byte, and
    // the buttons are then checked by fragments.
    const std::string expected =
        "{\n"
        "  \"name\": \"show\",\n"
        "  \"loaded_files\": [\n"
        "    \"/m/曲.mp3\"\n"
        "  ],\n"
        "  \"timeline\": [\n"
        "    {\n"
        "      \"id\": 1,\n"
        "      \"type\": \"file\",\n"
        "      \"path\": \"/m/曲.mp3\",\n"
        "      \"volume_percent\": 100,\n"
        "      \"fade_in_seconds\": 1e-05,\n"
        "      \"fade_out_seconds\": NaN,\n"
        "      \"effect_preset\": \"none\",\n"
        "      \"extra\": {}\n"
        "    }\n"
        "  ],\n"
        "  \"media_names\": {\n"
        "    \"/m/曲.mp3\": \"オープニング\"\n"
        "  },\n"
        "  \"timeline_locked\": false,\n"
        "  \"audio_device_number\": 2,\n"
        "  \"master_volume_percent\": 80,\n"
        "  \"pon_buttons\": [\n";
    const std::string text = read_file_bytes(folder.file("show.mvprj"));
    // `substr` clips to the real length, so a file that is too short fails the comparison instead
    // of throwing.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // A button without a file is written with a `null` path; the key is not left out.
    EXPECT_NE(text.find("    {\n      \"id\": 1,\n      \"type\": \"file\",\n      \"path\": null\n    },"), std::string::npos);
    EXPECT_NE(text.find("\"path\": \"/m/曲.mp3\"\n    },\n    {\n      \"id\": 3"), std::string::npos);
    EXPECT_EQ(text.back(), '}');   // no line end after the closing brace
    EXPECT_EQ(text.find("\\u"), std::string::npos);

    // Empty lists and maps must close on their own line; only those with content are spread over
    // several lines.
    json empty = build_default_project_payload();
    EXPECT_NE(build_project_file_text(empty).find("\"loaded_files\": [],\n  \"timeline\": [],\n  \"media_names\": {},"),
              std::string::npos);
    // The second argument replaces the line end, here with the two-byte form.
    EXPECT_NE(build_project_file_text(empty, "\r\n").find("{\r\n  \"name\": "), std::string::npos);
}

TEST_F(project_file_test, save_adds_the_extension_only_when_there_is_none) {
    // A leading dot belongs to the name and starts no extension, so ".hidden" still gets one
    // added. An extension that is present is kept even if it is another one, as with "show.json".
    // Only the last extension is cut off for the project name: "live.v2.mvprj" gives "live.v2".
    struct row {
        std::string chosen, written, name;
    } rows[] = {
        {"show", "show.mvprj", "show"},
        {"show.json", "show.json", "show"},
        {".hidden", ".hidden.mvprj", ".hidden"},
        {"live.v2.mvprj", "live.v2.mvprj", "live.v2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.chosen);
        ASSERT_TRUE(save_project_to_path(folder.file(r.chosen)));
        EXPECT_TRUE(fs::is_regular_file(folder.file(r.written)));
        // Each save makes its file the current one, so the path and the title move on with every
        // row.
        EXPECT_EQ(project_state.current_project_path, folder.file(r.written));
        EXPECT_EQ(parse_json_text(read_file_bytes(folder.file(r.written)))->at("name"), r.name);
        EXPECT_EQ(window_title, r.name + " - Marivell");
    }
    // An empty path is refused by the return value; no file name is made up for it.
    EXPECT_FALSE(save_project_to_path(""));
}

TEST_F(project_file_test, save_as_and_save_choose_the_file_once) {
    // Two answers serve three saves: the first save is cancelled, the second chooses the file, and
    // the third must find the path already known. A third question would raise the count checked
    // below.
    op.path_answers = {std::nullopt, folder.file("show")};
    EXPECT_FALSE(save_project());   // cancelled: nothing written
    // The dialog's arguments are recorded even when it is cancelled, so they can be checked before
    // anything is saved.
    EXPECT_EQ(op.last_default_suffix, ".mvprj");
    ASSERT_EQ(op.last_filters.size(), 2u);
    EXPECT_EQ(op.last_filters[0].patterns, "*.mvprj");
    EXPECT_EQ(op.last_filters[1].label, "JSON");
    EXPECT_TRUE(save_project());
    EXPECT_TRUE(save_project());    // the second save asks nothing
    EXPECT_EQ(op.questions.size(), 2u);
    EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"show.mvprj"});   // no temporary file left

    // Reopened, the title names the file again.
    reset_project_record();
    // Both earlier answers are used up, so the open needs one of its own.
    op.path_answers.push_back(folder.file("show.mvprj"));
    open_project();
    EXPECT_EQ(window_title, "show - Marivell");
}

TEST_F(project_file_test, a_failed_save_keeps_the_old_file_and_changes_nothing) {
    ASSERT_TRUE(save_project_to_path(folder.file("show.mvprj")));
    const std::string before = read_file_bytes(folder.file("show.mvprj"));
    // The folder is not empty, so a file cannot simply be renamed over it.
    fs::create_directories(folder.file("busy.mvprj/inside"));   // a folder where the file should go
    {
        std::lock_guard guard(project_guard());
        // Changes the project after the good save. If a failed save wrote to the old path after
        // all, its bytes would now differ from `before`.
        project.loaded_files = {"/m/a.mp3"};
    }
    // Cleared so that the empty title expected below proves that neither failure set one.
    window_title.clear();
    EXPECT_FALSE(save_project_to_path(folder.file("busy.mvprj")));
    EXPECT_FALSE(save_project_to_path(folder.file("no/such/folder/show.mvprj")));
    // One box per failed save, in the order of the calls: first the folder in the way, then the
    // missing folder.
    ASSERT_EQ(count_messages("warning"), 2u);
    EXPECT_EQ(op.messages[0].title, "保存エラー");
    // The second line names the cause.
    EXPECT_EQ(op.messages[0].text,
              "プロジェクトを保存できませんでした。\n" + get_failure_cause_text(failure_cause::link_or_device));
    EXPECT_EQ(op.messages[1].text,
              "プロジェクトを保存できませんでした。\n" + get_failure_cause_text(failure_cause::folder_missing));
    EXPECT_EQ(project_state.current_project_path, folder.file("show.mvprj"));
    // The name must stay too: a save that took the name from the path before writing would leave
    // "busy" here.
    EXPECT_EQ(project.name, "show");
    EXPECT_EQ(window_title, "");
    EXPECT_EQ(read_file_bytes(folder.file("show.mvprj")), before);
    // "busy.mvprj" is the folder made above. Any other extra name would be a leftover of a failed
    // write.
    EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"busy.mvprj", "show.mvprj"}));
}

// Each refusal of a save or an open names its cause in the box's second line; no system
// text reaches the box. Permissions hold only for an ordinary user, so each case runs in a
// child that gives up root first.
TEST_F(project_file_test, save_and_open_errors_name_their_cause) {
    ::chmod(folder.path().c_str(), 0755);
    // This folder gets mode 0555 only after the file inside has been written, since an ordinary
    // user could not create it afterwards. The mode is set back at the end because removing
    // entries needs write permission on their folder.
    const std::string read_only = folder.path() + "/read_only";
    fs::create_directories(read_only);
    const std::string secret = folder.write("read_only/secret.mvprj", "{}");
    const std::string fifo = folder.file("pipe.mvprj");
    // Opening a FIFO for reading normally waits until someone writes to it. The open must
    // therefore refuse it by its kind; a plain read would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ::chmod(secret.c_str(), 0600);
    ::chmod(read_only.c_str(), 0555);
    const std::string save_first = "プロジェクトを保存できませんでした。\n", open_first = "プロジェクトを開けませんでした。\n";
    struct row {
        std::string label;
        bool save;   // else open
        std::string path;
        // The same obstacle can have different causes for the two commands: a missing folder is
        // named when saving, while a missing file is just unreadable when opening.
        failure_cause cause;
    } rows[] = {
        {"save into a folder without write permission", true, read_only + "/new.mvprj", failure_cause::no_permission},
        {"save over a FIFO", true, fifo, failure_cause::link_or_device},
        {"save into a missing folder", true, folder.file("gone/new.mvprj"), failure_cause::folder_missing},
        {"open a file without read permission", false, secret, failure_cause::no_permission},
        {"open a FIFO", false, fifo, failure_cause::link_or_device},
        {"open a folder", false, read_only, failure_cause::link_or_device},
        {"open a missing file", false, folder.file("gone.mvprj"), failure_cause::unreadable},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string expected = (r.save ? save_first : open_first) + get_failure_cause_text(r.cause);
        // The statement runs in a child process, so neither the given-up root rights nor the
        // recorded messages reach the parent or the next row. The child must therefore compare the
        // text itself and report by exit code: 0 for the expected box, 1 for another text or
        // another number of boxes, 3 when root could not be given up.
        EXPECT_EXIT(
            {
                if (::geteuid() == 0 && ::setuid(65534) != 0) _exit(3);
                op.messages.clear();
                if (r.save) {
                    // The result is not looked at here; the row is judged by the one box it shows.
                    save_project_to_path(r.path);
                } else {
                    op.path_answers.push_back(r.path);
                    open_project();
                }
                _exit(op.messages.size() == 1 && op.messages[0].text == expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    ::chmod(read_only.c_str(), 0755);
}

// A folder that refuses new files, as an ordinary user sees it (root ignores permissions,
// so the writing runs in a child that gives up root first).
TEST_F(project_file_test, a_folder_without_new_files_rewrites_a_writable_file_in_place) {
    // The old content is far longer than the new one. A rewrite in place that did not shorten the
    // file would leave 4997 of the old bytes behind "new".
    const std::string path = folder.write("show.mvprj", std::string(5000, 'o'));
    // Same folder, but the file itself is read-only. With the folder closed to new files and the
    // file closed to writing, no way is left and the write must fail.
    const std::string locked = folder.write("locked.mvprj", "old");
    ::chmod(path.c_str(), 0666);
    ::chmod(locked.c_str(), 0444);
    ::chmod(folder.path().c_str(), 0555);
    // Turns the outcome into an exit code, the one thing the parent sees: 0 for a finished write,
    // 1 for a `std::system_error`, 3 when root could not be given up. `_exit` runs no destructors,
    // so the child does not remove the temporary folder that the parent still uses.
    auto run_as_user = [](const std::function<void()>& body) {
        if (::geteuid() == 0 && ::setuid(65534) != 0) _exit(3);
        try {
            body();
        } catch (const std::system_error&) {
            _exit(1);
        }
        _exit(0);
    };
    EXPECT_EXIT(run_as_user([&] { write_file_replacing(path, "new"); }), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run_as_user([&] { write_file_replacing(locked, "new"); }), ::testing::ExitedWithCode(1), "");
    // There is no old file to write into, and the folder takes no new one, so this must fail as
    // well.
    EXPECT_EXIT(run_as_user([&] { write_file_replacing(folder.file("other.mvprj"), "new"); }),
                ::testing::ExitedWithCode(1), "");
    ::chmod(folder.path().c_str(), 0755);
    // The writes happened in other processes, so the result is read from disk, after the folder's
    // mode has been set back.
    EXPECT_EQ(read_file_bytes(path), "new");
    EXPECT_EQ(read_file_bytes(locked), "old");
    EXPECT_FALSE(fs::exists(folder.file("other.mvprj")));
}

TEST_F(project_file_test, reading_repairs_members_of_the_wrong_kind) {
    // Each row puts one member into an otherwise empty object. Numbers are brought into range (250
    // becomes 200), cut to whole ones (50.5 becomes 50) or read from text with blanks around it ("
    // 70 " becomes 70); what cannot be read falls back to the default. The lock is read by truth,
    // so the text "no" locks and 0 or an empty list does not. The device takes whole numbers only:
    // `true`, 2.0 and "2" all count as no device.
    struct row {
        std::string label, member;
        std::function<void()> check;
    } rows[] = {
        {"volume above the range", R"("master_volume_percent": 250)", [] { EXPECT_EQ(project.master_volume_percent, 200); }},
        {"volume text", R"("master_volume_percent": "loud")", [] { EXPECT_EQ(project.master_volume_percent, 100); }},
        {"volume half", R"("master_volume_percent": 50.5)", [] { EXPECT_EQ(project.master_volume_percent, 50); }},
        {"volume numeric text", R"("master_volume_percent": " 70 ")", [] { EXPECT_EQ(project.master_volume_percent, 70); }},
        {"volume NaN", R"("master_volume_percent": NaN)", [] { EXPECT_EQ(project.master_volume_percent, 100); }},
        {"name empty", R"("name": "")", [] { EXPECT_EQ(project.name, "file"); }},
        {"name number", R"("name": 5)", [] { EXPECT_EQ(project.name, "file"); }},
        {"library not a list", R"("loaded_files": "a.mp3")", [] { EXPECT_TRUE(project.loaded_files.empty()); }},
        {"library elements", R"("loaded_files": ["a.mp3", 3, null, "a.mp3", "/gone.wav"])",
         [] { EXPECT_EQ(project.loaded_files, (std::vector<std::string>{"a.mp3", "a.mp3", "/gone.wav"})); }},
        {"timeline not a list", R"("timeline": {"id": 1})", [] { EXPECT_TRUE(project.timeline.empty()); }},
        {"names not a map", R"("media_names": ["a"])", [] { EXPECT_TRUE(project.media_names.empty()); }},
        {"names values", R"("media_names": {"a": "A", "b": 2, "c": null})",
         [] {
             // A value that is not text drops its entry and is not converted, so only "a" is left
             // of the three.
             ASSERT_EQ(project.media_names.size(), 1u);
             EXPECT_EQ(project.media_names.at("a"), "A");
         }},
        {"lock text", R"("timeline_locked": "no")", [] { EXPECT_TRUE(project.timeline_locked); }},
        {"lock zero", R"("timeline_locked": 0)", [] { EXPECT_FALSE(project.timeline_locked); }},
        {"lock empty list", R"("timeline_locked": [])", [] { EXPECT_FALSE(project.timeline_locked); }},
        {"device true", R"("audio_device_number": true)", [] { EXPECT_FALSE(project.audio_device_number); }},
        {"device real", R"("audio_device_number": 2.0)", [] { EXPECT_FALSE(project.audio_device_number); }},
        {"device text", R"("audio_device_number": "2")", [] { EXPECT_FALSE(project.audio_device_number); }},
        {"device whole", R"("audio_device_number": 3)", [] { EXPECT_EQ(project.audio_device_number, 3); }},
        {"pon buttons not a list", R"("pon_buttons": {"1": "a"})",
         [] { EXPECT_EQ(project.pon_buttons.size(), 12u); }},
        {"pon entries", R"("pon_buttons": [{"path": "/a.mp3"}, 7, {"type": "file", "path": 4, "id": 99}, {"type": "x", "path": "/c.mp3"}])",
         [] {
             // Entries are matched by position and the list is filled up to twelve. A bad entry
             // still uses up its place: 7 leaves the second button empty, and the path after it
             // goes to the third.
             ASSERT_EQ(project.pon_buttons.size(), 12u);
             EXPECT_EQ(project.pon_buttons[0].path, "/a.mp3");
             EXPECT_EQ(project.pon_buttons[0].type, "file");
             EXPECT_FALSE(project.pon_buttons[1].path);
             EXPECT_FALSE(project.pon_buttons[2].path);
             // The stored id 99 is ignored; the third place has id 3.
             EXPECT_EQ(project.pon_buttons[2].id, 3);
             // An unknown type is kept as stored, together with its path.
             EXPECT_EQ(project.pon_buttons[3].type, "x");
             EXPECT_EQ(project.pon_buttons[3].path, "/c.mp3");
         }},
        {"fifteen pon entries", R"("pon_buttons": [{"path":"1"},{"path":"2"},{"path":"3"},{"path":"4"},{"path":"5"},{"path":"6"},{"path":"7"},{"path":"8"},{"path":"9"},{"path":"10"},{"path":"11"},{"path":"12"},{"path":"13"},{"path":"14"},{"path":"15"}])",
         [] {
             // Entries past the twelfth are dropped; the list does not grow.
             ASSERT_EQ(project.pon_buttons.size(), 12u);
             EXPECT_EQ(project.pon_buttons[11].path, "12");
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // Without the reset, a value left by the row before could pass for a repaired one.
        reset_project_record();
        op.messages.clear();
        open_file_bytes("file.mvprj", "{" + r.member + "}");
        // Repairs are silent: a box is for a file that is refused as a whole.
        EXPECT_EQ(count_messages("warning"), 0u);
        std::lock_guard guard(project_guard());
        // The check runs with the guard already held, so it can read `project` directly.
        r.check();
    }
}

TEST_F(project_file_test, media_clips_are_repaired_and_control_clips_kept_as_stored) {
    // Nine elements go in and six come out: 3, "text" and null are no objects and are dropped,
    // while the last one stays although it has no type.
    open_file_bytes("clips.mvprj", R"({"timeline": [
        {"id": 5, "type": "file", "path": "/a.mp3", "fade_in_seconds": -3, "note": "x"},
        {"id": 3, "type": "file", "path": "/b.mp3", "fade_in_seconds": "2.5", "fade_out_seconds": "soon",
         "volume_percent": 300, "effect_preset": "echo"},
        {"id": 9, "type": "file", "path": "/c.mp3", "fade_in_seconds": [1], "fade_out_seconds": {"s": 1},
         "effect_preset": "reverb", "volume_percent": "40"},
        {"id": 9, "type": "file", "path": "/d.mp3", "fade_in_seconds": null, "fade_out_seconds": false,
         "volume_percent": null},
        {"id": 1, "type": "control", "control_type": "wait_seconds", "seconds": "abc", "fade_in_seconds": -1},
        3, "text", null,
        {"control_type": "loop_start"}
    ]})");
    ASSERT_EQ(count_messages("warning"), 0u);
    std::lock_guard guard(project_guard());
    ASSERT_EQ(project.timeline.size(), 6u);
    // The stored ids are 5, 3, 9, 9, 1 and none. Afterwards the ids follow the position, which
    // also separates the two clips that shared 9.
    EXPECT_EQ(timeline_ids(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    const json& a = project.timeline[0];
    // The dump shows the order as well as the values. Repaired keys stay where they stood, the
    // unknown `note` is kept, and the missing keys are added behind it.
    EXPECT_EQ(a.dump(), R"({"id":1,"type":"file","path":"/a.mp3","fade_in_seconds":0.0,"note":"x","fade_out_seconds":0.0,"volume_percent":100,"effect_preset":"none"})");
    const json& b = project.timeline[1];
    // Text that reads as a number is taken as one; "soon" does not, so the other fade becomes 0.
    EXPECT_EQ(b["fade_in_seconds"], 2.5);
    EXPECT_EQ(b["fade_out_seconds"], 0.0);
    EXPECT_EQ(b["volume_percent"], 200);
    EXPECT_EQ(b["effect_preset"], "echo");
    const json& c = project.timeline[2];
    EXPECT_EQ(c["fade_in_seconds"], 0.0);
    EXPECT_EQ(c["fade_out_seconds"], 0.0);
    // "reverb" is not accepted and falls back to "none", whereas "echo" above is kept.
    EXPECT_EQ(c["effect_preset"], "none");
    EXPECT_EQ(c["volume_percent"], 40);
    const json& d = project.timeline[3];
    // The kind is checked because an integer 0 would compare equal to 0.0 and yet be written to
    // the file differently.
    EXPECT_TRUE(d["fade_in_seconds"].is_number_float());
    EXPECT_EQ(d["fade_out_seconds"], 0.0);
    EXPECT_EQ(d["volume_percent"], 100);
    EXPECT_EQ(project.timeline[4]["seconds"], "abc");       // control clips as stored
    EXPECT_EQ(project.timeline[4]["fade_in_seconds"], -1);
    EXPECT_FALSE(project.timeline[5].contains("type"));     // kept, shown as an unknown item
}

TEST_F(project_file_test, an_empty_object_opens_as_an_empty_project_named_after_the_file) {
    {
        // Values unlike the defaults, so the checks below fail if the empty object leaves any of
        // them in place.
        std::lock_guard guard(project_guard());
        project.loaded_files = {"/a.mp3"};
        project.master_volume_percent = 30;
        project.timeline_locked = true;
    }
    open_file_bytes("Empty Show.mvprj", "{}");
    std::lock_guard guard(project_guard());
    EXPECT_EQ(project.name, "Empty Show");
    EXPECT_TRUE(project.loaded_files.empty());
    EXPECT_EQ(project.master_volume_percent, 100);
    EXPECT_EQ(project.pon_buttons.size(), 12u);
    for (const auto& button : project.pon_buttons) EXPECT_FALSE(button.path);
    EXPECT_FALSE(project.timeline_locked);
    EXPECT_EQ(project_state.current_project_path, folder.file("Empty Show.mvprj"));
    EXPECT_EQ(window_title, "Empty Show - Marivell");
}

TEST_F(project_file_test, applying_a_project_resets_the_runtime_state_and_refreshes_every_view) {
    set_five_items();
    // This selection, the playback position, the cached duration and the pending request below
    // belong to the old project. Each is set so that the switch has something to clear.
    select_timeline_clip(3);
    {
        std::lock_guard guard(project_guard());
        playback_state.current_index = 4;
        playback_state.clip_offset_seconds = 12.0;
        playback_state.elapsed_seconds = 14.0;
    }
    cache_duration("/old.mp3", 3.0);
    create_window_variables(target_input_mode::in_window);
    request_timeline_target_id("t", "p", "a", [](const timeline_target&) {});
    // A precondition: if the request were not pending here, its absence after the switch would
    // prove nothing.
    ASSERT_TRUE(has_pending_timeline_target_request());
    const long long session = playback_state.session_id;
    // The preparation may refresh views itself, so the counts start again right before the call
    // under test.
    calls.clear();

    hold_probe("/lib/a.mp3");
    // No path is passed, so the project has no current file, and as the payload has no name it
    // gets the default one.
    apply_project_payload(json::parse(R"({"loaded_files": ["/lib/a.mp3"], "timeline_locked": true,
        "timeline": [{"type": "control", "control_type": "wait_click"}, {"type": "control", "control_type": "wait_click"}]})"),
                          std::nullopt);
    // A higher session number is the sign of the stop, so it is compared with the value taken
    // before.
    EXPECT_GT(playback_state.session_id, session);   // playback stopped
    EXPECT_EQ(playback_state.current_index, 0);
    EXPECT_EQ(playback_state.clip_offset_seconds, 0.0);
    EXPECT_EQ(playback_state.elapsed_seconds, 0.0);
    EXPECT_FALSE(ui_state.selected_timeline_clip_id);
    EXPECT_FALSE(has_pending_timeline_target_request());
    EXPECT_TRUE(is_timeline_locked());
    EXPECT_EQ(lock_button_text, "ロック解除");
    EXPECT_EQ(project.name, "無題");
    EXPECT_FALSE(project_state.current_project_path);
    // The payload has no `media_names`; the entry is made from the file name of the library path.
    EXPECT_EQ(project.media_names.at("/lib/a.mp3"), "a.mp3");
    {
        std::lock_guard lock(media_state.lock);
        EXPECT_EQ(media_state.cache.count("/old.mp3"), 0u);   // metadata forgotten
    }
    // At least one refresh is asked for, not exactly one, so a view may be refreshed by more than
    // one step.
    for (const char* view : {"refresh_loaded_files", "refresh_timeline", "refresh_pon_buttons",
                             "update_timeline_tools_state", "refresh_master_volume_widgets"})
        EXPECT_GE(calls[view], 1) << view;
    EXPECT_EQ(window_title, "無題 - Marivell");
}

TEST_F(project_file_test, new_project_replaces_everything_and_drops_the_bundle_folder) {
    temp_folder bundle;
    const std::string bundle_dir = bundle.path() + "/pa_bundle_x";
    fs::create_directories(bundle_dir + "/media");
    // Hands the folder to the project as its unpacked bundle. From then on it has to go when the
    // project is replaced, both from the record and from the disk.
    replace_project_bundle_temp_dir(bundle_dir);
    set_five_items();
    // The command does not need this file to exist; the path is there only to be cleared.
    project_state.current_project_path = "/x/show.mvprj";
    new_project();
    EXPECT_EQ(timeline_size(), 0u);
    EXPECT_FALSE(project_state.current_project_path);
    EXPECT_FALSE(project_state.bundle_temp_dir);
    EXPECT_FALSE(fs::exists(bundle_dir));
    EXPECT_EQ(project.name, "無題");
    EXPECT_EQ(window_title, "無題 - Marivell");
}

TEST_F(project_file_test, opening_uses_the_open_filters_and_non_ascii_text_round_trips) {
    // A cancelled open is enough here, because the filters are recorded when the dialog is asked
    // for.
    op.path_answers.push_back(std::nullopt);
    open_project();
    // The first filter shows every kind, so a bundle is seen without a change of filter.
    ASSERT_EQ(op.last_filters.size(), 4u);
    EXPECT_EQ(op.last_filters[0].label, "すべてのプロジェクト");
    EXPECT_EQ(op.last_filters[0].patterns, "*.mvprj *.json *.zip");
    EXPECT_EQ(op.last_filters[1].label, "Marivell プロジェクト");
    EXPECT_EQ(op.last_filters[1].patterns, "*.mvprj");
    EXPECT_EQ(op.last_filters[2].label, "JSON");
    EXPECT_EQ(op.last_filters[3].label, "書き出しプロジェクト ZIP");
    EXPECT_EQ(op.last_filters[3].patterns, "*.zip");
    // The label is looked up at each open, so a changed text shows in the next dialog.
    lang.set("project_open_file_type_all", "全部");
    op.path_answers.push_back(std::nullopt);
    open_project();
    EXPECT_EQ(op.last_filters[0].label, "全部");

    {
        std::lock_guard guard(project_guard());
        project.loaded_files = {"/音楽/開演.mp3"};
        project.media_names["/音楽/開演.mp3"] = "開演ベル";
    }
    ASSERT_TRUE(save_project_to_path(folder.file("公演")));
    // Clears the record so that the values below can only come from the file.
    reset_project_record();
    op.path_answers.push_back(folder.file("公演.mvprj"));
    open_project();
    std::lock_guard guard(project_guard());
    EXPECT_EQ(project.name, "公演");
    EXPECT_EQ(project.loaded_files, std::vector<std::string>{"/音楽/開演.mp3"});
    EXPECT_EQ(project.media_names.at("/音楽/開演.mp3"), "開演ベル");
}

// Display names are added by every look-up of a path, also by a probe or a view that still
// held a path of the project before or of a path that a relink replaced: the file keeps the
// names of the paths its project uses, and so does a bundle exported from it.
TEST_F(project_file_test, saved_display_names_are_only_those_of_paths_the_project_uses) {
    // The relink target is written to disk, unlike the other media paths here, which are plain
    // names.
    const std::string replacement = write_media(folder, "new.mp3");
    struct row {
        std::string label;
        std::function<void()> steps;
        json names;
    } rows[] = {
        {"open A, then an empty project",
         [&] {
             open_file_bytes("a.mvprj", R"({"loaded_files": ["/m/a.mp3"], "media_names": {"/m/a.mp3": "A の曲"}})");
             open_file_bytes("empty.mvprj", "{}");
             // Puts the name back into the record although the empty project does not use that
             // path. Saving has to leave it out.
             ensure_media_name("/m/a.mp3");   // a late look-up of A's file
         },
         json::object()},
        {"relink",
         [&] {
             open_file_bytes("r.mvprj", R"({"timeline": [{"type": "file", "path": "/gone/old.mp3"}],
                                            "pon_buttons": [{"type": "file", "path": "/m/pon.mp3"}],
                                            "media_names": {"/gone/old.mp3": "旧", "/m/pon.mp3": "ポン"}})");
             // The relink carries the display name over: "旧" now belongs to the new path, and the
             // look-up after it brings the old path back as an unused entry.
             replace_timeline_media_path("/gone/old.mp3", replacement);
             ensure_media_name("/gone/old.mp3");   // the old row shown once more
         },
         json({{"/m/pon.mp3", "ポン"}, {replacement, "旧"}})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        r.steps();
        // Save As asks for a path even though the opened file is already current, so each row
        // needs an answer.
        op.path_answers.push_back(folder.file("saved.mvprj"));
        ASSERT_TRUE(save_project_as());
        const json saved = *parse_json_text(read_file_bytes(folder.file("saved.mvprj")));
        EXPECT_EQ(saved["media_names"], r.names);
        const json bundled = build_project_bundle_payload(build_project_bundle_media_map(collect_project_media_files()));
        // The bundle's names are compared by number only, not by their keys.
        EXPECT_EQ(bundled["media_names"].size(), r.names.size());
    }
}

TEST_F(project_file_test, saving_again_writes_back_the_repaired_clip_and_unknown_keys) {
    open_file_bytes("old.mvprj", R"({"timeline": [{"type": "file", "path": "/a.mp3", "fade_in_seconds": -3, "cue": "A"}]})");
    // Asks nothing, because opening made "old.mvprj" the current file; the repaired project goes
    // back to the same path.
    ASSERT_TRUE(save_project());
    const json saved = *parse_json_text(read_file_bytes(folder.file("old.mvprj")));
    // The negative fade is stored as 0.0 and the unknown `cue` keeps its place. The clip had no
    // id, so the new one stands last; a clip that already has an id keeps the key where it was.
    EXPECT_EQ(saved["timeline"][0].dump(),
              R"({"type":"file","path":"/a.mp3","fade_in_seconds":0.0,"cue":"A","fade_out_seconds":0.0,"volume_percent":100,"effect_preset":"none","id":1})");
}

// Damaged or hostile project files: refused with the open error before anything changes,
// or opened with their repairs; never a crash, a hang or a half-applied project.
TEST_F(project_file_test, damaged_and_hostile_files) {
    // A reader that calls itself for each level could run out of stack at 100000 levels, so such a
    // text must end in an ordinary refusal.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string big = R"({"name": "big", "timeline": [{"type": "control", "control_type": "wait_click", "note": ")";
    // One very long string inside a valid project: size alone is no reason to refuse a file.
    big += std::string(50 * 1024 * 1024, 'x');
    big += "\"}]}";
    const failure_cause not_json = failure_cause::not_json, not_project = failure_cause::not_project;
    struct row {
        std::string label, bytes;
        bool refused;
        // Refused rows pass `nullptr`, which is fine because the check is called only for rows
        // that open.
        std::function<void()> check;
        // Rows that open keep this default, and it is not read for them.
        failure_cause cause = failure_cause::unknown;   // named by the refusal
    } rows[] = {
        {"empty", "", true, nullptr, not_json},
        {"byte-order mark", "\xEF\xBB\xBF{}", true, nullptr, not_json},
        {"not UTF-8", "{\"name\": \"\xFF\xFE\"}", true, nullptr, not_json},
        {"Latin-1 text", "{\"name\": \"caf\xE9\"}", true, nullptr, not_json},
        {"top level array", "[{}]", true, nullptr, not_project},
        {"top level text", "\"show\"", true, nullptr, not_project},
        {"top level null", "null", true, nullptr, not_project},
        {"not JSON", "name = show", true, nullptr, not_json},
        {"truncated", R"({"name": "show", "timeline": [)", true, nullptr, not_json},
        {"deep nesting", deep, true, nullptr, not_json},
        {"deep nesting inside the object", "{\"timeline\": " + deep + "}", true, nullptr, not_json},
        {"every member of the wrong kind",
         R"({"name": [], "loaded_files": {}, "timeline": "x", "media_names": 1, "timeline_locked": {},
             "audio_device_number": "1", "master_volume_percent": [], "pon_buttons": null})",
         false,
         [] {
             EXPECT_EQ(project.name, "file");
             EXPECT_TRUE(project.loaded_files.empty() && project.timeline.empty() && project.media_names.empty());
             // An empty object counts as false here, just like 0 and an empty list in the repair
             // test.
             EXPECT_FALSE(project.timeline_locked);
             EXPECT_FALSE(project.audio_device_number);
             EXPECT_EQ(project.master_volume_percent, 100);
             EXPECT_EQ(project.pon_buttons.size(), 12u);
         }},
        {"items without type", R"({"timeline": [{"id": 1}, {"path": "/a.mp3"}, {"type": 3, "path": "/b.mp3"}]})", false,
         [] { EXPECT_EQ(project.timeline.size(), 3u); }},
        {"duplicate keys", R"({"name": "first", "master_volume_percent": 10, "name": "last"})", false,
         [] {
             // The last of two equal keys wins, and the member between them is not lost.
             EXPECT_EQ(project.name, "last");
             EXPECT_EQ(project.master_volume_percent, 10);
         }},
        {"50 MB", big, false,
         [] {
             EXPECT_EQ(project.name, "big");
             // `get_ref` looks at the stored string itself, so the 50 MB are not copied just to be
             // measured.
             EXPECT_EQ(project.timeline.at(0)["note"].get_ref<const std::string&>().size(), 50u * 1024 * 1024);
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        reset_project_record();
        {
            std::lock_guard guard(project_guard());
            // Gives the old project recognisable values, so a refusal that had already applied
            // something would show.
            project.name = "before";
            project.loaded_files = {"/keep.mp3"};
        }
        project_state.current_project_path = "/before.mvprj";
        op.messages.clear();
        // Taken before the open: a refused file must leave this number alone, since it goes up
        // when playback is stopped.
        const long long session = playback_state.session_id;
        open_file_bytes("file.mvprj", r.bytes);
        std::lock_guard guard(project_guard());
        if (r.refused) {
            ASSERT_EQ(count_messages("warning"), 1u);
            EXPECT_EQ(op.messages[0].title, "読み込みエラー");
            EXPECT_EQ(op.messages[0].text, "プロジェクトを開けませんでした。\n" + get_failure_cause_text(r.cause));
            EXPECT_EQ(project.name, "before");
            EXPECT_EQ(project.loaded_files, std::vector<std::string>{"/keep.mp3"});
            EXPECT_EQ(project_state.current_project_path, "/before.mvprj");
            EXPECT_EQ(playback_state.session_id, session);   // a refused file stops nothing
        } else {
            EXPECT_EQ(count_messages("warning"), 0u);
            EXPECT_EQ(project_state.current_project_path, folder.file("file.mvprj"));
            r.check();
        }
    }
}

// The system reads a text only up to a NUL: such a name or path would show another title
// or play the file named by what comes before the NUL.
TEST_F(project_file_test, texts_holding_a_nul_are_read_as_invalid) {
    const std::string real = folder.write("song.mp3", "x");
    // The NUL is added as a string of length one; inside a plain literal it would end the text
    // there and ".hidden" would be lost.
    const std::string cut = real + std::string(1, '\0') + ".hidden";
    const std::string escaped = real + "\\u0000.hidden";
    open_file_bytes("Show File.mvprj", "{\"name\": \"Show\\u0000 hidden\", \"loaded_files\": [\"" + escaped +
                                          "\"], \"timeline\": [{\"type\": \"file\", \"path\": \"" + escaped +
                                          "\"}], \"media_names\": {\"" + escaped + "\": \"Intro\\u0000 hidden\"},"
                                          " \"pon_buttons\": [{\"type\": \"file\", \"path\": \"" + escaped + "\"}]}");
    ASSERT_EQ(count_messages("warning"), 0u);
    {
        std::lock_guard guard(project_guard());
        EXPECT_EQ(project.name, "Show File");   // as a name that is not a text
        // The path is kept whole and not cut at the NUL. Cutting it would turn it into the path of
        // the real song.
        ASSERT_EQ(project.loaded_files, std::vector<std::string>{cut});
        ASSERT_EQ(project.timeline.size(), 1u);
        EXPECT_EQ(get_item_path(project.timeline[0]), cut);
        EXPECT_EQ(project.pon_buttons[0].path, cut);
    }
    EXPECT_EQ(get_media_display_name(cut), get_path_file_name(cut));   // the default name, not the stored one
    // The real file exists under the part before the NUL, so a plain system look-up would find it.
    // The path with the NUL must count as missing while the real one does not.
    EXPECT_TRUE(is_media_path_missing(cut));
    EXPECT_FALSE(is_media_path_missing(real));
    // The path stands in the library, the timeline and a button, yet it is listed once.
    EXPECT_EQ(get_missing_media_paths(), std::vector<std::string>{cut});
}

// An empty path is the metadata worker's stop entry: clips and library entries without a
// usable path must not end the worker.
TEST_F(project_file_test, empty_or_non_text_paths_never_stop_the_metadata_worker) {
    start_media_metadata_worker();
    // Covers the three ways to lack a usable path: an empty text, a number and a missing key.
    open_file_bytes("holes.mvprj", R"({"loaded_files": ["", 4],
        "timeline": [{"type": "file", "path": ""}, {"type": "file", "path": 7}, {"type": "file"}],
        "pon_buttons": [{"type": "file", "path": ""}]})");
    ASSERT_EQ(count_messages("warning"), 0u);
    {
        std::lock_guard guard(project_guard());
        for (const auto& item : project.timeline) {
            // A clip without a usable path has the length 0 and raises no error.
            EXPECT_EQ(get_timeline_item_duration_seconds(item), 0.0);
            // The result does not matter; the call is made because asking for metadata could queue
            // the empty path. The library rows below are asked for to the same end.
            get_media_metadata(get_item_path(item));
        }
    }
    get_loaded_file_rows();
    // The worker still serves the queue.
    const std::string probe_path = folder.file("later.mp3");
    // No such file is written, and none is needed: an entry in the cache shows that the worker
    // took the request, whatever the probe found.
    request_media_metadata(probe_path);
    // The lock is taken anew for each look and released in between, so the worker can store its
    // result while the test waits.
    EXPECT_TRUE(process_events_until([&] {
        std::lock_guard lock(media_state.lock);
        return media_state.cache.count(probe_path) == 1;
    }));
    media_state.queue.put("");   // stop it again for the tests that follow
}

}  // namespace
}  // namespace marivell::test
