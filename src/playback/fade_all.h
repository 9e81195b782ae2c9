// Fade-all: the timeline and every pon sound go to silence over 2 s and then stop as the
// stop of show mode stops them, for pulling a cue in front of an audience without a cut.
// The run itself stops at once (the cursor and what GO does next are as after a stop);
// only its sound fades. The built-in engine ramps its voices down; an ffplay sound is
// started again at the place it reached with a fade-out from that place, and the old
// player ends.
//
// Thread contract: `start_fade_all` and `stop_fade_all` run on the GUI thread (they take
// the sounds of `playback_state` under its guard and those of `pon_state`);
// `is_fade_all_running` may be asked from any thread.
#pragma once

namespace marivell {

constexpr double FADE_ALL_SECONDS = 2.0;

// Starts the fade; during a fade, cuts at once (as a second Shift+Escape does).
void start_fade_all();
// Ends a running fade at once (Escape during the fade); nothing otherwise.
void stop_fade_all();
bool is_fade_all_running();

}  // namespace marivell
