#include "project/leftovers.h"

#include "platform/atomic_file.h"
#include "platform/json_dialect.h"
#include "project/project_recovery.h"
#include "project/project_state.h"
#include "shell/app_state.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace marivell {

namespace {

namespace fs = std::filesystem;

constexpr const char* BUNDLE_TEMP_PREFIX = "pa_bundle_";
// Inside a bundle folder: held with flock by the copy that uses the folder.
constexpr const char* BUNDLE_LOCK_FILE_NAME = ".marivell_owner.lock";
// A temporary file younger than this may be between its last write and its rename
// (when its writer's lock is already gone): it is left for a later start.
constexpr int STALE_TEMP_FILE_AGE_SECONDS = 10;

constexpr const char* TARGET_KEYS[] = {"project", "bundle_export"};

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
std::optional<unsigned long long> read_process_start_ticks(const std::string& pid_text) {
    std::ifstream in("/proc/" + pid_text + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    const size_t close = line.rfind(')');   // the command name may hold spaces and ')'
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Fields 3..21 come before the start time.
    for (int number = 3; number <= 21; ++number)
        if (!(fields >> field)) return std::nullopt;
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return std::nullopt;
    return ticks;
}

bool parse_whole(const std::string& text, unsigned long long& value) {
    if (text.empty() || text.size() > 20) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The system's boot id without its dashes, "0" when it cannot be read.
std::string read_boot_id() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string line;
    if (!in || !std::getline(in, line)) return "0";
    std::string id;
    for (char c : line)
        if (std::isxdigit(static_cast<unsigned char>(c))) id.push_back(static_cast<char>(std::tolower(c)));
    return id.size() == 32 ? id : "0";
}

// The number of this process's pid namespace ("pid:[4026531836]"), "0" when unknown.
std::string read_pid_namespace() {
    std::error_code error;
    const std::string link = fs::read_symlink("/proc/self/ns/pid", error).string();
    const size_t open = link.find('[');
    const size_t close = link.find(']');
    unsigned long long number = 0;
    if (error || open == std::string::npos || close == std::string::npos || close < open ||
        !parse_whole(link.substr(open + 1, close - open - 1), number) || number == 0)
        return "0";
    return std::to_string(number);
}

const std::string& this_boot_id() {
    static const std::string id = read_boot_id();
    return id;
}

const std::string& this_pid_namespace() {
    static const std::string number = read_pid_namespace();
    return number;
}

std::vector<std::string> split_on_dashes(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t dash = text.find('-', start);
        fields.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) return fields;
        start = dash + 1;
    }
}

// A folder without a lock file, by its name "pa_bundle_<pid>-<start>-<boot>-<pidns>_XXXXXX":
// true only when it was made on this boot, in this pid namespace, by a process that has
// surely ended. Names of earlier versions state no boot and no namespace: never.
bool is_unlocked_bundle_owner_gone(const std::string& name) {
    const std::string prefix = BUNDLE_TEMP_PREFIX;
    if (name.size() < prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = name.substr(prefix.size());
    const size_t underscore = rest.find('_');
    if (underscore == std::string::npos || rest.size() - underscore - 1 != 6) return false;   // mkdtemp's six
    const std::vector<std::string> fields = split_on_dashes(rest.substr(0, underscore));
    if (fields.size() != 4) return false;
    if (fields[2] == "0" || fields[2] != this_boot_id() || fields[3] == "0" || fields[3] != this_pid_namespace())
        return false;
    unsigned long long pid = 0;
    unsigned long long start = 0;
    if (!parse_whole(fields[0], pid) || !parse_whole(fields[1], start)) return false;
    if (pid == 0 || pid > 0x3fffffffULL) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    // A process of that number runs: the owner only if it started at the recorded time.
    if (start == 0) return false;
    const std::optional<unsigned long long> running_start = read_process_start_ticks(fields[0]);
    return running_start && *running_start != start;
}

// What a start finds in a bundle folder about its owner.
enum class bundle_owner { running_or_unknown, gone };

// Judges the folder at `path` named `name`. When the owner is gone because its lock was
// free, `taken_lock` holds that lock (closed by the caller after the removal), so that no
// copy can claim the folder in between.
bundle_owner judge_bundle_owner(const std::string& path, const std::string& name, int& taken_lock) {
    taken_lock = -1;
    const std::string lock_path = path + "/" + BUNDLE_LOCK_FILE_NAME;
    const int fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return bundle_owner::running_or_unknown;
        return is_unlocked_bundle_owner_gone(name) ? bundle_owner::gone : bundle_owner::running_or_unknown;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return bundle_owner::running_or_unknown;
    }
    taken_lock = fd;
    return bundle_owner::gone;
}

// The locks this process holds on its own bundle folders, by folder path.
struct held_folder_locks {
    std::mutex lock;
    std::map<std::string, int> by_folder;
};

held_folder_locks& held_locks() {
    static auto* table = new held_folder_locks;   // never destroyed: a lock lives as long as the process
    return *table;
}

std::optional<json> read_write_targets() {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(get_write_targets_file_path(), error))) return std::nullopt;
    std::optional<json> targets = read_json_file(get_write_targets_file_path(), nullptr, SETTINGS_FILE_SIZE_LIMIT);
    if (!targets || !targets->is_object()) return std::nullopt;
    return targets;
}

}  // namespace

std::string build_bundle_temp_dir_prefix() {
    static const std::string prefix = [] {
        const std::string pid_text = std::to_string(::getpid());
        return std::string(BUNDLE_TEMP_PREFIX) + pid_text + "-" +
               std::to_string(read_process_start_ticks(pid_text).value_or(0)) + "-" + this_boot_id() + "-" +
               this_pid_namespace() + "_";
    }();
    return prefix;
}

bool hold_bundle_folder_lock(const std::string& folder) {
    // Locked under a passing name and then given its own, so that the lock file is never
    // seen free: a cleaner that finds no lock file judges by the name, which keeps the
    // folder of a copy that still runs.
    const std::string passing = folder + "/" + BUNDLE_LOCK_FILE_NAME + "-new";
    const int fd = ::open(passing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string lock_path = folder + "/" + BUNDLE_LOCK_FILE_NAME;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(passing.c_str(), lock_path.c_str()) != 0) {
        ::unlink(passing.c_str());
        ::close(fd);
        return false;
    }
    held_folder_locks& table = held_locks();
    std::lock_guard guard(table.lock);
    auto [it, added] = table.by_folder.emplace(folder, fd);
    if (!added) {
        ::close(it->second);
        it->second = fd;
    }
    return true;
}

void release_bundle_folder_lock(const std::string& folder) {
    held_folder_locks& table = held_locks();
    std::lock_guard guard(table.lock);
    auto it = table.by_folder.find(folder);
    if (it == table.by_folder.end()) return;
    ::close(it->second);
    table.by_folder.erase(it);
}

int remove_orphaned_bundle_temp_dirs(const std::string& temp_folder) {
    int removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(temp_folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, std::string(BUNDLE_TEMP_PREFIX).size(), BUNDLE_TEMP_PREFIX) != 0) continue;
        struct stat info {};
        const std::string path = it->path().string();
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        int taken_lock = -1;
        if (judge_bundle_owner(path, name, taken_lock) != bundle_owner::gone) continue;
        cleanup_temp_dir(path);
        if (taken_lock >= 0) ::close(taken_lock);
        ++removed;
    }
    return removed;
}

std::string get_write_targets_file_path() { return join_path(SETTINGS_DIR, "write_targets.json"); }

void remember_write_target(write_target_kind kind, const std::string& path) {
    if (SETTINGS_DIR.empty() || path.empty()) return;
    const char* key = TARGET_KEYS[kind == write_target_kind::project ? 0 : 1];
    json targets = read_write_targets().value_or(json::object());
    if (auto known = targets.find(key); known != targets.end() && *known == path) return;
    targets[key] = path;
    json_write_options options;
    options.indent = 2;
    std::error_code error;
    fs::create_directories(SETTINGS_DIR, error);
    try {
        write_file_replacing(get_write_targets_file_path(), dump_json_text(targets, options));
    } catch (const std::exception&) {
        // Only the clean after a kill is lost.
    }
}

void clean_leftovers_at_start() {
    if (!SETTINGS_DIR.empty()) {
        std::vector<std::string> targets = {APP_SETTINGS_FILE_PATH, get_project_recovery_file_path(),
                                            get_write_targets_file_path()};
        if (std::optional<json> known = read_write_targets()) {
            for (const char* key : TARGET_KEYS)
                if (auto path = known->find(key); path != known->end() && path->is_string())
                    targets.push_back(path->get<std::string>());
        }
        for (const std::string& target : targets)
            if (!target.empty()) remove_stale_temp_files_beside(target, STALE_TEMP_FILE_AGE_SECONDS);
    }
    std::error_code error;
    const fs::path temp_folder = fs::temp_directory_path(error);
    if (!error) remove_orphaned_bundle_temp_dirs(temp_folder.string());
}

}  // namespace marivell
