// What a killed run of the program leaves behind, cleaned at the next start: the
// temporary files of interrupted saves and exports beside their targets, and the
// folders of opened bundles whose owning process is gone.
//
// Thread contract: `build_bundle_temp_dir_prefix` and the folder locks from any thread;
// the rest on the GUI thread only.
#pragma once

#include <string>

namespace marivell {

// The start of an opened bundle's folder name: "pa_bundle_<pid>-<start>-<boot>-<pidns>_",
// where <start> is when this process started (clock ticks since boot, 0 when unknown),
// <boot> the system's boot id (32 hex digits, 0 when unknown) and <pidns> the number of
// this process's pid namespace (0 when unknown): a pid means something only on the same
// boot and in the same namespace.
std::string build_bundle_temp_dir_prefix();

// The running copy's claim on a bundle folder it has just made: an flock on a lock file
// inside it, held until the folder is removed (`release_bundle_folder_lock`) or the
// process ends. Copies in other pid namespaces (containers) that share the temporary
// folder see the lock where they cannot see the pid. False when no lock could be made
// (the folder's name then still keeps it from the cleaning of copies that can see us).
bool hold_bundle_folder_lock(const std::string& folder);
void release_bundle_folder_lock(const std::string& folder);

// Removes the bundle folders in `temp_folder` that belong to this user and whose owner is
// surely gone: the lock inside is free, or, without a lock file, the name states this
// boot and this pid namespace and its pid has ended (or was reused). Anything in doubt is
// left alone: folders of running copies, names from earlier versions (which state neither),
// anything that is not a plain folder. Returns how many were removed.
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
