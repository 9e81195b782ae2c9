// The project record: everything the operator edits and a project file stores.
//
// Timeline items are JSON objects (so keys a file adds are kept, in their order):
//   media clip:   {"id", "type": "file", "path", "volume_percent", "fade_in_seconds",
//                  "fade_out_seconds", "effect_preset"}
//   control clip: {"id", "type": "control", "control_type", <own field>}
//
// Thread contract: the GUI thread owns `project` and is the only writer of its structure.
// The playback worker reads `timeline`, its items and `audio_device_number`, and its
// duration look-ups may add `media_names` entries. Every write by the GUI thread and
// every read by a worker of those fields happens under `project_guard()`, so a worker
// always sees whole lists and whole items. The guard is recursive (GUI code nests
// helpers) and is never held while a child process runs, a thread sleeps or a view is
// redrawn.
#pragma once

#include "platform/json_dialect.h"

#include <nlohmann/ordered_map.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

struct pon_button_record {
    int id = 0;                         // slot 1..12, never changed
    std::string type = "file";
    std::optional<std::string> path;    // nothing: empty slot
};

using media_name_map = nlohmann::ordered_map<std::string, std::string>;

struct project_record {
    std::string name;
    std::vector<std::string> loaded_files;
    std::vector<json> timeline;
    media_name_map media_names;
    bool timeline_locked = false;
    std::optional<long long> audio_device_number;
    int master_volume_percent = 100;
    std::vector<pon_button_record> pon_buttons;
};

// Created once, never destroyed (detached workers may outlive main).
extern project_record& project;

std::recursive_mutex& project_guard();

inline constexpr int MASTER_VOLUME_MIN = 0;
inline constexpr int MASTER_VOLUME_MAX = 200;
inline constexpr int PON_BUTTON_COUNT = 12;
extern const std::vector<std::string> EFFECT_PRESET_KEYS;   // "none", "radio", "echo", "muffle"

// Resets `project` to its initial values (name: the untitled text).
void reset_project_record();
std::vector<pon_button_record> create_default_pon_buttons();

// Item fields, read leniently (a hand-edited file may hold anything).
std::optional<int> get_item_id(const json& item);
std::string get_item_type(const json& item);            // "" when missing or not text
std::string get_item_control_type(const json& item);    // "" when missing or not text
std::string get_item_path(const json& item);            // "" when missing or not text
bool is_media_clip(const json& item);
bool is_control_clip(const json& item, const char* control_type = nullptr);
// A real number from a field: nothing when missing, null, not a number or empty text.
std::optional<double> get_item_real(const json& item, const char* key);
// `loop_count`: nothing for an endless loop (null), 0 when missing or unreadable.
std::optional<long long> get_loop_count(const json& item);

// New items, numbered n + 1 (renumbered after insertion).
json build_media_clip(const std::string& path);
json build_control_clip(const std::string& control_type);

void normalize_timeline_ids();
std::optional<json> find_timeline_item_by_id(int id);
std::pair<std::optional<size_t>, std::optional<json>> find_timeline_item_with_index_by_id(int id);
std::optional<size_t> find_jump_target_index(int button_id);
std::optional<size_t> find_matching_loop_start_index(size_t loop_end_index);
std::optional<size_t> find_matching_loop_start_index_in(const std::vector<json>& timeline, size_t loop_end_index);

std::string format_loop_count(std::optional<long long> count);
double get_timeline_item_duration_seconds(const json& item);
std::string get_control_clip_display_name(const json& item);
std::string get_control_clip_details(const json& item);

// Keeps the playback cursor inside the timeline.
void clamp_timeline_index();
std::optional<int> get_current_timeline_clip_id();
// Sum of the durations of the items before `index` (loops counted once).
double get_timeline_time_before_index(size_t index);

}  // namespace marivell
