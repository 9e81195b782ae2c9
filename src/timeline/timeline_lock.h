// The timeline lock that every edit checks first.
//
// Thread contract: GUI thread only.
#pragma once

#include <string>

namespace marivell {

// The window's lock variable while it exists, else the project's flag.
bool is_timeline_locked();
// True when editing is allowed; otherwise shows the lock notice and answers false.
bool ensure_timeline_editable();

// Sets the project's flag and the window's variable, then refreshes the lock button,
// the timeline list and the clip detail panel.
void set_timeline_locked(bool locked);
// The lock of a project being opened: the flag, the window's variable and the lock button
// now; the lists and the detail panel follow with the rest of the project.
void adopt_timeline_locked(bool locked);
// The lock button's command.
void toggle_timeline_locked();
// The lock button's text for the current state: "ロック解除" while locked, else "ロック".
std::string get_timeline_lock_button_text();
// Copies the lock into the project's flag and sets the lock button's text.
void refresh_timeline_lock_button();

}  // namespace marivell
