// Why a file operation failed, told to the operator in Japanese: an error box keeps its
// own title and first line and adds one line from the catalogue that names the cause and
// what to do. System texts (strerror, libarchive's messages) are English and often name a
// cause the operator cannot act on, so they never reach a box; a failure is reduced to one
// of these causes where it happens and the box shows the cause's line.
//
// Thread contract: safe from any thread (reads only the catalogue, read-only after start-up).
#pragma once

#include <string>

namespace marivell {

enum class failure_cause {
    unreadable,          // the file could not be read (gone, a folder, an I/O error)
    not_json,            // its bytes are not a JSON text (or not UTF-8)
    not_project,         // JSON, but not a project's object
    not_zip,             // not a ZIP archive, damaged, or a kind of entry that is not read (encrypted)
    no_project_in_zip,   // a sound archive without a project file
    unsafe_entry,        // an entry whose name leads outside the folder it is opened into
    link_or_device,      // a link, a FIFO, a device: only regular files are read or written
    no_permission,       // the system refused access (also a read-only file system)
    disk_full,           // no space left (or over the quota)
    folder_missing,      // the folder to write into does not exist
    changed_while_copying,   // a media file changed size while it was being copied
    unknown,             // anything else
};

// Whether the failed operation read a file or wrote one: a missing path is an unreadable
// file to a reader and a missing folder to a writer.
enum class file_access { reading, writing };

// The cause a system error number stands for (`unknown` for any other number).
failure_cause get_failure_cause_of_errno(int error_number, file_access access);

// The catalogue line of a cause (key "failure_cause_…", with a built-in default).
std::string get_failure_cause_text(failure_cause cause);

// `first_line`, a line break and the cause's line: the text of an error box.
std::string build_failure_text(const std::string& first_line, failure_cause cause);

}  // namespace marivell
