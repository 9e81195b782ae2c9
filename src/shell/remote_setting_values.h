// The values of the remote-control settings (OSC port and allowed senders, MIDI input and
// its assignments), as the settings file keeps them. Which action a key stands for and
// what a trigger does are the remote module's.
//
// Thread contract: plain values; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marivell {

// The actions that a MIDI message can be assigned to, in the order of the assignment table
// and of the settings file. "pon_1".."pon_12" are the pon buttons.
inline constexpr std::array<std::string_view, 20> MIDI_ACTION_KEYS = {
    "go",    "stop",  "stop_all", "fade_all", "next",  "previous", "first",  "pon_1",  "pon_2",   "pon_3",
    "pon_4", "pon_5", "pon_6",    "pon_7",    "pon_8", "pon_9",    "pon_10", "pon_11", "pon_12", "pon_stop"};

bool is_midi_action_key(std::string_view key);

enum class midi_trigger_kind { note_on, control_change };

// A note-on or a control change on one channel.
struct midi_trigger {
    midi_trigger_kind kind = midi_trigger_kind::note_on;
    int channel = 1;   // 1..16
    int number = 0;    // note or controller, 0..127
    bool operator==(const midi_trigger&) const = default;
};

struct midi_binding {
    std::string action_key;
    midi_trigger trigger;
    bool operator==(const midi_binding&) const = default;
};


}  // namespace marivell
