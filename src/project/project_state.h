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
    // The project as last saved or opened, without its timeline (compared on its own), in
    // the form that changes are compared in; nothing while changes are not tracked.
    std::optional<std::string> saved_state_text;
    bool unsaved_changes = false;
};

extern project_state_record& project_state;   // never destroyed

// Removes a folder and everything in it, when it is a folder (a link to one is left
// alone); the first error ends the removal quietly.
void cleanup_temp_dir(const std::string& folder);

// Takes `folder` as the opened bundle's temporary folder and deletes the previous one
// (a failure to delete is ignored). Nothing: just drop the current one.
void replace_project_bundle_temp_dir(const std::optional<std::string>& folder);

}  // namespace marivell
