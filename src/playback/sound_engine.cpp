/*
 * Starts, re-gains and reports on sounds through either ffplay child processes or the built-in
 * engine, chosen by one atomic value. A timeline start builds a request from the clip, tells the
 * observer, then launches ffplay, takes over a prepared voice or starts a fresh one. For the
 * built-in engine the volumes travel as the voice's level, apart from the filter, so a running or
 * prepared voice can change loudness in place. The prepared clip's id is kept here under its own
 * lock, so that a later volume change can find that clip again.
 */
#include "playback/sound_engine.h"

#include "media/media_metadata.h"
#include "playback/direct_engine.h"
#include "playback/ffplay_args.h"
#include "playback/playback_engine.h"
#include "catalogue/catalogue.h"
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

// The observer runs while observer_lock is held, so it must not call set_sound_start_observer or
// start a sound itself: the mutex is not recursive.
void note_start(const std::string& path, double offset_seconds, const std::optional<std::string>& filter) {
    std::lock_guard guard(observer_lock);
    if (start_observer()) start_observer()({path, offset_seconds, filter});
}

std::optional<long long> read_device_number() {
    std::lock_guard guard(project_guard());
    return project.audio_device_number;
}

// The built-in engine's filter: what cannot change while the clip plays (the effect, and
// the fades measured from the start point, which the engine's timestamps count from); the
// volumes are the voice's gain. A prepared voice is then still right after a volume change.
std::optional<std::string> build_direct_filter(const json& item, double offset, double duration) {
    std::vector<std::string> parts = build_effect_filter_parts(get_item_effect_preset(item));
    for (auto& part : build_fade_filter_parts(item, offset, duration)) parts.push_back(part);
    return join_filter_parts(parts);
}

// The clip whose voice is prepared to follow the running one, so that a volume change of
// that clip reaches the voice before it is heard.
std::mutex prepared_lock;
std::optional<int> prepared_item_id;

// The two multipliers combine by product: a clip at 0.5 under a master of 0.8 plays at 0.4.
double timeline_level(const json& item) {
    return get_timeline_item_volume_multiplier(&item) * get_master_volume_multiplier();
}

direct_sound_request build_direct_timeline_request(const json& item, double offset_seconds, double duration_seconds) {
    double offset = std::max(0.0, offset_seconds);
    // A duration of 0 or less counts as unknown and leaves the offset uncapped; with a duration of
    // 10, an offset of 12 becomes 10, while one of -3 has already become 0.
    if (duration_seconds > 0) offset = std::min(offset, duration_seconds);
    direct_sound_request request;
    request.path = get_item_path(item);
    request.offset_seconds = offset;
    request.filter = build_direct_filter(item, offset, duration_seconds);
    request.level = timeline_level(item);
    request.device_number = read_device_number();
    return request;
}

}  // namespace

sound_engine_kind get_sound_engine() { return chosen_engine.load(); }

void set_sound_engine(sound_engine_kind kind) {
    // exchange hands back the former engine, so choosing the same engine again keeps the prepared
    // voice and only a real switch drops it.
    if (chosen_engine.exchange(kind) != kind) drop_prepared_direct_sound();
    if (kind == sound_engine_kind::direct) watch_for_lost_devices();
}

void apply_playback_engine_setting() {
    set_sound_engine(app_settings.playback_engine == "direct" ? sound_engine_kind::direct : sound_engine_kind::ffplay);
    set_direct_device_frames(app_settings.output_buffer_frames);
}

void watch_for_lost_devices() {
    // The engine notices a device that is gone on its own thread; the timeline's run ends
    // there at once, before the voices end, and the window follows.
    set_direct_device_loss_observer([] {
        stop_timeline_playback(false);
        post_to_gui([] {
            update_timeline_tools_state();
            refresh_timeline();
        });
    });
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
    // The take-over is tried first so that the clip can follow its predecessor without a gap; an
    // empty handle means no prepared voice was given, and a fresh one starts.
    if (child_handle prepared = take_prepared_direct_sound(request)) return prepared;
    return start_direct_sound(request);
}

child_handle start_pon_sound(const std::string& path) {
    note_start(path, 0.0, build_master_volume_filter_part());
    if (get_sound_engine() == sound_engine_kind::ffplay) return launch_child_process(build_pon_ffplay_args(path));
    direct_sound_request request;
    request.path = path;
    // No filter is set on this request: the master volume is applied as the voice's level.
    request.level = get_master_volume_multiplier();
    request.device_number = read_device_number();
    return start_direct_sound(request);
}

// Checks run from the surest evidence down: a first-sample time proves that the sound was heard,
// whatever came after. An ffplay run that ended with status 1 counts as nothing at once; with
// status 0 the answer rests on the cached probe of the file, and a file missing from the cache
// counts as heard.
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
    {
        std::lock_guard guard(prepared_lock);
        prepared_item_id = get_item_id(item);
    }
    prepare_direct_sound(current, build_direct_timeline_request(item, 0.0, duration_seconds));
}

void drop_prepared_timeline_sound() {
    {
        std::lock_guard guard(prepared_lock);
        prepared_item_id.reset();
    }
    drop_prepared_direct_sound();
}

void regain_prepared_timeline_sound() {
    std::optional<int> id;
    {
        std::lock_guard guard(prepared_lock);
        id = prepared_item_id;
    }
    if (!id) return;
    // The clip is looked up afresh by id, since its volume may have changed after it was prepared;
    // one deleted meanwhile leaves the voice as it is.
    const std::optional<json> item = find_timeline_item_by_id(*id);
    if (item && is_media_clip(*item)) set_prepared_direct_sound_level(timeline_level(*item));
}

bool regain_timeline_sound(const child_handle& sound, const json& item) {
    // On false the prepared voice is left alone too, because the caller then restarts the sound
    // instead of changing it in place.
    if (!set_direct_sound_level(sound, timeline_level(item))) return false;
    regain_prepared_timeline_sound();
    return true;
}

std::optional<double> get_sound_played_seconds(const child_handle& sound) { return direct_sound_played_seconds(sound); }

std::string build_sound_engine_report_lines() {
    if (get_sound_engine() != sound_engine_kind::direct) return {};
    std::string text = "\n" + format_text(lang_get("direct_priority_report", "出力スレッド: {}"),
                                           get_direct_output_priority_text());
    const unsigned long long underruns = get_direct_underrun_count();
    if (underruns > 0) text += "\n" + build_underrun_text(underruns);
    return text;
}

std::string build_underrun_text(unsigned long long underruns) {
    if (underruns == 0) return {};
    return format_text(lang_get("direct_underrun_count", "音切れ {} 回"), static_cast<long long>(underruns));
}

std::string get_underrun_status_text() {
    if (get_sound_engine() != sound_engine_kind::direct) return {};
    const unsigned long long underruns = get_direct_underrun_count();
    // The separator is added only together with a count, so the status line gains nothing while
    // there are no gaps.
    return underruns > 0 ? " | " + build_underrun_text(underruns) : std::string();
}

void shutdown_sound_engines() { shutdown_direct_engine(); }

}  // namespace marivell
