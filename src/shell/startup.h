// The core's share of start-up, in the fixed order the window relies on.
#pragma once

#include <string>
#include <vector>

namespace marivell {

// Paths, catalogue, project, settings, constants, tool paths, palette choice, runtime
// records and the two background workers. `app_base_dir`: the folder of the executable.
void start_core(const std::vector<std::string>& arguments, const std::string& app_base_dir);

// The window's bound variables with the settings observer, then one silent settings save.
void create_ui_bound_variables();

}  // namespace marivell
