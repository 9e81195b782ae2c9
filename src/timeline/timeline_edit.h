// Every change the operator makes to the timeline (apart from a clip's sound settings):
// adding media and control clips, moving, duplicating, removing, the control clips'
// values, clearing fades, and the clip selection. Each edit checks the lock first.
//
// Thread contract: GUI thread only. The playback worker may read the timeline at the same
// time: every write happens under `project_guard()`, and moves and removals stop
// playback before they change the list.
#pragma once

#include "platform/json_dialect.h"
#include "timeline/position_input.h"

#include <optional>
#include <string>

namespace marivell {

// The longest timed wait the wait dialog takes: one week. No show needs more, and every
// longer value is far more likely a slip of the keyboard.
inline constexpr double WAIT_SECONDS_MAX = 7.0 * 24 * 3600;

// Selection.
void select_timeline_clip(int clip_id);
std::optional<json> get_selected_timeline_item();

// The common path of every add: lock check, then the position (or the end when the
// option to append automatically is on), then the insertion.
void append_timeline_item(json timeline_item);
// The insertion itself, once the target is known.
void complete_append(const json& timeline_item, const timeline_target& target);
void add_to_timeline(const std::string& file_path);
void add_control_loop_start();
void add_control_loop_end();
void add_control_wait_seconds();   // asks the seconds first, then checks the lock
void add_control_wait_click();
void add_control_jump_button();    // asks the button number first, then checks the lock

// Asks for the target, then `complete_move`. Targets name the ids shown before the move.
void move_timeline_item(int clip_id);
void complete_move(int clip_id, const timeline_target& target);
void duplicate_timeline_item(int clip_id);   // selects the copy
void duplicate_selected_timeline_item();
void remove_from_timeline(int clip_id);
// Every media clip of one file (no lock check: the library refuses first).
void remove_path_from_timeline(const std::string& file_path);

void set_loop_count(int clip_id);
// The loop start's "+1": one repeat more (an endless loop becomes 1), also for the
// counter of a loop that is running.
void add_one_loop_count(int clip_id);
void set_wait_seconds_value(int clip_id);
void set_jump_button_value(int clip_id);
void clear_clip_fades(int clip_id);
void clear_selected_clip_fades();

// A typed loop count: "inf", "infinite" or "-1" (any case) give nothing (endless); an
// optional sign and decimal digits give the count, negative ones 0. NFKC-normalised and
// trimmed first. Throws input_error for anything else (also for a count too large to keep).
std::optional<long long> parse_loop_count_text(const std::string& text);

}  // namespace marivell
