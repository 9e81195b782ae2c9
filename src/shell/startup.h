// The core's share of start-up, in the fixed order the window relies on.
#pragma once

#include <string>
#include <vector>

namespace marivell {

// Paths, catalogue, project, settings, constants, tool paths, palette choice, runtime
// records and the two background workers (what waits for the window: finish_start_up).
// `app_base_dir`: the folder of the executable.
void start_core(const std::vector<std::string>& arguments, const std::string& app_base_dir);

// What start-up leaves for after the window's first paint: the player's option check and
// the output device list (on workers), the clean of what a killed earlier run left behind
// (on a worker) and the offer to recover unsaved work (which may ask the operator). GUI
// thread.
void finish_start_up();

// The window's bound variables with the settings observer, then one silent settings save.
void create_ui_bound_variables();

// Puts every process-wide record back to its fresh state, as a new process would have it:
// stops timeline playback and the instant-play sounds and waits (briefly) for the playback
// workers to end, delivers the calls they posted, cancels the pending master-volume timer,
// drops an opened bundle's folder, and resets the records by assigning fresh ones, so that
// a field added later is reset as well. The view hooks and the operator go back to the
// silent defaults, the catalogue to the built-in one. The session number only grows, so a
// worker of an earlier session can never pass for a current one. For the tests, between
// cases; GUI thread only.
void reset_process_records();

}  // namespace marivell
