// The real program killed without warning: its unsaved edits come back at the next start,
// a recovery file is never found half-written, no player outlives it, and the next start
// cleans what it left behind.
#include "platform/atomic_file.h"
#include "platform/json_dialect.h"
#include "platform/media_libraries.h"
#include "project/leftovers.h"
#include "project/project_bundle.h"
#include "project/project_recovery.h"
#include "shell/app_state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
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

// Whether `pid` still runs (one that has ended but is not reaped yet has ended too).
bool process_runs(pid_t pid) {
    const std::string stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

// Sets (or removes) an environment variable for the scope.
class env_scope {
public:
    env_scope(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~env_scope() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    env_scope(const env_scope&) = delete;
    env_scope& operator=(const env_scope&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Sets a file's times `seconds` into the past.
void age_file(const std::string& path, int seconds) {
    timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

// Killed, the program takes its player with it and leaves its bundle folder for the next
// start; asked to end (SIGTERM, SIGINT, SIGHUP), it shuts down as Exit does.
TEST(program_end, no_player_outlives_the_program_and_a_request_to_end_shuts_down_in_order) {
    struct ending {
        const char* name;
        int signal_number;
        bool orderly;
    };
    const ending endings[] = {
        {"SIGKILL", SIGKILL, false}, {"SIGTERM", SIGTERM, true}, {"SIGINT", SIGINT, true}, {"SIGHUP", SIGHUP, true}};
    for (const ending& e : endings) {
        SCOPED_TRACE(e.name);
        temp_folder app;
        temp_folder temp_root;
        env_scope tmpdir("TMPDIR", temp_root.path());
        const std::string output = app.path() + "/output.txt";
        const pid_t pid = start_driver("play", app.path(), output);
        ASSERT_GT(pid, 0);
        const bool playing = wait_for([&] { return read_file_bytes(output).find("playing ") != std::string::npos; }, 60s);
        if (!playing) kill_and_reap(pid);
        ASSERT_TRUE(playing);
        std::istringstream line(read_file_bytes(output).substr(read_file_bytes(output).find("playing ") + 8));
        pid_t player = 0;
        std::string bundle_folder;
        line >> player >> bundle_folder;
        ASSERT_GT(player, 0);
        ASSERT_TRUE(process_runs(player));
        ASSERT_TRUE(fs::is_directory(bundle_folder)) << bundle_folder;
        EXPECT_EQ(fs::path(bundle_folder).parent_path(), fs::path(temp_root.path()));

        ASSERT_EQ(::kill(pid, e.signal_number), 0);
        int status = 0;
        const bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s);
        if (!ended) kill_and_reap(pid);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(wait_for([&] { return !process_runs(player); }, 1s)) << "the player plays on";
        if (e.orderly) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_NE(read_file_bytes(output).find("ended"), std::string::npos);
            EXPECT_FALSE(fs::exists(bundle_folder));
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status));
        // What the killed run left goes at the next start.
        EXPECT_TRUE(fs::exists(bundle_folder));
        init_app_paths(app.path());
        clean_leftovers_at_start();
        EXPECT_FALSE(fs::exists(bundle_folder));
    }
}

// What this copy writes into its bundle folders' names after "pa_bundle_".
struct bundle_name_fields {
    std::string pid, start, boot, pid_namespace;
};

bundle_name_fields read_own_bundle_name_fields() {
    std::string rest = build_bundle_temp_dir_prefix().substr(std::string("pa_bundle_").size());
    rest.pop_back();   // the "_" before mkdtemp's six characters
    std::vector<std::string> fields;
    std::istringstream in(rest);
    for (std::string field; std::getline(in, field, '-');) fields.push_back(field);
    EXPECT_EQ(fields.size(), 4u) << rest;
    fields.resize(4);
    return {fields[0], fields[1], fields[2], fields[3]};
}

// The next start removes the temporary files of interrupted writes and the folders of
// bundles whose program is gone, and nothing that a running copy still writes or owns.
TEST(program_end, a_start_cleans_what_killed_runs_left_and_nothing_a_running_copy_holds) {
    temp_folder app;
    temp_folder temp_root;
    temp_folder targets;
    env_scope tmpdir("TMPDIR", temp_root.path());
    const std::string output = app.path() + "/output.txt";
    const std::string settings = app.path() + "/settings";
    // Kills during recovery writes, as on a stage.
    std::mt19937 random(3);
    for (int round = 0; round < 4; ++round) {
        const pid_t pid = start_driver("write-loop", app.path(), output);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for([&] { return read_file_bytes(output).find("writing") != std::string::npos; }, 30s));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 300)(random)));
        kill_and_reap(pid);
    }
    init_app_paths(app.path());
    fs::create_directories(settings);
    const std::string project_target = targets.file("本番.mvprj");
    const std::string export_target = targets.file("本番.zip");
    remember_write_target(write_target_kind::project, project_target);
    remember_write_target(write_target_kind::bundle_export, export_target);

    const std::vector<std::string> stale = {
        settings + "/app_settings.json.tmp-AbC123", settings + "/project_recovery.json.tmp-Zz9900",
        project_target + ".tmp-Old123", export_target + ".tmp-Old456"};
    const std::vector<std::string> kept_files = {
        settings + "/project_recovery.json.tmp-Young1",   // may be between its last write and its rename
        settings + "/app_settings.json.tmp-Held12",       // a running copy writes it
        project_target + ".tmp-notsix7",                   // not a name this program makes
        targets.file("other.mvprj.tmp-Abc123"),           // not a target it knows of
        settings + "/app_settings.json"};
    for (const auto& path : stale) std::ofstream(path) << "partial";
    for (const auto& path : kept_files) std::ofstream(path) << "partial";
    for (const auto& entry : fs::directory_iterator(settings))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) age_file(entry.path().string(), 600);
    for (const auto& path : stale) age_file(path, 600);
    for (size_t i = 2; i < kept_files.size(); ++i) age_file(kept_files[i], 600);
    std::ofstream(kept_files[0]) << "fresh";
    const int held = ::open(kept_files[1].c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // Bundle folders: of an ended program (on this boot, in this pid namespace), of a
    // program whose pid now belongs to another process, of a program elsewhere whose lock
    // is free; of this (running) one, whose lock is held; of another boot, of another pid
    // namespace without a lock, of an earlier version (whose name says neither), and things
    // that are not plain folders.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    int status = 0;
    ::waitpid(gone, &status, 0);
    const std::string ours = create_bundle_temp_dir();
    EXPECT_TRUE(fs::is_regular_file(ours + "/.marivell_owner.lock"));
    const bundle_name_fields own = read_own_bundle_name_fields();
    const std::string root = temp_root.path() + "/";
    const std::string here = "-" + own.boot + "-" + own.pid_namespace;
    const std::vector<std::string> orphaned = {
        root + "pa_bundle_" + std::to_string(gone) + "-12345" + here + "_abc123",
        root + "pa_bundle_" + std::to_string(::getpid()) + "-" + std::to_string(std::stoull(own.start) + 1) + here +
            "_reused",
        root + "pa_bundle_7-12345-" + own.boot + "-99_freeLk"};
    const std::string other_boot = std::string(32, own.boot[0] == 'a' ? 'b' : 'a');
    const std::vector<std::string> kept_folders = {
        ours,
        root + "pa_bundle_old123",
        root + "pa_bundle_" + std::to_string(gone) + "-12345" + here + "_toolong7",
        root + "pa_bundle_" + std::to_string(gone) + "-12345_abc123",
        root + "pa_bundle_" + std::to_string(gone) + "-12345-" + other_boot + "-" + own.pid_namespace + "_boot12",
        root + "pa_bundle_" + std::to_string(gone) + "-12345-" + own.boot + "-99_nspace"};
    for (const auto& folder : orphaned) fs::create_directories(folder + "/media");
    for (const auto& folder : orphaned) std::ofstream(folder + "/media/a.wav") << "x";
    std::ofstream(orphaned[2] + "/.marivell_owner.lock") << "";
    for (size_t i = 1; i < kept_folders.size(); ++i) fs::create_directories(kept_folders[i]);
    const std::string link = root + "pa_bundle_" + std::to_string(gone) + "-12345_link12";
    const std::string plain_file = root + "pa_bundle_" + std::to_string(gone) + "-12345_file12";
    fs::create_directory_symlink(targets.path(), link);
    std::ofstream(plain_file) << "x";

    clean_leftovers_at_start();
    ::close(held);

    for (const auto& entry : fs::directory_iterator(settings)) {
        const std::string path = entry.path().string();
        if (path.find(".tmp-") == std::string::npos) continue;
        EXPECT_TRUE(std::find(kept_files.begin(), kept_files.end(), path) != kept_files.end()) << path;
    }
    for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept_files) EXPECT_TRUE(fs::exists(path)) << path;
    for (const auto& folder : orphaned) EXPECT_FALSE(fs::exists(folder)) << folder;
    for (const auto& folder : kept_folders) EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(targets.path()));
    EXPECT_TRUE(fs::is_regular_file(plain_file));
    fs::remove_all(ours);
}

// Starts `argv` (a path first) in a process group of its own, with null standard streams;
// -1 when it cannot start.
pid_t spawn_group_quietly(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Ends the group that `spawn_group_quietly` started and reaps its leader.
void kill_group_and_reap(pid_t leader) {
    ::kill(-leader, SIGKILL);
    kill_and_reap(leader);
}

// A copy that runs in a pid namespace of its own (a container sharing the temporary folder)
// holds the lock in its bundle folder: a start here cannot see its pid, yet keeps the folder;
// once the copy is gone, the folder goes. The name is made to point at a pid that has ended
// here, so only the lock keeps the folder. Where no new namespace may be made, a plain child
// holds the lock instead (that case runs everywhere).
TEST(program_end, a_bundle_folder_whose_owner_holds_its_lock_is_kept_from_any_pid_namespace) {
    if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock program";
    const bundle_name_fields own = read_own_bundle_name_fields();
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    int status = 0;
    ::waitpid(gone, &status, 0);
    struct holder {
        const char* name;
        std::vector<std::string> launcher;   // put before the flock command
    };
    const holder holders[] = {
        {"plain child", {}},
        {"child in a new pid namespace", {"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--user",
                                          "--map-root-user"}},
    };
    for (const holder& h : holders) {
        SCOPED_TRACE(h.name);
        if (!h.launcher.empty() && ::access(h.launcher[0].c_str(), X_OK) != 0) {
            std::printf("[  SKIPPED ] %s: no unshare program\n", h.name);
            continue;
        }
        temp_folder temp_root;
        const std::string folder = temp_root.path() + "/pa_bundle_" + std::to_string(gone) + "-12345-" + own.boot +
                                   "-" + own.pid_namespace + "_held12";
        fs::create_directories(folder + "/media");
        const std::string lock = folder + "/.marivell_owner.lock";
        std::ofstream(lock) << "";
        const std::string ready = temp_root.path() + "/ready";
        std::vector<std::string> args = h.launcher;
        for (const char* part : {"/usr/bin/flock", "-x"}) args.push_back(part);
        args.push_back(lock);
        args.push_back("-c");
        args.push_back("touch '" + ready + "' && exec sleep 60");
        const pid_t owner = spawn_group_quietly(args);
        ASSERT_GT(owner, 0);
        int owner_status = 0;
        bool ended = false;
        const bool holding = wait_for(
            [&] {
                ended = ended || ::waitpid(owner, &owner_status, WNOHANG) == owner;
                return ended || fs::exists(ready);
            },
            20s);
        if (!holding || ended) {
            if (!ended) kill_group_and_reap(owner);
            ASSERT_FALSE(h.launcher.empty()) << "the plain child could not take the lock";
            std::printf("[  SKIPPED ] %s: this machine allows no new pid namespace here\n", h.name);
            continue;
        }
        EXPECT_EQ(remove_orphaned_bundle_temp_dirs(temp_root.path()), 0);
        EXPECT_TRUE(fs::is_directory(folder + "/media"));
        kill_group_and_reap(owner);
        // The namespace's own processes end with it; the lock is free once they have.
        EXPECT_TRUE(wait_for([&] { return remove_orphaned_bundle_temp_dirs(temp_root.path()) == 1; }, 10s));
        EXPECT_FALSE(fs::exists(folder));
    }
}

// Runs the driver to its end and returns what it printed (empty when it did not end in time).
std::string run_driver(const std::string& mode, const std::string& argument, const std::string& output) {
    const pid_t pid = start_driver(mode, argument, output);
    if (pid <= 0) return {};
    int status = 0;
    const bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s);
    if (!ended) kill_and_reap(pid);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    return ended ? text.str() : std::string();
}

// FFmpeg and SDL bring over a hundred libraries: the window is painted without them and
// the rest of the start-up loads them before the first sound needs them.
TEST(program_start, the_window_is_painted_before_the_media_libraries_are_loaded) {
    temp_folder app;
    EXPECT_EQ(run_driver("first-paint", app.path(), app.path() + "/output.txt"),
              "painted without media libraries\nloaded\n");
}

// Where a library cannot be loaded, a file fails to open as an unreadable one would.
TEST(program_start, without_the_media_libraries_a_file_does_not_open_and_nothing_breaks) {
    if (!real_ffmpeg_available()) GTEST_SKIP() << "no ffmpeg";
    temp_folder folder;
    const std::string tone = folder.file("tone.wav");
    ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=1"}, tone));
    long long frames = 0;
    ASSERT_EQ(std::sscanf(run_driver("decode", tone, folder.file("found.txt")).c_str(), "opened 1 frames %lld", &frames),
              1);
    EXPECT_NEAR(frames, 48000, 2000);   // a second at the device's rate
    // A library of the same name that is not one comes first in the search.
    const std::string broken = folder.file("broken");
    fs::create_directory(broken);
    for (const std::string& name : get_media_library_names()) std::ofstream(broken + "/" + name) << "not a library";
    ::setenv("LD_LIBRARY_PATH", broken.c_str(), 1);
    const std::string output = run_driver("decode", tone, folder.file("broken.txt"));
    ::unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(output, "opened 0 frames 0\n");
}

}  // namespace
}  // namespace marivell::test
