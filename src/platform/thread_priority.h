// Background work yields the processor to the window and to playback.
//
// Thread contract: acts on the calling thread only. Programs the thread starts afterwards
// (probes run from it) inherit its lower priority; players are never started from such a
// thread.
#pragma once

namespace marivell {

// Gives the calling thread a lower scheduling priority (a higher nice value on Linux), so
// that probing, level analysis and file copies never delay a turn of the event loop when
// the processor is busy. Does nothing where threads have no priority of their own.
void lower_current_thread_priority();

}  // namespace marivell
