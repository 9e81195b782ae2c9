// The pon button assignments of the project.
//
// Thread contract: GUI thread only.
#pragma once

#include <optional>
#include <string>

namespace marivell {

// The library row's "add to pon" command: asks the slot number (1..12) and puts the file
// on that slot, replacing what it held. Not affected by either lock.
void assign_media_to_pon(const std::string& file_path);
// Empties every slot that plays `file_path`; the bank is refreshed when one changed.
void clear_path_from_pon_buttons(const std::string& file_path);
// The file on slot `slot_id`, if any.
std::optional<std::string> get_pon_button_path(int slot_id);
// True when pressing the slot would do something: it has a file, or a jump target
// carries its number.
bool has_pon_action(int slot_id);

}  // namespace marivell
