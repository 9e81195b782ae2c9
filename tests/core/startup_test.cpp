// Start-up and shutdown of the core: paths, developer mode, version and title texts,
// the settings folder, and the orderly close.
#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/shutdown.h"
#include "shell/startup.h"
#include "shell/view_hooks.h"
#include "support/test_support.h"
#include "timeline/project_model.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

using namespace marivell;
using namespace marivell::test;

namespace {

// The switch is one exact, case-sensitive argument, found at whatever place it stands after the
// first. The failure text prints the last argument, so a row may not be empty.
TEST(startup, developer_mode_switch) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"marivell"}, false},
        {{"marivell", "--dev"}, true},
        {{"marivell", "a", "--dev", "b"}, true},
        {{"marivell", "--DEV"}, false},
        {{"marivell", "-dev"}, false},
        {{"marivell", "---dev"}, false},
        {{"--dev"}, false},   // the program's own name does not count
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(parse_dev_mode(args), expected) << args.back();
}

// Both texts are built from the current values of DEV_MODE and project.name at the time of the
// call, so the test changes those globals directly and resets the records before and after.
TEST(startup, version_and_title_texts) {
    reset_process_records();
    DEV_MODE = false;
    EXPECT_EQ(get_version_text(), "0.5-dev (通常版)");
    scripted_operator op;
    {
        // op outlives this scope, so the recorded message can still be checked after the block,
        // when DEV_MODE is already back to false.
        operator_scope scope(op);
        DEV_MODE = true;
        show_version_info();
        DEV_MODE = false;
    }
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "バージョン情報");
    EXPECT_EQ(op.messages[0].text, "現在のバージョン: 0.5-dev (開発者モード)");

    EXPECT_EQ(get_window_title_text(), "無題 - Marivell");
    // An empty name gives the same title as the name left by the reset, so the title never starts
    // with a bare dash.
    project.name = "";
    EXPECT_EQ(get_window_title_text(), "無題 - Marivell");
    project.name = "本番";
    std::string shown;
    // The hook holds a reference to the local string shown. It must be cleared before the test
    // returns, or a later title update would write to a dead object.
    view_hooks.set_window_title = [&](const std::string& title) { shown = title; };
    update_window_title();
    view_hooks.set_window_title = nullptr;
    EXPECT_EQ(shown, "本番 - Marivell");
    reset_process_records();
}

TEST(startup, starts_without_a_settings_folder_and_creates_it) {
    temp_folder folder;
    // The program folder is the second argument, so the settings path ends up inside the temporary
    // folder and not beside the test program.
    start_core({"marivell"}, folder.path());
    EXPECT_EQ(LANG_FILE_PATH, folder.path() + "/settings/lang.json");
    EXPECT_EQ(lang_text("timeline_tool_play"), "再生");
    EXPECT_EQ(project.name, "無題");
    EXPECT_EQ(app_settings, DEFAULT_APP_SETTINGS);
    // The file is read only after the bound variables exist. The comparison is on raw bytes, so it
    // also fixes the key order, the two-space indent and the missing newline at the end.
    create_ui_bound_variables();
    EXPECT_EQ(read_file_bytes(folder.file("settings/app_settings.json")),
              "{\n  \"append_to_timeline_end\": false,\n  \"timeline_target_input_mode\": \"dialog\",\n"
              "  \"theme_mode\": \"light\"\n}");
    // Each write of a bound setting saves the file at once.
    ui_state.append_to_timeline_end->set(true);
    // Nothing runs the event loop between the set and this read, so the save has to happen inside
    // the set call itself.
    EXPECT_NE(read_file_bytes(folder.file("settings/app_settings.json")).find("\"append_to_timeline_end\": true"),
              std::string::npos);
    reset_process_records();
}

// Sets (or, with nothing, removes) an environment variable for the scope.
class env_override {
public:
    // The old value is copied into a string before the variable is changed, because the pointer
    // from getenv may no longer be valid after setenv or unsetenv.
    env_override(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // A variable that was unset on entry is removed again, not set to an empty text, since code
    // under test may tell the two apart.
    ~env_override() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly while the other object's scope is
    // still open.
    env_override(const env_override&) = delete;
    env_override& operator=(const env_override&) = delete;

private:
    // Only the pointer is kept, so the name must live as long as the object; the callers here pass
    // string literals.
    const char* name_;
    // Empty means the variable did not exist on entry, which differs from existing with an empty
    // value.
    std::optional<std::string> old_;
};

TEST(startup, user_configuration_folder_follows_the_xdg_rules) {
    struct config_case {
        std::optional<std::string> xdg_config_home;
        std::optional<std::string> home;
        std::string expected;
    };
    // XDG_CONFIG_HOME counts only when it is an absolute path; unset, empty and relative values
    // fall back to .config under HOME. The slash at the end of /home/op/ is not doubled in the
    // result.
    const config_case cases[] = {
        {"/srv/conf", "/home/op", "/srv/conf"},
        {std::nullopt, "/home/op", "/home/op/.config"},
        {"", "/home/op", "/home/op/.config"},
        {"relative/conf", "/home/op/", "/home/op/.config"},   // not absolute: ignored
    };
    for (const config_case& c : cases) {
        SCOPED_TRACE(c.xdg_config_home.value_or("(unset)"));
        // Both overrides end with the loop round, so the next row starts again from the process's
        // own environment.
        env_override xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        env_override home("HOME", c.home);
        EXPECT_EQ(get_user_config_dir(), c.expected);
    }
    // Without $HOME the user database still knows the home folder.
    env_override xdg("XDG_CONFIG_HOME", std::nullopt);
    env_override home("HOME", std::nullopt);
    const std::optional<std::string> from_database = get_user_config_dir();
    // The tail "/.config" is 8 characters long. The value has to exist before the next line reads
    // it, and a shorter one would make substr throw.
    ASSERT_TRUE(from_database.has_value());
    EXPECT_EQ(from_database->substr(from_database->size() - 8), "/.config");
}

TEST(startup, settings_folder_stays_beside_a_writable_program_and_moves_to_the_user_otherwise) {
    temp_folder folder;
    // With the variable pointing into the temporary folder the fallback path is known in advance,
    // and the real user configuration stays out of the test.
    env_override xdg("XDG_CONFIG_HOME", folder.path() + "/config");
    const std::string user_dir = folder.path() + "/config/marivell/settings";
    // A regular file blocks the place in three ways below: as the base itself, as a parent of the
    // base, and as the settings entry inside a usable base.
    folder.write("file_not_folder", "x");
    folder.write("taken/settings", "a file where the folder should be");
    std::filesystem::create_directories(folder.path() + "/locked");
    struct place_case {
        std::string base;
        std::string expected;
    };
    // A base that does not exist yet still counts as a place beside the program if its folders
    // could be made, as with not/yet/there. A path that runs through a regular file can't become a
    // folder and goes to the user.
    std::vector<place_case> cases = {
        {folder.path(), folder.path() + "/settings"},                       // created by the first save
        {folder.path() + "/not/yet/there", folder.path() + "/not/yet/there/settings"},
        {folder.path() + "/file_not_folder", user_dir},
        {folder.path() + "/file_not_folder/app", user_dir},
        {folder.path() + "/taken", user_dir},
    };
    // Also for the superuser, whom the modes do not stop: they are read as they would be
    // for a user without that privilege.
    ::chmod((folder.path() + "/locked").c_str(), 0555);
    // Mode 0555 allows reading and entering but not writing, so no settings folder could be made
    // there.
    cases.push_back({folder.path() + "/locked", user_dir});
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(choose_settings_dir(c.base), c.expected);
    }
    ::chmod((folder.path() + "/locked").c_str(), 0755);
}

TEST(startup, an_installed_program_keeps_its_settings_in_the_per_user_folder) {
    // The match is on whole path parts, so /usrlocal is not under /usr. It also looks at where the
    // path really leads: /usr/../srv/show is /srv/show and therefore not a system folder.
    const std::pair<const char*, bool> dirs[] = {
        {"/usr", true},           {"/usr/bin", true},        {"/usr/bin/", true},      {"/usr/local/bin", true},
        {"/usr/lib/marivell", true}, {"/opt/marivell/bin", true}, {"/bin", true},        {"/sbin", true},
        {"/usrlocal/bin", false}, {"/home/op/usr/bin", false}, {"/usr/../srv/show", false}, {"/srv/opt", false},
    };
    for (const auto& [dir, installed] : dirs) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(is_system_program_dir(dir), installed);
    }

    temp_folder folder;
    env_override xdg("XDG_CONFIG_HOME", folder.path() + "/config");
    const std::string user_dir = folder.path() + "/config/marivell/settings";
    // The real user decides which rows can be set up; the privileged field only decides what the
    // function is told.
    const bool root = ::geteuid() == 0;
    struct place_case {
        std::string base;
        ::mode_t mode;
        std::optional<::uid_t> owner;   // another owner (only the superuser can set one)
        bool privileged;
        // True expects base + "/settings", false the per-user folder.
        bool beside;
    };
    std::vector<place_case> cases = {
        // A system folder, whatever its modes say and whoever runs it.
        {"/usr/bin", 0, std::nullopt, false, false},
        {"/usr/local/bin", 0, std::nullopt, true, false},
        {"/opt/marivell", 0, std::nullopt, true, false},
        // A copy elsewhere: its own folder decides, read without the superuser's privilege.
        {"own_open", 0755, std::nullopt, false, true},
        {"own_open_root", 0755, std::nullopt, true, true},
        {"own_locked_root", 0555, std::nullopt, true, false},
    };
    // Run as the superuser this row would fail, because without the privileged flag the real
    // access counts and 0555 does not stop root.
    if (!root) cases.push_back({"own_locked", 0555, std::nullopt, false, false});
    if (root) {
        // With the flag set, the permission bits decide: 0755 owned by user 65534 leaves others no
        // write access, while 0777 does.
        cases.push_back({"others", 0755, 65534, true, false});
        cases.push_back({"others_open_to_all", 0777, 65534, true, true});
        cases.push_back({"others_unprivileged", 0755, 65534, false, true});   // modes alone do not stop root
    }
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.base + (c.privileged ? " privileged" : ""));
        std::string base = c.base;
        // Absolute bases are only passed to the function; no folder is created and no mode changed
        // on the real system. Relative ones are built inside the temporary folder.
        if (base.front() != '/') {
            base = folder.path() + "/" + c.base;
            std::filesystem::create_directories(base);
            if (c.owner) {
                // If the owner could not be changed, the row would test a folder still owned by
                // the superuser, so the test stops here.
                ASSERT_EQ(::chown(base.c_str(), *c.owner, *c.owner), 0);
            }
            ::chmod(base.c_str(), c.mode);
        }
        EXPECT_EQ(choose_settings_dir(base, c.privileged), c.beside ? base + "/settings" : user_dir);
        if (c.base.front() != '/') ::chmod(base.c_str(), 0755);
    }
}

TEST(startup, catalogue_and_settings_come_from_the_per_user_folder_when_beside_is_unusable) {
    reset_process_records();
    temp_folder folder;
    env_override xdg("XDG_CONFIG_HOME", folder.path() + "/config");
    folder.write("program/settings", "not a folder");
    // The user's file must win over the built-in text, which is 再生 for the same key when no file
    // exists.
    folder.write("config/marivell/settings/lang.json", R"({"ja":{"timeline_tool_play":"本番再生"}})");
    start_core({"marivell"}, folder.path() + "/program");
    EXPECT_EQ(SETTINGS_DIR, folder.path() + "/config/marivell/settings");
    EXPECT_EQ(LANG_FILE_PATH, SETTINGS_DIR + "/lang.json");
    EXPECT_EQ(ICON_FILE_PATH, SETTINGS_DIR + "/icon.ico");
    EXPECT_EQ(lang_text("timeline_tool_play"), "本番再生");
    create_ui_bound_variables();
    EXPECT_NE(read_file_bytes(folder.file("config/marivell/settings/app_settings.json")).find("\"theme_mode\""),
              std::string::npos);
    reset_process_records();
}

TEST(shutdown, close_runs_once_stops_playback_and_ends_the_event_loop) {
    reset_process_records();
    temp_folder folder;
    FFPLAY_PATH = install_fake_tool(folder.path(), "ffplay");
    {
        std::lock_guard guard(project_guard());
        // A click wait keeps the timeline active until something ends it, so playback can't finish
        // by itself before the close.
        project.timeline.edit().push_back(build_control_clip(item_kind::wait_click));
    }
    play_timeline();
    // Playback has to be running first, otherwise the later check that the close stopped it would
    // prove nothing.
    ASSERT_TRUE(process_events_until([] { return is_timeline_active(); }));
    int quits = 0;
    view_hooks.quit_event_loop = [&] { ++quits; };
    close_app();
    // The second call must not ask the event loop to quit again, so the counter stays at 1.
    close_app();
    view_hooks.quit_event_loop = nullptr;
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(app_state.closing.load());
    EXPECT_FALSE(is_timeline_active());
    // The timeline is inactive as soon as the close returns, but a worker may need longer to
    // leave, so its count is polled.
    EXPECT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }));
    reset_process_records();
}

}  // namespace
