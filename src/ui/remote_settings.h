// The settings dialog's group "リモート操作": the OSC port and allowed senders with what the
// receiver has taken and dropped, the MIDI input and its assignment table.
//
// Thread contract: GUI thread only.
#pragma once

#include "platform/json_dialect.h"
#include "shell/remote_setting_values.h"

#include <memory>
#include <string>
#include <vector>

class QDialog;
class QVBoxLayout;
class QWidget;

namespace marivell::ui {

// The group's own values, taken from the settings record when the dialog opens.
struct remote_dialog_values {
    std::string osc_port_text;
    std::string osc_allow_text;
    bool midi_input = false;
    std::vector<midi_binding> midi_map;
};
remote_dialog_values build_remote_dialog_values();

// Adds the group's rows to the settings dialog's column.
void add_remote_settings_rows(QDialog* dialog, QVBoxLayout* layout, const std::shared_ptr<remote_dialog_values>& values);

// Puts the group's values into the payload that the dialog saves. False, after a warning
// box, when the port or an allowed sender cannot be read (the dialog then stays open).
bool write_remote_dialog_values(const remote_dialog_values& values, json& payload);

// The assignment table: one row per action with its trigger, "学習" (the next note-on or
// control change) and "解除". Edits `map`; the settings dialog saves it.
QDialog* create_midi_map_dialog(QWidget* parent, std::vector<midi_binding>* map);

// The window's share of remote control: GO with show mode's double-press guard, nothing
// while a dialog or a menu is open.
void install_remote_window_hooks();

}  // namespace marivell::ui
