// The project record: everything the operator edits and a project file stores.
//
// Timeline items are JSON objects whose fields are read and written only through
// timeline/item_fields.h.
//
// Thread contract: the GUI thread owns `project` and is the only writer of its structure.
// The playback worker reads `timeline`, its items and `audio_device_number`, and its
// duration look-ups may add `media_names` entries. Every write by the GUI thread and
// every read by a worker of those fields happens under `project_guard()`, so a worker
// always sees whole lists and whole items. The guard is recursive (GUI code nests
// helpers) and is never held while a child process runs, a thread sleeps or a view is
// redrawn. A snapshot of the timeline is taken under the guard and may be read without
// it afterwards: edits never change the items a snapshot holds.
#pragma once

#include "platform/json_dialect.h"
#include "timeline/item_fields.h"

#include <nlohmann/ordered_map.hpp>

#include <memory>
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

// The items of the timeline with a revision number that identifies their content: every
// write goes through `edit()` or an assignment, and each of them takes a number never
// handed out before, so a reader that saw a revision knows the items are still those it
// read while the number stays the same. Copies keep the number (they hold the same items).
// Copies and snapshots share the items until one of them is edited: the edit copies them
// first, so a snapshot of a long timeline costs nothing and never changes.
class timeline_items {
public:
    timeline_items() = default;
    explicit timeline_items(std::vector<json> items)
        : items_(std::make_shared<std::vector<json>>(std::move(items))), revision_(take_revision()) {}
    timeline_items& operator=(std::vector<json> items) {
        items_ = std::make_shared<std::vector<json>>(std::move(items));
        revision_ = take_revision();
        return *this;
    }

    const std::vector<json>& items() const { return items_ ? *items_ : no_items(); }
    operator const std::vector<json>&() const { return items(); }
    size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    std::vector<json>::const_iterator begin() const { return items().begin(); }
    std::vector<json>::const_iterator end() const { return items().end(); }
    const json& operator[](size_t index) const { return items()[index]; }
    const json& at(size_t index) const { return items().at(index); }

    // The items to change; the revision moves on before the change.
    std::vector<json>& edit() {
        revision_ = take_revision();
        if (!items_) items_ = std::make_shared<std::vector<json>>();
        else if (items_.use_count() > 1) items_ = std::make_shared<std::vector<json>>(*items_);
        return *items_;
    }
    unsigned long long revision() const { return revision_; }
    // The items as they are now, whatever edits come later.
    std::shared_ptr<const std::vector<json>> snapshot() const {
        return items_ ? items_ : std::make_shared<const std::vector<json>>();
    }

private:
    static unsigned long long take_revision();
    static const std::vector<json>& no_items() {
        static const std::vector<json> none;
        return none;
    }
    std::shared_ptr<std::vector<json>> items_;   // null: no items (a new or moved-from list)
    unsigned long long revision_ = 0;   // 0: no items were ever written
};

struct project_record {
    std::string name;
    std::vector<std::string> loaded_files;
    timeline_items timeline;
    media_name_map media_names;
    bool timeline_locked = false;
    std::optional<long long> audio_device_number;
    int master_volume_percent = 100;
    std::vector<pon_button_record> pon_buttons;
};

// Created once, never destroyed (detached workers may outlive main).
extern project_record& project;

std::recursive_mutex& project_guard();

inline constexpr int PON_BUTTON_COUNT = 12;

// Resets `project` to its initial values (name: the untitled text).
void reset_project_record();
std::vector<pon_button_record> create_default_pon_buttons();

// New items, numbered n + 1 (renumbered after insertion). `kind` is a control kind.
json build_media_clip(const std::string& path);
json build_control_clip(item_kind kind);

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

// Sum of the durations of the items before `index` (loops counted once).
double get_timeline_time_before_index(size_t index);

}  // namespace marivell
