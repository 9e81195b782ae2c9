/*
 * Drives the media library from outside: adding folders, chosen files and drops, renaming,
 * deleting, and checking videos behind a progress dialog. Answers to dialogs are put into `op`
 * before a call; afterwards the tests read the messages it recorded, the refresh counts in
 * `calls`, and the shared `project` and `media_state`. That state carries over within a test, so
 * later steps and table rows build on what earlier ones left. Media files are made in temp
 * folders, and fake programs are installed where playback or probing has to run.
 */
#include "edit_fixture.h"

#include "catalogue/catalogue.h"
#include "media/media_library.h"
#include "pon/pon_buttons.h"
#include "shell/progress_job.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <sys/stat.h>
#include <unistd.h>

namespace marivell::test {
namespace {

using media_library_test = edit_test;

// Returns a copy taken under the project guard, so the caller can compare it after the guard is
// released.
std::vector<std::string> loaded_files() {
    std::lock_guard guard(project_guard());
    return project.loaded_files;
}

std::string media_name_of(const std::string& path) {
    std::lock_guard guard(project_guard());
    auto it = project.media_names.find(path);
    return it == project.media_names.end() ? "<none>" : it->second;
}

TEST_F(media_library_test, folder_adds_its_files_in_code_point_order_and_skips_subfolders) {
    temp_folder folder;
    write_media(folder, "b.mp3", "x");
    write_media(folder, "A.wav", "x");
    write_media(folder, "a.ogg", "x");
    folder.write("notes.txt", "x");
    write_media(folder, ".wav", "x");   // no extension
    write_media(folder, "sub/c.mp3", "x");
    write_media(folder, "sub.mp3/inner.mp3", "x");   // a folder named like media
    op.path_answers = {folder.path()};
    load_media_dir();
    EXPECT_EQ(loaded_files(), (std::vector<std::string>{folder.file("A.wav"), folder.file("a.ogg"), folder.file("b.mp3")}));
    EXPECT_EQ(media_name_of(folder.file("a.ogg")), "a.ogg");
    EXPECT_EQ(calls["refresh_loaded_files"], 1);
    EXPECT_TRUE(op.messages.empty());

    // Loading the same folder again adds nothing and says nothing.
    op.path_answers = {folder.path() + "/"};
    // The trailing slash must not lead to new spellings of the same paths, or the files would be
    // listed twice. With nothing added, the refresh count stays at one.
    load_media_dir();
    EXPECT_EQ(loaded_files().size(), 3u);
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(calls["refresh_loaded_files"], 1);
}

TEST_F(media_library_test, folders_that_cannot_be_used_add_nothing_silently) {
    temp_folder folder;
    folder.write("only.txt", "x");
    // Each pass of the loop uses up one answer, in this order. A folder load that adds nothing
    // stays silent, unlike load_media_file, which warns when files were chosen and none was added.
    op.path_answers = {folder.path(), folder.file("gone"), std::nullopt, folder.file("only.txt")};
    for (int i = 0; i < 4; ++i) load_media_dir();   // no media, vanished, cancelled, a file
    EXPECT_TRUE(loaded_files().empty());
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(calls["refresh_loaded_files"], 0);
}

TEST_F(media_library_test, unreadable_folder_adds_nothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    temp_folder folder;
    write_media(folder, "locked/a.mp3", "x");
    ::chmod(folder.file("locked").c_str(), 0);
    // Mode 0 keeps even the owner from listing the folder. The mode is put back at the end so that
    // its contents can be reached again for removal.
    op.path_answers = {folder.file("locked")};
    load_media_dir();
    EXPECT_TRUE(loaded_files().empty());
    EXPECT_TRUE(op.messages.empty());
    ::chmod(folder.file("locked").c_str(), 0755);
}

TEST_F(media_library_test, folder_with_thousands_of_files) {
    temp_folder folder;
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Names count down from 2999, so the files are created in reverse order. Every third one
        // is a text file, which leaves 2000 of the 3000 as media. Padding to four digits makes
        // string order equal to number order.
        std::snprintf(name, sizeof name, "%04d.%s", count - 1 - i, i % 3 == 0 ? "txt" : "wav");
        hold_probe(folder.write(name, ""));
    }
    EXPECT_TRUE(add_media_paths({folder.path()}));
    const auto files = loaded_files();
    EXPECT_EQ(files.size(), 2000u);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
}

TEST_F(media_library_test, chosen_files_and_the_warning_when_nothing_was_added) {
    temp_folder folder;
    const std::string listed = write_media(folder, "listed.mp3", "x");
    const std::string fresh = write_media(folder, "fresh.flac", "x");
    const std::string video = folder.write("clip.mp4", "x");   // no ffprobe: no audio found
    const std::string text = folder.write("notes.txt", "x");
    ASSERT_TRUE(add_media_file(listed));

    struct row {
        std::vector<std::string> chosen;
        std::vector<std::string> after;
        bool warned;
    };
    // The rows share one library. The first adds fresh beside a file already listed, and one new
    // file is enough to avoid the warning; from then on both are listed and the list no longer
    // changes. An empty choice is a cancel and gives no warning.
    const row rows[] = {
        {{listed, fresh}, {listed, fresh}, false},
        {{listed}, {listed, fresh}, true},
        {{video, text}, {listed, fresh}, true},
        {{folder.file("vanished.mp3")}, {listed, fresh}, true},   // gone between choosing and adding
        {{}, {listed, fresh}, false},                              // cancelled
    };
    for (const auto& r : rows) {
        op.messages.clear();
        op.open_files_answers = {r.chosen};
        load_media_file();
        EXPECT_EQ(loaded_files(), r.after);
        // This has to be an ASSERT, because messages[0] is read below and does not exist if the
        // warning is absent.
        ASSERT_EQ(op.messages.size(), r.warned ? 1u : 0u);
        if (r.warned) {
            EXPECT_EQ(op.messages[0].kind, "warning");
            EXPECT_EQ(op.messages[0].title, "読み込みエラー");
            EXPECT_EQ(op.messages[0].text, "音声ファイル、または音声トラックを含む動画ファイルのみ読み込めます。");
        }
    }
    // The first filter joins the sound and video patterns in one string separated by spaces, so a
    // newly accepted file type has to be added to this expected string too.
    ASSERT_EQ(op.last_filters.size(), 3u);
    EXPECT_EQ(op.last_filters[0].label, lang_text("media_file_type_all"));
    EXPECT_EQ(op.last_filters[0].patterns, "*.mp3 *.wav *.ogg *.flac *.m4a *.aac *.mp4 *.mov *.avi *.mkv *.wmv");
}

TEST_F(media_library_test, awkward_names_are_kept_exactly) {
    temp_folder folder;
    // These names hold quotes, spaces, braces, a leading dash and a protocol prefix. They are also
    // unsorted on purpose of the check below: chosen files keep the order of the choice, whereas a
    // folder's files are sorted.
    const std::vector<std::string> names = {"with space.mp3", "quote\"d'.wav", "日本語の曲.ogg", "-leading.mp3",
                                            "http:x.mp3", "{braced}.m4a"};
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back(write_media(folder, name));
    op.open_files_answers = {paths};
    load_media_file();
    EXPECT_EQ(loaded_files(), paths);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(media_name_of(paths[i]), names[i]);
    // The rows show the same names and paths.
    const auto rows = get_loaded_file_rows();
    ASSERT_EQ(rows.size(), names.size());
    EXPECT_EQ(rows[2].metadata.display_name, "日本語の曲.ogg");
    EXPECT_EQ(rows[3].path, paths[3]);
    // The size of the one-byte file is known at once, while the two fields that need a probe still
    // show the loading text.
    EXPECT_EQ(rows[0].info_line, lang_text("media_audio") + " | 1.00 B | " + lang_text("media_loading") + " | " +
                                     lang_text("media_loading"));
}

TEST_F(media_library_test, drops) {
    temp_folder folder;
    const std::string one = write_media(folder, "drop one.mp3", "x");
    write_media(folder, "dir/b.wav", "x");
    write_media(folder, "dir/a.wav", "x");
    // Blank entries are skipped, and a dropped folder is expanded at its own place in the list:
    // the single file stays first, then a.wav and b.wav in sorted order.
    EXPECT_TRUE(add_dropped_paths({"", one, folder.file("dir"), ""}));
    EXPECT_EQ(loaded_files(), (std::vector<std::string>{one, folder.file("dir/a.wav"), folder.file("dir/b.wav")}));
    EXPECT_TRUE(op.messages.empty());

    // Messages are not cleared between these calls, so the count is a running total: one for the
    // file already listed, still one after the blanks, two after the path that does not exist.
    EXPECT_FALSE(add_dropped_paths({one}));   // everything listed already
    EXPECT_EQ(op.messages.size(), 1u);
    EXPECT_FALSE(add_dropped_paths({"", ""}));   // no paths at all: nothing to say
    EXPECT_EQ(op.messages.size(), 1u);
    EXPECT_FALSE(add_dropped_paths({folder.file("empty-or-missing")}));
    EXPECT_EQ(op.messages.size(), 2u);
}

TEST_F(media_library_test, rename_and_blank_restores_the_file_name) {
    const std::string path = "/m/曲 1.mp3";
    ensure_media_name(path);
    struct row {
        std::optional<std::string> answer;
        std::string name;
    };
    // Answers are trimmed, including the ideographic space U+3000, and a blank result brings back
    // the file name. A cancelled question (nullopt) keeps the current name, while quotes and
    // dashes inside an answer are kept as typed.
    const row rows[] = {{"  Opening  ", "Opening"}, {std::nullopt, "Opening"}, {"\u3000 \t", "曲 1.mp3"},
                        {"\"quoted\" -x", "\"quoted\" -x"}, {"", "曲 1.mp3"}};
    for (const auto& r : rows) {
        op.string_answers = {r.answer};
        set_media_display_name(path);
        EXPECT_EQ(get_media_display_name(path), r.name);
    }
    // Each question starts from the name in force at that moment: the file name first, then
    // "Opening" after the first answer.
    EXPECT_EQ(op.questions[0].title, lang_text("media_name_title"));
    EXPECT_EQ(op.questions[0].initial, "曲 1.mp3");
    EXPECT_EQ(op.questions[1].initial, "Opening");
    // Five answers give four refreshes of each view, because the cancelled one changes nothing.
    EXPECT_EQ(calls["refresh_loaded_files"], 4);
    EXPECT_EQ(calls["refresh_timeline"], 4);
    EXPECT_EQ(calls["refresh_pon_buttons"], 4);

    // Renaming is allowed on a locked timeline.
    set_timeline_locked(true);
    op.string_answers = {"Locked name"};
    set_media_display_name(path);
    EXPECT_EQ(get_media_display_name(path), "Locked name");
}

TEST_F(media_library_test, delete_takes_the_file_out_of_timeline_and_pon_buttons) {
    temp_folder folder;
    const std::string a = write_media(folder, "a.mp3", "x");
    const std::string b = write_media(folder, "b.mp3", "x");
    ASSERT_TRUE(add_media_paths({a, b}));
    // Clips of `a` stand on both sides of other items, so the removal has to find both of them and
    // keep the order of what remains.
    set_timeline({media(a, "a1"), media(b, "b"), control("jump_button", "j"), media(a, "a2")});
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = a;
        project.pon_buttons[4].path = b;
        project.pon_buttons[11].path = a;
    }
    remove_loaded_file(a);
    EXPECT_EQ(loaded_files(), (std::vector<std::string>{b}));
    EXPECT_EQ(media_name_of(a), "<none>");
    EXPECT_EQ(timeline_tags(), (std::vector<std::string>{"b", "j"}));
    // The remaining items are numbered from 1 without a gap.
    EXPECT_EQ(timeline_ids(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(project.pon_buttons[0].path);
    EXPECT_EQ(project.pon_buttons[4].path, b);
    EXPECT_FALSE(project.pon_buttons[11].path);
    // Two buttons lose their path, yet the view is refreshed once for the whole deletion.
    EXPECT_EQ(calls["refresh_pon_buttons"], 1);
    {
        // A deleted file must not stay in the set of paths waiting for a probe; that set is read
        // under its own lock, not the project guard.
        std::lock_guard lock(media_state.lock);
        EXPECT_FALSE(media_state.pending_paths.count(a));
    }
    EXPECT_TRUE(op.messages.empty());   // no confirmation
}

TEST_F(media_library_test, a_waiting_add_of_a_file_that_leaves_the_library_adds_nothing) {
    temp_folder folder;
    const std::string a = write_media(folder, "a.mp3", "x");
    const std::string b = write_media(folder, "b.mp3", "x");
    ASSERT_TRUE(add_media_paths({a, b}));
    // In this mode add_to_timeline leaves a request open. A clip is inserted only when the submit
    // call reads timeline_target_value, and the file can leave the library in between.
    create_window_variables(target_input_mode::in_window);

    // Deleting the file from the library ends the request that would add it.
    add_to_timeline(a);
    ASSERT_TRUE(has_pending_timeline_target_request());
    remove_loaded_file(b);   // another file: the request stays
    EXPECT_TRUE(has_pending_timeline_target_request());
    remove_loaded_file(a);
    EXPECT_FALSE(has_pending_timeline_target_request());
    // The target is filled in as a user would do it, so an empty timeline afterwards is due to the
    // ended request and not to a missing answer.
    ui_state.timeline_target_value->set("0");
    submit_inline_timeline_target_request();
    EXPECT_EQ(timeline_size(), 0u);

    // A library emptied some other way (a project replaced): the submit adds nothing.
    const std::string c = write_media(folder, "c.mp3", "x");
    ASSERT_TRUE(add_media_paths({c}));
    add_to_timeline(c);
    {
        // Clearing the list directly goes around remove_loaded_file, so the request is still open.
        // The submit must look in the library itself, drop the request and insert nothing.
        std::lock_guard guard(project_guard());
        project.loaded_files.clear();
    }
    ui_state.timeline_target_value->set("0");
    submit_inline_timeline_target_request();
    EXPECT_FALSE(has_pending_timeline_target_request());
    EXPECT_EQ(timeline_size(), 0u);

    // A file still in the library is added as usual.
    ASSERT_TRUE(add_media_paths({c}));
    add_to_timeline(c);
    ui_state.timeline_target_value->set("");
    submit_inline_timeline_target_request();
    ASSERT_EQ(timeline_size(), 1u);
    EXPECT_EQ(get_item_path(timeline_item(0)), c);
}

TEST_F(media_library_test, locked_timeline_refuses_only_files_that_clips_use) {
    temp_folder folder;
    const std::string used = write_media(folder, "used.mp3", "x");
    const std::string unused = write_media(folder, "unused.mp3", "x");
    ASSERT_TRUE(add_media_paths({used, unused}));
    set_timeline({media(used, "u")});
    create_window_variables();
    set_timeline_locked(true);

    // The refusal comes before any change: the library and the clip both stay, and one info
    // message is shown. The next deletion concerns a file without clips, so it goes through and
    // the message count stays at one.
    remove_loaded_file(used);
    EXPECT_EQ(loaded_files(), (std::vector<std::string>{used, unused}));
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "info");
    EXPECT_EQ(timeline_size(), 1u);

    remove_loaded_file(unused);
    EXPECT_EQ(loaded_files(), (std::vector<std::string>{used}));
    EXPECT_EQ(op.messages.size(), 1u);

    // Adding to the library is not a timeline edit.
    const std::string more = write_media(folder, "more.wav", "x");
    op.open_files_answers = {{more}};
    load_media_file();
    EXPECT_EQ(loaded_files().size(), 2u);
}

TEST_F(media_library_test, deleting_an_unused_file_stops_playback_all_the_same) {
    temp_folder folder;
    FFPLAY_PATH = install_fake_tool(folder.path(), "ffplay");
    const std::string playing = write_media(folder, "playing.mp3", "duration=30");
    const std::string unused = write_media(folder, "unused.mp3", "x");
    ASSERT_TRUE(add_media_paths({playing, unused}));
    set_timeline({media(playing)});
    play_timeline();
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));
    // The removed file has no clip, yet playback must end as well. The single clip stays on the
    // timeline, so only the playing state changes.
    remove_loaded_file(unused);
    EXPECT_FALSE(is_timeline_active());
    EXPECT_EQ(timeline_size(), 1u);
}

TEST_F(media_library_test, clearing_pon_buttons_refreshes_only_on_change) {
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[2].path = "/m/x.mp3";
    }
    // No button holds this path, so nothing is refreshed. A matching path empties its button, but
    // the button itself stays and the count remains 12.
    clear_path_from_pon_buttons("/m/y.mp3");
    EXPECT_EQ(calls["refresh_pon_buttons"], 0);
    clear_path_from_pon_buttons("/m/x.mp3");
    EXPECT_FALSE(project.pon_buttons[2].path);
    EXPECT_EQ(project.pon_buttons.size(), 12u);
    EXPECT_EQ(calls["refresh_pon_buttons"], 1);
}

// Folder adds holding videos check them on a worker behind a progress dialog (after a
// moment; at once here). The files added, their order and the refusals are those of the
// checks in turn; a cancel adds the files checked before it, in order, and nothing else.
TEST_F(media_library_test, video_checks_run_behind_a_dialog_and_a_cancel_keeps_the_files_checked_so_far) {
    // This folder outlives the table rows and lies apart from the media, so the fake program and
    // the gate files are not counted among the files being checked.
    temp_folder tools;
    FFPROBE_PATH = install_fake_tool(tools.path(), "ffprobe");
    ::setenv("FAKE_PROBE_FROM_MEDIA", "1", 1);
    const int saved_delay = progress_dialog_delay_ms.exchange(0);
    const std::string gate = tools.file("gate");
    struct row {
        const char* name;
        bool cancel;
        std::vector<std::string> added;
    };
    const std::vector<row> rows = {
        {"checked to the end", false, {"a1.wav", "c3.mp4", "d4.mp3", "e5.mp4", "f6.mp4", "g7.wav"}},
        {"cancelled while the fifth file is checked", true, {"a1.wav", "c3.mp4", "d4.mp3"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts with an empty library and no recorded dialogs, so progress_dialogs[0]
        // below belongs to this row.
        reset_project_record();
        op.progress_dialogs.clear();
        temp_folder folder;
        folder.write("a1.wav", "x");
        folder.write("b2.mp4", "video");   // no sound: refused
        folder.write("c3.mp4", "audio");
        folder.write("d4.mp3", "x");
        // The audio test of this one waits for the gate, which opens only after a cancel.
        folder.write("e5.mp4", r.cancel ? "wait_for=" + gate + "\naudio" : "audio");
        folder.write("f6.mp4", "audio");
        folder.write("g7.wav", "x");
        folder.write("h8.txt", "x");
        // The total of 8 includes the text file. At "4 / 8" the files a1, b2, c3 and d4 are done
        // and e5 is held by its gate; b2 has no sound, so a cancel here leaves three files added.
        op.press_cancel_when = [&](int, const std::string& text) {
            return r.cancel && text == "ファイルを確認しています: 4 / 8";
        };
        op.path_answers = {folder.path()};
        load_media_dir();
        std::vector<std::string> expected;
        for (const auto& name : r.added) expected.push_back(folder.file(name));
        EXPECT_EQ(loaded_files(), expected);
        EXPECT_TRUE(op.messages.empty());
        ASSERT_FALSE(op.progress_dialogs.empty());
        EXPECT_EQ(op.progress_dialogs[0]->title, "メディアの確認");
        EXPECT_FALSE(op.progress_dialogs[0]->is_open());
        if (r.cancel) {
            EXPECT_TRUE(op.progress_dialogs[0]->cancel_requested());
            // The worker's last check ends on its own and adds nothing afterwards.
            std::ofstream(gate) << "";
            // Once the gate file exists, the held probe can finish. After no child is running,
            // another 100 ms of events gives a late result the chance to arrive before the list is
            // compared again.
            ASSERT_TRUE(process_events_until([] { return count_children().running == 0; }, std::chrono::seconds(10)));
            process_events_until([] { return false; }, std::chrono::milliseconds(100));
            EXPECT_EQ(loaded_files(), expected);
        }
    }
    // Chosen files cancelled before any was accepted: nothing is added, and no warning
    // tells of files that were never looked at.
    {
        reset_project_record();
        op.messages.clear();
        temp_folder chosen;
        // The first gate already exists after the loop and would let this file through at once, so
        // a second name is needed.
        const std::string held_gate = tools.file("held_gate");
        const std::string held = chosen.write("held.mp4", "wait_for=" + held_gate + "\naudio");
        op.press_cancel_when = [](int, const std::string& text) { return text == "ファイルを確認しています: 0 / 1"; };
        op.open_files_answers = {{held}};
        load_media_file();
        EXPECT_TRUE(loaded_files().empty());
        EXPECT_TRUE(op.messages.empty());
        std::ofstream(held_gate) << "";
        ASSERT_TRUE(process_events_until([] { return count_children().running == 0; }, std::chrono::seconds(10)));
    }
    progress_dialog_delay_ms.store(saved_delay);
    ::unsetenv("FAKE_PROBE_FROM_MEDIA");
}

}  // namespace
}  // namespace marivell::test
