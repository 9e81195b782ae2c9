#pragma once

namespace marivell {

// The orderly shutdown; a second call does nothing.
void close_app();

// The Exit command and closing the window: asks when there are unsaved changes, then
// removes the recovery file and closes the program. False when the operator cancelled.
bool request_close_app();

// A termination request from outside (SIGTERM, SIGINT, SIGHUP): the same shutdown as
// Exit without a question. Unsaved work is written to the recovery file at once instead
// of being discarded, so the next start offers it.
void close_app_on_request_from_outside();

// Makes SIGTERM, SIGINT and SIGHUP run `close_app_on_request_from_outside` on the GUI
// thread (the handler itself only writes a byte to a pipe). Once, on the GUI thread,
// after the Qt application object exists.
void install_termination_signal_handlers();

}  // namespace marivell
