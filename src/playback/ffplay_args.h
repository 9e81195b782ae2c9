// Volumes, effect presets, the audio filter chain and the complete ffplay argument lists.
//
// Thread contract: read the project record and the metadata cache only; the timeline
// variants run on the playback worker, the pon variant on the GUI thread. Callers pass
// item copies taken under the project guard.
#pragma once

#include "platform/json_dialect.h"
#include "timeline/item_fields.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marivell {

int get_master_volume_percent();
double get_master_volume_multiplier();
std::optional<std::string> build_master_volume_filter_part();
int get_timeline_item_volume_percent(const json& item);
double get_timeline_item_volume_multiplier(const json* item);
std::optional<std::string> build_timeline_item_volume_filter_part(const json& item);
// The presets with their display names, in the order of the choice list.
std::vector<std::pair<effect_preset, std::string>> get_effect_preset_options();
std::string get_effect_display_name(effect_preset preset);
std::vector<std::string> build_effect_filter_parts(effect_preset preset);
// The item's fades as filter parts, timed from the start point `start_offset_seconds`
// into a sound of `duration_seconds` (none when the duration is unknown).
std::vector<std::string> build_fade_filter_parts(const json& item, double start_offset_seconds,
                                                 double duration_seconds);
// The filter text of `parts` ("a,b,c"); nothing when there are none.
std::optional<std::string> join_filter_parts(const std::vector<std::string>& parts);
// Started at a position, the text begins with "asetpts=PTS-STARTPTS": its times, and so
// every fade in it (also one appended later), count from the start point.
std::optional<std::string> build_ffplay_audio_filter(const json& item, double start_offset_seconds);
// Same, with the item's duration already known.
std::optional<std::string> build_ffplay_audio_filter_with_duration(const json& item, double start_offset_seconds,
                                                                   double duration_seconds);
std::vector<std::string> get_audio_device_args();

// A real with exactly three decimals ("1.200").
std::string format_three_decimals(double value);
// The shortest decimal text that reads back as the same number ("58.5", "12.3").
std::string format_seek_offset(double seconds);

std::vector<std::string> build_timeline_ffplay_args(const json& item, double offset_seconds,
                                                    double duration_seconds);
std::vector<std::string> build_pon_ffplay_args(const std::string& path);

}  // namespace marivell
