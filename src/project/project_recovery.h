// Crash recovery: about two seconds after the last change the unsaved project is written,
// by a worker thread and atomically, to a recovery file in the settings folder; a clean
// save, new project, open or exit removes it; at the next start the program offers it.
//
// File: a JSON object {"saved_path": <text or null>, "project_file": <the project file's
// exact text>}.
//
// Thread contract: GUI thread only, except the writer thread, which touches only the
// recovery file and its own queue (guarded by its own locks).
#pragma once

#include "platform/json_dialect.h"

#include <optional>
#include <string>

namespace marivell {

std::string get_project_recovery_file_path();

struct project_recovery_record {
    json payload;                           // the project file's object
    std::optional<std::string> saved_path;  // where it was last saved, if anywhere
};

std::string build_project_recovery_text(const std::string& project_file_text,
                                        const std::optional<std::string>& saved_path);
// Nothing when the file is missing or unreadable.
std::optional<project_recovery_record> read_project_recovery_file(const std::string& path);

// Writes `text` as the recovery file now (atomically; errors ignored), dropping a write
// still waiting for the writer thread.
void write_project_recovery_file(const std::string& text);
// Hands `text` to the writer thread; a newer request replaces one not yet written.
void request_project_recovery_write(std::string text);
// Drops a pending write and removes the file (waits for a write in progress).
void remove_project_recovery_file();

// Restarts the two-second wait after a change; when it ends, the project is handed to the
// writer if it is still unsaved, and the file removed if not.
void schedule_project_recovery();
void cancel_project_recovery_schedule();
// Writes (or removes) at once what the waiting schedule would.
void flush_project_recovery();

// At start: offers a recovery file left by a crash (Restore / Discard). An unreadable one
// (damaged, or larger than the read limit) is kept under a dated name beside it and one
// information box says where.
void offer_project_recovery();

// Renames an unreadable recovery file to "project_recovery-unreadable-<date>[-n].json"
// beside it, never over another file. The new path, or nothing when it stays where it is.
std::optional<std::string> move_unreadable_recovery_file_aside(const std::string& path);

}  // namespace marivell
