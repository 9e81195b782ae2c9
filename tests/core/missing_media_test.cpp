// Missing media: the check, the question, one chooser per path, and the rewrite of every
// use of a replaced path.
#include "core/edit_fixture.h"

#include "project/missing_media.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <gtest/gtest.h>

namespace marivell::test {
namespace {

// Runs the missing-media commands against files in a temporary folder and checks what they ask,
// report and change. Each test fills the shared project record inside a block that holds
// project_guard(), lets that guard go, queues the answers a command will need, and only then calls
// the command. Results are read back from the recorded messages and questions and from the project
// itself. Where the project is read again after a command, the guard is taken again first.
class missing_media_test : public edit_test {
public:
    void SetUp() override {
        // This override hides the base SetUp, so the base must be called by hand, and before the
        // window variables are created.
        edit_test::SetUp();
        create_window_variables();
    }
    // A path that is gone and one that exists (an audio extension, so it is acceptable media).
    std::string gone(const std::string& name) const { return folder.path() + "/gone/" + name; }
    // Unlike gone(), which only builds a string, this writes the file, so a path counts as
    // existing from this call on.
    std::string present(const std::string& name) const { return write_media(folder, name); }

    temp_folder folder;
};

TEST_F(missing_media_test, nothing_missing_answers_with_information_only) {
    {
        std::lock_guard guard(project_guard());
        project.loaded_files = {present("a.mp3")};
    }
    check_missing_media_files();
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "info");
    EXPECT_EQ(op.messages[0].title, "不足メディア");
    EXPECT_EQ(op.messages[0].text, "不足しているメディアはありません。");
    EXPECT_TRUE(op.questions.empty());
}

TEST_F(missing_media_test, the_question_lists_twelve_paths_and_each_gets_its_chooser) {
    std::vector<std::string> missing;
    {
        std::lock_guard guard(project_guard());
        // Thirteen is one more than the question lists, so the cut-off after twelve is exercised.
        for (int n = 1; n <= 13; ++n) missing.push_back(gone(std::to_string(n) + ".mp3"));
        project.loaded_files = missing;
        project.loaded_files.push_back(present("here.mp3"));
        // An empty entry names no file and must not be reported: the expected result is the
        // thirteen paths alone, in library order.
        project.loaded_files.push_back("");
    }
    std::filesystem::create_directories(gone("folder.mp3"));   // a folder counts as missing
    EXPECT_EQ(get_missing_media_paths(), missing);

    op.yes_no_answers = {false};
    check_missing_media_files();
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "yes_no");
    std::string list;
    for (int n = 0; n < 12; ++n) list += (n ? "\n" : "") + missing[n];
    // The closing "..." stands for the thirteenth path, which is missing but not listed.
    EXPECT_EQ(op.messages[0].text, "見つからないメディアがあります。差し替えを行いますか？\n\n" + list + "\n...");
    EXPECT_TRUE(op.questions.empty());   // "no" changes nothing

    op.yes_no_answers = {true};
    check_missing_media_files();
    // The limit of twelve holds for the text only; the thirteenth path still gets its chooser.
    EXPECT_EQ(op.questions.size(), 13u);
    for (const auto& question : op.questions) EXPECT_EQ(question.kind, "open_file");
    EXPECT_EQ(op.last_filters.size(), 3u);   // the media filters
}

TEST_F(missing_media_test, cancelling_one_chooser_goes_on_with_the_next) {
    const std::vector<std::string> missing = {gone("1.mp3"), gone("2.mp3"), gone("3.mp3")};
    {
        std::lock_guard guard(project_guard());
        project.loaded_files = missing;
    }
    const std::string first = present("new1.mp3"), third = present("new3.mp3");
    op.yes_no_answers = {true};
    // Answers are used up in library order, so the empty one falls to 2.mp3, which keeps its old
    // path while 1 and 3 change.
    op.path_answers = {first, std::nullopt, third};
    check_missing_media_files();
    std::lock_guard guard(project_guard());
    EXPECT_EQ(project.loaded_files, (std::vector<std::string>{first, missing[1], third}));
}

TEST_F(missing_media_test, one_choice_replaces_every_use_and_moves_the_display_name) {
    const std::string old_path = gone("song.mp3");
    json clip1 = build_media_clip(old_path);
    clip1["fade_in_seconds"] = 1.5;
    clip1["volume_percent"] = 40;
    json clip2 = build_media_clip(old_path);
    clip2["effect_preset"] = "echo";
    {
        std::lock_guard guard(project_guard());
        project.loaded_files = {present("first.mp3"), old_path};
        project.timeline = {clip1, build_control_clip(item_kind::wait_click), clip2};
        project.pon_buttons[4].path = old_path;
        project.media_names[old_path] = "本番の曲";
    }
    // The ids must be in place before a clip is selected by id; they become 1, 2, 3, so id 3 is
    // clip2.
    normalize_timeline_ids();
    // Puts an entry under the old path, so that its absence at the end proves it was dropped.
    cache_duration(old_path, 3.0);
    const std::string replacement = present("song2.mp3");
    select_timeline_clip(3);
    op.path_answers = {replacement};
    // Forgets the calls made during preparation, so that the refresh counts below come from the
    // relink alone.
    calls.clear();
    relink_selected_timeline_item();

    std::lock_guard guard(project_guard());
    EXPECT_EQ(project.loaded_files[1], replacement);
    EXPECT_EQ(get_item_path(project.timeline[0]), replacement);
    // Only the path is swapped: each clip keeps its own fade, volume and effect.
    EXPECT_EQ(project.timeline[0]["fade_in_seconds"], 1.5);
    EXPECT_EQ(project.timeline[0]["volume_percent"], 40);
    EXPECT_EQ(project.timeline[2]["effect_preset"], "echo");
    EXPECT_EQ(timeline_ids(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(project.pon_buttons[4].path, replacement);
    EXPECT_EQ(project.media_names.count(old_path), 0u);
    EXPECT_EQ(project.media_names.at(replacement), "本番の曲");
    {
        // The media lock is taken while project_guard() is still held, so the order here is
        // project first, media second.
        std::lock_guard lock(media_state.lock);
        EXPECT_EQ(media_state.cache.count(old_path), 0u);
    }
    for (const char* view : {"refresh_loaded_files", "refresh_timeline", "refresh_timeline_detail", "refresh_pon_buttons",
                             "update_timeline_tools_state"})
        EXPECT_GE(calls[view], 1) << view;
}

TEST_F(missing_media_test, the_library_keeps_each_path_once) {
    const std::string listed = present("listed.mp3");
    const std::string old_path = gone("old.mp3"), pon_only = gone("pon.mp3");
    {
        std::lock_guard guard(project_guard());
        project.loaded_files = {present("a.mp3"), old_path, present("b.mp3"), listed};
        project.pon_buttons[0].path = pon_only;
    }
    // Index 1 takes the listed path and its former entry at index 3 goes, leaving three entries
    // before the next replacement.
    replace_timeline_media_path(old_path, listed);   // already listed: takes the old place
    const std::string fresh = present("fresh.mp3");
    replace_timeline_media_path(pon_only, fresh);    // not in the library: appended
    std::lock_guard guard(project_guard());
    EXPECT_EQ(project.loaded_files,
              (std::vector<std::string>{folder.file("a.mp3"), listed, folder.file("b.mp3"), fresh}));
    EXPECT_EQ(project.pon_buttons[0].path, fresh);
    // The old path had no display name to hand over, so the new one is named after its file.
    EXPECT_EQ(project.media_names.at(fresh), "fresh.mp3");
}

TEST_F(missing_media_test, refusals_change_nothing) {
    const std::string old_path = gone("old.mp3");
    {
        std::lock_guard guard(project_guard());
        project.loaded_files = {old_path, gone("other.mp3")};
        project.timeline = {build_media_clip(old_path), build_control_clip(item_kind::wait_click), build_media_clip("")};
    }
    normalize_timeline_ids();

    // Locked: the notice once per path, no chooser.
    set_timeline_locked(true);
    op.yes_no_answers = {true};
    check_missing_media_files();
    // One notice for each of the two missing library paths; the yes/no question is of another kind
    // and is not counted.
    EXPECT_EQ(count_messages("info"), 2u);
    EXPECT_TRUE(op.questions.empty());
    set_timeline_locked(false);

    // Not acceptable media.
    op.messages.clear();
    // The file does exist, so the refusal comes from its type and not from a missing path.
    op.path_answers = {folder.write("notes.txt", "x")};
    relink_missing_media_path(old_path);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "読み込みエラー");
    EXPECT_EQ(op.messages[0].text, "音声ファイル、または音声トラックを含む動画ファイルのみ読み込めます。");

    // A control clip, a clip without a path and no selection ask nothing.
    select_timeline_clip(2);
    relink_selected_timeline_item();
    select_timeline_clip(3);
    relink_selected_timeline_item();
    ui_state.selected_timeline_clip_id.reset();
    relink_selected_timeline_item();
    // The one question is the chooser that returned notes.txt; the three relinks after it added
    // none.
    EXPECT_EQ(op.questions.size(), 1u);
    std::lock_guard guard(project_guard());
    EXPECT_EQ(project.loaded_files[0], old_path);
    EXPECT_EQ(get_item_path(project.timeline[0]), old_path);
}

}  // namespace
}  // namespace marivell::test
