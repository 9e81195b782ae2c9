/*
 * Holds the installation settings in memory and moves them to and from their JSON file, with the
 * choice of colour palette at the end. Input from the file and from callers passes through
 * normalize_app_settings, which starts from the defaults and takes over only values it accepts, so
 * one bad key does not spoil the rest. Saving runs the other way: the bound window variables are
 * laid over app_settings, the result is normalised and written, and only then does it replace
 * app_settings. Code that needs a live editing value asks the getters, which prefer the bound
 * variable once it exists.
 */
#include "shell/app_settings.h"

#include "catalogue/catalogue.h"
#include "platform/atomic_file.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace marivell {

const app_settings_record DEFAULT_APP_SETTINGS{};
app_settings_record app_settings{};
// Allocated and never deleted, so the bound variables it shares are not torn down by static
// destruction while the program exits.
ui_state_record& ui_state = *new ui_state_record();

bool get_append_to_timeline_end() {
    if (ui_state.append_to_timeline_end) return ui_state.append_to_timeline_end->get();
    return app_settings.append_to_timeline_end;
}

std::string_view target_input_mode_key(target_input_mode mode) {
    return mode == target_input_mode::in_window ? "inline" : "dialog";
}

std::optional<target_input_mode> parse_target_input_mode(std::string_view text) {
    // Searches with the function that writes the keys, so reading and writing cannot disagree
    // about a mode's text.
    for (target_input_mode mode : {target_input_mode::dialog, target_input_mode::in_window})
        if (target_input_mode_key(mode) == text) return mode;
    return std::nullopt;
}

target_input_mode get_timeline_target_input_mode() {
    if (ui_state.timeline_target_input_mode) return ui_state.timeline_target_input_mode->get();
    return target_input_mode::dialog;
}

list_view_mode get_timeline_view_mode() {
    if (ui_state.timeline_view_mode) return ui_state.timeline_view_mode->get();
    return list_view_mode::detail;
}

bool json_truth_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return false;
        case json::value_t::boolean: return value.get<bool>();
        case json::value_t::number_integer: return value.get<long long>() != 0;
        case json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
        case json::value_t::number_float: return value.get<double>() != 0.0;   // NaN is true
        case json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object: return !value.empty();
        // The remaining JSON kinds, such as binary data, count as true.
        default: return true;
    }
}

namespace {

// Accepts a trigger whole or not at all: type "note" or "cc", channel 1 to 16, number 0 to 127.
// Both numbers must be JSON integers, so 3.0 is rejected as well as "3".
std::optional<midi_trigger> read_midi_trigger(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto type = value.find("type");
    auto channel = value.find("channel");
    auto number = value.find("number");
    if (type == value.end() || !type->is_string() || channel == value.end() || !channel->is_number_integer() ||
        number == value.end() || !number->is_number_integer())
        return std::nullopt;
    midi_trigger trigger;
    if (type->get<std::string>() == "note") trigger.kind = midi_trigger_kind::note_on;
    else if (type->get<std::string>() == "cc") trigger.kind = midi_trigger_kind::control_change;
    else return std::nullopt;
    const long long channel_value = channel->get<long long>();
    const long long number_value = number->get<long long>();
    // The range is tested on the wide values, before the casts to int, so an oversized number
    // cannot wrap into the valid range.
    if (channel_value < 1 || channel_value > 16 || number_value < 0 || number_value > 127) return std::nullopt;
    trigger.channel = static_cast<int>(channel_value);
    trigger.number = static_cast<int>(number_value);
    return trigger;
}

// Remote keys: a value that is not allowed counts as absent (off).
void read_remote_settings(const json& payload, app_settings_record& settings) {
    auto port = payload.find("osc_port");
    if (port != payload.end() && port->is_number_integer() && port->get<long long>() >= 1 &&
        port->get<long long>() <= 65535)
        settings.osc_port = static_cast<int>(port->get<long long>());
    auto allow = payload.find("osc_allow");
    if (allow != payload.end() && allow->is_array())
        for (const json& entry : *allow)
            if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
                settings.osc_allow.push_back(entry.get<std::string>());
    auto midi = payload.find("midi_input");
    // Only a literal true turns MIDI on; 1 or "yes" does not, unlike append_to_timeline_end, which
    // follows json_truth_value.
    settings.midi_input = midi != payload.end() && midi->is_boolean() && midi->get<bool>();
    auto map = payload.find("midi_map");
    if (map == payload.end() || !map->is_object()) return;
    // In the table's order, each action once.
    for (std::string_view key : MIDI_ACTION_KEYS) {
        auto member = map->find(std::string(key));
        if (member == map->end()) continue;
        // A faulty trigger loses only its own binding. Names in the file that are not in the table
        // are never looked up, so they vanish at the next save.
        if (auto trigger = read_midi_trigger(*member)) settings.midi_map.push_back({std::string(key), *trigger});
    }
}

void write_remote_settings(const app_settings_record& settings, json& payload) {
    if (settings.osc_port) payload["osc_port"] = *settings.osc_port;
    if (!settings.osc_allow.empty()) payload["osc_allow"] = settings.osc_allow;
    if (settings.midi_input) payload["midi_input"] = true;
    if (settings.midi_map.empty()) return;
    json map = json::object();
    for (const midi_binding& binding : settings.midi_map) {
        json trigger = json::object();
        trigger["type"] = binding.trigger.kind == midi_trigger_kind::note_on ? "note" : "cc";
        trigger["channel"] = binding.trigger.channel;
        trigger["number"] = binding.trigger.number;
        // The action key is the member name, so if the list held two bindings for one action, the
        // later would overwrite the earlier.
        map[binding.action_key] = trigger;
    }
    payload["midi_map"] = map;
}

}  // namespace

// Never fails on odd content: a payload that is not an object gives the plain defaults, and a
// missing or unacceptable key leaves that setting at its default.
app_settings_record normalize_app_settings(const json& payload) {
    app_settings_record settings = DEFAULT_APP_SETTINGS;
    if (!payload.is_object()) return settings;
    auto append = payload.find("append_to_timeline_end");
    settings.append_to_timeline_end = append != payload.end() && json_truth_value(*append);
    auto mode = payload.find("timeline_target_input_mode");
    if (mode != payload.end() && mode->is_string()) {
        if (auto known = parse_target_input_mode(mode->get_ref<const std::string&>()))
            settings.timeline_target_input_mode = *known;
    }
    auto theme = payload.find("theme_mode");
    if (theme != payload.end() && theme->is_string() &&
        (theme->get<std::string>() == "dark" || theme->get<std::string>() == "light"))
        settings.theme_mode = theme->get<std::string>();
    auto show = payload.find("show_mode");
    settings.show_mode = show != payload.end() && show->is_boolean() && show->get<bool>();
    auto engine = payload.find("playback_engine");
    if (engine != payload.end() && engine->is_string() &&
        (engine->get<std::string>() == "ffplay" || engine->get<std::string>() == "direct"))
        settings.playback_engine = engine->get<std::string>();
    auto buffer = payload.find("output_buffer_frames");
    if (buffer != payload.end() && buffer->is_number_integer()) {
        const long long frames = buffer->get<long long>();
        // Only these four sizes are taken; 1000, for example, is ignored and the default of 512
        // stays.
        if (frames == 256 || frames == 512 || frames == 1024 || frames == 2048)
            settings.output_buffer_frames = static_cast<int>(frames);
    }
    read_remote_settings(payload, settings);
    return settings;
}

// The first three keys are always written, the others only when they differ from their default.
// Leaving them out loses nothing, because normalize_app_settings reads an absent key as the
// default.
json app_settings_to_json(const app_settings_record& settings) {
    json payload = json::object();
    payload["append_to_timeline_end"] = settings.append_to_timeline_end;
    payload["timeline_target_input_mode"] = std::string(target_input_mode_key(settings.timeline_target_input_mode));
    payload["theme_mode"] = settings.theme_mode;
    if (settings.show_mode) payload["show_mode"] = true;
    if (settings.playback_engine != DEFAULT_APP_SETTINGS.playback_engine)
        payload["playback_engine"] = settings.playback_engine;
    if (settings.output_buffer_frames != DEFAULT_APP_SETTINGS.output_buffer_frames)
        payload["output_buffer_frames"] = settings.output_buffer_frames;
    write_remote_settings(settings, payload);
    return payload;
}

std::string build_app_settings_file_text(const app_settings_record& settings) {
    std::string text = dump_json_text(app_settings_to_json(settings), json_write_options{2, false});
    if (BUILT_FOR_WINDOWS_PATHS) {
        std::string crlf;
        for (char c : text) {
            // Puts a carriage return before each line feed. JSON escapes line breaks inside
            // strings, so only the layout of the file changes, not its values.
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        return crlf;
    }
    return text;
}

// Falls back to the defaults when no payload could be read; nothing is written here.
app_settings_record load_app_settings() {
    auto payload = read_json_file(APP_SETTINGS_FILE_PATH, nullptr, SETTINGS_FILE_SIZE_LIMIT);
    if (!payload) return DEFAULT_APP_SETTINGS;
    return normalize_app_settings(*payload);
}

app_settings_record save_app_settings(const json& payload) {
    app_settings_record settings = normalize_app_settings(payload);
    std::error_code error;
    std::filesystem::create_directories(SETTINGS_DIR, error);
    // The error code is tested, not the return value, because create_directories also returns
    // false when the directory already exists.
    if (error) throw std::runtime_error(error.message());
    // Must come before the write, so that a refused target is left as it was. std::system_error
    // derives from std::runtime_error, so callers can catch both failures of this function as one
    // type.
    if (!link_target_owned_by_current_user(APP_SETTINGS_FILE_PATH))
        throw std::system_error(EPERM, std::generic_category(), APP_SETTINGS_FILE_PATH);
    write_file_replacing(APP_SETTINGS_FILE_PATH, build_app_settings_file_text(settings));
    return settings;
}

app_settings_record build_current_app_settings() {
    app_settings_record settings = app_settings;
    if (ui_state.append_to_timeline_end) settings.append_to_timeline_end = ui_state.append_to_timeline_end->get();
    if (ui_state.timeline_target_input_mode)
        settings.timeline_target_input_mode = ui_state.timeline_target_input_mode->get();
    // The round trip through JSON puts the live values under the same rules as the file; an
    // osc_port of 70000 set in memory, for instance, comes back as no port.
    return normalize_app_settings(app_settings_to_json(settings));
}

bool persist_app_settings(bool show_error) {
    try {
        // The assignment happens only if saving did not throw, so after a failure app_settings
        // still holds its previous values.
        app_settings = save_app_settings(app_settings_to_json(build_current_app_settings()));
        return true;
    } catch (const std::exception&) {
        if (show_error)
            get_operator().show_warning(lang_text("settings_save_error_title"),
                                        format_text(lang_text("settings_save_error_message"), APP_SETTINGS_FILE_PATH));
        return false;
    }
}

// Saves quietly and ignores the result. After a failure the changed value is still in its bound
// variable, so the next save picks it up.
void on_app_setting_changed() { persist_app_settings(false); }

#include "shell/palettes.inc"

// A copy of the default palette. select_theme only returns a reference to the palette that fits;
// its choice shows in theme_color once it is assigned here.
theme_palette THEME = THEME_DEFAULT;

std::string get_configured_theme_mode() { return app_settings.theme_mode.empty() ? "light" : app_settings.theme_mode; }

// The development palette takes precedence, so dark counts as off in DEV_MODE whatever the setting
// says.
bool is_dark_theme_enabled() { return !DEV_MODE && get_configured_theme_mode() == "dark"; }

const theme_palette& select_theme() {
    if (DEV_MODE) return THEME_DEV;
    if (is_dark_theme_enabled()) return THEME_DARK;
    return THEME_DEFAULT;
}

std::string theme_color(const std::string& key) {
    // Uses find because operator[] would insert an empty colour for each unknown key and so alter
    // the shared palette.
    auto it = THEME.find(key);
    return it == THEME.end() ? "#000000" : it->second;
}

}  // namespace marivell
