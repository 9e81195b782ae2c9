// The transport's cursor moves: first, previous, next, and the jump to a timeline time or
// an item id. A move during playback restarts playback at the new position; otherwise
// only the cursor (and for a time jump the resume offset) changes.
//
// Thread contract: GUI thread only.
#pragma once

#include "shell/operator_seam.h"

#include <optional>
#include <string>

namespace marivell {

// Stops the session and puts the cursor on `target_index` (limited to the timeline) at
// offset 0; restarts playback there when it was active.
void move_timeline_cursor(long long target_index);
void move_timeline_to_first();
void move_timeline_previous();
void move_timeline_next();

// The jump dialog; the value comes back NFKC-normalised and trimmed. Nothing when cancelled.
std::optional<timeline_jump_answer> ask_timeline_jump_target();
// The jump button's command.
void jump_to_timeline_time();

// Where a timeline time lands: the first item whose span holds it (items of duration 0
// are passed over unless last), and the offset inside it.
struct timeline_position {
    size_t index = 0;
    double offset_seconds = 0.0;
};
// Nothing for an empty timeline.
std::optional<timeline_position> get_timeline_position_at_time(double seconds);

// Stops the session and puts the cursor and the resume offset at `position`, as a time
// jump does; restarts playback there when it was active.
void move_timeline_to_position(const timeline_position& position);

}  // namespace marivell
