// The timeline lock that every edit checks first.
//
// Thread contract: GUI thread only.
#pragma once

namespace marivell {

// The window's lock variable while it exists, else the project's flag.
bool is_timeline_locked();
// True when editing is allowed; otherwise shows the lock notice and answers false.
bool ensure_timeline_editable();

}  // namespace marivell
