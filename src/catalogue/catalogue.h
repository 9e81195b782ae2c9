// The text catalogue: every text the user sees, looked up by key.
//
// The catalogue file ("lang.json" in the settings folder) is a JSON object whose members
// are language codes, each mapping text keys to texts. It is read once at start-up and
// never written. When it cannot be used (missing, unreadable, not UTF-8, starting with a
// byte-order mark, not JSON) the built-in catalogue takes its place.
//
// Texts that the program fills are templates: each "{}" takes the next argument, "{{"
// and "}}" stand for literal braces.
//
// Thread contract: `lang` is written only during start-up on the GUI thread, before any
// worker starts (select_language); afterwards it is read-only and may be read from any
// thread. lang_text, lang_get and the formatting functions are safe from any thread.
#pragma once

#include "platform/json_dialect.h"

#include <concepts>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marivell {

// One language's texts, in the order the catalogue gives them.
struct text_catalogue {
    std::vector<std::pair<std::string, std::string>> entries;
    std::map<std::string, std::size_t, std::less<>> index;  // key -> position in entries

    // The text for `key`, or nullptr when absent.
    const std::string* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::size_t size() const { return entries.size(); }
    // Adds the key at the end, or replaces its text in place.
    void set(std::string key, std::string text);
    void clear();
};

// The active catalogue (the "ja" texts of whichever catalogue was loaded).
extern text_catalogue lang;

// The built-in texts of the language "ja", in catalogue order.
const std::vector<std::pair<std::string, std::string>>& get_builtin_catalogue_entries();

// The built-in catalogue as a whole: {"ja": {key: text, ...}}.
json build_builtin_catalogue();

// Reads the catalogue file. Returns its top-level value, or the built-in catalogue when
// the file is missing, unreadable, not strict UTF-8, begins with a byte-order mark or is
// not JSON. Nothing is reported.
json load_text_catalogue(const std::string& lang_file_path);

// Builds the texts of `language` from a loaded catalogue:
//   * a catalogue that is not an object, or whose member `language` is missing or not an
//     object, gives the built-in texts;
//   * otherwise the member's string values are taken (other members and non-string values
//     are ignored), and every built-in key that the program looks up as required and the
//     member lacks is taken from the built-in catalogue, so no text is ever blank. Keys
//     that the program looks up with a call-site default stay absent, so that default shows.
text_catalogue build_text_catalogue(const json& catalogue, std::string_view language);

// Fills `lang` from a loaded catalogue (start-up only, GUI thread).
void select_language(const json& catalogue, std::string_view language);

// Required lookup. A key that the active catalogue lacks gives the key itself.
const std::string& lang_text(std::string_view key);

// Lookup with a default written at the call site.
std::string lang_get(std::string_view key, std::string_view default_text);

// Fills a template: each "{}" is replaced by the next argument; "{{" and "}}" give "{" and
// "}". Missing arguments give "", extra arguments are ignored, and any other brace (a lone
// "{" or "}", "{0}") is kept as it stands.
std::string format_text_args(std::string_view tmpl, std::span<const std::string> args);

namespace catalogue_detail {
inline std::string to_text(std::string_view value) { return std::string(value); }
inline std::string to_text(const std::string& value) { return value; }
inline std::string to_text(const char* value) { return value ? std::string(value) : std::string(); }
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string to_text(T value) {
    return std::to_string(value);
}
}  // namespace catalogue_detail

// format_text("ID: {}", 3) == "ID: 3". Arguments: strings or whole numbers.
template <typename... Args>
std::string format_text(std::string_view tmpl, const Args&... args) {
    const std::vector<std::string> texts{catalogue_detail::to_text(args)...};
    return format_text_args(tmpl, texts);
}

// format_text(lang_text(key), args...).
template <typename... Args>
std::string lang_format(std::string_view key, const Args&... args) {
    return format_text(lang_text(key), args...);
}

}  // namespace marivell
