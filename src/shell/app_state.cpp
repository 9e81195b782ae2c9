#include "shell/app_state.h"

#include "catalogue/catalogue.h"
#include "shell/operator_seam.h"
#include "shell/setting_default.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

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

app_state_record& app_state = *new app_state_record();

std::string join_path(const std::string& base, const std::string& name) {
    const char separator = BUILT_FOR_WINDOWS_PATHS ? '\\' : '/';
    if (base.empty()) return name;
    if (base.back() == '/' || (BUILT_FOR_WINDOWS_PATHS && base.back() == '\\')) return base + name;
    return base + separator + name;
}

void init_app_paths(const std::string& app_base_dir) {
    APP_BASE_DIR = app_base_dir;
    SETTINGS_DIR = join_path(APP_BASE_DIR, "settings");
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
        std::lock_guard guard(project_guard());
        name = project.name;
    }
    if (name.empty()) name = lang_text("project_untitled");
    return name + " - " + setting_default::root_title;
}

void update_window_title() {
    if (view_hooks.set_window_title) view_hooks.set_window_title(get_window_title_text());
}

}  // namespace marivell
