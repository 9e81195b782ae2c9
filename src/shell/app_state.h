// Process-wide paths, start-up constants and the application runtime record.
//
// Thread contract: the paths and constants are written once during start-up on the GUI
// thread, before any worker starts, and only read afterwards (tests set them before
// they start anything). `app_state.closing` is atomic and may be read from any thread;
// every other field of `app_state` belongs to the GUI thread.
#pragma once

#include "platform/record_fields.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

extern std::string APP_BASE_DIR;
extern std::string SETTINGS_DIR;
extern std::string LANG_FILE_PATH;
extern std::string ICON_FILE_PATH;
extern std::string APP_SETTINGS_FILE_PATH;

extern bool DEV_MODE;
extern const char* const APP_VERSION;
extern std::optional<std::string> FFPLAY_PATH;
extern std::optional<std::string> FFPROBE_PATH;
extern bool AUDIO_METER_ANALYSIS_ENABLED;

// Joins two path parts with the platform's separator.
#ifdef _WIN32
constexpr bool BUILT_FOR_WINDOWS_PATHS = true;
#else
constexpr bool BUILT_FOR_WINDOWS_PATHS = false;
#endif

std::string join_path(const std::string& base, const std::string& name);

// True when this process runs with the superuser's privileges, which pass every file mode.
bool runs_privileged();
// True when this user can keep files in `dir`: it is a writable folder, or it is missing
// and the nearest folder above it that exists is writable (a save creates the rest).
// `privileged`: the file modes must grant the writing too, as they would to a process
// without the superuser's privileges.
bool is_settings_dir_usable(const std::string& dir, bool privileged = runs_privileged());
// True when `dir` lies in a folder of installed programs (/usr, /usr/local, /bin, /sbin,
// /opt), by its absolute path alone.
bool is_system_program_dir(const std::string& dir);
// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config (the home folder from $HOME, else from the user database). Nothing without a home.
std::optional<std::string> get_user_config_dir();
// The folder of the settings files: "settings" beside the executable while that folder can
// be written without the superuser's privileges and the executable lies outside the folders
// of installed programs (a build folder, a portable copy), else "marivell/settings" in the
// per-user configuration folder (an installed program never writes beside itself, also when
// root runs it).
std::string choose_settings_dir(const std::string& app_base_dir, bool privileged = runs_privileged());

// Fills the five paths from the folder that holds the executable; the catalogue, the
// icon and the settings file live in the settings folder chosen above.
void init_app_paths(const std::string& app_base_dir);

// True when any argument after the program name is exactly "--dev".
bool parse_dev_mode(const std::vector<std::string>& arguments);

struct app_state_record {
    atomic_field<bool> closing{false};
    // Handle of the pending delayed master-volume re-apply (a Qt timer id), if any.
    std::optional<int> master_volume_apply_after_id;
    // The clip that the runtime display last showed as current.
    std::optional<int> timeline_runtime_clip_id;
};

extern app_state_record& app_state;   // never destroyed

// "0.5-dev (通常版)" / "0.5-dev (開発者モード)".
std::string get_version_text();
// The version box of the "other" menu.
void show_version_info();
// The window title text: project name (or the untitled text) + " - " + product name.
std::string get_window_title_text();
// Sets the main window's title through the view hooks.
void update_window_title();

}  // namespace marivell
