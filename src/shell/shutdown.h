#pragma once

namespace marivell {

// The orderly shutdown; a second call does nothing.
void close_app();

// The Exit command and closing the window: asks when there are unsaved changes, then
// removes the recovery file and closes the program. False when the operator cancelled.
bool request_close_app();

}  // namespace marivell
