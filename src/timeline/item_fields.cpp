/*
 * Reads and writes the fields of a timeline item, which is a JSON object. Getters go through
 * find_field and the typed readers below it, so a missing or wrongly typed field gives a default
 * or an empty optional instead of an exception. Limits such as the volume range and non-negative
 * seconds are applied on reading, while the setters store what they are given. The two build
 * functions make new items whose kind get_item_kind can read back.
 */
#include "timeline/item_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace marivell {

namespace {

// The field names as they stand in the stored items. Readers and writers share these constants, so
// after a change here the fields of existing items would read as missing.
constexpr const char* KEY_ID = "id";
constexpr const char* KEY_TYPE = "type";
constexpr const char* KEY_PATH = "path";
constexpr const char* KEY_CONTROL_TYPE = "control_type";
constexpr const char* KEY_LOOP_COUNT = "loop_count";
constexpr const char* KEY_SECONDS = "seconds";
constexpr const char* KEY_BUTTON_ID = "button_id";
constexpr const char* KEY_VOLUME = "volume_percent";
constexpr const char* KEY_FADE_IN = "fade_in_seconds";
constexpr const char* KEY_FADE_OUT = "fade_out_seconds";
constexpr const char* KEY_EFFECT = "effect_preset";

constexpr const char* TYPE_MEDIA = "file";
constexpr const char* TYPE_CONTROL = "control";

struct control_kind_text {
    item_kind kind;
    const char* text;
};
// Used in both directions: get_item_kind turns the text into a kind and build_control_clip_item
// the kind into its text. A new control kind needs its row here to be written and recognised.
constexpr control_kind_text CONTROL_KINDS[] = {
    {item_kind::loop_start, "loop_start"},     {item_kind::loop_end, "loop_end"},
    {item_kind::wait_seconds, "wait_seconds"}, {item_kind::wait_click, "wait_click"},
    {item_kind::jump_button, "jump_button"},
};

// Gives nullptr for a missing key and also for an item that is no object. The pointer leads into
// `item` and must not be kept past a change to it.
const json* find_field(const json& item, const char* key) {
    if (!item.is_object()) return nullptr;
    auto it = item.find(key);
    return it == item.end() ? nullptr : &*it;
}

std::string text_field(const json& item, const char* key) {
    const json* value = find_field(item, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A JSON integer that fits a long long.
std::optional<long long> whole_field(const json& item, const char* key) {
    const json* value = find_field(item, key);
    if (!value) return std::nullopt;
    // Tested before the general integer case, because is_number_integer is true for unsigned
    // numbers too. A value above the long long maximum would otherwise come out negative.
    if (value->is_number_unsigned()) {
        const auto number = value->get<unsigned long long>();
        if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(number);
    }
    if (value->is_number_integer()) return value->get<long long>();
    return std::nullopt;
}

// A real from a field: nothing when missing, null, not a number or empty text.
std::optional<double> real_field(const json& item, const char* key) {
    const json* value = find_field(item, key);
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_string()) return parse_real_text(value->get<std::string>());
    return std::nullopt;
}

double non_negative_seconds(const json& item, const char* key) {
    auto value = real_field(item, key);
    if (!value || !std::isfinite(*value)) return 0.0;
    return std::max(0.0, *value);
}

}  // namespace

std::optional<double> parse_real_text(std::string text) {
    // Whatever the locale says: a decimal point, never a comma.
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    text = text.substr(first, last - first + 1);
    // std::from_chars accepts a leading minus but no plus, and it skips no spaces, hence the
    // trimming above. " +2.5 " becomes "2.5" and then 2.5.
    if (text.front() == '+') text.erase(0, 1);
    double value = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: `error` catches text without a number or out of range, `end` catches
    // leftovers, as in "2.5s", where parsing stops at the s. Words such as "inf" and "nan" do
    // parse, so callers must check for a finite value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view effect_preset_key(effect_preset preset) {
    switch (preset) {
        case effect_preset::radio: return "radio";
        case effect_preset::echo: return "echo";
        case effect_preset::muffle: return "muffle";
        case effect_preset::none: break;
    }
    return "none";
}

effect_preset parse_effect_preset(const json& value) {
    if (!value.is_string()) return effect_preset::none;
    const std::string& text = value.get_ref<const std::string&>();
    // Compares with the same keys that effect_preset_key writes, so a stored preset reads back as
    // itself. The match is exact: "Echo" gives none.
    for (effect_preset preset : EFFECT_PRESETS)
        if (effect_preset_key(preset) == text) return preset;
    return effect_preset::none;
}

// A missing or non-text type reads as an empty string and gives `unknown`. A control item whose
// control_type is not in the table gives `unknown_control`, so it can still be told from an item
// of no known type.
item_kind get_item_kind(const json& item) {
    const std::string type = text_field(item, KEY_TYPE);
    if (type == TYPE_MEDIA) return item_kind::media_clip;
    if (type != TYPE_CONTROL) return item_kind::unknown;
    const std::string control = text_field(item, KEY_CONTROL_TYPE);
    for (const auto& entry : CONTROL_KINDS)
        if (control == entry.text) return entry.kind;
    return item_kind::unknown_control;
}

bool is_media_clip(const json& item) { return get_item_kind(item) == item_kind::media_clip; }

// Looks at the type alone, so a control of an unrecognised kind counts as well.
bool is_control_clip(const json& item) { return text_field(item, KEY_TYPE) == TYPE_CONTROL; }

std::optional<int> get_item_id(const json& item) {
    auto id = whole_field(item, KEY_ID);
    // An id outside the int range counts as no id. Cut down to 32 bits, 4294967297 would turn into
    // 1 and could match another item.
    if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*id);
}

std::string get_item_path(const json& item) { return text_field(item, KEY_PATH); }

// A stored null gives an empty optional, while a missing field gives 0; callers must keep the two
// apart. Otherwise -3 gives 0, 3.0 gives 3, and 2.5 or the text "3" gives 0. An integer too large
// for long long gives 0 as well.
std::optional<long long> get_item_loop_count(const json& item) {
    const json* value = find_field(item, KEY_LOOP_COUNT);
    if (!value) return 0;
    if (value->is_null()) return std::nullopt;
    if (value->is_number_integer()) return std::max(0LL, whole_field(item, KEY_LOOP_COUNT).value_or(0));
    if (value->is_number_float()) {
        // Exactly whole and below 2^63 (the largest double below it converts safely).
        const double number = value->get<double>();
        constexpr double limit = 9223372036854775808.0;
        if (std::isfinite(number) && number >= 0 && number < limit && std::trunc(number) == number)
            return static_cast<long long>(number);
    }
    return 0;
}

double get_item_wait_seconds(const json& item) { return non_negative_seconds(item, KEY_SECONDS); }

std::optional<long long> get_item_jump_button_number(const json& item) { return whole_field(item, KEY_BUTTON_ID); }

int clamp_master_volume_percent(double value) {
    if (!std::isfinite(value)) return 100;
    // With the default rounding mode 50.5 becomes 50 and 51.5 becomes 52.
    const double rounded = std::nearbyint(value);   // halves to even
    // Clamped while still a double, because casting a double that does not fit an int is undefined
    // behaviour.
    return static_cast<int>(std::clamp(rounded, double(MASTER_VOLUME_MIN), double(MASTER_VOLUME_MAX)));
}

// Accepts numbers, booleans and numeric text, so " +80 " gives 80 and true counts as 1 before
// clamping. Null, lists, objects and text that does not parse completely give 100, as does a value
// that is not finite.
int clamp_master_volume_percent(const json& value) {
    if (value.is_number()) return clamp_master_volume_percent(value.get<double>());
    if (value.is_boolean()) return clamp_master_volume_percent(value.get<bool>() ? 1.0 : 0.0);
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        auto first = text.find_first_not_of(" \t\r\n");
        auto last = text.find_last_not_of(" \t\r\n");
        if (first == std::string::npos) return 100;
        text = text.substr(first, last - first + 1);
        if (!text.empty() && text.front() == '+') text.erase(0, 1);
        double parsed = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error == std::errc() && end == text.data() + text.size()) return clamp_master_volume_percent(parsed);
    }
    return 100;
}

int get_item_volume_percent(const json& item) {
    const json* value = find_field(item, KEY_VOLUME);
    return value ? clamp_master_volume_percent(*value) : 100;
}

double get_item_fade_in_seconds(const json& item) { return non_negative_seconds(item, KEY_FADE_IN); }
double get_item_fade_out_seconds(const json& item) { return non_negative_seconds(item, KEY_FADE_OUT); }

double get_item_fade_seconds(const json& item, clip_fade fade) {
    return fade == clip_fade::fade_in ? get_item_fade_in_seconds(item) : get_item_fade_out_seconds(item);
}

effect_preset get_item_effect_preset(const json& item) {
    const json* value = find_field(item, KEY_EFFECT);
    return value ? parse_effect_preset(*value) : effect_preset::none;
}

// Tells whether two items differ in nothing but the value of their id. Values that are not objects
// are compared whole.
bool same_item_except_id(const json& a, const json& b) {
    if (!a.is_object() || !b.is_object()) return a == b;
    // Equal sizes mean that finding each key of `a` in `b` is enough, and that `in_order` cannot
    // run past the end of `b`. The id test matters too: {id, path, seconds} and {path, seconds,
    // volume_percent} both have three keys, and the loop, which skips the id, would not notice the
    // difference.
    if (a.size() != b.size() || a.contains(KEY_ID) != b.contains(KEY_ID)) return false;
    // Keys usually stand in the same order in both; a look-up only where they do not.
    auto in_order = b.begin();
    for (auto it = a.begin(); it != a.end(); ++it, ++in_order) {
        // The loop header still moves both iterators on after this skip, so they stay in step when
        // the id has the same place in both.
        if (it.key() == KEY_ID) continue;
        if (in_order.key() == it.key()) {
            if (in_order.value() != it.value()) return false;
            continue;
        }
        auto other = b.find(it.key());
        if (other == b.end() || *other != it.value()) return false;
    }
    return true;
}

void set_item_id(json& item, int id) { item[KEY_ID] = id; }

bool is_item_id_stored_as(const json& item, int id) {
    if (!item.is_object()) return true;   // set_item_id leaves such an item alone
    auto it = item.find(KEY_ID);
    // Only a JSON integer counts: for id 7, a stored 7.0 or "7" gives false, even though the value
    // looks the same.
    return it != item.end() && it->is_number_integer() && it->get<long long>() == id;
}

void change_item_path(json& item, const std::function<std::string(const std::string&)>& change) {
    if (!item.is_object()) return;
    auto it = item.find(KEY_PATH);
    // `change` gets the old path and returns the one to store. It is not called when the path is
    // missing or is not text, and no path field is added then.
    if (it != item.end() && it->is_string()) *it = change(it->get<std::string>());
}

void set_item_loop_count(json& item, std::optional<long long> count) {
    // An empty count is written as null and the key is kept, because a missing key would read back
    // as 0 instead of an empty optional.
    item[KEY_LOOP_COUNT] = count ? json(*count) : json(nullptr);
}

void set_item_wait_seconds(json& item, double seconds) { item[KEY_SECONDS] = seconds; }

void set_item_jump_button_number(json& item, long long number) { item[KEY_BUTTON_ID] = number; }

void set_item_volume_percent(json& item, int percent) { item[KEY_VOLUME] = percent; }

// Stores both values unchecked; a negative or non-finite one reads back as 0.
void set_item_fades(json& item, double fade_in_seconds, double fade_out_seconds) {
    item[KEY_FADE_IN] = fade_in_seconds;
    item[KEY_FADE_OUT] = fade_out_seconds;
}

void set_item_fade_seconds(json& item, clip_fade fade, double seconds) {
    item[fade == clip_fade::fade_in ? KEY_FADE_IN : KEY_FADE_OUT] = seconds;
}

void set_item_effect_preset(json& item, effect_preset preset) { item[KEY_EFFECT] = std::string(effect_preset_key(preset)); }

// Writes out volume, fades and effect with the same values that the getters give for missing
// fields, so a new clip reads like one that lacks them.
json build_media_clip_item(int id, const std::string& path) {
    json clip = json::object();
    clip[KEY_ID] = id;
    clip[KEY_TYPE] = TYPE_MEDIA;
    clip[KEY_PATH] = path;
    set_item_volume_percent(clip, 100);
    set_item_fades(clip, 0.0, 0.0);
    set_item_effect_preset(clip, effect_preset::none);
    return clip;
}

// Sets only the id and the kind; a loop count, wait time or button number is added through its own
// setter. A kind without a row in the table leaves control_type out, and the item then reads back
// as `unknown_control`.
json build_control_clip_item(int id, item_kind kind) {
    json clip = json::object();
    clip[KEY_ID] = id;
    clip[KEY_TYPE] = TYPE_CONTROL;
    for (const auto& entry : CONTROL_KINDS)
        if (entry.kind == kind) clip[KEY_CONTROL_TYPE] = entry.text;
    return clip;
}

}  // namespace marivell
