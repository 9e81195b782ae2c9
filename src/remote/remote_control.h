// Remote control as the settings ask for it: the OSC port with its allowed senders and the
// MIDI input port. Off (nothing opened) until the operator sets a port or ticks MIDI.
//
// Thread contract: GUI thread only.
#pragma once

#include <optional>
#include <string>

namespace marivell {

// Opens, reopens or closes the OSC port and the MIDI port after the settings record
// (at start and after the settings dialog saves). A port that is open as asked stays open,
// with its subscribers.
void apply_remote_settings();
// Closes both (exit, tests).
void stop_remote_control();

// What the settings dialog says of each: "" while off.
std::string get_osc_status_text();
std::string get_midi_status_text();

}  // namespace marivell
