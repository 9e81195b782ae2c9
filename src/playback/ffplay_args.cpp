#include "playback/ffplay_args.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "playback/playback_engine.h"
#include "shell/app_state.h"
#include "timeline/project_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace marivell {

int get_master_volume_percent() {
    std::lock_guard guard(project_guard());
    return clamp_master_volume_percent(double(project.master_volume_percent));
}

double get_master_volume_multiplier() { return get_master_volume_percent() / 100.0; }

std::string format_three_decimals(double value) {
    // Always a decimal point, whatever the locale: ffplay reads these numbers.
    char text[512];   // room for the largest double written in full
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    if (error != std::errc()) return "0.000";
    return std::string(text, end);
}

namespace {
std::optional<std::string> volume_part(double multiplier) {
    if (std::fabs(multiplier - 1.0) < 0.0001) return std::nullopt;
    return "volume=" + format_three_decimals(multiplier);
}
}  // namespace

std::optional<std::string> build_master_volume_filter_part() { return volume_part(get_master_volume_multiplier()); }

int get_timeline_item_volume_percent(const json& item) { return get_item_volume_percent(item); }

double get_timeline_item_volume_multiplier(const json* item) {
    if (!item) return 1.0;
    return get_timeline_item_volume_percent(*item) / 100.0;
}

std::optional<std::string> build_timeline_item_volume_filter_part(const json& item) {
    return volume_part(get_timeline_item_volume_multiplier(&item));
}

std::vector<std::pair<effect_preset, std::string>> get_effect_preset_options() {
    return {{effect_preset::none, lang_text("timeline_effect_none")},
            {effect_preset::radio, lang_text("timeline_effect_radio")},
            {effect_preset::echo, lang_text("timeline_effect_echo")},
            {effect_preset::muffle, lang_text("timeline_effect_muffle")}};
}

std::string get_effect_display_name(effect_preset preset) {
    for (const auto& [option, label] : get_effect_preset_options())
        if (option == preset) return label;
    return lang_text("timeline_effect_none");
}

std::vector<std::string> build_effect_filter_parts(effect_preset preset) {
    switch (preset) {
        case effect_preset::radio: return {"highpass=f=900", "lowpass=f=2200", "volume=1.6"};
        case effect_preset::echo: return {"aecho=0.85:0.7:280|560:0.32|0.2"};
        case effect_preset::muffle: return {"lowpass=f=450", "volume=0.85"};
        case effect_preset::none: break;
    }
    return {};
}

std::vector<std::string> build_fade_filter_parts(const json& item, double start_offset_seconds,
                                                 double duration_seconds) {
    std::vector<std::string> parts;
    if (duration_seconds <= 0) return parts;
    const double fade_in = get_item_fade_in_seconds(item);
    const double fade_out = get_item_fade_out_seconds(item);
    const double remaining = std::max(0.0, duration_seconds - start_offset_seconds);
    // A clip started past its beginning has already left its fade-in behind.
    if (fade_in > 0 && start_offset_seconds <= 0)
        parts.push_back("afade=t=in:st=0:d=" + format_three_decimals(std::min(fade_in, remaining)));
    if (fade_out > 0 && remaining > 0) {
        const double length = std::min(fade_out, remaining);
        const double start = std::max(0.0, remaining - length);
        parts.push_back("afade=t=out:st=" + format_three_decimals(start) + ":d=" + format_three_decimals(length));
    }
    return parts;
}

std::optional<std::string> join_filter_parts(const std::vector<std::string>& parts) {
    if (parts.empty()) return std::nullopt;
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? "," : "") + parts[i];
    return text;
}

std::optional<std::string> build_ffplay_audio_filter_with_duration(const json& item, double start_offset_seconds,
                                                                   double duration_seconds) {
    if (!is_media_clip(item)) return std::nullopt;
    std::vector<std::string> parts;
    // After a seek ffplay hands the filters the file's own times: counted from the start
    // point instead, the fades below lie where they are heard, as the built-in engine
    // plays them, and a fade added to this text later starts where the sound restarts.
    if (start_offset_seconds > 0) parts.push_back("asetpts=PTS-STARTPTS");
    if (auto part = build_timeline_item_volume_filter_part(item)) parts.push_back(*part);
    for (auto& part : build_effect_filter_parts(get_item_effect_preset(item))) parts.push_back(part);
    for (auto& part : build_fade_filter_parts(item, start_offset_seconds, duration_seconds)) parts.push_back(part);
    if (auto part = build_master_volume_filter_part()) parts.push_back(*part);
    return join_filter_parts(parts);
}

std::optional<std::string> build_ffplay_audio_filter(const json& item, double start_offset_seconds) {
    if (!is_media_clip(item)) return std::nullopt;
    return build_ffplay_audio_filter_with_duration(item, start_offset_seconds,
                                                   get_timeline_item_duration_seconds(item));
}

std::vector<std::string> get_audio_device_args() {
    std::optional<long long> device;
    {
        std::lock_guard guard(project_guard());
        device = project.audio_device_number;
    }
    // A player that does not know the option would refuse to play at all; the sound
    // then goes to the default device instead.
    if (!device || !ffplay_supports_audio_device_option()) return {};
    return {"-audio_device_number", std::to_string(*device)};
}

std::string format_seek_offset(double seconds) {
    // Shortest round trip, as a plain decimal when the number allows it.
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::general);
    if (error != std::errc()) return "0";
    std::string result(text, end);
    if (result.find('e') != std::string::npos) {
        auto [fixed_end, fixed_error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
        if (fixed_error == std::errc()) result.assign(text, fixed_end);
    }
    return result;
}

namespace {
std::vector<std::string> player_head() {
    std::vector<std::string> args = {FFPLAY_PATH.value_or("ffplay"), "-nodisp", "-autoexit", "-loglevel", "quiet"};
    for (auto& arg : get_audio_device_args()) args.push_back(arg);
    return args;
}

// More channels than a device takes, with no speaker for each (a 32-channel recording
// without a channel mask): ffplay finds no way to mix them down and neither plays nor
// ends. Such a file plays its first two channels, as the built-in engine does. Read from
// the probed metadata as it stands, never waiting for a probe.
constexpr int MOST_DEVICE_CHANNELS = 8;

std::optional<std::string> with_channel_fold(const std::string& path, const std::optional<std::string>& filter) {
    bool fold = false;
    {
        std::lock_guard lock(media_state.lock);
        auto it = media_state.cache.find(path);
        fold = it != media_state.cache.end() && it->second.audio_channels > MOST_DEVICE_CHANNELS &&
               !it->second.audio_layout_stated;
    }
    if (!fold) return filter;
    const std::string part = "pan=stereo|c0=c0|c1=c1";
    return filter ? part + "," + *filter : part;
}

void add_filter_args(std::vector<std::string>& args, const std::optional<std::string>& filter) {
    if (!filter) return;
    args.push_back("-af");
    args.push_back(*filter);
}
}  // namespace

std::vector<std::string> build_timeline_ffplay_args(const json& item, double offset_seconds, double duration_seconds) {
    double offset = std::max(0.0, offset_seconds);
    if (duration_seconds > 0) offset = std::min(offset, duration_seconds);
    std::vector<std::string> args = player_head();
    if (offset > 0) {
        args.push_back("-ss");
        args.push_back(format_seek_offset(offset));
    }
    const std::string path = get_item_path(item);
    const std::optional<std::string> filter = build_ffplay_audio_filter_with_duration(item, offset, duration_seconds);
    add_filter_args(args, with_channel_fold(path, filter));
    args.push_back(media_path_argument(path));
    return args;
}

std::vector<std::string> build_pon_ffplay_args(const std::string& path) {
    std::vector<std::string> args = player_head();
    add_filter_args(args, with_channel_fold(path, build_master_volume_filter_part()));
    args.push_back(media_path_argument(path));
    return args;
}

}  // namespace marivell
