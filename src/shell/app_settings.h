// Installation settings (beside the executable) and the colour palettes.
//
// Thread contract: GUI thread only. `THEME` is fixed at start and read-only afterwards.
#pragma once

#include "platform/json_dialect.h"
#include "shell/bound_var.h"
#include "shell/remote_setting_values.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marivell {

// How a position is asked for: a modal dialog, or the panel inside the window.
enum class target_input_mode { dialog, in_window };
// The texts of the settings file and the settings dialog ("dialog", "inline").
std::string_view target_input_mode_key(target_input_mode mode);
std::optional<target_input_mode> parse_target_input_mode(std::string_view text);

// The timeline list: one detailed row per item, or the compact overview.
enum class list_view_mode { detail, overview };

struct app_settings_record {
    bool append_to_timeline_end = false;
    target_input_mode timeline_target_input_mode = target_input_mode::dialog;
    std::string theme_mode = "light";
    // The run view for the show (current cue kept in view, GO and stop-all keys). Written to
    // the file only while on, so the file of everyone who never uses it keeps its three keys.
    bool show_mode = false;
    // Who plays the sounds: "ffplay" (one run per sound) or "direct" (the built-in engine).
    // Written to the file only when it is not the default.
    std::string playback_engine = "ffplay";
    // The built-in engine's device buffer in frames ("出力バッファ": 256, 512, 1024, 2048).
    // Written to the file only when it is not the default.
    int output_buffer_frames = 512;
    // Remote control, all off until the operator turns it on; each key is written only when set.
    // The UDP port of OSC messages (nothing: no OSC).
    std::optional<int> osc_port{};
    // The senders OSC is taken from: addresses or prefixes ("192.168.1.0/24"); empty: this
    // machine only.
    std::vector<std::string> osc_allow{};
    // The MIDI input port "Marivell", and what its notes and controllers do.
    bool midi_input = false;
    std::vector<midi_binding> midi_map{};
    bool operator==(const app_settings_record&) const = default;
};

extern const app_settings_record DEFAULT_APP_SETTINGS;
extern app_settings_record app_settings;

// The UI-bound variables and plain values of the window's editing state.
struct ui_state_record {
    std::shared_ptr<bound_var<bool>> append_to_timeline_end;
    std::shared_ptr<bound_var<bool>> timeline_locked;
    std::optional<int> selected_timeline_clip_id;
    std::shared_ptr<bound_var<list_view_mode>> timeline_view_mode;
    std::shared_ptr<bound_var<target_input_mode>> timeline_target_input_mode;
    std::shared_ptr<bound_var<std::string>> timeline_target_value;
};

extern ui_state_record& ui_state;   // never destroyed

// Readers with the fallbacks used before the window's variables exist.
bool get_append_to_timeline_end();
target_input_mode get_timeline_target_input_mode();
list_view_mode get_timeline_view_mode();

// The truth rule of the settings file: false, null, 0, "", [] and {} are false.
bool json_truth_value(const json& value);

app_settings_record normalize_app_settings(const json& payload);
json app_settings_to_json(const app_settings_record& settings);
// The exact bytes of the settings file.
std::string build_app_settings_file_text(const app_settings_record& settings);
app_settings_record load_app_settings();
// Normalises and writes; throws std::runtime_error on a file-system failure and when the
// file is a symbolic link to a file that another user owns (nothing is written then).
app_settings_record save_app_settings(const json& payload);
app_settings_record build_current_app_settings();
bool persist_app_settings(bool show_error);
void on_app_setting_changed();

using theme_palette = std::map<std::string, std::string>;
extern const theme_palette THEME_DEFAULT;
extern const theme_palette THEME_DARK;
extern const theme_palette THEME_DEV;
extern theme_palette THEME;

std::string get_configured_theme_mode();
bool is_dark_theme_enabled();
const theme_palette& select_theme();
// THEME[key], or black when a key is unknown.
std::string theme_color(const std::string& key);

}  // namespace marivell
