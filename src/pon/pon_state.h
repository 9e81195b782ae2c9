// The instant-play sounds and the bank's lock.
//
// Thread contract: GUI thread only.
#pragma once

#include "platform/child_process.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

// What one running pon sound is: its button, its file and when it started.
struct pon_sound_note {
    std::weak_ptr<child_process> sound;
    int slot = 0;
    std::string path;
    double started_at = 0.0;   // monotonic seconds
};

struct pon_state_record {
    std::vector<child_handle> processes;   // the pon sounds (either engine's) started and not yet stopped, in start order
    bool locked = false;
    std::vector<pon_sound_note> notes;     // one for each sound of `processes`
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
// Whether a sound of the button still plays, and the longest time left of its sounds
// (nothing while the file's length is not known).
bool is_pon_slot_playing(int slot_id);
std::optional<double> get_pon_slot_time_left_seconds(int slot_id);

}  // namespace marivell
