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

#include <filesystem>

using namespace marivell;
using namespace marivell::test;

namespace {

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

TEST(startup, version_and_title_texts) {
    reset_core_records();
    DEV_MODE = false;
    EXPECT_EQ(get_version_text(), "0.5-dev (通常版)");
    scripted_operator op;
    {
        operator_scope scope(op);
        DEV_MODE = true;
        show_version_info();
        DEV_MODE = false;
    }
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "バージョン情報");
    EXPECT_EQ(op.messages[0].text, "現在のバージョン: 0.5-dev (開発者モード)");

    EXPECT_EQ(get_window_title_text(), "無題 - Marivell");
    project.name = "";
    EXPECT_EQ(get_window_title_text(), "無題 - Marivell");
    project.name = "本番";
    std::string shown;
    view_hooks.set_window_title = [&](const std::string& title) { shown = title; };
    update_window_title();
    view_hooks.set_window_title = nullptr;
    EXPECT_EQ(shown, "本番 - Marivell");
    reset_core_records();
}

TEST(startup, starts_without_a_settings_folder_and_creates_it) {
    temp_folder folder;
    start_core({"marivell"}, folder.path());
    EXPECT_EQ(LANG_FILE_PATH, folder.path() + "/settings/lang.json");
    EXPECT_EQ(lang_text("timeline_tool_play"), "再生");
    EXPECT_EQ(project.name, "無題");
    EXPECT_EQ(app_settings, DEFAULT_APP_SETTINGS);
    create_ui_bound_variables();
    EXPECT_EQ(read_file_bytes(folder.file("settings/app_settings.json")),
              "{\n  \"append_to_timeline_end\": false,\n  \"timeline_target_input_mode\": \"dialog\",\n"
              "  \"theme_mode\": \"light\"\n}");
    // Each write of a bound setting saves the file at once.
    ui_state.append_to_timeline_end->set(true);
    EXPECT_NE(read_file_bytes(folder.file("settings/app_settings.json")).find("\"append_to_timeline_end\": true"),
              std::string::npos);
    reset_core_records();
}

TEST(shutdown, close_runs_once_stops_playback_and_ends_the_event_loop) {
    reset_core_records();
    temp_folder folder;
    FFPLAY_PATH = install_fake_tool(folder.path(), "ffplay");
    {
        std::lock_guard guard(project_guard());
        project.timeline.push_back(build_control_clip("wait_click"));
    }
    play_timeline();
    ASSERT_TRUE(process_events_until([] { return is_timeline_active(); }));
    int quits = 0;
    view_hooks.quit_event_loop = [&] { ++quits; };
    close_app();
    close_app();
    view_hooks.quit_event_loop = nullptr;
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(app_state.closing.load());
    EXPECT_FALSE(is_timeline_active());
    EXPECT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }));
    reset_core_records();
}

}  // namespace
