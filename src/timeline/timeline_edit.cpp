/*
 * Applies the operator's edits to the shared timeline list and the clip selection. An edit asks
 * the timeline lock, finds its item by id under the project guard and changes the list; where
 * items come, go or change place, the ids are then renumbered before the guard is released, and
 * the views are refreshed after that. Adding and moving come in two halves: the first asks for a
 * target, which may be answered much later, and `complete_append` or `complete_move` then repeats
 * the checks and does the work. Since ids follow the position in the list, an index or id found
 * before a wait or a renumbering must not be carried past it.
 */
#include "timeline/timeline_edit.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "shell/app_settings.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"
#include "timeline/timeline_lock.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace marivell {

namespace {

using guard_lock = std::lock_guard<std::recursive_mutex>;

// Index of the first item with `clip_id` (call under the guard).
std::optional<size_t> find_index_locked(int clip_id) {
    // Searches from the front, so the earliest item wins if two share an id. The index holds only
    // while the caller keeps the guard and leaves the list alone.
    for (size_t i = 0; i < project.timeline.size(); ++i)
        if (get_item_id(project.timeline[i]) == clip_id) return i;
    return std::nullopt;
}

// Takes and releases the guard itself, so the answer can be out of date once it is returned. It
// serves to turn away a request early; `complete_move` and `remove_from_timeline` look the item up
// again before they touch it.
bool timeline_has_item(int clip_id) {
    guard_lock guard(project_guard());
    return find_index_locked(clip_id).has_value();
}

// Runs `change` on the first item with `clip_id`; false when there is none.
template <typename Change>
bool change_item(int clip_id, Change change) {
    // One guard spans the lookup and the change, so the index cannot shift between them. `change`
    // runs with the guard held and may take it again, as the mutex is recursive.
    guard_lock guard(project_guard());
    auto index = find_index_locked(clip_id);
    if (!index) return false;
    // The writable list is asked for only once the item is found; an unknown id never gets this
    // far.
    change(project.timeline.edit()[*index]);
    return true;
}

// The value dialogs of the two adds open with an empty entry (nothing given): the standard
// dialogs leave the entry empty for an initial value outside their bounds or not a number.
std::optional<double> ask_wait_seconds(std::optional<double> initial) {
    // Both bounds are part of the range: 0 and 604800 (7 x 24 x 3600) are taken, 604800.5 is
    // treated as a cancel.
    auto seconds = get_operator().ask_real(lang_text("control_wait_seconds_title"),
                                           lang_text("control_wait_seconds_prompt"),
                                           initial.value_or(std::numeric_limits<double>::quiet_NaN()), 0.0,
                                           WAIT_SECONDS_MAX);
    // The dialog refuses these itself; an operator that lets one through is cancelled.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0 || *seconds > WAIT_SECONDS_MAX) return std::nullopt;
    return seconds;
}

std::optional<long long> ask_jump_button_number(std::optional<long long> initial) {
    // A stored number is pulled into the range the dialog offers, so 0 or -3 opens as 1. With
    // nothing stored the start is 0, which lies below the minimum of 1 and so leaves the entry
    // empty.
    const long long start = initial ? std::clamp(*initial, 1LL, static_cast<long long>(PON_BUTTON_COUNT)) : 0;
    auto number = get_operator().ask_integer(lang_text("control_jump_button_title"),
                                             lang_text("control_jump_button_prompt"), start, 1, PON_BUTTON_COUNT);
    // Callers see one result for a cancel and for a number out of range: nothing, which they take
    // as "leave everything as it is".
    if (!number || *number < 1 || *number > PON_BUTTON_COUNT) return std::nullopt;
    return number;
}

}  // namespace

// ---- selection ----

void select_timeline_clip(int clip_id) {
    // Read before it is overwritten: the row that loses the highlight has to be redrawn as well as
    // the one that gains it.
    const std::optional<int> previous = ui_state.selected_timeline_clip_id;
    ui_state.selected_timeline_clip_id = clip_id;
    update_selected_timeline_item_visuals(previous, clip_id);
    refresh_timeline_detail();
}

// Hands out the item by value. Callers that want to change it take its id and go through the edit
// functions, which look it up under the guard.
std::optional<json> get_selected_timeline_item() {
    if (!ui_state.selected_timeline_clip_id) return std::nullopt;
    return find_timeline_item_by_id(*ui_state.selected_timeline_clip_id);
}

// ---- adding ----

namespace {

bool library_contains(const std::string& path) {
    // Compares whole path strings, so two spellings of one file count as two files.
    std::lock_guard guard(project_guard());
    return std::find(project.loaded_files.begin(), project.loaded_files.end(), path) != project.loaded_files.end();
}

}  // namespace

void complete_append(const json& timeline_item, const timeline_target& target) {
    // A request that waited in the panel may be submitted after the lock went on.
    if (!ensure_timeline_editable()) return;
    {
        // The index is worked out and used under one guard, so it fits the list it is applied to,
        // even if the list changed while the request was waiting.
        guard_lock guard(project_guard());
        const size_t index = get_timeline_insert_index(project.timeline, target);
        auto& items = project.timeline.edit();
        // An index equal to the size of the list is valid here and appends.
        items.insert(items.begin() + static_cast<long>(index), timeline_item);
        // Still under the guard, so the playback worker cannot see the new item before the ids are
        // in order again.
        normalize_timeline_ids();
    }
    refresh_timeline();
    refresh_pon_buttons();
    update_timeline_tools_state();
}

void append_timeline_item(json timeline_item) {
    // Asked here so that a locked timeline shows its notice at once, before the operator is
    // troubled for a position.
    if (!ensure_timeline_editable()) return;
    if (get_append_to_timeline_end()) {
        // A default-constructed target stands for the end of the list.
        complete_append(timeline_item, timeline_target{});
        return;
    }
    // A library file added through a waiting request must still be in the library when the
    // request is submitted (its removal ends the request; a project replaced meanwhile
    // takes it away too).
    std::optional<std::string> media_path;
    // Only a clip whose file is in the library now is tied to it. For a control clip, or a file
    // from elsewhere, the path stays empty and the later library check is skipped.
    if (is_media_clip(timeline_item) && library_contains(get_item_path(timeline_item)))
        media_path = get_item_path(timeline_item);
    // The callback may run long after this function has returned, so it owns the item and the path
    // instead of referring to locals.
    request_timeline_target_id(
        lang_text("timeline_insert_title"), lang_text("timeline_insert_prompt"), lang_text("timeline_insert_add"),
        [item = std::move(timeline_item), media_path](const timeline_target& target) {
            // The file left the library while the request waited: the add is dropped without a
            // message.
            if (media_path && !library_contains(*media_path)) return;
            complete_append(item, target);
        },
        media_path);
}

void add_to_timeline(const std::string& file_path) { append_timeline_item(build_media_clip(file_path)); }

void add_control_loop_start() {
    json clip = build_control_clip(item_kind::loop_start);
    // The count is the number of repeats, so a new loop with 0 plays its body once until the
    // operator raises it.
    set_item_loop_count(clip, 0);
    append_timeline_item(std::move(clip));
}

void add_control_loop_end() { append_timeline_item(build_control_clip(item_kind::loop_end)); }

void add_control_wait_seconds() {
    auto seconds = ask_wait_seconds(std::nullopt);
    if (!seconds) return;
    json clip = build_control_clip(item_kind::wait_seconds);
    set_item_wait_seconds(clip, *seconds);
    append_timeline_item(std::move(clip));
}

void add_control_wait_click() { append_timeline_item(build_control_clip(item_kind::wait_click)); }

void add_control_jump_button() {
    auto number = ask_jump_button_number(std::nullopt);
    if (!number) return;
    json clip = build_control_clip(item_kind::jump_button);
    set_item_jump_button_number(clip, *number);
    append_timeline_item(std::move(clip));
}

// ---- moving, duplicating, removing ----

void complete_move(int clip_id, const timeline_target& target) {
    // Checked again although `move_timeline_item` did so, because the lock may have gone on while
    // the target was being asked.
    if (!ensure_timeline_editable()) return;
    // Comes before the stop, so that a move of an item that is already gone does not interrupt
    // playback.
    if (!timeline_has_item(clip_id)) return;
    stop_timeline_playback(false);
    {
        guard_lock guard(project_guard());
        // A second lookup, since the guard was released after the first one and the stop ran in
        // between.
        auto index = find_index_locked(clip_id);
        if (!index) return;
        const json moved = project.timeline[*index];
        std::vector<json> others;
        others.reserve(project.timeline.size());
        // The target is resolved against the list without the moved item, while the others still
        // carry their old ids. Moving clip 2 of 1, 2, 3, 4 leaves 1, 3, 4; an insertion index of 3
        // gives 1, 3, 4, 2, which is then renumbered 1 to 4.
        for (size_t i = 0; i < project.timeline.size(); ++i)
            if (i != *index) others.push_back(project.timeline[i]);
        const size_t insert_at = get_timeline_insert_index(others, target);
        others.insert(others.begin() + static_cast<long>(insert_at), moved);
        project.timeline = std::move(others);
        normalize_timeline_ids();
        clamp_timeline_index();
    }
    refresh_timeline();
    update_timeline_tools_state();
}

void move_timeline_item(int clip_id) {
    if (!ensure_timeline_editable()) return;
    if (!timeline_has_item(clip_id)) return;
    // Only the id is captured, not the item, so `complete_move` works on the list as it stands
    // when the answer comes.
    request_timeline_target_id(lang_text("timeline_move_title"), lang_text("timeline_move_prompt"),
                               lang_text("timeline_move_button"),
                               [clip_id](const timeline_target& target) { complete_move(clip_id, target); });
}

void duplicate_timeline_item(int clip_id) {
    if (!ensure_timeline_editable()) return;
    // Set inside the guarded block; the early return there leaves the function before it could be
    // read unset.
    int copy_id;
    {
        guard_lock guard(project_guard());
        auto index = find_index_locked(clip_id);
        if (!index) return;
        // Copied out first, because the insertion below can relocate the elements that a reference
        // would point to.
        const json copy = project.timeline[*index];
        auto& items = project.timeline.edit();
        items.insert(items.begin() + static_cast<long>(*index) + 1, copy);
        normalize_timeline_ids();
        // Ids count from 1 in list order after the renumbering, and the copy sits one place behind
        // its source. Duplicating the item at index 2 (id 3) puts the copy at index 3, so its id
        // is 4.
        copy_id = static_cast<int>(*index) + 2;
    }
    // Selected before the refreshes, so the detail panel is filled from the copy.
    ui_state.selected_timeline_clip_id = copy_id;
    refresh_timeline();
    refresh_timeline_detail();
    update_timeline_tools_state();
}

void duplicate_selected_timeline_item() {
    auto item = get_selected_timeline_item();
    if (!item) return;
    if (auto id = get_item_id(*item)) duplicate_timeline_item(*id);
}

void remove_from_timeline(int clip_id) {
    if (!ensure_timeline_editable()) return;
    if (!timeline_has_item(clip_id)) return;
    stop_timeline_playback(false);
    {
        guard_lock guard(project_guard());
        auto index = find_index_locked(clip_id);
        if (!index) return;
        auto& items = project.timeline.edit();
        items.erase(items.begin() + static_cast<long>(*index));
        normalize_timeline_ids();
        // The list has just become shorter, so the current index may point past its end.
        clamp_timeline_index();
    }
    refresh_timeline();
    update_timeline_tools_state();
    refresh_pon_buttons();
}

void remove_path_from_timeline(const std::string& file_path) {
    // Stops before the search, and so also when no clip turns out to use the file.
    stop_timeline_playback(false);
    bool removed = false;
    {
        guard_lock guard(project_guard());
        const size_t before = project.timeline.size();
        // The path is compared for media clips alone; control clips stay whatever they hold. The
        // change in size then tells whether anything matched.
        std::erase_if(project.timeline.edit(),
                      [&](const json& item) { return is_media_clip(item) && get_item_path(item) == file_path; });
        removed = project.timeline.size() != before;
        if (removed) {
            normalize_timeline_ids();
            clamp_timeline_index();
        }
    }
    if (!removed) return;
    refresh_timeline();
    update_timeline_tools_state();
}

// ---- control clip values ----

std::optional<long long> parse_loop_count_text(const std::string& text) {
    // The normalisation turns full-width digits into plain ones, so "１２" reads as 12, and the
    // lower case lets "INF" match below.
    const std::string value = QString::fromStdString(normalize_insert_position_text(text)).toLower().toStdString();
    if (value == "inf" || value == "infinite" || value == "-1") return std::nullopt;
    std::string_view digits = value;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The empty case needs its own test, since all_of is true for no characters: without it a lone
    // "+" would pass.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw input_error("not a whole number");
    // Returned before the conversion, so a negative number of any length gives 0 and cannot
    // overflow.
    if (negative) return 0;   // any negative count plays the body once
    long long count = 0;
    // Covers the one failure left for a string of digits: 9223372036854775808 is one more than
    // fits and is refused, not wrapped.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (error != std::errc() || end != digits.data() + digits.size()) throw input_error("count too large");
    return count;
}

void set_loop_count(int clip_id) {
    if (!ensure_timeline_editable()) return;
    auto item = find_timeline_item_by_id(clip_id);
    if (!item) return;
    // No value means endless; it is offered as "inf", a spelling that the parser reads back as the
    // same thing.
    const std::optional<long long> current = get_item_loop_count(*item);
    auto text = get_operator().ask_string(lang_text("control_loop_set_title"), lang_text("control_loop_set_prompt"),
                                          current ? std::to_string(*current) : std::string("inf"));
    if (!text) return;
    std::optional<long long> count;
    try {
        // Parsed before anything is changed, so a mistyped count leaves both the clip and a
        // running loop as they were.
        count = parse_loop_count_text(*text);
    } catch (const input_error&) {
        get_operator().show_warning(lang_text("control_loop_set_error_title"),
                                    lang_text("control_loop_set_error_message"));
        return;
    }
    // If the item vanished while the dialog was open, nothing is found and nothing changes.
    change_item(clip_id, [&](json& target) {
        set_item_loop_count(target, count);
        // A loop under way keeps its own remaining count, which is replaced too so that the new
        // value acts at once. No entry is created for a loop that is not running.
        auto running = playback_state.loop_remaining_by_id.find(clip_id);
        if (running != playback_state.loop_remaining_by_id.end()) running->second = count;
    });
    refresh_timeline();
}

void add_one_loop_count(int clip_id) {
    if (!ensure_timeline_editable()) return;
    change_item(clip_id, [&](json& target) {
        if (get_item_kind(target) != item_kind::loop_start) return;
        // Read under the guard that also covers the write, so the step starts from the current
        // value: 2 becomes 3, in the clip and in a running loop alike.
        const std::optional<long long> count = get_item_loop_count(target);
        // An endless loop becomes a single repeat; the largest count stays where it is.
        const long long updated = !count ? 1 : *count == std::numeric_limits<long long>::max() ? *count : *count + 1;
        set_item_loop_count(target, updated);
        auto running = playback_state.loop_remaining_by_id.find(clip_id);
        if (running != playback_state.loop_remaining_by_id.end()) running->second = updated;
    });
    refresh_timeline();
}

void set_wait_seconds_value(int clip_id) {
    if (!ensure_timeline_editable()) return;
    auto item = find_timeline_item_by_id(clip_id);
    if (!item) return;
    auto seconds = ask_wait_seconds(get_item_wait_seconds(*item));
    if (!seconds) return;
    change_item(clip_id, [&](json& target) { set_item_wait_seconds(target, *seconds); });
    refresh_timeline();
}

void set_jump_button_value(int clip_id) {
    if (!ensure_timeline_editable()) return;
    auto item = find_timeline_item_by_id(clip_id);
    if (!item) return;
    // A clip without a stored number opens the dialog at 1 instead of an empty entry.
    auto number = ask_jump_button_number(get_item_jump_button_number(*item).value_or(1));
    if (!number) return;
    change_item(clip_id, [&](json& target) { set_item_jump_button_number(target, *number); });
    refresh_timeline();
    refresh_pon_buttons();
}

void clear_clip_fades(int clip_id) {
    if (!ensure_timeline_editable()) return;
    bool changed = false;
    {
        guard_lock guard(project_guard());
        auto index = find_index_locked(clip_id);
        // Fades belong to media clips; a control clip or an unknown id ends here, before the
        // writable list is asked for.
        if (!index || !is_media_clip(project.timeline[*index])) return;
        set_item_fades(project.timeline.edit()[*index], 0.0, 0.0);
        changed = true;
    }
    if (!changed) return;
    refresh_timeline();
    refresh_timeline_detail();
}

void clear_selected_clip_fades() {
    auto item = get_selected_timeline_item();
    if (!item) return;
    if (auto id = get_item_id(*item)) clear_clip_fades(*id);
}

}  // namespace marivell
