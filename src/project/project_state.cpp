/*
 * Holds the one project state record and swaps an opened bundle's temporary folder, deleting the
 * folder it replaces and releasing that folder's lock.
 */
#include "project/project_state.h"

#include "project/leftovers.h"

#include <filesystem>

namespace marivell {

project_state_record& project_state = *new project_state_record();

void cleanup_temp_dir(const std::string& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(folder, error)))
        std::filesystem::remove_all(folder, error);
    release_bundle_folder_lock(folder);
}

void replace_project_bundle_temp_dir(const std::optional<std::string>& folder) {
    std::optional<std::string> previous = project_state.bundle_temp_dir;
    project_state.bundle_temp_dir = folder;
    // The same folder given again is kept, since deleting it would take away the one just
    // recorded.
    if (previous && previous != folder) cleanup_temp_dir(*previous);
}

}  // namespace marivell
