#include "project/project_state.h"

#include <filesystem>

namespace marivell {

project_state_record& project_state = *new project_state_record();

void replace_project_bundle_temp_dir(const std::optional<std::string>& folder) {
    std::optional<std::string> previous = project_state.bundle_temp_dir;
    project_state.bundle_temp_dir = folder;
    if (previous && previous != folder) {
        std::error_code error;
        std::filesystem::remove_all(*previous, error);
    }
}

}  // namespace marivell
