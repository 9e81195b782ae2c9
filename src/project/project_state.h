// The open project's file and the temporary folder of an opened bundle.
//
// Thread contract: GUI thread only.
#pragma once

#include <optional>
#include <string>

namespace marivell {

struct project_state_record {
    std::optional<std::string> current_project_path;
    std::optional<std::string> bundle_temp_dir;
};

extern project_state_record& project_state;   // never destroyed

// Takes `folder` as the opened bundle's temporary folder and deletes the previous one
// (a failure to delete is ignored). Nothing: just drop the current one.
void replace_project_bundle_temp_dir(const std::optional<std::string>& folder);

}  // namespace marivell
