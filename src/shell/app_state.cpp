/*
 * Decides at start-up where the settings files live, and later builds the version and window title
 * texts. init_app_paths stores the program folder and hands it to choose_settings_dir, which
 * weighs that folder's location, a write probe and the per-user configuration folder. The file
 * paths are then derived from the chosen folder, so code that reads them must run after it. The
 * title and version texts are rebuilt from the current global state on every call, so a caller
 * that changes this state has to request a new title itself.
 */
#include "shell/app_state.h"

#include "catalogue/catalogue.h"
#include "project/project_state.h"
#include "shell/app_settings.h"
#include "shell/operator_seam.h"
#include "shell/setting_default.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace marivell {

std::string APP_BASE_DIR;
std::string SETTINGS_DIR;
std::string LANG_FILE_PATH;
std::string ICON_FILE_PATH;
std::string APP_SETTINGS_FILE_PATH;

bool DEV_MODE = false;
const char* const APP_VERSION = "0.5-dev";
std::optional<std::string> FFPLAY_PATH;
std::optional<std::string> FFPROBE_PATH;
bool AUDIO_METER_ANALYSIS_ENABLED = false;

// The heap object is never deleted, so code that still runs while static objects are destroyed at
// exit can read it.
app_state_record& app_state = *new app_state_record();

std::string join_path(const std::string& base, const std::string& name) {
    const char separator = BUILT_FOR_WINDOWS_PATHS ? '\\' : '/';
    // An empty base must not gain a separator: "lang.json" would become "/lang.json", an absolute
    // path.
    if (base.empty()) return name;
    if (base.back() == '/' || (BUILT_FOR_WINDOWS_PATHS && base.back() == '\\')) return base + name;
    return base + separator + name;
}

namespace {

// The file modes alone grant this process write and search rights in the folder, as they
// would without the superuser's privileges.
bool modes_grant_write(const struct stat& info) {
    // Only one permission class applies, as in the kernel: an owner whose own bits lack writing is
    // refused even if group or others have it. With mode 0577 the owner gets false here.
    if (info.st_uid == ::geteuid()) return (info.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
    bool in_group = info.st_gid == ::getegid();
    if (!in_group) {
        // The first call only asks for the number of supplementary groups, the second fills the
        // list. If either fails, the group counts as not matched and the bits for others decide.
        const int count = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
        if (count > 0 && ::getgroups(count, groups.data()) == count)
            in_group = std::find(groups.begin(), groups.end(), info.st_gid) != groups.end();
    }
    if (in_group) return (info.st_mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP);
    return (info.st_mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH);
}

}  // namespace

bool runs_privileged() { return ::geteuid() == 0; }

bool is_settings_dir_usable(const std::string& dir, bool privileged) {
    // The nearest folder that exists must take new entries from this user: the folder
    // itself, or the ancestor in which the first save creates the missing part.
    std::filesystem::path current = std::filesystem::path(dir);
    if (current.empty()) return false;
    // The walk below needs real ancestors: the parent of a bare "settings" is an empty path, not
    // the working folder.
    if (current.is_relative()) {
        std::error_code error;
        current = std::filesystem::current_path(error) / current;
        if (error) return false;
    }
    // Climbs until something exists. For "/data/app/settings" with only "/data" present, two
    // lookups fail with ENOENT and the rights on "/data" give the answer.
    for (;;) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode) || ::access(current.c_str(), W_OK | X_OK) != 0) return false;
            // The superuser passes every mode: a folder counts only when it would take
            // the files without that privilege too.
            return !privileged || modes_grant_write(info);
        }
        // Only a missing entry leads upwards. Other errors, such as a parent that is a file or may
        // not be searched, mean no, and the root ends the loop because it has no relative part.
        if (errno != ENOENT || !current.has_relative_path()) return false;
        current = current.parent_path();
    }
}

bool is_system_program_dir(const std::string& dir) {
    std::filesystem::path path(dir);
    if (path.is_relative()) {
        std::error_code error;
        path = std::filesystem::current_path(error) / path;
        if (error) return false;
    }
    // Normalising works on the text alone, so "/opt/../home/x" counts as "/home/x", while symbolic
    // links are not followed.
    const std::string text = path.lexically_normal().string();
    // The added slash keeps whole names apart: "/opt/tool" matches, "/optional" does not.
    for (const std::string prefix : {"/usr", "/bin", "/sbin", "/opt"})
        if (text == prefix || text.rfind(prefix + "/", 0) == 0) return true;
    return false;
}

std::optional<std::string> get_user_config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is invalid and ignored, as the XDG base directory rules ask.
    if (xdg && xdg[0] == '/') return std::string(xdg);
    std::string home;
    if (const char* env_home = std::getenv("HOME"); env_home && env_home[0] == '/') {
        home = env_home;
    } else {
        std::vector<char> buffer(16384);
        passwd entry {};
        passwd* found = nullptr;
        // A return of 0 with a null result means that the user has no entry, so both are tested.
        // The entry's strings lie in the buffer, hence the copy into home before the buffer goes.
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty()) return std::nullopt;
    return join_path(home, ".config");
}

std::string choose_settings_dir(const std::string& app_base_dir, bool privileged) {
    const std::string beside = join_path(app_base_dir, "settings");
    // The location test comes first, so a program under "/opt" uses the per-user folder even where
    // its own folder is writable.
    if (!is_system_program_dir(app_base_dir) && is_settings_dir_usable(beside, privileged)) return beside;
    const std::optional<std::string> config = get_user_config_dir();
    // Without a home folder there is nowhere better: keep the folder beside the program
    // (its saves fail quietly, as for any folder that cannot be written).
    if (!config) return beside;
    return join_path(join_path(*config, "marivell"), "settings");
}

void init_app_paths(const std::string& app_base_dir) {
    APP_BASE_DIR = app_base_dir;
    SETTINGS_DIR = choose_settings_dir(APP_BASE_DIR);
    LANG_FILE_PATH = join_path(SETTINGS_DIR, "lang.json");
    ICON_FILE_PATH = join_path(SETTINGS_DIR, "icon.ico");
    APP_SETTINGS_FILE_PATH = join_path(SETTINGS_DIR, "app_settings.json");
}

bool parse_dev_mode(const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--dev") return true;
    return false;
}

std::string get_version_text() {
    return format_text(lang_text("version_text"), std::string(APP_VERSION),
                       lang_text(DEV_MODE ? "version_mode_dev" : "version_mode_normal"));
}

void show_version_info() {
    get_operator().show_info(lang_text("version_title"), format_text(lang_text("version_message"), get_version_text()));
}

std::string get_window_title_text() {
    std::string name;
    {
        // The lock covers only the copy of the name; the text lookups below run without it.
        std::lock_guard guard(project_guard());
        name = project.name;
    }
    if (name.empty()) name = lang_text("project_untitled");
    const char* unsaved_mark = project_state.unsaved_changes ? "*" : "";
    const std::string show_mark = app_settings.show_mode ? lang_get("show_mode_title_prefix", "[本番] ") : "";
    // The show mark comes before the asterisk: an unsaved project "demo" gives "*demo - " and the
    // product title, with the show mark in front in show mode.
    return show_mark + unsaved_mark + name + " - " + setting_default::root_title;
}

void update_window_title() {
    // Without an installed hook this does nothing, so callers need no check of their own.
    if (view_hooks.set_window_title) view_hooks.set_window_title(get_window_title_text());
}

}  // namespace marivell
