// MIDI in: which note-on or control change runs which action, and the input port
// "Marivell" (RtMidi) whose messages act through the window's operations. A note-on
// acts on its press (a velocity of 0 is a release), a control change when it rises to 64
// or more (a foot switch sends 127, then 0 on release).
//
// Thread contract: the port's callback runs on RtMidi's thread and only decodes and posts;
// everything else runs on the GUI thread.
#pragma once

#include "shell/remote_setting_values.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

// A press read from one MIDI message.
struct midi_press {
    midi_trigger trigger;
    bool pressed = false;   // false: a release (note-on with velocity 0, note-off, a controller below 64)
};

// Nothing for messages that are neither a note nor a control change (clock, sysex, ...).
std::optional<midi_press> read_midi_message(const std::vector<std::uint8_t>& bytes);

// The action key bound to `trigger`, or nothing.
std::optional<std::string> find_midi_action(const std::vector<midi_binding>& map, const midi_trigger& trigger);

// Binds `action_key` to `trigger`: an earlier binding of the same trigger to another
// action goes (one message, one action), the action's own earlier trigger is replaced.
// The map stays in the order of the assignment table.
void assign_midi_trigger(std::vector<midi_binding>& map, const std::string& action_key, const midi_trigger& trigger);
void clear_midi_trigger(std::vector<midi_binding>& map, const std::string& action_key);

// The text of a trigger in the assignment table: "ノート 60 (ch 1)", "CC 64 (ch 10)".
std::string describe_midi_trigger(const midi_trigger& trigger);

// Handles one press on the GUI thread: a waiting learn takes it (the action does not
// run), else the bound action runs. What the posts from the port call.
void handle_midi_press(const midi_press& press);

// The next press (a note-on or a control change rising) goes to `learn` instead of acting.
// An empty function ends the waiting.
void learn_next_midi_trigger(std::function<void(const midi_trigger&)> learn);
bool is_midi_learning();

// Which MIDI system the port is opened on: ALSA's sequencer where the machine has one,
// else a running JACK server.
enum class midi_system { automatic, alsa, jack };

// Opens the input port "Marivell" (an earlier one is closed first). False when neither
// system can give a port; the reason is then in `error`.
bool start_midi_input(midi_system system = midi_system::automatic, std::string* error = nullptr);
void stop_midi_input();
bool is_midi_input_open();
// Presses received through the port since the program started. Any thread.
unsigned long long get_midi_press_count();

}  // namespace marivell
