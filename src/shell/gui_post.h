// Posting work to the GUI thread's event loop from any thread. Calls run on the GUI
// thread at its next idle moment, in posting order.
//
// Thread contract: `init_gui_poster` runs once on the GUI thread after the Qt
// application object exists; `post_to_gui` may be called from any thread afterwards.
#pragma once

#include <chrono>
#include <functional>

namespace marivell {

void init_gui_poster();
// False when there is no GUI thread to run it.
bool post_to_gui(std::function<void()> call);
// Runs `call` on the GUI thread once `delay` has passed (a GUI timer, started by a posted
// call). False when there is no GUI thread to run it.
bool post_to_gui_after(std::chrono::milliseconds delay, std::function<void()> call);
// True when the calling thread is the GUI thread.
bool on_gui_thread();
// Runs the calls posted so far (GUI thread only).
void deliver_posted_gui_calls();

}  // namespace marivell
