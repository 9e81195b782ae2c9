// The instant-play sounds and the bank's lock.
//
// Thread contract: GUI thread only.
#pragma once

#include "platform/child_process.h"

#include <vector>

namespace marivell {

struct pon_state_record {
    std::vector<child_handle> processes;   // the pon sounds (either engine's) started and not yet stopped, in start order
    bool locked = false;
};

extern pon_state_record& pon_state;   // never destroyed

// The press of a pon button: its sound starts on top of whatever plays (never waited
// for), and a jump target carrying its number moves the timeline there, playing on when
// it was active. Nothing while the bank is locked.
void trigger_pon_button(int slot_id);
// Stops every instant-play sound; the timeline is not affected.
void stop_pon_audio();
// The lock button: flips the lock and refreshes the bank.
void toggle_pon_lock();
// Forgets the sounds that have ended (and reaps them).
void drop_exited_pon_processes();

}  // namespace marivell
