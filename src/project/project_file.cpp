/*
 * Turns the open project into JSON text and back, and carries out the save, open and new commands
 * around it. Saving snapshots the shared project under its guard, writes the file, and changes the
 * in-memory path and name after the write has succeeded. Opening runs the other way: the file is
 * parsed, a complete record is built from whatever fields are usable, and that record then
 * replaces the shared project and resets playback, selection and views. New projects take the same
 * route with a default payload. The commands that would discard the open project first ask about
 * unsaved changes.
 */
#include "project/project_file.h"

#include "catalogue/catalogue.h"
#include "media/media_library.h"
#include "media/media_metadata.h"
#include "platform/atomic_file.h"
#include "playback/audio_meter.h"
#include "playback/ffplay_args.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/run_status.h"
#include "pon/pon_state.h"
#include "project/leftovers.h"
#include "project/project_bundle.h"
#include "project/project_media_copy.h"
#include "project/project_state.h"
#include "project/unsaved_changes.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "shell/recent_folders.h"
#include "shell/view_hooks.h"
#include "timeline/position_input.h"
#include "timeline/timeline_lock.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace marivell {

#ifdef _WIN32
const char* const PLATFORM_LINE_END = "\r\n";
#else
const char* const PLATFORM_LINE_END = "\n";
#endif

namespace {

// The project-level keys of the file, in file order.
constexpr const char* KEY_NAME = "name";
constexpr const char* KEY_LOADED_FILES = "loaded_files";
constexpr const char* KEY_TIMELINE = "timeline";
constexpr const char* KEY_MEDIA_NAMES = "media_names";
constexpr const char* KEY_TIMELINE_LOCKED = "timeline_locked";
constexpr const char* KEY_AUDIO_DEVICE_NUMBER = "audio_device_number";
constexpr const char* KEY_MASTER_VOLUME_PERCENT = "master_volume_percent";
constexpr const char* KEY_PON_BUTTONS = "pon_buttons";
constexpr const char* KEY_PON_ID = "id";
constexpr const char* KEY_PON_TYPE = "type";
constexpr const char* KEY_PON_PATH = "path";

// Returns a pointer into `object`, valid as long as that object is neither changed nor destroyed.
// A key holding JSON null still gives a non-null pointer; only a missing key or a non-object gives
// nullptr, so callers check the value's type themselves.
const json* find_member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The position in the list is what ties an entry to its button when read back: `read_pon_buttons`
// goes by slot and does not look at the id. A button without a path is written as null, which the
// reader takes as no path given.
json pon_buttons_to_json(const std::vector<pon_button_record>& buttons) {
    json list = json::array();
    for (const auto& button : buttons) {
        json entry = json::object();
        entry[KEY_PON_ID] = button.id;
        entry[KEY_PON_TYPE] = button.type;
        entry[KEY_PON_PATH] = button.path ? json(*button.path) : json(nullptr);
        list.push_back(std::move(entry));
    }
    return list;
}

// Takes its values by reference and does no locking, so a caller passing fields of the shared
// `project` must hold `project_guard()` for the whole call.
json build_payload(const std::string& name, const std::vector<std::string>& loaded_files,
                   const std::vector<json>& timeline, const media_name_map& media_names, bool locked,
                   std::optional<long long> device, int volume, const std::vector<pon_button_record>& buttons) {
    json payload = json::object();
    payload[KEY_NAME] = name;
    payload[KEY_LOADED_FILES] = loaded_files;
    json items = json::array();
    for (const auto& item : timeline) items.push_back(item);
    payload[KEY_TIMELINE] = std::move(items);
    json names = json::object();
    for (const auto& [path, display] : media_names) names[path] = display;
    payload[KEY_MEDIA_NAMES] = std::move(names);
    payload[KEY_TIMELINE_LOCKED] = locked;
    payload[KEY_AUDIO_DEVICE_NUMBER] = device ? json(*device) : json(nullptr);
    payload[KEY_MASTER_VOLUME_PERCENT] = volume;
    payload[KEY_PON_BUTTONS] = pon_buttons_to_json(buttons);
    return payload;
}

std::vector<std::string> read_loaded_files(const json* value) {
    std::vector<std::string> files;
    if (!value || !value->is_array()) return files;
    for (const auto& element : *value)
        if (element.is_string()) files.push_back(element.get<std::string>());
    return files;
}

// Elements that are not objects are dropped, so later items move up: [clip, 7, clip] becomes two
// items at indices 0 and 1. A missing or non-array value gives an empty timeline.
std::vector<json> read_timeline(const json* value) {
    std::vector<json> items;
    if (!value || !value->is_array()) return items;
    items.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_object()) continue;
        items.push_back(element);
        // Works on the copy just stored, since the payload itself is const. Items that are not
        // media clips keep their fields as read.
        if (is_media_clip(items.back())) normalize_media_clip(items.back());
    }
    return items;
}

media_name_map read_media_names(const json* value) {
    media_name_map names;
    if (!value || !value->is_object()) return names;
    for (auto it = value->begin(); it != value->end(); ++it)
        if (is_project_text(it.value())) names[it.key()] = it.value().get<std::string>();
    return names;
}

// The JSON library reports unsigned numbers as integers too, so the first branch has to exclude
// them. -1 leaves through the first branch and an unsigned 3 through the second, while
// 9223372036854775808, one past LLONG_MAX, gives nullopt. So do 2.0, strings and null.
std::optional<long long> read_device_number(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<long long>();
    if (value->is_number_unsigned() && value->get<unsigned long long>() <= static_cast<unsigned long long>(LLONG_MAX))
        return static_cast<long long>(value->get<unsigned long long>());
    return std::nullopt;
}

// Starts from the default buttons and overlays the file's entries slot by slot, so the number of
// buttons and their ids come from the defaults. Surplus entries are ignored, and slots that are
// missing or not objects stay at their default.
std::vector<pon_button_record> read_pon_buttons(const json* value) {
    std::vector<pon_button_record> buttons = create_default_pon_buttons();
    if (!value || !value->is_array()) return buttons;
    for (size_t slot = 0; slot < buttons.size() && slot < value->size(); ++slot) {
        const json& entry = (*value)[slot];
        if (!entry.is_object()) continue;
        const json* type = find_member(entry, KEY_PON_TYPE);
        const json* path = find_member(entry, KEY_PON_PATH);
        // An object entry without a usable type becomes "file", whatever type the slot had by
        // default; a path that is not a string leaves the default path in place.
        buttons[slot].type = type && type->is_string() ? type->get<std::string>() : "file";
        if (path && path->is_string()) buttons[slot].path = path->get<std::string>();
    }
    return buttons;
}

}  // namespace

std::vector<file_type_filter> get_project_file_types() {
    return {{lang_text("project_file_type"), "*.mvprj"}, {"JSON", "*.json"}};
}

std::vector<file_type_filter> get_project_bundle_file_types() {
    return {{lang_text("project_bundle_file_type"), "*.zip"}};
}

std::vector<file_type_filter> get_project_open_file_types() {
    // First, so that browsing to a bundle shows it without a change of filter.
    std::vector<file_type_filter> filters = {
        {lang_get("project_open_file_type_all", "すべてのプロジェクト"), "*.mvprj *.json *.zip"}};
    for (auto& filter : get_project_file_types()) filters.push_back(std::move(filter));
    for (auto& filter : get_project_bundle_file_types()) filters.push_back(std::move(filter));
    return filters;
}

// Keeps the first use of each path. With loaded files a, b, clips b, c, a and a file button c, the
// result is a, b, c. Takes no lock, so a caller passing the shared `project` must already hold its
// guard.
std::vector<std::string> get_project_media_paths(const project_record& record) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    auto add = [&](const std::string& path) {
        if (!path.empty() && seen.insert(path).second) paths.push_back(path);
    };
    for (const auto& path : record.loaded_files) add(path);
    for (const auto& item : record.timeline)
        if (is_media_clip(item)) add(get_item_path(item));
    for (const auto& button : record.pon_buttons)
        if (button.type == "file" && button.path) add(*button.path);
    return paths;
}

namespace {

// Names are added for every path that is shown or measured, also by a probe that finishes
// after its project was closed or a path that a relink replaced: only the names of paths
// the project uses are stored.
media_name_map get_used_media_names(const project_record& record) {
    const std::vector<std::string> used = get_project_media_paths(record);
    const std::set<std::string> used_set(used.begin(), used.end());
    media_name_map names;
    for (const auto& [path, display] : record.media_names)
        if (used_set.count(path)) names[path] = display;
    return names;
}

}  // namespace

// The guard is held until every field has been copied, so the payload shows one consistent state
// and can be used after the lock is released.
json build_project_payload() {
    std::lock_guard guard(project_guard());
    return build_payload(project.name, project.loaded_files, project.timeline, get_used_media_names(project),
                         project.timeline_locked, project.audio_device_number, project.master_volume_percent,
                         project.pon_buttons);
}

// The timeline key is still present, with an empty array, so the payload has the same shape as the
// full one.
json build_project_payload_without_timeline() {
    std::lock_guard guard(project_guard());
    return build_payload(project.name, project.loaded_files, {}, get_used_media_names(project), project.timeline_locked,
                         project.audio_device_number, project.master_volume_percent, project.pon_buttons);
}

json build_default_project_payload() {
    return build_payload(lang_text("project_untitled"), {}, {}, {}, false, std::nullopt, 100,
                         create_default_pon_buttons());
}

std::string build_project_file_text(const json& payload, const std::string& line_end) {
    json_write_options options;
    options.indent = 2;
    options.ensure_ascii = false;
    options.line_end = line_end;
    return dump_json_text(payload, options);
}

// Relies on the extension including its dot and being the tail of the file name: for
// "/shows/gala.mvprj" the name has 10 characters and the extension 6, which leaves the 4 of
// "gala".
std::string get_path_stem(const std::string& path) {
    const std::string name = get_path_file_name(path);
    const std::string extension = get_path_extension(path);
    return name.substr(0, name.size() - extension.size());
}

// Any extension already there is kept: "gala" becomes "gala.mvprj", while "gala.json" stays as it
// is.
std::string add_default_project_extension(const std::string& path) {
    if (get_path_extension(path).empty()) return path + ".mvprj";
    return path;
}

// A JSON string can carry a NUL character through an escape, and such text is refused. The type
// test must come first, because `get_ref` throws on a value that is not a string.
bool is_project_text(const json& value) {
    return value.is_string() && value.get_ref<const std::string&>().find('\0') == std::string::npos;
}

void normalize_media_clip(json& item) {
    // Each field as every reader reads it, written back so the file holds it plainly.
    set_item_fades(item, get_item_fade_in_seconds(item), get_item_fade_out_seconds(item));
    set_item_volume_percent(item, get_item_volume_percent(item));
    set_item_effect_preset(item, get_item_effect_preset(item));
}

// Does not touch the shared project, and replaces missing or mistyped fields with defaults instead
// of refusing the payload. The name falls back from a non-empty usable text in the payload to the
// stem of `path`, then to the untitled text.
project_record build_project_from_payload(const json& payload, const std::optional<std::string>& path) {
    project_record record;
    const json* name = find_member(payload, KEY_NAME);
    if (name && is_project_text(*name) && !name->get_ref<const std::string&>().empty()) {
        record.name = name->get<std::string>();
    } else if (path) {
        record.name = get_path_stem(*path);
    } else {
        record.name = lang_text("project_untitled");
    }
    record.loaded_files = read_loaded_files(find_member(payload, KEY_LOADED_FILES));
    record.timeline = read_timeline(find_member(payload, KEY_TIMELINE));
    record.media_names = read_media_names(find_member(payload, KEY_MEDIA_NAMES));
    const json* locked = find_member(payload, KEY_TIMELINE_LOCKED);
    record.timeline_locked = locked && json_truth_value(*locked);
    record.audio_device_number = read_device_number(find_member(payload, KEY_AUDIO_DEVICE_NUMBER));
    const json* volume = find_member(payload, KEY_MASTER_VOLUME_PERCENT);
    // The default of 100 applies only when the key is missing; a value of any type that is present
    // goes through the clamp.
    record.master_volume_percent = volume ? clamp_master_volume_percent(*volume) : 100;
    record.pon_buttons = read_pon_buttons(find_member(payload, KEY_PON_BUTTONS));
    return record;
}

// Playback and the runtime state of the old media are stopped and reset before the project is
// replaced. The bundle's temporary folder and the saved state are left to the caller, which deals
// with them after this returns.
void apply_project_payload(const json& payload, const std::optional<std::string>& path) {
    stop_timeline_playback(false);
    stop_pon_audio();
    reset_run_status();
    reset_media_runtime_state();

    // Built before the guard is taken, so the lock is held just for the move. The lock flag is
    // copied out first because `loaded` must not be read after it has been moved from.
    project_record loaded = build_project_from_payload(payload, path);
    const bool locked = loaded.timeline_locked;
    {
        std::lock_guard guard(project_guard());
        project = std::move(loaded);
    }
    project_state.current_project_path = path;
    {
        std::lock_guard guard(project_guard());
        // The position goes back to the start before `clamp_timeline_index`, so the index of the
        // old timeline is not carried into the new one.
        playback_state.current_index = 0;
        playback_state.clip_offset_seconds = 0.0;
        playback_state.elapsed_seconds = 0.0;
        normalize_timeline_ids();
        clamp_timeline_index();
    }
    // The selected id belonged to the old timeline and could otherwise point at an unrelated clip
    // or at none.
    ui_state.selected_timeline_clip_id.reset();
    clear_timeline_target_request();
    adopt_timeline_locked(locked);
    // With a window, the look-ups and each list get a turn of their own after this one: a
    // long show read, applied and shown in one turn held the window for several frames.
    if (!show_opened_project()) {
        request_library_media();
        refresh_loaded_files();
        refresh_timeline();
    }
    refresh_timeline_detail();
    refresh_pon_buttons();
    update_timeline_tools_state();
    update_window_title();
    refresh_master_volume_widgets();
}

namespace {

// Why a project file could not be read, looked at again after the reader refused it.
failure_cause find_project_read_failure(const std::string& path) {
    // `lstat` looks at the link itself, so a path that does not exist is told apart from a link
    // whose target cannot be reached. When `stat` succeeds on a link, `info` describes the target,
    // and a link to a regular file passes the next check.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return get_failure_cause_of_errno(errno, file_access::reading);
    if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &info) != 0)
        return get_failure_cause_of_errno(errno, file_access::reading);
    if (!S_ISREG(info.st_mode)) return failure_cause::link_or_device;
    // Opened just to learn whether reading is permitted. O_NONBLOCK keeps the open from waiting
    // for a writer should the path have become a FIFO since the check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return get_failure_cause_of_errno(errno, file_access::reading);
    ::close(fd);
    if (static_cast<unsigned long long>(info.st_size) > JSON_FILE_SIZE_LIMIT) return failure_cause::not_project;
    // The file exists, is regular, can be opened and is within the size limit, so what remains is
    // its content.
    return failure_cause::not_json;
}

}  // namespace

// Valid JSON that is not an object, such as [1, 2], counts as not a project; when nothing could be
// parsed, the file is examined again for the cause. `cause` may be null and is written only on
// failure.
std::optional<json> read_project_file(const std::string& path, failure_cause* cause) {
    std::optional<json> payload = read_json_file(path);
    if (payload && payload->is_object()) return payload;
    if (cause) *cause = payload ? failure_cause::not_project : find_project_read_failure(path);
    return std::nullopt;
}

// A non-empty `detail` takes the place of the cause's general line, so `cause` then has no effect
// on the message.
void show_project_open_error(failure_cause cause, const std::string& detail) {
    const std::string first_line = lang_text("project_open_error_message");
    get_operator().show_warning(lang_text("project_open_error_title"),
                                detail.empty() ? build_failure_text(first_line, cause) : first_line + "\n" + detail);
}

void show_project_save_error(failure_cause cause) {
    get_operator().show_warning(lang_text("project_save_error_title"),
                                build_failure_text(lang_text("project_save_error_message"), cause));
}

// Returns true only once the file is written and the in-memory project matches it. On a failure
// before that, the project keeps its path, name and media paths, so the operator can try again or
// choose another place.
bool save_project_to_path(const std::string& path) {
    if (path.empty()) return false;
    const std::string final_path = add_default_project_extension(path);
    const std::string name = get_path_stem(final_path);
    failure_cause copy_failure = failure_cause::unknown;
    // No value means the copying failed or was given up, and the save ends there. An empty map
    // means there are no paths to replace, and the ordinary payload is written.
    const std::optional<bundle_media_map> copies = copy_bundle_media_for_save(final_path, copy_failure);
    if (!copies) {
        // While the program is closing, the save ends without a warning dialog.
        if (!app_state.closing.load()) show_project_save_error(copy_failure);
        return false;
    }
    json payload = copies->empty() ? build_project_payload() : build_project_bundle_payload(*copies);
    // The saved name follows the file name, so saving under a new name renames the project. It is
    // set in the payload here because `project.name` still holds the old one until the write has
    // succeeded.
    payload[KEY_NAME] = name;
    remember_write_target(write_target_kind::project, final_path);
    try {
        write_file_replacing(final_path, build_project_file_text(payload));
    } catch (const std::system_error& error) {
        show_project_save_error(get_failure_cause_of_errno(error.code().value(), file_access::writing));
        return false;
    } catch (const std::exception&) {
        show_project_save_error(failure_cause::unknown);
        return false;
    }
    // Comes after the write, so a failed save does not leave the open project pointing at copies
    // that no saved file refers to.
    replace_project_media_paths(*copies);
    project_state.current_project_path = final_path;
    {
        std::lock_guard guard(project_guard());
        project.name = name;
    }
    // The name is part of the payload, so it is updated before the current state is recorded as
    // saved.
    record_project_saved_state();
    update_window_title();
    return true;
}

bool save_project_as() {
    std::optional<std::string> path = choose_save_file_of(file_dialog_kind::project, "", get_project_file_types(), ".mvprj", "");
    if (!path) return false;
    return save_project_to_path(*path);
}

// A project without a path, such as one from `new_project`, is sent to the save dialog; cancelling
// there returns false, just as a failed write does.
bool save_project() {
    if (!project_state.current_project_path) return save_project_as();
    return save_project_to_path(*project_state.current_project_path);
}

void open_project() {
    if (!confirm_unsaved_changes()) return;
    std::optional<std::string> path = choose_open_file_of(file_dialog_kind::project, "", get_project_open_file_types());
    if (!path) return;
    open_project_path(*path);
}

// Does not ask about unsaved changes, so callers must have done that. An ordinary project file is
// read completely before anything is applied, so an unreadable one leaves the open project as it
// was.
void open_project_path(const std::string& path) {
    if (get_path_extension(path) == ".zip") {
        open_project_bundle(path);
        return;
    }
    failure_cause cause = failure_cause::unknown;
    std::optional<json> payload = read_project_file(path, &cause);
    if (!payload) {
        show_project_open_error(cause);
        return;
    }
    apply_project_payload(*payload, path);
    // Follows the apply step, because until then the previous project may still be playing media
    // from its temporary folder. An ordinary project file has no such folder, hence nullopt.
    replace_project_bundle_temp_dir(std::nullopt);
    record_project_saved_state();
}

void open_project_from_outside(const std::string& path) {
    if (!confirm_unsaved_changes()) return;
    open_project_path(path);
}

void new_project() {
    if (!confirm_unsaved_changes()) return;
    // Passing no path makes the first save ask for one. Going through the same function as an
    // opened file gives the new project the same reset of playback, selection and views.
    apply_project_payload(build_default_project_payload(), std::nullopt);
    replace_project_bundle_temp_dir(std::nullopt);
    record_project_saved_state();
}

}  // namespace marivell
