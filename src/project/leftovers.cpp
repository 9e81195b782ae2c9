#include "project/leftovers.h"

#include "platform/atomic_file.h"
#include "platform/json_dialect.h"
#include "project/project_recovery.h"
#include "project/project_state.h"
#include "shell/app_state.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace marivell {

namespace {

namespace fs = std::filesystem;

constexpr const char* BUNDLE_TEMP_PREFIX = "pa_bundle_";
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

// The owner of "pa_bundle_<pid>-<start>_XXXXXX": true only when it has surely ended.
bool is_bundle_owner_gone(const std::string& name) {
    const std::string prefix = BUNDLE_TEMP_PREFIX;
    if (name.size() < prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = name.substr(prefix.size());
    const size_t dash = rest.find('-');
    const size_t underscore = rest.find('_');
    if (dash == std::string::npos || underscore == std::string::npos || underscore < dash) return false;
    if (rest.size() - underscore - 1 != 6) return false;   // mkdtemp's six characters
    const std::string pid_text = rest.substr(0, dash);
    unsigned long long pid = 0;
    unsigned long long start = 0;
    if (!parse_whole(pid_text, pid) || !parse_whole(rest.substr(dash + 1, underscore - dash - 1), start)) return false;
    if (pid == 0 || pid > 0x3fffffffULL) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    // A process of that number runs: the owner only if it started at the recorded time.
    if (start == 0) return false;
    const std::optional<unsigned long long> running_start = read_process_start_ticks(pid_text);
    return running_start && *running_start != start;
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
               std::to_string(read_process_start_ticks(pid_text).value_or(0)) + "_";
    }();
    return prefix;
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
        if (!is_bundle_owner_gone(name)) continue;
        cleanup_temp_dir(path);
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
