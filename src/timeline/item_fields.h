// The fields of a timeline item: the one place that knows their key names and the one
// rule by which each is read and written.
//
// Items stay JSON objects, so that keys a project file adds are kept, in their order:
//   media clip:   {"id", "type": "file", "path", "volume_percent", "fade_in_seconds",
//                  "fade_out_seconds", "effect_preset"}
//   control clip: {"id", "type": "control", "control_type", <own field>}
// Readers are lenient (a hand-edited file may hold anything) and never throw.
//
// Thread contract: pure functions over the item they are given; callers that reach
// into the timeline hold `project_guard()`.
#pragma once

#include "platform/json_dialect.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace marivell {

// What an item is. Control clips of a kind this version does not know, and items of
// no known type, are passed over by playback and shown as unknown.
enum class item_kind { media_clip, loop_start, loop_end, wait_seconds, wait_click, jump_button, unknown_control, unknown };

enum class effect_preset { none, radio, echo, muffle };
// The two fades of a media clip.
enum class clip_fade { fade_in, fade_out };
// In the order of the choice list.
inline constexpr std::array<effect_preset, 4> EFFECT_PRESETS = {effect_preset::none, effect_preset::radio,
                                                                effect_preset::echo, effect_preset::muffle};

// A real written as text in a project file: blanks around it and a leading "+" allowed,
// a decimal point whatever the locale; nothing for anything else.
std::optional<double> parse_real_text(std::string text);

// The texts stored in a project file.
std::string_view effect_preset_key(effect_preset preset);
// Any text other than the four keys, and anything not a text, is none.
effect_preset parse_effect_preset(const json& value);

// ---- reading ----
item_kind get_item_kind(const json& item);
bool is_media_clip(const json& item);
// Any control clip, of a known kind or not.
bool is_control_clip(const json& item);
std::optional<int> get_item_id(const json& item);
std::string get_item_path(const json& item);   // "" when missing or not text
// Nothing for an endless loop (null). A whole number >= 0 is the count (a real that
// holds one exactly counts as that number); a negative whole number reads as 0, and so
// does anything else (missing, a fraction, text, a number beyond the counter's range).
std::optional<long long> get_item_loop_count(const json& item);
// Seconds >= 0; missing, unreadable, negative or not finite: 0.
double get_item_wait_seconds(const json& item);
// Nothing when missing or not a whole number.
std::optional<long long> get_item_jump_button_number(const json& item);
// Whole percent 0..200 by the volume rule; 100 when missing.
int get_item_volume_percent(const json& item);
// Seconds >= 0; missing, unreadable, negative or not finite: 0.
double get_item_fade_in_seconds(const json& item);
double get_item_fade_out_seconds(const json& item);
double get_item_fade_seconds(const json& item, clip_fade fade);
effect_preset get_item_effect_preset(const json& item);

// Bounds, in percent, of the master volume and of every clip's volume.
inline constexpr int MASTER_VOLUME_MIN = 0;
inline constexpr int MASTER_VOLUME_MAX = 200;

// The volume rule: a number, or a text that reads as one, rounded to a whole percent
// (halves to even) and limited to 0..200; anything else, and a non-finite value, 100.
int clamp_master_volume_percent(const json& value);
int clamp_master_volume_percent(double value);

// Whether two items are equal in everything but their id (a renumbering changes nothing
// else); the order of their keys does not matter.
bool same_item_except_id(const json& a, const json& b);

// ---- writing (the item must be an object) ----
void set_item_id(json& item, int id);
// True when set_item_id(item, id) would leave the item as it is.
bool is_item_id_stored_as(const json& item, int id);
// Replaces a media clip's path by `change(path)`; a path that is not text stays as stored.
void change_item_path(json& item, const std::function<std::string(const std::string&)>& change);
void set_item_loop_count(json& item, std::optional<long long> count);   // nothing: endless (null)
void set_item_wait_seconds(json& item, double seconds);
void set_item_jump_button_number(json& item, long long number);
void set_item_volume_percent(json& item, int percent);
void set_item_fades(json& item, double fade_in_seconds, double fade_out_seconds);
void set_item_fade_seconds(json& item, clip_fade fade, double seconds);
void set_item_effect_preset(json& item, effect_preset preset);

// ---- new items, with their fields in creation order ----
json build_media_clip_item(int id, const std::string& path);
// `kind` is one of the five control kinds; only its head is written (id, type, kind).
json build_control_clip_item(int id, item_kind kind);

}  // namespace marivell
