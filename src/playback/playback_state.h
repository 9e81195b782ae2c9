// The runtime state of timeline playback.
//
// Thread contract: the GUI thread and the playback worker of the current session share
// this record. Every read-modify-write happens under `project_guard()` (the same guard
// that covers the timeline). A worker compares its session number with `session_id`
// under the guard before each write, so a worker whose session has ended writes
// nothing. `user_click_event` is the one field used without the guard.
#pragma once

#include "platform/child_process.h"
#include "platform/event_flag.h"

#include <map>
#include <optional>

namespace marivell {

struct playback_state_record {
    long long current_index = 0;
    child_handle process;                       // the sound of the clip now playing (ffplay child or built-in voice)
    long long session_id = 0;
    // True from Play until the session ends (pause, stop, finish, a clip that cannot start),
    // the moments between two items included.
    bool session_running = false;
    std::optional<double> clip_started_at;      // monotonic seconds
    double elapsed_seconds = 0.0;
    double clip_offset_seconds = 0.0;
    bool paused = false;
    bool waiting_for_click = false;
    event_flag user_click_event;
    std::optional<int> waiting_clip_id;
    std::map<int, std::optional<long long>> loop_remaining_by_id;   // nothing: endless
};

extern playback_state_record& playback_state;   // never destroyed

// Monotonic clock in seconds.
double monotonic_seconds();

// Keeps the playback cursor inside the timeline: 0 for an empty one, else 0..n-1.
// Every reader of the current clip calls it first.
void clamp_timeline_index();
// The id of the item under the clamped cursor; nothing for an empty timeline.
std::optional<int> get_current_timeline_clip_id();

}  // namespace marivell
