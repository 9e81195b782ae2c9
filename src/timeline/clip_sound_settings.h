// The sound settings of a media clip: its volume (typed in the clip's row), fade-in,
// fade-out and effect preset (asked from the detail panel). Each change checks the lock.
// Only a volume change reaches the clip while it plays; fades and effects are heard
// from the clip's next start.
//
// Thread contract: GUI thread only; every write happens under `project_guard()`.
#pragma once

#include "timeline/item_fields.h"

#include <optional>
#include <string>

namespace marivell {

// The row's volume entry: `volume_text` as typed.
void apply_clip_volume_from_entry(int clip_id, const std::string& volume_text);
// Asks one fade length (seconds, >= 0) and stores it as the clip's `fade`, limited to the
// clip's duration when that is known.
void set_clip_fade_value(int clip_id, clip_fade fade, const std::string& title_text, const std::string& prompt_text);
void set_selected_clip_fade_in();
void set_selected_clip_fade_out();

// The effect dialog: the chosen preset, or nothing when cancelled.
std::optional<effect_preset> ask_effect_preset(effect_preset initial);
void set_clip_effect_preset(int clip_id, effect_preset preset);
void set_selected_clip_effect();

}  // namespace marivell
