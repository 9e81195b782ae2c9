// The pon button assignments of the project.
//
// Thread contract: GUI thread only.
#pragma once

#include <string>

namespace marivell {

// Empties every slot that plays `file_path`; the bank is refreshed when one changed.
void clear_path_from_pon_buttons(const std::string& file_path);

}  // namespace marivell
