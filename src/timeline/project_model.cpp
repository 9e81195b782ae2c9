/*
 * Creates the shared project record and its guard, keeps the timeline's ids in list order, and
 * answers questions about its items: where an id, a jump target or a loop's start lies, how long
 * items last and how control clips are described. Searches of the shared timeline lock the guard
 * and return copies or indexes, so a returned index holds only until the list is next edited.
 * Adding or moving items leaves ids out of step until `normalize_timeline_ids` runs.
 */
#include "timeline/project_model.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"

#include <atomic>
#include <cmath>

namespace marivell {

project_record& project = *new project_record();

std::recursive_mutex& project_guard() {
    // Never destroyed: a detached worker may still reach for it while the process exits.
    static auto* guard = new std::recursive_mutex();
    return *guard;
}

// Counting up before returning makes 1 the first number, which leaves 0 to lists that were never
// written. The counter is shared by all lists and atomic, so two threads cannot draw the same
// number.
unsigned long long timeline_items::take_revision() {
    static std::atomic<unsigned long long> last{0};
    return ++last;
}

std::vector<pon_button_record> create_default_pon_buttons() {
    std::vector<pon_button_record> buttons;
    for (int n = 1; n <= PON_BUTTON_COUNT; ++n) buttons.push_back(pon_button_record{n, "file", std::nullopt});
    return buttons;
}

void reset_project_record() {
    std::lock_guard guard(project_guard());
    // The timeline returns to no items and revision 0, while snapshots taken earlier keep the old
    // items alive. The guard covers all the steps, so a worker that locks it never finds the
    // record without its name or buttons.
    project = project_record{};
    project.name = lang_text("project_untitled");
    project.pon_buttons = create_default_pon_buttons();
}

// With three items the new one gets id 4, which fits only at the end of the list.
json build_media_clip(const std::string& path) {
    return build_media_clip_item(static_cast<int>(project.timeline.size()) + 1, path);
}

json build_control_clip(item_kind kind) {
    return build_control_clip_item(static_cast<int>(project.timeline.size()) + 1, kind);
}

void normalize_timeline_ids() {
    std::lock_guard guard(project_guard());
    // Numbers that are already right are left alone, so the items keep their revision.
    int id = 1;
    bool numbered = true;
    for (const json& item : project.timeline) {
        if (!is_item_id_stored_as(item, id)) {
            numbered = false;
            break;
        }
        ++id;
    }
    if (numbered) return;
    id = 1;
    // A single `edit()` serves the whole pass: it takes one new revision and, if a snapshot shares
    // the items, copies them first, so the snapshot keeps its old ids.
    for (auto& item : project.timeline.edit()) {
        // An entry that is not an object cannot hold an id but still uses up its number, so ids
        // keep matching positions: an object, a text and an object give 1, none and 3.
        if (item.is_object()) set_item_id(item, id);
        ++id;
    }
}

std::optional<json> find_timeline_item_by_id(int id) {
    return find_timeline_item_with_index_by_id(id).second;
}

std::pair<std::optional<size_t>, std::optional<json>> find_timeline_item_with_index_by_id(int id) {
    std::lock_guard guard(project_guard());
    for (size_t i = 0; i < project.timeline.size(); ++i) {
        // An item without a readable id never matches, and the first of several equal ids wins.
        // The item is returned as a copy, usable after the guard is released.
        if (get_item_id(project.timeline[i]) == id) return {i, project.timeline[i]};
    }
    return {std::nullopt, std::nullopt};
}

std::optional<size_t> find_jump_target_index(int button_id) {
    std::lock_guard guard(project_guard());
    for (size_t i = 0; i < project.timeline.size(); ++i) {
        const json& item = project.timeline[i];
        if (get_item_kind(item) == item_kind::jump_button && get_item_jump_button_number(item) == button_id) return i;
    }
    return std::nullopt;
}

// Pairs loops like brackets, by a stack of the starts still open. For start, start, end, end at 0
// to 3, the end at 2 takes start 1 and the end at 3 takes start 0. An index that is not a loop
// end, or lies past the list, gives nothing.
std::optional<size_t> find_matching_loop_start_index_in(const std::vector<json>& timeline, size_t loop_end_index) {
    std::vector<size_t> stack;
    for (size_t i = 0; i <= loop_end_index && i < timeline.size(); ++i) {
        const json& item = timeline[i];
        const item_kind kind = get_item_kind(item);
        if (kind == item_kind::loop_start) {
            stack.push_back(i);
        } else if (kind == item_kind::loop_end) {
            // An end with no open start is passed over, so it does not disturb the pairs after it.
            if (stack.empty()) continue;
            size_t start = stack.back();
            stack.pop_back();
            if (i == loop_end_index) return start;
        }
    }
    return std::nullopt;
}

std::optional<size_t> find_matching_loop_start_index(size_t loop_end_index) {
    std::lock_guard guard(project_guard());
    return find_matching_loop_start_index_in(project.timeline, loop_end_index);
}

std::string format_loop_count(std::optional<long long> count) {
    if (!count) return lang_text("control_loop_infinite");
    return std::to_string(*count);
}

double get_timeline_item_duration_seconds(const json& item) {
    if (is_media_clip(item)) {
        const std::string path = get_item_path(item);
        if (path.empty()) return 0.0;
        media_metadata metadata = get_media_metadata(path);
        // A single NaN or infinity would spoil any total it is added to, so unusable lengths count
        // as 0.
        if (!metadata.duration_seconds || !std::isfinite(*metadata.duration_seconds) || *metadata.duration_seconds <= 0)
            return 0.0;
        return *metadata.duration_seconds;
    }
    if (get_item_kind(item) == item_kind::wait_seconds) return get_item_wait_seconds(item);
    return 0.0;
}

std::string get_control_clip_display_name(const json& item) {
    switch (get_item_kind(item)) {
        case item_kind::loop_start: return lang_text("control_loop_start");
        case item_kind::loop_end: return lang_text("control_loop_end");
        case item_kind::wait_seconds: return lang_text("control_wait_seconds");
        case item_kind::wait_click: return lang_text("control_wait_click");
        case item_kind::jump_button: return lang_text("control_jump_button");
        default: return lang_text("control_unknown");
    }
}

std::string get_control_clip_details(const json& item) {
    switch (get_item_kind(item)) {
        case item_kind::wait_seconds:
            return format_text(lang_text("control_wait_seconds_detail"), format_duration(get_item_wait_seconds(item)));
        case item_kind::wait_click: return lang_text("control_wait_click_detail");
        case item_kind::jump_button: {
            auto number = get_item_jump_button_number(item);
            return format_text(lang_text("control_jump_button_detail"), number ? std::to_string(*number) : "-");
        }
        // Loop starts, loop ends and unknown kinds share this general text.
        default: return lang_text("control_clip_type");
    }
}

// Only the copying is done under the guard taken here; the duration look-ups, which consult media
// metadata, run after it is released.
double get_timeline_time_before_index(size_t index) {
    std::vector<json> items;
    {
        std::lock_guard guard(project_guard());
        // An index past the end means the whole list: for a 10 second clip and a 2.5 second wait,
        // both 2 and 99 give 12.5.
        size_t end = std::min(index, project.timeline.size());
        items.assign(project.timeline.begin(), project.timeline.begin() + static_cast<long>(end));
    }
    double total = 0.0;
    for (const auto& item : items) total += get_timeline_item_duration_seconds(item);
    return total;
}

}  // namespace marivell
