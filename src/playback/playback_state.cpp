/*
 * Creates the one playback record, supplies its monotonic clock and keeps its cursor inside the
 * timeline before the current item is read.
 */
#include "playback/playback_state.h"

#include "timeline/project_model.h"

#include <chrono>

namespace marivell {

playback_state_record& playback_state = *new playback_state_record();

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void clamp_timeline_index() {
    std::lock_guard guard(project_guard());
    const long long n = static_cast<long long>(project.timeline.size());
    if (n == 0) {
        playback_state.current_index = 0;
    } else if (playback_state.current_index < 0) {
        playback_state.current_index = 0;
    } else if (playback_state.current_index > n - 1) {
        playback_state.current_index = n - 1;
    }
}

std::optional<int> get_current_timeline_clip_id() {
    // clamp_timeline_index locks the same guard again, which works because it is recursive;
    // holding it here keeps the clamped cursor valid until the item is read.
    std::lock_guard guard(project_guard());
    clamp_timeline_index();
    if (project.timeline.empty()) return std::nullopt;
    return get_item_id(project.timeline[static_cast<size_t>(playback_state.current_index)]);
}

}  // namespace marivell
