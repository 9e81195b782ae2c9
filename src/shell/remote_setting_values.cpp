/*
 * Answers by exact, case-sensitive search whether a text is a listed key.
 */
#include "shell/remote_setting_values.h"

#include <algorithm>

namespace marivell {

bool is_midi_action_key(std::string_view key) {
    return std::find(MIDI_ACTION_KEYS.begin(), MIDI_ACTION_KEYS.end(), key) != MIDI_ACTION_KEYS.end();
}

}  // namespace marivell
