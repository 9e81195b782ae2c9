// placeholder until the run view's status lands
#include "playback/run_status.h"

#include "playback/playback_state.h"
#include "timeline/project_model.h"

#include <mutex>

namespace marivell {

std::string get_go_text() { return ""; }

std::string get_cue_state_word(cue_state) { return ""; }

cue_state get_item_cue_state(long long) { return cue_state::none; }

std::optional<double> get_current_time_left_seconds() { return std::nullopt; }

// Clamps and reads under one hold of the guard, so the index fits the timeline of that moment; an
// empty timeline also gives 0, where no item stands.
long long get_current_item_index() {
    std::lock_guard guard(project_guard());
    clamp_timeline_index();
    return playback_state.current_index;
}

}  // namespace marivell
