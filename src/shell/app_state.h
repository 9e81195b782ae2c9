// Process-wide paths, start-up constants and the application runtime record.
//
// Thread contract: the paths and constants are written once during start-up on the GUI
// thread, before any worker starts, and only read afterwards (tests set them before
// they start anything). `app_state.closing` is atomic and may be read from any thread;
// every other field of `app_state` belongs to the GUI thread.
#pragma once

#include <atomic>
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

// Fills the five paths from the folder that holds the executable.
void init_app_paths(const std::string& app_base_dir);

// True when any argument after the program name is exactly "--dev".
bool parse_dev_mode(const std::vector<std::string>& arguments);

struct app_state_record {
    std::atomic<bool> closing{false};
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
