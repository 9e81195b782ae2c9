// The master volume (slider and entry in the footer) and the output device number.
// A master volume change reaches the clip that is playing by restarting it at its
// position 250 ms after the last change; the device applies from the next ffplay start.
//
// Thread contract: GUI thread only. The playback worker reads both settings from the
// project record under its guard when it builds a command line.
#pragma once

#include <optional>
#include <string>

namespace marivell {

// A typed volume, NFKC-normalised and trimmed: empty is 100, decimal digits give their
// value limited to 0..200; nothing for anything else (sign, decimal point, "%", letters).
std::optional<int> read_volume_percent_text(const std::string& text);

// The slider's command with the slider's value.
void on_master_volume_scale_change(double value);
// The entry's apply button and Return, with the entry's text.
void apply_master_volume_from_entry(const std::string& text);
// (Re)starts the 250 ms timer that re-applies the volume to the running clip.
void schedule_apply_master_volume();
// Cancels a pending re-apply (exit).
void cancel_apply_master_volume();
bool is_master_volume_apply_pending();
// The timer's action: restarts a running media clip at its position with the new chain.
void apply_master_volume_to_active_timeline();

// "既定" when no device number is set, else the number.
std::string get_audio_device_display_text();
// The device part of the detail panel: label, ": ", the display text; while the found
// ffplay cannot select a device, a set number is followed by the note that sound goes
// to the system default device.
std::string get_audio_device_detail_text();
// The detail panel's device button: asks the number (empty: the default device).
void set_audio_device_number();

}  // namespace marivell
