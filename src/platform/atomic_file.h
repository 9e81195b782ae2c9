// Whole-file writes that never leave a half-written file at the target path.
//
// Safe from any thread (each call works on its own descriptors).
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace marivell {

// A new, uniquely named temporary file in the folder of `target_path`, opened for writing.
struct temp_file_beside {
    int fd = -1;
    std::string path;
};

// Creates the temporary file for `target_path` (named after it, so a leftover is easy to
// recognise). Its mode is the target's when the target exists, else rw-r--r--.
// Throws std::system_error when the folder refuses a new file.
temp_file_beside create_temp_file_beside(const std::string& target_path);

// Flushes and closes `temp`, then renames it over `target_path`. On any failure the
// temporary file is removed and std::system_error is thrown; the target is untouched.
void commit_temp_file(temp_file_beside& temp, const std::string& target_path);

// Removes the temporary files of earlier writes to `target_path` that a killed program
// left behind: this user's regular files "<name>.tmp-XXXXXX" beside it that were last
// changed at least `min_age_seconds` ago and that no writer holds (each temporary file
// is locked while it is written, and the lock goes with its writer). Returns how many.
int remove_stale_temp_files_beside(const std::string& target_path, int min_age_seconds);

// Closes and removes `temp` (after a failure); errors are ignored.
void discard_temp_file(temp_file_beside& temp);

// Writes all of `bytes` to `fd`; throws std::system_error.
void write_all(int fd, const char* data, size_t size);

// A failure to read the source of a copy (the other failures of a copy are the target's).
class file_read_error : public std::system_error {
public:
    using std::system_error::system_error;
};

// Copies the regular file `source` to `target_path` in chunks through a temporary file
// beside the target that is flushed and renamed over it when complete, so a crash, a kill
// or a full disk never leaves a partial copy at the target. `keep_going` is asked before
// every chunk; false abandons the copy (the temporary file goes) and gives false. A source
// that is not a regular file is refused with EINVAL. Throws file_read_error for the
// source and std::system_error for the target.
bool copy_file_replacing(const std::string& source, const std::string& target_path,
                         const std::function<bool()>& keep_going);

// Makes `bytes` the whole content of `path`, creating or replacing it: written to a
// temporary file beside it, flushed and renamed over it, so a crash, a kill or a full disk
// leaves either the old or the new file. When the folder does not allow a new file but
// `path` exists and may be written, it is rewritten in place instead. Throws
// std::system_error; after a failure an existing file at `path` is unchanged (except for
// the in-place case, which has no way to keep it). When `path` is a symbolic link, its final
// target is what is rewritten, so the link stays a link. A path that is neither a regular
// file nor absent (a FIFO, a device) is refused.
void write_file_replacing(const std::string& path, const std::string& bytes);

// True when a write to `path` lands in a file of the effective user: always for a path that
// is not a symbolic link; for a link only when its final target is owned by that user (for a
// dangling link, when the folder the target would be created in is). A link planted towards
// someone else's file must not make this program overwrite that file, or, as root, take it over.
bool link_target_owned_by_current_user(const std::string& path);

}  // namespace marivell
