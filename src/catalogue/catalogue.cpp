/*
 * Turns a loaded JSON catalogue into an ordered, indexed list of texts and answers lookups in it.
 * load_text_catalogue supplies the JSON, build_text_catalogue picks one language out of it and
 * fills the gaps, and select_language stores the result in `lang`. Lookups read `lang` without a
 * lock, so it must be filled before other threads start. Only the set of missing keys has a mutex,
 * because a lookup may add to it at any time.
 */
#include "catalogue/catalogue.h"


#include <algorithm>
#include <array>
#include <mutex>
#include <set>

namespace marivell {

text_catalogue lang;

namespace {

// Built-in keys that every call site looks up with its own default. When a usable
// catalogue file lacks one of them, the call-site default shows, so they are not filled in
// from the built-in catalogue.
constexpr std::array<std::string_view, 14> KEYS_LOOKED_UP_WITH_DEFAULT = {
    "master_volume_apply_button", "timeline_tool_first",       "timeline_tool_previous",
    "timeline_tool_play",         "timeline_tool_pause",       "timeline_tool_stop",
    "timeline_tool_next",         "master_volume_error_title", "master_volume_error_message",
    "clip_volume_error_title",    "clip_volume_error_message", "clip_volume_label",
    "clip_volume_short",          "clip_volume_apply_button",
};

bool is_looked_up_with_default(std::string_view key) {
    return std::find(KEYS_LOOKED_UP_WITH_DEFAULT.begin(), KEYS_LOOKED_UP_WITH_DEFAULT.end(), key) !=
           KEYS_LOOKED_UP_WITH_DEFAULT.end();
}

text_catalogue build_builtin_text_catalogue() {
    text_catalogue result;
    for (const auto& [key, text] : get_builtin_catalogue_entries()) result.set(key, text);
    return result;
}

// Keys that were asked for but are absent: their own text, kept so that lang_text can
// hand out a reference that stays valid.
std::mutex missing_keys_lock;
std::set<std::string, std::less<>> missing_keys;

}  // namespace

// The pointer leads into `entries`: adding a key or clearing the catalogue can leave it dangling.
const std::string* text_catalogue::find(std::string_view key) const {
    const auto found = index.find(key);
    return found == index.end() ? nullptr : &entries[found->second].second;
}

// Keeps `index` and `entries` in step. Setting a, b and then a again leaves the order a, b, with
// the new text in a's old place.
void text_catalogue::set(std::string key, std::string text) {
    const auto found = index.find(key);
    if (found != index.end()) {
        entries[found->second].second = std::move(text);
        return;
    }
    // The size before the append is the new entry's position. The key is copied here because the
    // next line moves it away.
    index.emplace(key, entries.size());
    entries.emplace_back(std::move(key), std::move(text));
}

void text_catalogue::clear() {
    entries.clear();
    index.clear();
}

json build_builtin_catalogue() {
    json texts = json::object();
    for (const auto& [key, text] : get_builtin_catalogue_entries()) texts[key] = text;
    json catalogue = json::object();
    catalogue["ja"] = std::move(texts);
    return catalogue;
}

json load_text_catalogue(const std::string& lang_file_path) {
    // Valid JSON of any shape passes, even a list or a number; build_text_catalogue checks the
    // shape.
    if (auto parsed = read_json_file(lang_file_path, nullptr, SETTINGS_FILE_SIZE_LIMIT)) return std::move(*parsed);
    return build_builtin_catalogue();
}

text_catalogue build_text_catalogue(const json& catalogue, std::string_view language) {
    if (!catalogue.is_object()) return build_builtin_text_catalogue();
    const auto member = catalogue.find(std::string(language));
    if (member == catalogue.end() || !member->is_object()) return build_builtin_text_catalogue();

    text_catalogue result;
    for (const auto& [key, value] : member->items()) {
        if (value.is_string()) result.set(key, value.get<std::string>());
    }
    // Runs after the file's own texts, so a built-in text never replaces one of them and the
    // filled-in keys come last.
    for (const auto& [key, text] : get_builtin_catalogue_entries()) {
        if (!result.contains(key) && !is_looked_up_with_default(key)) result.set(key, text);
    }
    return result;
}

void select_language(const json& catalogue, std::string_view language) {
    lang = build_text_catalogue(catalogue, language);
}

const std::string& lang_text(std::string_view key) {
    if (const std::string* text = lang.find(key)) return *text;
    std::lock_guard<std::mutex> hold(missing_keys_lock);
    auto found = missing_keys.find(key);
    // A std::set does not move its elements and nothing here erases them, so the returned
    // reference stays good after the lock is released.
    if (found == missing_keys.end()) found = missing_keys.emplace(key).first;
    return *found;
}

std::string lang_get(std::string_view key, std::string_view default_text) {
    if (const std::string* text = lang.find(key)) return *text;
    return std::string(default_text);
}

// Scans once from left to right, taking two characters for each recognised pair: "{{{}}}" with the
// argument "a" is read as "{{", "{}", "}}" and gives "{a}". Inserted arguments are not scanned
// again, so braces inside them stay as they are.
std::string format_text_args(std::string_view tmpl, std::span<const std::string> args) {
    std::string result;
    result.reserve(tmpl.size());
    std::size_t next_arg = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        const char c = tmpl[i];
        // The last character is paired with NUL, which matches no brace pair, so it is copied as
        // it stands.
        const char following = i + 1 < tmpl.size() ? tmpl[i + 1] : '\0';
        if (c == '{' && following == '{') {
            result += '{';
            ++i;
        } else if (c == '}' && following == '}') {
            result += '}';
            ++i;
        } else if (c == '{' && following == '}') {
            if (next_arg < args.size()) result += args[next_arg];
            ++next_arg;
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

}  // namespace marivell
