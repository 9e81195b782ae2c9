/*
 * Starts real children and checks how they are launched, waited for, read and ended: /bin/sh for
 * plain exits, and a fake ffplay and ffprobe for children that play, hang or write much. The fake
 * is steered by environment variables, which have to be set before the start because the child
 * inherits them. Whether a child was reaped is asked of the kernel, through /proc and waitid, and
 * not of the handle under test. The lifecycle cases run once for each way of waiting, chosen by a
 * process-wide switch that is reset afterwards.
 */
#include "platform/child_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace marivell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string FAKE = marivell::test::fake_tool_path();

// Writes a file below `folder` with the given permissions and returns its path.
std::string write_file(const test::temp_folder& folder, const std::string& name, const std::string& content,
                       fs::perms perms = fs::perms(0644)) {
    std::string path = folder.write(name, content);
    // Set after writing, since the write creates the file with its own mode. The default 0644 has
    // no execute bit, which the EACCES case below needs even when the tests run as root.
    fs::permissions(path, perms);
    return path;
}

// Sets environment variables for the fake tool and removes them again.
class env_guard {
public:
    ~env_guard() {
        for (const auto& name : names_) ::unsetenv(name.c_str());
    }
    void set(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        names_.push_back(name);
    }

private:
    std::vector<std::string> names_;
};

// Children of this process that are zombies (State Z, PPid == our pid).
std::vector<pid_t> zombie_children() {
    std::vector<pid_t> zombies;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = test::read_file_bytes("/proc/" + name + "/stat");
        // The command name stands in parentheses and may hold spaces and parentheses of its own,
        // so the fields are split only after the last one: "12 (a) b) Z 7" leaves " Z 7", state Z
        // and parent 7.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (state == 'Z' && parent == ::getpid()) zombies.push_back(std::stoi(name));
    }
    return zombies;
}

// True when `pid` is no child of ours any more (reaped), looking without reaping it.
bool reaped(pid_t pid) {
    siginfo_t info{};
    // Without WNOWAIT the check itself would reap an ended child and take its status from the
    // handle. A running child and a zombie both give 0 here, so only the error ECHILD counts as
    // reaped.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<std::string> play_args(const std::string& media) {
    return {FAKE, "-nodisp", "-autoexit", "-loglevel", "quiet", "file:" + media};
}

TEST(hidden_start_flags, windows_set_only_for_windows) {
    hidden_start_flags windows = get_hidden_start_flags(true);
    EXPECT_EQ(windows.creation_flags, WIN_CREATE_NO_WINDOW | WIN_DETACHED_PROCESS);
    EXPECT_EQ(windows.startup_flags, WIN_STARTF_USESHOWWINDOW);
    EXPECT_EQ(windows.show_window, WIN_SW_HIDE);
    hidden_start_flags other = get_hidden_start_flags(false);
    EXPECT_EQ(other.creation_flags, 0UL);
    EXPECT_EQ(other.startup_flags, 0UL);
    // -1 means no choice, because 0 is itself a Windows value, the one for a hidden window.
    EXPECT_EQ(other.show_window, -1);
}

TEST(child_process_start, failures_are_reported_not_started) {
    test::temp_folder dir;
    std::string plain = write_file(dir, "plain", "#!/bin/sh\nexit 0\n");
    // Executable but no program: only the exec itself can find that out.
    std::string junk = write_file(dir, "junk", "\x01\x02 not a program\n", fs::perms(0755));
    struct failure_case {
        std::vector<std::string> argv;
        int code;
    };
    // The errors arise at different points. A directory has execute bits but cannot be run, which
    // is EACCES just as for the file without them. The junk file passes the permission checks and
    // fails only in the exec, with ENOEXEC. An empty list names no program at all and is refused
    // with EINVAL.
    const failure_case cases[] = {
        {{dir.file("missing")}, ENOENT},
        {{plain}, EACCES},
        {{dir.path()}, EACCES},
        {{junk}, ENOEXEC},
        {{}, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? std::string("<empty>") : c.argv[0]);
        launch_error error;
        EXPECT_EQ(launch_child_process(c.argv, {}, &error), nullptr);
        EXPECT_EQ(error.code, c.code);
        EXPECT_FALSE(error.message.empty());
        EXPECT_EQ(launch_child_process(c.argv), nullptr);   // no error sink needed
        captured_run run = run_and_capture(c.argv, 1s);
        EXPECT_FALSE(run.started);
        EXPECT_FALSE(run.exit_status.has_value());
    }
    EXPECT_TRUE(zombie_children().empty());
}

// A start must leave the program's memory as it was. A fork would leave every page
// copy-on-write, so that each page the program writes next costs a fault: in a large
// window with hundreds of probes that was a fifth of the GUI thread's time.
TEST(child_process_start, leaves_the_programs_pages_writable) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = 4096;
    std::vector<char> memory(pages * page, 1);   // every page written once, so present
    auto faults = [] {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    auto child = launch_child_process({"/bin/sh", "-c", "exit 0"});
    ASSERT_NE(child, nullptr);
    const long before = faults();
    for (size_t at = 0; at < memory.size(); at += page) memory[at] = 2;
    const long taken = faults() - before;
    // With 4096 pages the limit is 512 faults: room for some unrelated ones, but far below the
    // fault for each page that copy-on-write could cost.
    EXPECT_LT(taken, static_cast<long>(pages / 8)) << taken << " faults writing " << pages << " pages";
    EXPECT_TRUE(child->wait_for(10s));
}

TEST(child_process_status, exit_codes_and_signals) {
    // A death by signal is reported as the negative signal number, so SIGTERM (15) gives -15 and
    // cannot be mixed up with an exit code, which lies between 0 and 255.
    const std::pair<const char*, int> cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", -SIGTERM},
        {"kill -KILL $$", -SIGKILL},
    };
    for (const auto& [script, expected] : cases) {
        SCOPED_TRACE(script);
        auto child = launch_child_process({"/bin/sh", "-c", script});
        ASSERT_NE(child, nullptr);
        EXPECT_GT(child->pid(), 0);
        EXPECT_TRUE(child->wait_for(10s));
        EXPECT_FALSE(child->running());
        EXPECT_EQ(child->exit_status(), expected);
        // After reaping, the system may give the process number to another program, so a late
        // signal must not be sent at all.
        child->terminate();   // ignored once reaped
        child->kill();
        child->wait();
        EXPECT_EQ(child->exit_status(), expected);
    }
}

TEST(child_process_capture, reads_output_larger_than_the_pipe) {
    test::temp_folder dir;
    std::string bytes;
    // One mebibyte is more than a pipe holds by default, so the child blocks until somebody reads:
    // waiting for its exit first would hang until the limit. The extra byte after each newline
    // runs through all 256 values, zero included, so output cut off like a C string would differ.
    for (int i = 0; bytes.size() < (1u << 20); ++i) bytes += "line " + std::to_string(i) + '\n' + char(i % 256);
    env_guard env;
    env.set("FAKE_PROBE_STDOUT", dir.write("probe-output", bytes));
    env.set("FAKE_PROBE_EXIT", "2");

    captured_run run = run_and_capture({FAKE, "-v", "error", "-show_entries", "format=duration", "x"}, 30s);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_TRUE(run.output == bytes) << "got " << run.output.size() << " of " << bytes.size() << " bytes";

    child_start_options capture;
    capture.stdout_mode = child_output::capture;
    auto child = launch_child_process({FAKE, "-show_entries", "x"}, capture);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->read_all_output(30s) == bytes);
    EXPECT_TRUE(child->wait_for(10s));
    EXPECT_EQ(child->exit_status(), 2);
}

TEST(child_process_capture, child_gets_only_the_standard_streams) {
    int leaked = ::dup(STDERR_FILENO);   // opened without close-on-exec
    ASSERT_GT(leaked, 2);
    // The trailing ":" keeps the shell alive as $$ while ls runs as its child. If the shell
    // replaced itself with ls, the descriptor that ls opens for the folder would show up in the
    // list.
    captured_run run = run_and_capture({"/bin/sh", "-c", "ls /proc/$$/fd; :"}, 10s);
    ::close(leaked);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "0\n1\n2\n");
}

TEST(child_process_capture, timeout_kills_a_hanging_child) {
    env_guard env;
    env.set("FAKE_PROBE_HANG", "1");
    const std::vector<std::string> argv = {FAKE, "-show_entries", "stream=codec_type", "x"};

    captured_run run = run_and_capture(argv, 300ms);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.exit_status, -SIGKILL);

    child_start_options capture;
    capture.stdout_mode = child_output::capture;
    auto child = launch_child_process(argv, capture);
    ASSERT_NE(child, nullptr);
    // Nothing arrived before the limit, so the result is empty. The time-out also kills and reaps
    // the child, which is why the checks below need no wait.
    EXPECT_EQ(child->read_all_output(200ms), "");
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->exit_status(), -SIGKILL);
    EXPECT_TRUE(reaped(static_cast<pid_t>(child->pid())));
}

// The lifecycle cases run with both ways of waiting: pidfd and polling.
class child_process_lifecycle : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Chosen before a child is launched, so that the whole life of each child uses one way of
        // waiting.
        child_process_testing::force_polling_wait(GetParam());
        media_ = dir_.write("long.wav", "duration=60\n");
    }
    void TearDown() override {
        child_process_testing::force_polling_wait(false);
        // A child whose handle was dropped may be reaped a little later, so the check is repeated
        // until it holds.
        EXPECT_TRUE(eventually([] { return zombie_children().empty(); }));
    }
    test::temp_folder dir_;
    std::string media_;
};

TEST_P(child_process_lifecycle, terminate_from_another_thread_wakes_all_waiters) {
    auto child = launch_child_process(play_args(media_));
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->running());
    EXPECT_FALSE(child->exit_status().has_value());
    EXPECT_FALSE(child->wait_for(50ms));

    std::atomic<bool> timed_wait_result{false};
    std::optional<int> timed_status;
    std::optional<int> endless_status;
    std::thread timed([&] {
        timed_wait_result = child->wait_for(30s);
        timed_status = child->exit_status();
    });
    std::thread endless([&] {
        child->wait();
        endless_status = child->exit_status();
    });
    // Gives both threads time to block, so that terminate has to wake them and the end is not
    // simply found done.
    std::this_thread::sleep_for(100ms);
    child->terminate();
    timed.join();
    endless.join();

    EXPECT_TRUE(timed_wait_result);
    // The kernel gives out an exit status once, so the value collected for one waiter must be kept
    // for the other and for later calls.
    EXPECT_EQ(timed_status, -SIGTERM);
    EXPECT_EQ(endless_status, -SIGTERM);
    EXPECT_EQ(child->exit_status(), -SIGTERM);
    EXPECT_FALSE(child->running());
    EXPECT_TRUE(reaped(static_cast<pid_t>(child->pid())));
}

TEST_P(child_process_lifecycle, child_ignoring_terminate_is_killed) {
    std::string log = dir_.file("log");
    env_guard env;
    env.set("FAKE_IGNORE_TERM", "1");
    env.set("FAKE_TOOL_LOG", log);
    auto child = launch_child_process(play_args(media_));
    ASSERT_NE(child, nullptr);
    // The log line is written once SIGTERM is ignored.
    ASSERT_TRUE(eventually([&] { return !test::read_file_bytes(log).empty(); }));

    // Any earlier the signal would still end the child, and the wait below would succeed.
    child->terminate();
    EXPECT_FALSE(child->wait_for(300ms));
    EXPECT_TRUE(child->running());
    child->kill();
    EXPECT_TRUE(child->wait_for(10s));
    EXPECT_EQ(child->exit_status(), -SIGKILL);
}

TEST_P(child_process_lifecycle, dropped_handles_leave_no_zombie) {
    std::string short_media = dir_.write("short.wav", "duration=0.3\n");
    std::string instant_media = dir_.write("instant.wav", "duration=0\n");
    struct drop_case {
        const char* name;
        std::string media;
        std::chrono::milliseconds before_drop;
    };
    // No zombie may stay behind whether the child ends after the drop (0.3 s of play, dropped at
    // once) or well before it (0 s of play, dropped after 300 ms).
    const drop_case cases[] = {
        {"still running", short_media, 0ms},
        {"exited, not yet reaped", instant_media, 300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = launch_child_process(play_args(c.media));
        ASSERT_NE(child, nullptr);
        auto pid = static_cast<pid_t>(child->pid());
        std::this_thread::sleep_for(c.before_drop);
        child.reset();
        EXPECT_TRUE(eventually([&] { return reaped(pid); }));
    }
}

// A child that ends while its owner keeps the handle without looking at it (a pon sound
// nobody stops) is reaped at once, and its status is still there for the owner.
TEST_P(child_process_lifecycle, a_finished_child_is_reaped_while_its_handle_is_kept) {
    const std::string instant_media = dir_.write("instant.wav", "duration=0\n");
    std::vector<child_handle> kept;
    for (int i = 0; i < 3; ++i) {
        kept.push_back(launch_child_process(play_args(instant_media)));
        ASSERT_NE(kept.back(), nullptr);
    }
    for (const auto& child : kept) {
        const auto pid = static_cast<pid_t>(child->pid());
        // Only pid() has been called on the handle up to here, so nothing the owner did can have
        // reaped the child.
        EXPECT_TRUE(eventually([&] { return reaped(pid); })) << pid;
    }
    EXPECT_TRUE(zombie_children().empty());
    for (const auto& child : kept) {
        EXPECT_FALSE(child->running());
        EXPECT_EQ(child->exit_status(), 0);
        EXPECT_TRUE(child->wait_for(0ms));
    }
}

TEST_P(child_process_lifecycle, concurrent_start_and_terminate_leave_no_zombie) {
    std::atomic<int> failures{0};
    std::vector<pid_t> pids[2];
    auto cycles = [&](int worker) {
        for (int i = 0; i < 25; ++i) {
            auto child = launch_child_process(play_args(media_));
            if (!child) {
                ++failures;
                continue;
            }
            pids[worker].push_back(static_cast<pid_t>(child->pid()));
            child->terminate();
            // Of the 25 cycles the 13 even ones wait for the end and the 12 odd ones do not, so
            // both ways of letting go run side by side in the two threads.
            if (i % 2 == 0 && !child->wait_for(10s)) ++failures;
            // Odd cycles drop the handle of a child that may still be running.
        }
    };
    std::thread a(cycles, 0);
    std::thread b(cycles, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    for (const auto& list : pids)
        for (pid_t pid : list) EXPECT_TRUE(eventually([&] { return reaped(pid); })) << pid;
}

INSTANTIATE_TEST_SUITE_P(wait_modes, child_process_lifecycle, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "polling" : "pidfd"; });

// The fake ffplay / ffprobe the other tests rely on.
TEST(fake_tool, records_arguments_and_imitates_the_player) {
    test::temp_folder dir;
    std::string log = dir.file("log");
    // The quotes and the backslash in the name test that arguments reach the child unchanged and
    // that the log escapes them so that they read back the same.
    std::string media = dir.write("a \"quoted\\\" name.wav", "duration=0.05\n");
    env_guard env;
    env.set("FAKE_TOOL_LOG", log);
    env.set("FAKE_TOOL_LOG_EXIT", "1");

    const std::vector<std::string> argv = {FAKE, "-nodisp", "-ss", "0.01", "file:" + media};
    EXPECT_EQ(run_and_capture(argv, 10s).exit_status, 0);
    // The log holds two lines by now, the arguments and the exit; the reader has to return the
    // arguments alone.
    EXPECT_EQ(test::read_recorded_runs(log), std::vector<std::vector<std::string>>{argv});
    std::string text = test::read_file_bytes(log);
    auto exit_line = nlohmann::json::parse(text.substr(text.find('\n') + 1));
    EXPECT_EQ(exit_line, (nlohmann::json{{"exit", "file:" + media}, {"code", 0}}));

    EXPECT_EQ(run_and_capture({FAKE, "-nodisp", "file:" + dir.file("gone.wav")}, 10s).exit_status, 1);
    // Until FAKE_PLAY_HAS_DEVICE_OPTION is set, the fake imitates a player without a device
    // option: it refuses the argument and its help does not list it. With the variable set, the
    // help names the option and the same arguments succeed.
    EXPECT_EQ(run_and_capture({FAKE, "-nodisp", "-audio_device_number", "2", "file:" + media}, 10s).exit_status, 1);

    auto help = run_and_capture({FAKE, "-hide_banner", "-h", "full"}, 10s);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.output.find("-nodisp"), std::string::npos);
    EXPECT_EQ(help.output.find("-audio_device_number"), std::string::npos);

    env.set("FAKE_PLAY_HAS_DEVICE_OPTION", "1");
    EXPECT_NE(run_and_capture({FAKE, "-h"}, 10s).output.find("\n-audio_device_number <int>"), std::string::npos);
    EXPECT_EQ(run_and_capture({FAKE, "-nodisp", "-audio_device_number", "2", "file:" + media}, 10s).exit_status, 0);
}

}  // namespace
}  // namespace marivell
