// The folder each kind of file dialog last chose from (projects, media, bundles), kept in
// a state file of its own under the XDG state folder ($XDG_STATE_HOME, default
// ~/.local/state, then "marivell/file_dialogs.json"), never among the settings. The file
// choosers of the core open there.
//
// Thread contract: GUI thread only.
#pragma once

#include "shell/operator_seam.h"

#include <optional>
#include <string>
#include <vector>

namespace marivell {

enum class file_dialog_kind { project, media, bundle };

std::string get_file_dialog_state_path();
// The kind's last folder while it still exists; "" otherwise.
std::string get_last_file_dialog_folder(file_dialog_kind kind);
// Keeps the folder of `chosen` (a file, or with `is_folder` the folder itself). A state
// file that cannot be written is left as it is: the next dialog opens where it would.
void remember_file_dialog_folder(file_dialog_kind kind, const std::string& chosen, bool is_folder = false);

// The operator's choosers, opened in the kind's last folder, remembering the choice.
std::vector<std::string> choose_open_files_of(file_dialog_kind kind, const std::string& title,
                                              const std::vector<file_type_filter>& filters);
std::optional<std::string> choose_open_file_of(file_dialog_kind kind, const std::string& title,
                                               const std::vector<file_type_filter>& filters);
std::optional<std::string> choose_save_file_of(file_dialog_kind kind, const std::string& title,
                                               const std::vector<file_type_filter>& filters,
                                               const std::string& default_suffix, const std::string& initial_name);
std::optional<std::string> choose_directory_of(file_dialog_kind kind, const std::string& title);

}  // namespace marivell
