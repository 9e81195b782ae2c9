// Small habits of the file dialogs and of files named from outside: each kind of dialog
// opens where its kind was last chosen (kept in the XDG state folder, never among the
// settings), and a file given on the command line or by a second start opens with the
// questions of Open.
#include "edit_fixture.h"

#include "media/media_library.h"
#include "project/project_file.h"
#include "project/project_state.h"
#include "project/unsaved_changes.h"
#include "shell/recent_folders.h"

#include <cstdlib>
#include <filesystem>

namespace marivell::test {
namespace {

namespace fs = std::filesystem;

// Records the folder each chooser was opened in.
class folder_operator : public scripted_operator {
public:
    std::vector<std::string> folders;
    std::vector<std::string> choose_open_files_in(const std::string& folder, const std::string& title,
                                                  const std::vector<file_type_filter>& filters) override {
        folders.push_back(folder);
        return scripted_operator::choose_open_files_in(folder, title, filters);
    }
    std::optional<std::string> choose_open_file_in(const std::string& folder, const std::string& title,
                                                   const std::vector<file_type_filter>& filters) override {
        folders.push_back(folder);
        return scripted_operator::choose_open_file_in(folder, title, filters);
    }
    std::optional<std::string> choose_save_file_in(const std::string& folder, const std::string& title,
                                                   const std::vector<file_type_filter>& filters,
                                                   const std::string& suffix, const std::string& name) override {
        folders.push_back(folder);
        return scripted_operator::choose_save_file_in(folder, title, filters, suffix, name);
    }
};

class file_habits_test : public edit_test {
protected:
    temp_folder folder;
    folder_operator chooser;
    std::string state_home_before;

    void SetUp() override {
        edit_test::SetUp();
        set_operator(&chooser);
        init_app_paths(folder.path() + "/app");
        const char* before = std::getenv("XDG_STATE_HOME");
        state_home_before = before ? before : "";
        ::setenv("XDG_STATE_HOME", (folder.path() + "/state").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("XDG_STATE_HOME", state_home_before.c_str(), 1);
        edit_test::TearDown();
    }
};

TEST_F(file_habits_test, each_kind_of_dialog_opens_where_its_kind_was_last_chosen) {
    EXPECT_EQ(get_file_dialog_state_path(), folder.path() + "/state/marivell/file_dialogs.json");
    const std::string shows = folder.path() + "/shows";
    const std::string exports = folder.path() + "/exports";
    fs::create_directories(shows);
    fs::create_directories(exports);
    const std::string show = folder.write("shows/a.mvprj", R"({"name": "a"})");

    chooser.path_answers.push_back(show);
    open_project();                                  // never chosen: wherever the toolkit opens
    chooser.path_answers.push_back(exports + "/b");  // saved elsewhere: that folder for projects
    save_project_as();
    chooser.path_answers.push_back(std::nullopt);
    open_project();
    chooser.open_files_answers.push_back({});
    load_media_file();                               // media have a folder of their own
    EXPECT_EQ(chooser.folders, (std::vector<std::string>{"", shows, exports, ""}));

    // Kept in the state file only; the settings file never hears of it.
    EXPECT_NE(read_file_bytes(get_file_dialog_state_path()).find(exports), std::string::npos);
    persist_app_settings(false);
    EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH).find("exports"), std::string::npos);

    // A folder that has gone is not offered.
    fs::remove_all(exports);
    chooser.path_answers.push_back(std::nullopt);
    open_project();
    EXPECT_EQ(chooser.folders.back(), "");

    // The state folder follows XDG: ~/.local/state without $XDG_STATE_HOME, or with a
    // relative one.
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(get_file_dialog_state_path(), std::string(std::getenv("HOME")) + "/.local/state/marivell/file_dialogs.json");
}

TEST_F(file_habits_test, a_file_from_outside_opens_with_the_questions_of_open) {
    const std::string show = folder.write("show.mvprj", R"({"name": "from outside"})");
    start_unsaved_change_tracking();
    {
        std::lock_guard guard(project_guard());
        project.loaded_files.push_back("/m/unsaved.mp3");
    }
    check_unsaved_changes();
    ASSERT_TRUE(has_unsaved_changes());
    // Cancel keeps the unsaved project; no chooser is asked.
    chooser.choice_answers.push_back(2);
    open_project_from_outside(show);
    EXPECT_EQ(project.loaded_files.size(), 1u);
    EXPECT_TRUE(chooser.folders.empty());
    // Discard opens it.
    chooser.choice_answers.push_back(1);
    open_project_from_outside(show);
    EXPECT_EQ(project.name, "from outside");
    EXPECT_EQ(project_state.current_project_path, show);
    // A file that is no project says so, as Open does, and changes nothing.
    chooser.messages.clear();
    open_project_from_outside(folder.write("notes.json", "not json"));
    ASSERT_EQ(chooser.messages.size(), 1u);
    EXPECT_EQ(chooser.messages[0].title, "読み込みエラー");
    EXPECT_EQ(project.name, "from outside");
    stop_unsaved_change_tracking();
}

}  // namespace
}  // namespace marivell::test
