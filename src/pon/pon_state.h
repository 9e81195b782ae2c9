// The instant-play sounds.
//
// Thread contract: GUI thread only.
#pragma once

#include "platform/child_process.h"

#include <vector>

namespace marivell {

struct pon_state_record {
    std::vector<child_handle> processes;   // the pon sounds started and not yet stopped
    bool locked = false;
};

extern pon_state_record& pon_state;   // never destroyed

// Stops every instant-play sound.
void stop_pon_audio();

}  // namespace marivell
