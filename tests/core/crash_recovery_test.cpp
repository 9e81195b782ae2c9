// The real program killed without warning: its unsaved edits come back at the next start,
// and a recovery file is never found half-written.
#include "platform/json_dialect.h"
#include "project/project_recovery.h"
#include "shell/app_state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

extern char** environ;

namespace marivell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the driver with its output going to `output_path`.
pid_t start_driver(const std::string& mode, const std::string& folder, const std::string& output_path) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {PROGRAM_DRIVER_PATH, mode, folder};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, PROGRAM_DRIVER_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(crash_recovery, edits_survive_a_kill_and_come_back_at_the_next_start) {
    temp_folder app;
    const std::string output = app.path() + "/output.txt";
    const std::string recovery = app.path() + "/settings/project_recovery.json";
    const pid_t pid = start_driver("edit", app.path(), output);
    ASSERT_GT(pid, 0);
    const bool edited = wait_for([&] { return read_file_bytes(output).find("edited") != std::string::npos; }, 60s);
    // The recovery file follows about two seconds after the edits; then the program dies.
    const bool written = edited && wait_for([&] { return fs::exists(recovery); }, 30s);
    kill_and_reap(pid);
    ASSERT_TRUE(edited);
    ASSERT_TRUE(written);

    const pid_t again = start_driver("restore", app.path(), output);
    ASSERT_GT(again, 0);
    int status = 0;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(again, &status, WNOHANG) == again; }, 60s));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = read_file_bytes(output);
    const std::optional<json> report = parse_json_text(text.substr(0, text.find('\n')));
    ASSERT_TRUE(report) << text;
    const json& project = (*report)["project"];
    ASSERT_EQ(project["timeline"].size(), 3u);
    EXPECT_EQ(project["timeline"][1]["control_type"], "loop_start");
    EXPECT_EQ(project["timeline_locked"], true);
    EXPECT_EQ((*report)["current_path"], app.path() + "/show.mvprj");
    EXPECT_EQ((*report)["title"], "*無題 - Marivell");
    EXPECT_EQ((*report)["questions"], 1);
}

TEST(crash_recovery, a_kill_during_a_write_leaves_the_old_file_or_the_new_one) {
    temp_folder app;
    const std::string output = app.path() + "/output.txt";
    const std::string recovery = app.path() + "/settings/project_recovery.json";
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = start_driver("write-loop", app.path(), output);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for([&] { return read_file_bytes(output).find("writing") != std::string::npos; }, 30s));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random)));
        kill_and_reap(pid);
        if (!fs::exists(recovery)) continue;   // killed before the first write ended
        const std::optional<project_recovery_record> record = read_project_recovery_file(recovery);
        ASSERT_TRUE(record) << "a half-written recovery file";
        const std::string name = record->payload["name"];
        const unsigned n = std::stoul(name.substr(1));
        EXPECT_EQ(record->payload["filler"].get_ref<const std::string&>().size(), (n * 7919u) % (4u << 20));
    }
}

}  // namespace
}  // namespace marivell::test
