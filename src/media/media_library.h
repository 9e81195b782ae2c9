// The media library: the project's list of media files (`loaded_files`), how files enter
// it (file chooser, folder chooser, drops), their display names, and their removal,
// which also takes them out of the timeline and off the pon buttons.
//
// Thread contract: GUI thread only, but for the checks of an add that holds videos: they
// run on a worker of their own (one audio test each), which reads only the file system and
// the tool paths and hands its results over under a lock of its own.
#pragma once

#include "media/media_metadata.h"

#include <string>
#include <vector>

namespace marivell {

// Adds one existing media file that is not listed yet; true when it was added.
bool add_media_file(const std::string& path);
// Adds the files directly inside one folder, names in code point order (not recursive);
// true when at least one was added. An unreadable folder adds nothing.
bool add_media_dir_path(const std::string& path);
// Folders are replaced by their files as add_media_dir_path lists them, and each file is
// added as add_media_file would, in order; the list is rebuilt once when anything was
// added. When a video is among them, the checks run on a worker behind a progress dialog
// (after a moment) whose cancel adds only the files checked before it.
bool add_media_paths(const std::vector<std::string>& paths);
// Local paths dropped on the window (empty ones are ignored; a folder adds its files
// like the folder button). Shows the load warning when nothing was added.
bool add_dropped_paths(const std::vector<std::string>& paths);

// The tool-bar commands.
void load_media_file();
void load_media_dir();
// The warning shown when a chooser or a drop added nothing.
void show_media_load_error();

// Asks for the facts (probe) and the levels of every library file; the workers find them.
void request_library_media();

// Rename: a blank name restores the file name.
void set_media_display_name(const std::string& path);
// Delete: refused with the lock notice only when the locked timeline uses the file.
void remove_loaded_file(const std::string& path);

// One row of the library list, for the window's refresh.
struct loaded_file_row {
    std::string path;
    media_metadata metadata;     // display name, type, size, duration, codec
    std::string info_line;       // type | size | duration | codec
};
// Rows for every library path, in order (uncached paths are queued for probing).
std::vector<loaded_file_row> get_loaded_file_rows();
// The row of one library path (a probe result changes only the rows of its file).
loaded_file_row build_loaded_file_row(const std::string& path);

}  // namespace marivell
