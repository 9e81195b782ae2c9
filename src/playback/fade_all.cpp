// placeholder until the run view's status lands
#include "playback/fade_all.h"

#include "playback/playback_engine.h"
#include "pon/pon_state.h"

namespace marivell {

void start_fade_all() {
    stop_timeline_and_reset();
    stop_pon_audio();
}

bool is_fade_all_running() { return false; }

}  // namespace marivell
