// What a killed run of the program leaves behind, cleaned at the next start: the
// temporary files of interrupted saves and exports beside their targets, and the
// folders of opened bundles whose owning process is gone.
//
// Thread contract: `build_bundle_temp_dir_prefix` from any thread; the rest on the GUI
// thread only.
#pragma once

#include <string>

namespace marivell {

// The start of an opened bundle's folder name: "pa_bundle_<pid>-<start>_", where <start>
// is when this process started (clock ticks since boot, 0 when unknown), so that a later
// start can tell whether the owner is still running even when its pid was reused.
std::string build_bundle_temp_dir_prefix();

// Removes the folders "pa_bundle_<pid>-<start>_XXXXXX" in `temp_folder` that belong to
// this user and whose owner has ended. Folders without an owner in their name (from
// earlier versions), those of running copies and anything that is not a plain folder are
// left alone. Returns how many were removed.
int remove_orphaned_bundle_temp_dirs(const std::string& temp_folder);

// The files a save or an export writes to: remembered in the settings folder, so that
// the temporary files that a kill leaves beside them are found at the next start.
enum class write_target_kind { project, bundle_export };
void remember_write_target(write_target_kind kind, const std::string& path);
std::string get_write_targets_file_path();

// At start, after the settings paths are known: the stale temporary files beside the
// settings file, the recovery file and the remembered targets, and the orphaned bundle
// folders in the system's temporary folder.
void clean_leftovers_at_start();

}  // namespace marivell
