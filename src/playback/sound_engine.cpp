#include "playback/sound_engine.h"

#include "media/media_metadata.h"
#include "playback/direct_engine.h"
#include "playback/ffplay_args.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace marivell {

namespace {

std::atomic<sound_engine_kind> chosen_engine{sound_engine_kind::ffplay};

std::mutex observer_lock;
std::function<void(const sound_start_note&)>& start_observer() {
    static auto* observer = new std::function<void(const sound_start_note&)>;
    return *observer;
}

void note_start(const std::string& path, double offset_seconds, const std::optional<std::string>& filter) {
    std::lock_guard guard(observer_lock);
    if (start_observer()) start_observer()({path, offset_seconds, filter});
}

std::optional<long long> read_device_number() {
    std::lock_guard guard(project_guard());
    return project.audio_device_number;
}

// What the built-in engine needs for a timeline clip: the same filter text that ffplay gets.
direct_sound_request build_direct_timeline_request(const json& item, double offset_seconds, double duration_seconds) {
    double offset = std::max(0.0, offset_seconds);
    if (duration_seconds > 0) offset = std::min(offset, duration_seconds);
    direct_sound_request request;
    request.path = get_item_path(item);
    request.offset_seconds = offset;
    request.filter = build_ffplay_audio_filter_with_duration(item, offset, duration_seconds);
    request.level = get_timeline_item_volume_multiplier(&item) * get_master_volume_multiplier();
    request.device_number = read_device_number();
    return request;
}

}  // namespace

sound_engine_kind get_sound_engine() { return chosen_engine.load(); }

void set_sound_engine(sound_engine_kind kind) {
    if (chosen_engine.exchange(kind) != kind) drop_prepared_direct_sound();
}

void apply_playback_engine_setting() {
    set_sound_engine(app_settings.playback_engine == "direct" ? sound_engine_kind::direct : sound_engine_kind::ffplay);
}

void start_output_device_lookup() {
    if (get_sound_engine() != sound_engine_kind::direct) return;
    std::thread([] {
        count_direct_output_devices();
        post_to_gui([] { refresh_timeline_detail(); });
    }).detach();
}

bool is_sound_engine_available() { return get_sound_engine() == sound_engine_kind::direct || FFPLAY_PATH.has_value(); }

void set_sound_start_observer(std::function<void(const sound_start_note&)> observer) {
    std::lock_guard guard(observer_lock);
    start_observer() = std::move(observer);
}

child_handle start_timeline_sound(const json& item, double offset_seconds, double duration_seconds) {
    const direct_sound_request request = build_direct_timeline_request(item, offset_seconds, duration_seconds);
    note_start(request.path, request.offset_seconds, request.filter);
    if (get_sound_engine() == sound_engine_kind::ffplay)
        return launch_child_process(build_timeline_ffplay_args(item, offset_seconds, duration_seconds));
    if (child_handle prepared = take_prepared_direct_sound(request)) return prepared;
    return start_direct_sound(request);
}

child_handle start_pon_sound(const std::string& path) {
    note_start(path, 0.0, build_master_volume_filter_part());
    if (get_sound_engine() == sound_engine_kind::ffplay) return launch_child_process(build_pon_ffplay_args(path));
    direct_sound_request request;
    request.path = path;
    request.filter = build_master_volume_filter_part();
    request.level = get_master_volume_multiplier();
    request.device_number = read_device_number();
    return start_direct_sound(request);
}

bool sound_played_nothing(const child_handle& sound, const json& item) {
    if (!sound) return true;
    if (direct_sound_first_sample_at(sound)) return false;
    if (sound->pid() <= 0) return true;   // a voice of the built-in engine that was never heard
    const std::optional<int> status = sound->exit_status();
    if (status && *status > 0) return true;
    std::lock_guard lock(media_state.lock);
    auto it = media_state.cache.find(get_item_path(item));
    return it != media_state.cache.end() && it->second.probe_found_no_audio;
}

void prepare_next_timeline_sound(const child_handle& current, const json& item, double duration_seconds) {
    if (get_sound_engine() != sound_engine_kind::direct) return;
    prepare_direct_sound(current, build_direct_timeline_request(item, 0.0, duration_seconds));
}

void drop_prepared_timeline_sound() { drop_prepared_direct_sound(); }

bool regain_timeline_sound(const child_handle& sound, const json& item) {
    return set_direct_sound_level(sound, get_timeline_item_volume_multiplier(&item) * get_master_volume_multiplier());
}

void shutdown_sound_engines() { shutdown_direct_engine(); }

}  // namespace marivell
