// Whether the open project differs from what was last saved or opened, the window title's
// "*" for it, and the Save / Discard / Cancel question before New, Open and Exit.
//
// A change is any difference in what a project file stores (timeline, library, display
// names, pon buttons, lock, master volume, device); playback, the selection and the view
// mode are not stored, so they are no change. Display names that the program adds by
// itself (the file name of a path shown for the first time) are no change either.
//
// Thread contract: GUI thread only.
#pragma once

namespace marivell {

// Takes the open project as the saved one and starts watching the refreshes that follow
// every edit. Also starts the crash-recovery writes.
void start_unsaved_change_tracking();
// Stops watching (and forgets the saved state); pending recovery writes are dropped.
void stop_unsaved_change_tracking();
bool is_unsaved_change_tracking_active();

// After a successful save, open or new project: the open project is the saved one, the
// title loses its "*" and the recovery file goes.
void record_project_saved_state();
// Compares the open project with the saved one now; updates the title and schedules the
// recovery write when something changed since the last look.
void check_unsaved_changes();
bool has_unsaved_changes();

// The question before a command that drops the open project. True: go on (nothing was
// unsaved, it was saved, or the operator discarded it); false: the command is cancelled.
bool confirm_unsaved_changes();

}  // namespace marivell
