// Project bundles: the media collection and its unique names, the export worker and its
// progress, and the opening of bundles, damaged and hostile ones included.
#include "core/bundle_fixture.h"
#include "core/zip_maker.h"

#include "catalogue/failure_cause.h"
#include "project/project_bundle.h"
#include "project/project_file.h"
#include "project/project_state.h"
#include "shell/progress_job.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>

namespace marivell::test {
namespace {

namespace fs = std::filesystem;

// One local header of a ZIP file, as read back from its bytes.
struct local_entry {
    std::string name;
    // The header fields are 16-bit little-endian numbers in the archive. The data length is not
    // kept here, because it comes from the caller of read_local_entries.
    uint16_t flags = 0, method = 0, dos_time = 0, dos_date = 0;
    std::string data;
};

// Builds the number from its highest byte down, so the bytes 50 4b 03 04 read with size 4 give
// 0x04034b50. The at() call throws when a read runs past the end, so an archive that is too short
// ends the test instead of yielding garbage.
uint64_t read_le(const std::string& bytes, size_t at, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// Walks the local headers of an archive written by the program (stored entries with a
// data descriptor or sizes in the header).
std::vector<local_entry> read_local_entries(const std::string& bytes, const std::vector<uint64_t>& sizes) {
    // The caller passes the data size of each entry in archive order, because an entry with a data
    // descriptor need not have its size in the local header. One wrong size puts every later read
    // at the wrong offset, and the signature check at the top of the loop then reports it.
    std::vector<local_entry> entries;
    size_t at = 0;
    for (uint64_t size : sizes) {
        EXPECT_EQ(read_le(bytes, at, 4), 0x04034b50u);
        local_entry entry;
        entry.flags = read_le(bytes, at + 6, 2);
        entry.method = read_le(bytes, at + 8, 2);
        entry.dos_time = read_le(bytes, at + 10, 2);
        entry.dos_date = read_le(bytes, at + 12, 2);
        // The fixed part of a local header is 30 bytes. The name follows it, then the extra field,
        // then the data, so both lengths are needed to find where the data starts.
        const size_t name_length = read_le(bytes, at + 26, 2), extra_length = read_le(bytes, at + 28, 2);
        entry.name = bytes.substr(at + 30, name_length);
        at += 30 + name_length + extra_length;
        entry.data = bytes.substr(at, size);
        at += size;
        // The descriptor's own signature is optional in the format. With it the descriptor takes
        // 16 bytes (signature, CRC and two 4-byte sizes), without it 12.
        if (entry.flags & 0x08) at += read_le(bytes, at, 4) == 0x08074b50u ? 16 : 12;   // data descriptor
        // After a 4-byte-size descriptor the next thing must be another local header or the
        // central directory (0x02014b50). If neither is there, the two sizes were 8 bytes each,
        // which adds 2 x 4 = 8 bytes.
        if (entry.flags & 0x08 && read_le(bytes, at, 4) != 0x04034b50u && read_le(bytes, at, 4) != 0x02014b50u)
            at += 8;   // a ZIP64 descriptor carries 8-byte sizes
        entries.push_back(entry);
    }
    return entries;
}

// Adds the two round trips the tests share, one export and one open, each driven through the
// program's own command with a prepared answer for the file chooser.
class project_bundle_test : public bundle_test {
public:
    // Runs the export command to `target` and waits for its dialog to close.
    void export_to(const std::string& target) {
        // The answer has to be queued before the command runs, because the chooser takes it from
        // there. With no answer queued the chooser counts as cancelled.
        op.path_answers.push_back(target);
        ASSERT_TRUE(export_project_bundle());
        // Exactly one dialog is expected since the test began, so this helper suits one export per
        // test. A failing ASSERT returns from the helper only, and the calling test goes on.
        ASSERT_EQ(op.progress_dialogs.size(), 1u);
        auto dialog = op.progress_dialogs.back();
        // The export reports back while events are processed, so the test has to keep them running
        // until the dialog closes. The 30 seconds are a limit, not a fixed wait.
        ASSERT_TRUE(process_events_until([&] { return !dialog->is_open(); }, std::chrono::seconds(30)));
    }
    void open_bundle_file(const std::string& path) {
        op.path_answers.push_back(path);
        // Unlike the export, this call returns when the open has finished or been refused, so the
        // tests check the project straight afterwards.
        open_project();
    }
};

TEST_F(project_bundle_test, media_names_are_unique_without_regard_to_case) {
    // The list brings together the awkward cases: equal names in different folders, names that
    // differ only in case, a path with no file name, a dot file and a double extension.
    const bundle_media_map media_map = build_project_bundle_media_map(
        {"/a/Intro.mp3", "/b/Intro.mp3", "/c/intro.MP3", "/d/", "/e/.bashrc", "/f/.bashrc", "/g/a.tar.gz", "/h/A.TAR.gz"});
    // The number goes before the last extension and counts on past names already taken, so the
    // third intro becomes intro_3.MP3 and keeps its own case. A dot file counts as having no
    // extension, hence .bashrc_2, and only .gz is split from A.TAR.gz. The path without a file
    // name is fourth in the list and becomes media_4.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/a/Intro.mp3", "media/Intro.mp3"}, {"/b/Intro.mp3", "media/Intro_2.mp3"}, {"/c/intro.MP3", "media/intro_3.MP3"},
        {"/d/", "media/media_4"},            {"/e/.bashrc", "media/.bashrc"},      {"/f/.bashrc", "media/.bashrc_2"},
        {"/g/a.tar.gz", "media/a.tar.gz"},   {"/h/A.TAR.gz", "media/A.TAR_2.gz"},
    };
    // This must stop the test on a mismatch, because the loop below indexes expected by position.
    ASSERT_EQ(media_map.size(), expected.size());
    size_t i = 0;
    for (const auto& [path, entry] : media_map) {
        EXPECT_EQ(path, expected[i].first);
        EXPECT_EQ(entry, expected[i].second);
        ++i;
    }
}

TEST_F(project_bundle_test, the_collection_takes_each_path_once_in_library_timeline_button_order) {
    {
        std::lock_guard guard(project_guard());
        // The empty path has to be skipped, and /shared.mp3 comes back in the timeline to show
        // that its first place, in the library, is the one that counts.
        project.loaded_files = {"/lib.mp3", "", "/shared.mp3"};
        project.timeline = {build_media_clip("/clip.mp3"), build_media_clip("/shared.mp3"), build_control_clip(item_kind::wait_click),
                            build_media_clip("/clip.mp3"), build_media_clip("")};
        project.pon_buttons[0].path = "/pon.mp3";
        // Repeats a library path, so it adds nothing to the collection.
        project.pon_buttons[1].path = "/lib.mp3";
        project.pon_buttons[2].path = "/other_kind.mp3";
        // A button of type url does not refer to a media file, so its path must stay out of the
        // bundle.
        project.pon_buttons[2].type = "url";
    }
    EXPECT_EQ(collect_project_media_files(),
              (std::vector<std::string>{"/lib.mp3", "/shared.mp3", "/clip.mp3", "/pon.mp3"}));
}

TEST_F(project_bundle_test, missing_media_refuse_the_export_before_anything_is_written) {
    // The rows sit on both sides of the list's limit of ten names. With 10 missing files the text
    // ends in the tenth name, with 11 the tenth is followed by a line of three dots.
    struct row {
        int missing;
        std::string list_end;
    } rows[] = {{1, "/gone/1.mp3"}, {10, "/gone/10.mp3"}, {11, "/gone/10.mp3\n..."}};
    const std::string present = write_media(folder, "here.mp3");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.missing);
        {
            std::lock_guard guard(project_guard());
            project.loaded_files = {present};
            // The missing files follow one that exists, so the message has to filter the list and
            // not just repeat it.
            for (int n = 1; n <= r.missing; ++n) project.loaded_files.push_back("/gone/" + std::to_string(n) + ".mp3");
        }
        op.messages.clear();
        op.path_answers.push_back(folder.file("out.zip"));
        EXPECT_FALSE(export_project_bundle());
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "書き出しエラー");
        const std::string& text = op.messages[0].text;
        // A find from the back limited to position 0 is a test for a prefix: the fixed sentence
        // must open the text, with the first missing file on the line after it.
        EXPECT_EQ(text.rfind("次のメディアファイルが見つからないため、書き出しできません。\n/gone/1.mp3", 0), 0u);
        EXPECT_EQ(text.substr(text.size() - r.list_end.size()), r.list_end);
        // The file that exists must not be listed among the missing ones.
        EXPECT_EQ(text.find(present), std::string::npos);
    }
    // A pon button's file counts too.
    {
        std::lock_guard guard(project_guard());
        project.loaded_files = {present};
        project.pon_buttons[3].path = "/gone/pon4.mp3";
    }
    op.messages.clear();
    op.path_answers.push_back(folder.file("out.zip"));
    EXPECT_FALSE(export_project_bundle());
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_NE(op.messages[0].text.find("\n/gone/pon4.mp3"), std::string::npos);
    // The list of dialogs is not cleared in this test, so this covers each refused export above as
    // well.
    EXPECT_TRUE(op.progress_dialogs.empty());
    EXPECT_FALSE(fs::exists(folder.file("out.zip")));
    // A path holding a NUL names no file, even when the part before the NUL does.
    const std::string cut = present + std::string(1, '\0') + ".other";
    {
        std::lock_guard guard(project_guard());
        project.loaded_files = {cut};
        // Without this the missing button file of the previous step would be enough to refuse the
        // export, and the path with the NUL would prove nothing.
        project.pon_buttons[3].path.reset();
    }
    op.messages.clear();
    op.path_answers.push_back(folder.file("out.zip"));
    EXPECT_FALSE(export_project_bundle());
    ASSERT_EQ(op.messages.size(), 1u);
    // The search compares by length and does not stop at the NUL, so the message must carry the
    // whole path, the part after the NUL included.
    EXPECT_NE(op.messages[0].text.find("\n" + cut), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.file("out.zip")));
    // Cancelled chooser: nothing at all.
    EXPECT_FALSE(export_project_bundle());
}

TEST_F(project_bundle_test, export_writes_stored_entries_with_progress_and_opens_again) {
    // Two files called Intro.mp3 in different folders force a renamed entry, and the bell's
    // Japanese name forces the UTF-8 flag.
    const std::string intro1 = folder.write("one/Intro.mp3", "first intro");
    const std::string intro2 = folder.write("two/Intro.mp3", std::string(3 << 20, 'i'));   // several chunks
    const std::string bell = folder.write("開演ベル.wav", "bell");
    for (const auto& path : {intro1, intro2, bell}) hold_probe(path);
    struct tm when {};
    // The month counts from 0, so 4 is May. The seconds are even because DOS times have a
    // resolution of two seconds, and an odd value could not be compared exactly.
    when.tm_year = 2021 - 1900, when.tm_mon = 4, when.tm_mday = 6, when.tm_hour = 7, when.tm_min = 8, when.tm_sec = 10;
    // A value of -1 lets mktime decide whether summer time applies on that day, so the local time
    // holds in whatever zone the test runs.
    when.tm_isdst = -1;
    const time_t media_time = std::mktime(&when);
    struct utimbuf times {media_time, media_time};
    ::utime(bell.c_str(), &times);
    {
        std::lock_guard guard(project_guard());
        project.name = "公演";
        project.loaded_files = {intro1, bell};
        // The second intro is used only in the timeline. It is therefore collected after the
        // library's files and is the one that gets the name Intro_2.mp3.
        project.timeline = {build_media_clip(intro2), build_control_clip(item_kind::wait_click)};
        project.media_names[intro1] = "はじまり";
        project.media_names["/not/collected.mp3"] = "other";
        project.pon_buttons[4].path = bell;
        project.master_volume_percent = 90;
    }
    normalize_timeline_ids();
    const time_t before = std::time(nullptr);
    export_to(folder.file("show.zip"));
    // The end is told: where the bundle went and how large it came out.
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "info");
    EXPECT_EQ(op.messages[0].title, "プロジェクト書き出し");
    EXPECT_EQ(op.messages[0].text,
              "書き出しました: " + folder.file("show.zip") + " (" + format_file_size(folder.file("show.zip")) + ")");
    // Cleared so that the later open of this bundle can be checked for having raised no message.
    op.messages.clear();

    // Progress: the preparing text, then one step per entry; a file of several chunks moves
    // the bar with its bytes on the way (the label still names the file copied last).
    auto dialog = op.progress_dialogs[0];
    EXPECT_EQ(dialog->title, "プロジェクト書き出し");
    // Four entries are worth 25 percent each. The last one holds 3 MiB and moves the bar by thirds
    // of its share: 75 + 25/3 is shown as 83 and 75 + 50/3 as 91, both rounded down. The label
    // shows the name of the source file, so the second intro appears as Intro.mp3 too.
    const std::vector<std::pair<int, std::string>> expected_updates = {
        {0, "書き出しの準備をしています..."},
        {25, "プロジェクトファイルを追加しています..."},
        {50, "メディアを追加しています: Intro.mp3"},
        {75, "メディアを追加しています: 開演ベル.wav"},
        {83, "メディアを追加しています: 開演ベル.wav"},
        {91, "メディアを追加しています: 開演ベル.wav"},
        {100, "メディアを追加しています: Intro.mp3"},
    };
    EXPECT_EQ(dialog->updates, expected_updates);

    // No temporary file beside the target.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
    // Directory order is not specified, so the names are sorted. The Japanese name comes last
    // because std::string compares bytes as unsigned values.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "show.zip", "two", "開演ベル.wav"}));

    const std::string bytes = read_file_bytes(folder.file("show.zip"));
    // Built from the project as it still stands, so this must come before the record is reset. Its
    // length is also needed to walk the archive.
    const std::string project_text = build_project_file_text(build_project_bundle_payload(
        build_project_bundle_media_map(collect_project_media_files())), "\n");
    // The sizes follow the order of collection: the project text, "first intro" with 11 bytes,
    // "bell" with 4 and the 3 MiB file.
    auto entries = read_local_entries(bytes, {project_text.size(), 11, 4, 3u << 20});
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "project.mvprj");
    EXPECT_EQ(entries[1].name, "media/Intro.mp3");
    EXPECT_EQ(entries[2].name, "media/開演ベル.wav");
    EXPECT_EQ(entries[3].name, "media/Intro_2.mp3");
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.method, 0);                                        // stored
        EXPECT_EQ(bool(entry.flags & 0x800), entry.name == "media/開演ベル.wav");   // UTF-8 flag on non-ASCII only
    }
    EXPECT_EQ(entries[0].data, project_text);
    EXPECT_EQ(entries[1].data, "first intro");
    EXPECT_EQ(entries[3].data, std::string(3 << 20, 'i'));
    const json stored = *parse_json_text(entries[0].data);
    // Inside the bundle the paths are the entry names, so the stored project does not depend on
    // the folders of the machine that wrote it.
    EXPECT_EQ(stored["loaded_files"], json({"media/Intro.mp3", "media/開演ベル.wav"}));
    EXPECT_EQ(stored["timeline"][0]["path"], "media/Intro_2.mp3");
    EXPECT_EQ(stored["pon_buttons"][4]["path"], "media/開演ベル.wav");
    EXPECT_EQ(stored["media_names"]["media/Intro.mp3"], "はじまり");
    EXPECT_FALSE(stored["media_names"].contains("/not/collected.mp3"));   // a name of a path the project does not use
    EXPECT_EQ(stored["master_volume_percent"], 90);
    EXPECT_EQ(entries[0].data.find('\r'), std::string::npos);
    // Entry times: the export's for the project, the file's for the media (DOS local time).
    EXPECT_EQ(entries[2].dos_date, (2021 - 1980) << 9 | 5 << 5 | 6);
    // The hour starts at bit 11, the minute at bit 5, and the seconds are halved: 07:08:10 gives
    // 14336 + 256 + 5 = 14597. The date above is packed in the same way, with the year counted
    // from 1980.
    EXPECT_EQ(entries[2].dos_time, 7 << 11 | 8 << 5 | 5);
    struct tm now {};
    localtime_r(&before, &now);
    // DOS years count from 1980 and tm_year from 1900, so the two differ by 80. For 2024, tm_year
    // is 124 and the stored year 44.
    EXPECT_EQ(entries[0].dos_date >> 9, now.tm_year - 80);

    // Opening the bundle resolves the paths into a fresh temporary folder.
    reset_project_record();
    // Set so that the check further down shows the open clearing it. A bundle has no project file
    // of its own to save back to.
    project_state.current_project_path = "/earlier.mvprj";
    open_bundle_file(folder.file("show.zip"));
    ASSERT_TRUE(op.messages.empty());
    ASSERT_EQ(bundle_folders().size(), 1u);
    const std::string root = bundle_folders()[0];
    EXPECT_EQ(project_state.bundle_temp_dir, root);
    EXPECT_FALSE(project_state.current_project_path);
    // This lock is held to the end of the test, across save_project and new_project, so both must
    // be able to run while the calling thread already holds it.
    std::lock_guard guard(project_guard());
    EXPECT_EQ(project.name, "公演");
    EXPECT_EQ(project.loaded_files, (std::vector<std::string>{root + "/media/Intro.mp3", root + "/media/開演ベル.wav"}));
    EXPECT_EQ(get_item_path(project.timeline[0]), root + "/media/Intro_2.mp3");
    EXPECT_EQ(project.pon_buttons[4].path, root + "/media/開演ベル.wav");
    EXPECT_EQ(project.media_names.at(root + "/media/Intro.mp3"), "はじまり");
    EXPECT_EQ(read_file_bytes(root + "/media/Intro_2.mp3"), std::string(3 << 20, 'i'));

    // Save asks for a file; another project removes the folder.
    op.path_answers.push_back(std::nullopt);
    // The empty answer stands for a cancelled chooser. Since the opened bundle left no current
    // path, the save had to ask for one, and the cancel makes it return false.
    EXPECT_FALSE(save_project());
    EXPECT_EQ(op.questions.back().kind, "save_file");
    new_project();
    EXPECT_TRUE(bundle_folders().empty());
}

TEST_F(project_bundle_test, a_failed_export_keeps_an_earlier_bundle_and_leaves_no_temporary_file) {
    const std::string target = folder.write("show.zip", "EARLIER BUNDLE");
    bundle_export_job job;
    job.target_path = target;
    job.project_text = "{}";
    // The first file exists and the second was not created, so the job cannot be completed and the
    // error has to name the second.
    job.media = {{folder.write("a.mp3", "a"), "media/a.mp3"}, {folder.file("vanished.mp3"), "media/vanished.mp3"}};
    // The worker's body runs here on the test's own thread, so its messages can be read from the
    // queue as soon as it returns.
    write_project_bundle(job);
    auto messages = job.queue.take_all();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().what, bundle_export_message::kind::error);
    EXPECT_EQ(messages.back().text, get_failure_cause_text(failure_cause::unreadable) + "\n" + folder.file("vanished.mp3"));
    EXPECT_EQ(read_file_bytes(target), "EARLIER BUNDLE");
    size_t files = 0;
    // The comparison adds 1 for each regular file, so a leftover temporary archive would raise the
    // sum to 3.
    for (const auto& entry : fs::directory_iterator(folder.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);   // show.zip and a.mp3

    // Through the command: the error closes the dialog and names the failure.
    op.path_answers.push_back(folder.file("no/such/folder/show.zip"));
    // The command returns true because the export did start. A target that cannot be written is
    // reported later, through the dialog, whereas missing media make the command itself return
    // false.
    ASSERT_TRUE(export_project_bundle());
    auto dialog = op.progress_dialogs.back();
    ASSERT_TRUE(process_events_until([&] { return !dialog->is_open(); }));
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "書き出しエラー");
    // The cause in Japanese, then the file; no system text.
    EXPECT_EQ(op.messages[0].text, "プロジェクトを ZIP に書き出しできませんでした。\n" +
                                       get_failure_cause_text(failure_cause::folder_missing) + "\n" +
                                       folder.file("no/such/folder/show.zip"));
}

// A folder that takes no new files, as an ordinary user meets it (root ignores permissions,
// so the worker runs in a child that gives up root first): the cause in Japanese.
TEST_F(project_bundle_test, an_export_into_a_folder_without_write_permission_says_so) {
    ::chmod(folder.path().c_str(), 0555);
    const std::string target = folder.file("show.zip");
    const std::string expected = get_failure_cause_text(failure_cause::no_permission) + "\n" + target;
    // The child exits with 0 when its last message is the expected text, with 1 when it is not,
    // and with 3 when it could not give up root. Being an EXPECT, a failure here still lets the
    // test go on and restore the folder's mode.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && ::setuid(65534) != 0) _exit(3);
            bundle_export_job job;
            job.target_path = target;
            job.project_text = "{}";
            write_project_bundle(job);
            auto messages = job.queue.take_all();
            _exit(!messages.empty() && messages.back().text == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::chmod(folder.path().c_str(), 0755);
}

TEST_F(project_bundle_test, the_project_file_is_found_in_order_and_paths_resolve_against_the_root) {
    // Sound and unsound values are mixed on purpose. The number in loaded_files and the one in the
    // timeline are dropped, while an empty path and an absolute one stay as they are. The path
    // media/../c.mp3 is reduced to c.mp3 below the root. A button without a type counts as a file,
    // and the paths of the control clip and the url button are not resolved.
    const std::string project_text = R"({"loaded_files": ["media/a.mp3", 5, "/abs/b.mp3", "", "media/../c.mp3"],
        "media_names": {"media/a.mp3": "A", "x": 1},
        "timeline": [{"type": "file", "path": "media/a.mp3"}, 4, {"type": "control", "control_type": "wait_click", "path": "p"}],
        "pon_buttons": [{"type": "file", "path": "media/a.mp3"}, {"path": "media/d.mp3"}, {"type": "url", "path": "e"}]})";
    // The wrong candidates carry a name of their own, so choosing one would show in project.name.
    // In the second row other.mvprj sorts first by path, yet a file called project.mvprj wins in
    // any folder and any case. In the first row the project lies in deep/sub, but its paths still
    // start at the root of the bundle.
    struct row {
        std::string label;
        std::vector<zip_entry_spec> entries;
        std::string expected_name;
    } rows[] = {
        {"in a subfolder", {{"deep/sub/show.mvprj", project_text}, {"media/a.mp3", "a"}}, "show"},
        {"project.mvprj first", {{"other.mvprj", R"({"name": "other"})"}, {"x/Project.MVPRJ", project_text}}, "Project"},
        {"by lower-cased path", {{"b.mvprj", R"({"name": "b"})"}, {"A.mvprj", project_text}}, "A"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string archive = folder.write("bundle.zip", build_zip(r.entries));
        op.messages.clear();
        open_bundle_file(archive);
        // Must stop the test on a refusal, because the next line reads the temporary folder, which
        // is set only when a bundle is open.
        ASSERT_TRUE(op.messages.empty());
        const std::string root = *project_state.bundle_temp_dir;
        std::lock_guard guard(project_guard());
        // The stored project has no name: the bundle's name is used.
        EXPECT_EQ(project.name, "bundle");
        EXPECT_EQ(project.loaded_files,
                  (std::vector<std::string>{root + "/media/a.mp3", "/abs/b.mp3", "", root + "/c.mp3"}));
        EXPECT_EQ(project.media_names.at(root + "/media/a.mp3"), "A");
        // Of the three elements the number is dropped, which leaves the file clip and the control
        // clip.
        EXPECT_EQ(project.timeline.size(), 2u);
        EXPECT_EQ(get_item_path(project.timeline[0]), root + "/media/a.mp3");
        EXPECT_EQ(project.timeline[1]["path"], "p");
        EXPECT_EQ(project.pon_buttons[0].path, root + "/media/a.mp3");
        EXPECT_EQ(project.pon_buttons[1].path, root + "/media/d.mp3");
        EXPECT_EQ(project.pon_buttons[2].path, "e");
        (void)r.expected_name;
    }
    new_project();
    // Three bundles were opened one after the other, so this also shows that each open removed the
    // folder of the one before.
    EXPECT_TRUE(bundle_folders().empty());
}

TEST_F(project_bundle_test, names_without_the_utf8_flag_read_as_code_page_437) {
    // In code page 437 the byte 0x82 is é, and the first media entry has no flag set. The second
    // holds the UTF-8 bytes of 曲 and sets flag 0x800. Both must come out on disk with UTF-8 names.
    const std::string archive = folder.write(
        "old.zip", build_zip({{"project.mvprj", R"({"name": "old"})"}, {"media/caf\x82.mp3", "x"},
                              {"media/\xE6\x9B\xB2.mp3", "y", 0100644, 0x800}}));
    open_bundle_file(archive);
    ASSERT_TRUE(op.messages.empty());
    const std::string root = *project_state.bundle_temp_dir;
    EXPECT_EQ(read_file_bytes(root + "/media/café.mp3"), "x");
    EXPECT_EQ(read_file_bytes(root + "/media/曲.mp3"), "y");
}

// Damaged and hostile bundles: refused with the open error, the open project unchanged, no
// temporary folder left and nothing written outside it; or opened when they are sound.
TEST_F(project_bundle_test, damaged_and_hostile_bundles) {
    const std::string project_entry = R"({"name": "bundle", "loaded_files": ["media/a.mp3"]})";
    // A file here would mean that an entry had left its bundle folder. The absolute entry and the
    // link to a file name this path directly, and the entries called evil.mp3 aim at it through a
    // parent folder or a link.
    const std::string outside = temp_root.path() + "/evil.mp3";
    // The truncated rows are cut from this archive, which also opens whole as the last row. Taking
    // 30 bytes off the end removes the end record, 22 bytes when it has no comment, and a piece of
    // the central directory before it.
    const std::string sound = build_zip({{"project.mvprj", project_entry}, {"media/a.mp3", std::string(1000, 'a')}});
    std::vector<zip_entry_spec> tiny = {{"project.mvprj", project_entry}};
    // This is more than the 65535 entries that the 16-bit count in a plain ZIP end record can
    // express, so a reader relying on that count alone would go wrong.
    for (int n = 0; n < 100000; ++n) tiny.push_back({"media/t" + std::to_string(n), "x"});
    using enum failure_cause;
    // The refused rows cover archives that cannot be read, entry names that lead outside, entries
    // that are not plain files and project files that cannot be used. In the symbolic link row,
    // media points to the parent folder and the next entry would be written through it. The rows
    // at the end must open.
    struct row {
        std::string label, bytes;
        bool opens;
        std::optional<failure_cause> cause;   // named by the refusal (nothing: a line naming the entry, or the free space decides)
    } rows[] = {
        {"truncated", sound.substr(0, sound.size() / 2), false, not_zip},
        {"cut inside the central directory", sound.substr(0, sound.size() - 30), false, not_zip},
        {"not a ZIP", "this is a project, honest", false, not_zip},
        {"empty file", "", false, not_zip},
        {"empty archive", build_zip({}), false, not_zip},
        {"encrypted entry", build_zip({{"project.mvprj", project_entry}, {"media/a.mp3", "secret", 0100644, 0x1}}), false, not_zip},
        {"parent entry", build_zip({{"project.mvprj", project_entry}, {"../evil.mp3", "evil"}}), false, unsafe_entry},
        {"parent inside a path", build_zip({{"project.mvprj", project_entry}, {"media/../../evil.mp3", "evil"}}), false, unsafe_entry},
        {"backslash parent", build_zip({{"project.mvprj", project_entry}, {"..\\evil.mp3", "evil"}}), false, unsafe_entry},
        {"absolute entry", build_zip({{"project.mvprj", project_entry}, {outside, "evil"}}), false, unsafe_entry},
        {"drive letter", build_zip({{"project.mvprj", project_entry}, {"C:/evil.mp3", "evil"}}), false, unsafe_entry},
        {"symbolic link", build_zip({{"project.mvprj", project_entry}, {"media", "..", 0120777}, {"media/evil.mp3", "evil"}}), false, std::nullopt},
        {"link to a file", build_zip({{"project.mvprj", project_entry}, {"media/a.mp3", outside, 0120777}}), false, std::nullopt},
        {"device", build_zip({{"project.mvprj", project_entry}, {"media/dev", "", 0020644}}), false, std::nullopt},
        {"no project file", build_zip({{"media/a.mp3", "a"}, {"notes.txt", "x"}}), false, no_project_in_zip},
        {"project file not JSON", build_zip({{"project.mvprj", "{nope"}}), false, not_json},
        {"project file not an object", build_zip({{"project.mvprj", "[]"}}), false, not_project},
        {"size beyond 4 GiB", build_zip({{"project.mvprj", project_entry}, {"media/huge.mp3", "tiny", 0100644, 0, 5ull << 30}}), false, std::nullopt},
        {"two project files", build_zip({{"zz.mvprj", R"({"name": "wrong"})"}, {"project.mvprj", project_entry}}), true, std::nullopt},
        {"100 000 tiny entries", build_zip(tiny), true, std::nullopt},
        {"sound", sound, true, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // Each row starts from the same state, so a project left by the row before cannot pass for
        // an unchanged or a newly opened one.
        reset_project_record();
        {
            std::lock_guard guard(project_guard());
            project.name = "before";
        }
        project_state.current_project_path = "/before.mvprj";
        op.messages.clear();
        open_bundle_file(folder.write("bundle.zip", r.bytes));
        // Checked for each row, whether the bundle opens or not, since a bundle that is refused
        // halfway could already have written something.
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_FALSE(fs::exists(temp_root.path() + "/media"));
        if (!r.opens) {
            ASSERT_EQ(op.messages.size(), 1u);
            EXPECT_EQ(op.messages[0].title, "読み込みエラー");
            const std::string& text = op.messages[0].text;
            // Only the first line is fixed for all refusals. The whole text is compared where the
            // row names a cause.
            EXPECT_EQ(text.substr(0, text.find('\n')), "プロジェクトを開けませんでした。");
            if (r.cause) {
                EXPECT_EQ(text, "プロジェクトを開けませんでした。\n" + get_failure_cause_text(*r.cause));
            }
            EXPECT_EQ(project.name, "before");
            EXPECT_EQ(project_state.current_project_path, "/before.mvprj");
            EXPECT_TRUE(bundle_folders().empty());
            continue;
        }
        EXPECT_TRUE(op.messages.empty());
        // The name comes from the stored project. In the row with two project files the other one
        // is called "wrong", so this also shows which was read.
        EXPECT_EQ(project.name, "bundle");
        ASSERT_EQ(bundle_folders().size(), 1u);
        // Removes the folder of this row, so that a refused row after it can demand that no folder
        // exists at all.
        new_project();
        EXPECT_TRUE(bundle_folders().empty());
    }
}

// Files below `path` that the extraction wrote, each with its size (the folder's own lock
// file, which keeps other copies from cleaning it, is not one of them).
std::map<std::string, uintmax_t> file_sizes(const std::string& path) {
    // The keys are paths relative to the folder, such as media/a.mp3. Folders themselves are left
    // out, because only bytes written to files are of interest.
    std::map<std::string, uintmax_t> sizes;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        const std::string name = fs::relative(entry.path(), path).string();
        if (entry.is_regular_file() && name != ".marivell_owner.lock") sizes[name] = entry.file_size();
    }
    return sizes;
}

// A small archive can expand to far more than it declares, or declare more than the disk
// holds: neither may fill the temporary folder's file system.
TEST_F(project_bundle_test, sizes_that_lie_or_exceed_the_free_space_stop_the_extraction) {
    const std::string project_entry = R"({"name": "bundle"})";
    // Two of these make 600000 bytes, and the project text adds 18. Divided by 1024 that is the
    // 585.96 KB needed against the 585.94 KB free in the third row's message. The fourth row
    // offers exactly those 600018 bytes, and an exact fit must open.
    const std::string big(300000, 'b');
    // More than the inflater holds back at once, so its bytes arrive before it can tell
    // that the size is wrong (a smaller lie it reports itself, as a damaged archive).
    const std::string bomb(4 << 20, 'b');
    struct row {
        std::string label;
        std::vector<zip_entry_spec> entries;
        // What the replaced lookup reports as free. The two lying archives get 1 TiB, so that only
        // the check of the declared sizes can stop them.
        uintmax_t free_bytes;
        std::string cause;                               // "" when it opens
        // A file that is not listed must not exist at all. The empty map of the third row
        // therefore demands that the space is checked before the first file is written, and in the
        // second row the project file must not appear after the entry that lied.
        std::map<std::string, uintmax_t> at_most;        // bytes that may have reached the disk
    } rows[] = {
        {"expands past its declared size",
         {{"project.mvprj", project_entry}, {"media/a.mp3", bomb, 0100644, 0, 1000, 8}}, 1ull << 40,
         "ZIP の中のファイルが記録された大きさを超えたため、展開を中止しました: media/a.mp3。ZIP が壊れているか細工されています。書き出し元で作り直してください。",
         {{"project.mvprj", project_entry.size()}, {"media/a.mp3", 1000}}},
        {"declares nothing",
         {{"media/a.mp3", bomb, 0100644, 0, 0, 8}, {"project.mvprj", project_entry}}, 1ull << 40,
         "ZIP の中のファイルが記録された大きさを超えたため、展開を中止しました: media/a.mp3。ZIP が壊れているか細工されています。書き出し元で作り直してください。",
         {{"media/a.mp3", 0}}},
        {"honest sizes beyond the free space",
         {{"project.mvprj", project_entry}, {"media/a.mp3", big}, {"media/b.mp3", big}}, 2 * big.size(),
         "展開には 585.96 KB 必要ですが、一時フォルダ " + temp_root.path() + " の空きは 585.94 KB です。空きを増やしてから開き直してください。",
         {}},
        {"honest sizes that just fit",
         {{"project.mvprj", project_entry}, {"media/a.mp3", big, 0100644, 0, UINT64_MAX, 8}, {"media/b.mp3", big}},
         2 * big.size() + project_entry.size(), "", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string archive = folder.write("bundle.zip", build_zip(r.entries));
        const std::string target = create_bundle_temp_dir();
        std::vector<std::string> asked;
        // Replaces the real lookup, so the result does not depend on the disk of the machine, and
        // records the folder it was asked about.
        const free_space_lookup free_space = [&](const std::string& where) -> std::optional<uintmax_t> {
            asked.push_back(where);
            return r.free_bytes;
        };
        // The preset text stays when nothing is thrown, so an archive that opens against
        // expectation shows up as a plain difference from the expected cause.
        std::string cause = "(opened)", why;
        try {
            extract_project_bundle_archive(archive, target, free_space);
        } catch (const bundle_open_error& refused) {
            cause = refused.detail;
            why = refused.what();
        }
        // One lookup for the whole archive, and for the folder that is to receive the files, since
        // another folder may lie on another file system.
        EXPECT_EQ(asked, std::vector<std::string>{target});
        if (r.cause.empty()) {
            EXPECT_EQ(cause, "(opened)");
            EXPECT_EQ(file_sizes(target).at("media/a.mp3"), big.size());
        } else {
            EXPECT_EQ(cause, r.cause) << why;
            for (const auto& [name, size] : file_sizes(target)) {
                SCOPED_TRACE(name);
                // Stops here for a file that may not exist, as the at() call on the next line
                // would throw for it.
                ASSERT_TRUE(r.at_most.count(name));
                EXPECT_LE(size, r.at_most.at(name));
            }
        }
        // A refused extraction leaves the folder and what it had written in place, as the size
        // check above relies on. Whoever created the folder removes it.
        cleanup_temp_dir(target);
    }

    // The operator reads the cause under the open error.
    open_bundle_file(folder.write("bomb.zip", build_zip(rows[0].entries)));
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "読み込みエラー");
    EXPECT_EQ(op.messages[0].text, "プロジェクトを開けませんでした。\n" + rows[0].cause);
    EXPECT_TRUE(bundle_folders().empty());
}

// libarchive 3.6 reports a FIFO entry as an empty regular file; the archive's own record
// says what it is. And a FIFO chosen as the bundle would hold the open for ever.
TEST_F(project_bundle_test, entries_and_archives_that_are_not_plain_files_are_refused) {
    const std::string project_entry = R"({"name": "bundle"})";
    // The high digits of each mode give the file type and the low ones the permissions. Each entry
    // has no data, so the type alone must be the reason for the refusal.
    const std::pair<const char*, uint32_t> kinds[] = {
        {"fifo", 0010644}, {"character device", 0020644}, {"block device", 0060644},
        {"socket", 0140644}, {"symbolic link", 0120777},
    };
    for (const auto& [label, mode] : kinds) {
        SCOPED_TRACE(label);
        op.messages.clear();
        open_bundle_file(folder.write("special.zip", build_zip({{"project.mvprj", project_entry},
                                                                {"media/odd", "", mode}})));
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].text,
                  "プロジェクトを開けませんでした。\nZIP に通常のファイルでもフォルダでもない項目（リンク、FIFO、デバイスなど）"
                  "が含まれています: media/odd。ファイルとフォルダだけで書き出し直してください。");
        EXPECT_TRUE(bundle_folders().empty());
        // The archive's project file is sound and comes first, so this shows that it is not taken
        // over when a later entry is refused.
        EXPECT_NE(project.name, "bundle");
    }

    const std::string fifo = folder.file("pipe.zip");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Runs on a thread of its own, because opening a FIFO for reading normally waits until someone
    // opens it for writing, and nobody does here. On the test's thread a regression would hang the
    // whole run.
    auto attempt = std::async(std::launch::async, [&] {
        const std::string target = create_bundle_temp_dir();
        std::string cause;
        try {
            extract_project_bundle_archive(fifo, target);
        } catch (const bundle_open_error& refused) {
            cause = refused.detail;
        }
        cleanup_temp_dir(target);
        return cause;
    });
    if (attempt.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "opening the FIFO blocked";
        // Opening the other end lets a blocked reader go on, and closing it gives that reader the
        // end of the data. O_NONBLOCK makes this open fail at once if there is no reader, so it
        // cannot block in its turn.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);   // releases it
        if (fd >= 0) ::close(fd);
        // The reader uses the folder and variables of this test, so it has to finish before the
        // test returns.
        attempt.wait();
        return;
    }
    EXPECT_FALSE(attempt.get().empty());
    fs::create_directories(folder.file("folder.zip"));
    fs::create_symlink("/dev/null", folder.file("device.zip"));
    // The FIFO goes through the command only now, after the attempt above has shown that the
    // extraction does not block on it. The device is reached through a symbolic link, so it is the
    // link's target that gets judged.
    for (const std::string& path : {fifo, folder.file("folder.zip"), folder.file("device.zip")}) {
        SCOPED_TRACE(path);
        op.messages.clear();
        open_bundle_file(path);
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].text,
                  "プロジェクトを開けませんでした。\n選んだ ZIP は通常のファイルではありません（フォルダ、FIFO、デバイスなど）。"
                  "書き出した ZIP ファイルそのものを選んでください。");
        EXPECT_TRUE(bundle_folders().empty());
    }
}

TEST_F(project_bundle_test, a_failed_bundle_keeps_the_folder_of_the_open_one) {
    const std::string good = folder.write("good.zip", build_zip({{"project.mvprj", R"({"name": "good"})"}}));
    const std::string bad = folder.write("bad.zip", build_zip({{"../x", "x"}}));
    open_bundle_file(good);
    // A copy, since the state may change with the opens that follow.
    const std::string first = *project_state.bundle_temp_dir;
    open_bundle_file(bad);
    // The new bundle has to be extracted and accepted before the old folder is given up. The other
    // order would leave the open show without its media after a refusal.
    EXPECT_EQ(project_state.bundle_temp_dir, first);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_EQ(project.name, "good");
    // A plain project file opened next removes it.
    op.path_answers.push_back(folder.write("plain.mvprj", "{}"));
    open_project();
    // An empty object is enough for a project file. Once it is open nothing refers to the bundle's
    // media any more, so the folder goes.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(project_state.bundle_temp_dir);
}

// The open's extraction runs on a worker behind a progress dialog with a cancel button
// (after a moment; at once here): a cancel opens nothing, removes the new temporary folder
// and leaves the open show, its bundle folder included, as it was.
TEST_F(project_bundle_test, a_cancelled_bundle_open_leaves_the_open_show_and_no_folder) {
    // With the usual delay a small archive could be extracted before the dialog appeared, and
    // there would be no button to press. The old value is kept because the setting outlives this
    // test.
    const int saved_delay = progress_dialog_delay_ms.exchange(0);
    const std::string good = folder.write("good.zip", build_zip({{"project.mvprj", R"({"name": "good"})"},
                                                                 {"media/a.mp3", std::string(1 << 20, 'a')}}));
    const std::string other = folder.write("other.zip", build_zip({{"project.mvprj", R"({"name": "other"})"},
                                                                   {"media/b.mp3", std::string(4 << 20, 'b')}}));
    open_bundle_file(good);
    ASSERT_EQ(project.name, "good");
    const std::string first = *project_state.bundle_temp_dir;
    const std::vector<std::string> folders_before = bundle_folders();

    // Answers yes at whatever progress it is asked about, so the cancel comes at the first
    // opportunity.
    op.press_cancel_when = [](int, const std::string&) { return true; };
    open_bundle_file(other);
    ASSERT_FALSE(op.progress_dialogs.empty());
    const auto dialog = op.progress_dialogs.back();
    EXPECT_EQ(dialog->title, "プロジェクトを開く");
    EXPECT_EQ(dialog->updates.front().second, "プロジェクトを展開しています...");
    EXPECT_FALSE(dialog->is_open());
    // A cancel is the operator's own choice and not an error, so no message may follow it.
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(project.name, "good");
    EXPECT_EQ(project_state.bundle_temp_dir, first);
    // Compares the whole list, so a folder left over from the cancelled open would be found beside
    // the one still in use.
    EXPECT_EQ(bundle_folders(), folders_before);

    // Not cancelled, the same bundle opens, with the bar at the end of the archive.
    op.press_cancel_when = nullptr;
    open_bundle_file(other);
    EXPECT_EQ(project.name, "other");
    // Only the completed open replaces the show, and with it the folder of the first bundle goes.
    EXPECT_FALSE(fs::exists(first));
    progress_dialog_delay_ms.store(saved_delay);
}

// Export's cancel: the worker gives up at its next chunk, removes its partial archive and
// never touches the old target; the dialog closes without a message.
TEST_F(project_bundle_test, a_cancelled_export_leaves_no_partial_file_and_the_old_target_whole) {
    const std::string target = folder.write("show.zip", "EARLIER BUNDLE");
    // With 24 MiB there are many chunks to copy, which leaves time for a cancel to arrive while
    // the file is still being written.
    const std::string big = folder.write("big.wav", std::string(24 << 20, 'w'));
    auto files_in_folder = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> only_these = {"big.wav", "show.zip"};

    // The worker's body, cancelled before it starts and while it copies.
    for (int cancel_after : {0, 2}) {
        SCOPED_TRACE(cancel_after);
        // A fresh job for each round, because the cancel flag and the queue belong to the job and
        // would carry over.
        bundle_export_job job;
        job.target_path = target;
        job.project_text = "{}";
        job.media = {{big, "media/big.wav"}};
        if (cancel_after == 0) job.cancelled.store(true);
        // The thread works on the job by reference, so it has to be joined before the job goes out
        // of scope at the end of the round.
        std::thread worker([&] { write_project_bundle(job); });
        if (cancel_after > 0) {
            // Cancelled once the bar has moved within the file.
            for (int i = 0; i < 20000; ++i) {
                bool moved = false;
                // Step 1 is reached with the project text, so a value above 1 means that bytes of
                // the media file have been copied. The messages are taken out while polling, and
                // the loop after the join sees only those that came later.
                for (const auto& message : job.queue.take_all()) moved = moved || message.step > 1;
                if (moved) break;
                // At most 20000 rounds of 100 microseconds, about two seconds plus overhead, so a
                // bar that does not move cannot hang the test.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            job.cancelled.store(true);
        }
        // The partial archive is removed by the worker, so the folder can be checked only after it
        // has ended.
        worker.join();
        for (const auto& message : job.queue.take_all()) {
            // A cancelled export reports neither success nor failure, since either would bring up
            // a message for something the operator stopped.
            EXPECT_NE(message.what, bundle_export_message::kind::done);
            EXPECT_NE(message.what, bundle_export_message::kind::error);
        }
        EXPECT_EQ(read_file_bytes(target), "EARLIER BUNDLE");
        EXPECT_EQ(files_in_folder(), only_these);
    }

    // Through the command: the dialog's cancel button.
    {
        std::lock_guard guard(project_guard());
        project.loaded_files = {big};
    }
    op.press_cancel_when = [](int, const std::string&) { return true; };
    op.path_answers.push_back(target);
    ASSERT_TRUE(export_project_bundle());
    auto dialog = op.progress_dialogs.back();
    EXPECT_TRUE(dialog->cancellable);
    ASSERT_TRUE(process_events_until([&] { return !dialog->is_open(); }));
    // The dialog may close before the worker has noticed the cancel and removed its partial
    // archive, so the folder is waited for separately.
    ASSERT_TRUE(process_events_until([&] { return files_in_folder() == only_these; }, std::chrono::seconds(30)));
    EXPECT_EQ(read_file_bytes(target), "EARLIER BUNDLE");
    EXPECT_TRUE(op.messages.empty());
}

}  // namespace
}  // namespace marivell::test
