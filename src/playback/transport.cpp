/*
 * Moves the playback cursor for the transport buttons and for jumps by time or item id. The step
 * moves read the clamped cursor under the guard and go through move_timeline_cursor; a jump first
 * turns the typed text into an index and an offset. Every actual move ends in
 * place_cursor_and_resume, which stops the session, writes the new position and starts playback
 * again if it was active. With an empty timeline only the tools' state is updated.
 */
#include "playback/transport.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/run_status.h"
#include "shell/view_hooks.h"
#include "timeline/position_input.h"
#include "timeline/project_model.h"

#include <algorithm>
#include <limits>

namespace marivell {

namespace {

using guard_lock = std::lock_guard<std::recursive_mutex>;

long long timeline_size() {
    guard_lock guard(project_guard());
    return static_cast<long long>(project.timeline.size());
}

// Stops the session, puts the cursor and offset in place, and restarts playback when it
// was active before.
void place_cursor_and_resume(long long index, double offset) {
    // Read before the stop, which ends the session and would make the answer false.
    const bool was_active = is_timeline_active();
    stop_timeline_playback(false);
    clear_run_end();
    {
        guard_lock guard(project_guard());
        playback_state.current_index = index;
        playback_state.clip_offset_seconds = offset;
        playback_state.elapsed_seconds = offset;
    }
    clamp_timeline_index();
    if (was_active) {
        play_timeline(index, offset);
    } else {
        update_timeline_tools_state();
        refresh_timeline();
    }
}

void show_jump_error(const char* message_key) {
    get_operator().show_warning(lang_text("timeline_jump_error_title"), lang_text(message_key));
}

// Decimal digits only, read as in the position entry; nothing for empty text or anything
// else. A number too large for any id names no item.
std::optional<long long> read_item_id(const std::string& value) {
    auto target = parse_timeline_target_text(value);
    if (!target || !target->id) return std::nullopt;
    return target->id;
}

}  // namespace

void move_timeline_cursor(long long target_index) {
    const long long n = timeline_size();
    if (n == 0) {
        update_timeline_tools_state();
        return;
    }
    place_cursor_and_resume(std::clamp(target_index, 0LL, n - 1), 0.0);
}

void move_timeline_to_first() { move_timeline_cursor(0); }

void move_timeline_previous() {
    long long cursor;
    {
        guard_lock guard(project_guard());
        clamp_timeline_index();
        cursor = playback_state.current_index;
    }
    // From the first item this asks for -1, which move_timeline_cursor limits to 0, so that item
    // starts over from offset 0.
    move_timeline_cursor(cursor - 1);
}

void move_timeline_next() {
    long long cursor;
    {
        guard_lock guard(project_guard());
        clamp_timeline_index();
        cursor = playback_state.current_index;
    }
    // From the last of 5 items this asks for index 5, which is limited to 4, so the last item
    // starts over instead of the cursor leaving the timeline.
    move_timeline_cursor(cursor + 1);
}

std::optional<timeline_jump_answer> ask_timeline_jump_target() {
    auto answer = get_operator().ask_timeline_jump();
    if (!answer) return std::nullopt;
    answer->value = normalize_insert_position_text(answer->value);
    return answer;
}

std::optional<timeline_position> get_timeline_position_at_time(double seconds) {
    std::vector<json> items;
    {
        guard_lock guard(project_guard());
        items = project.timeline;
    }
    if (items.empty()) return std::nullopt;
    // Durations are looked up outside the guard (they may take the metadata lock).
    double cumulative = 0.0;
    // With durations 10, 0 and 5, a time of 10 is not below the first two ends, both 10, and lands
    // on the third item at offset 0. A time of 20 lies past the end: the last item takes it, with
    // its offset cut from 10 to 5.
    for (size_t i = 0; i < items.size(); ++i) {
        const double duration = get_timeline_item_duration_seconds(items[i]);
        const double end = cumulative + duration;
        if (seconds < end || i + 1 == items.size()) {
            double offset = std::max(0.0, seconds - cumulative);
            if (duration > 0) offset = std::min(offset, duration);
            return timeline_position{i, offset};
        }
        cumulative = end;
    }
    return std::nullopt;
}

void move_timeline_to_position(const timeline_position& position) {
    if (timeline_size() == 0) {
        update_timeline_tools_state();
        return;
    }
    place_cursor_and_resume(static_cast<long long>(position.index), position.offset_seconds);
}

void jump_to_timeline_time() {
    if (timeline_size() == 0) {
        update_timeline_tools_state();
        return;
    }
    auto answer = ask_timeline_jump_target();
    if (!answer) return;

    if (answer->mode == jump_by::id) {
        auto id = read_item_id(answer->value);
        std::optional<size_t> index;
        // The limit is checked before the cast, because a larger number would be narrowed to int
        // and could name some other item.
        if (id && *id <= std::numeric_limits<int>::max()) index = find_timeline_item_with_index_by_id(static_cast<int>(*id)).first;
        if (!index) {
            show_jump_error("timeline_jump_id_error_message");
            return;
        }
        place_cursor_and_resume(static_cast<long long>(*index), 0.0);
        return;
    }

    long long seconds;
    try {
        // Nothing has been stopped or moved yet, so text that does not parse leaves a running
        // session untouched.
        seconds = parse_duration_text(answer->value);
    } catch (const input_error&) {
        show_jump_error("timeline_jump_error_message");
        return;
    }
    auto position = get_timeline_position_at_time(static_cast<double>(seconds));
    // Nothing comes back only for an empty timeline, which the first check ruled out before the
    // dialog opened.
    if (!position) {
        update_timeline_tools_state();
        return;
    }
    place_cursor_and_resume(static_cast<long long>(position->index), position->offset_seconds);
}

}  // namespace marivell
