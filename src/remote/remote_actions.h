// What a remote message may do: the operations of the window's transport, pon bank and
// master volume, with the window's own rules (the pon lock, the GO of show mode with its
// double-press guard, nothing while a dialog or a menu is open).
//
// Thread contract: GUI thread only. Receivers on other threads post their commands here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace marivell {

enum class remote_action { go, stop, stop_all, fade_all, next, previous, first, pon, pon_stop, master, jump };

struct remote_command {
    remote_action action = remote_action::go;
    int pon_slot = 0;              // pon: 1..12
    double master_percent = 0.0;   // master: 0..200
    std::string jump_target;       // jump: an item id ("12") or a time ("1:30", "00:01:30")
};

// What the window lends the remote commands. Until installed: GO plays or ends a click
// wait at once, and nothing counts as open.
struct remote_window_hooks {
    std::function<void()> go;
    // True while a modal dialog or a menu is open: the keys of show mode do nothing then,
    // nor does a remote command.
    std::function<bool()> is_window_busy;
};
void set_remote_window_hooks(remote_window_hooks hooks);

enum class remote_outcome { done, refused_busy, refused_argument };

remote_outcome perform_remote_command(const remote_command& command);

// The command of a MIDI action key ("go", "pon_3", ...); nothing for an unknown key.
std::optional<remote_command> get_midi_action_command(std::string_view action_key);

}  // namespace marivell
