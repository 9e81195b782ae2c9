#include "playback/fade_all.h"

#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "playback/direct_engine.h"
#include "playback/ffplay_args.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "pon/pon_state.h"
#include "shell/gui_post.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace marivell {

namespace {

// The fade that ffplay gets, counted from the place where the player starts again.
const char* const FFPLAY_FADE_OUT = "afade=t=out:st=0:d=2";

struct fade_all_record {
    std::vector<child_handle> sounds;   // what fades now (voices, or the restarted players)
    unsigned long long generation = 0;  // a later fade or a cut makes an earlier end stale
};

// GUI thread only; never destroyed.
fade_all_record& fading() {
    static auto* record = new fade_all_record;
    return *record;
}
std::atomic<bool> fade_running{false};

// An ffplay argument list that fades out from its first sample.
std::vector<std::string> with_fade_out(std::vector<std::string> args) {
    auto filter = std::find(args.begin(), args.end(), std::string("-af"));
    if (filter != args.end() && filter + 1 != args.end()) {
        *(filter + 1) += std::string(",") + FFPLAY_FADE_OUT;
    } else {
        args.insert(args.end() - 1, {"-af", FFPLAY_FADE_OUT});
    }
    return args;
}

// A pon sound's player started again at `position` (the pon list has no seek of its own).
std::vector<std::string> build_pon_restart_args(const std::string& path, double position) {
    std::vector<std::string> args = build_pon_ffplay_args(path);
    if (position > 0) args.insert(args.end() - 1, {"-ss", format_seek_offset(position)});
    return args;
}

// The sound that fades in place of `sound`: the voice itself, ramped down, or a new
// player from the place reached (the old one goes into `replaced`). Nothing when the
// sound has ended or cannot fade (it is cut with the rest).
child_handle fade_sound(const child_handle& sound, const std::optional<std::vector<std::string>>& restart,
                        std::vector<child_handle>& replaced) {
    if (!sound || !sound->running()) return nullptr;
    if (fade_out_direct_sound(sound, FADE_ALL_SECONDS)) return sound;
    replaced.push_back(sound);
    if (!restart) return nullptr;
    return launch_child_process(with_fade_out(*restart));
}

// The timeline's running sound and how to start it again, taken out of the run so that
// the stop that follows leaves it alone.
struct taken_timeline_sound {
    child_handle sound;
    std::optional<std::vector<std::string>> restart;
};

taken_timeline_sound take_timeline_sound() {
    const double position = get_current_clip_elapsed_seconds();
    taken_timeline_sound taken;
    std::optional<json> item;
    {
        std::lock_guard guard(project_guard());
        taken.sound = std::move(playback_state.process);
        playback_state.process.reset();
        if (!project.timeline.empty()) {
            clamp_timeline_index();
            item = project.timeline[static_cast<size_t>(playback_state.current_index)];
        }
    }
    if (taken.sound && item && is_media_clip(*item)) {
        const double duration = get_timeline_item_duration_seconds(*item);
        if (!(duration > 0) || position < duration)
            taken.restart = build_timeline_ffplay_args(*item, position, duration);
    }
    return taken;
}

void end_fade(unsigned long long generation) {
    fade_all_record& record = fading();
    if (record.generation != generation) return;
    std::vector<child_handle> sounds;
    sounds.swap(record.sounds);
    fade_running.store(false);
    // A restarted player goes on in silence to its file's end; a voice has ended already.
    stop_audio_processes(sounds);
    update_timeline_tools_state();
    refresh_pon_buttons();
}

}  // namespace

void start_fade_all() {
    if (fade_running.load()) {
        stop_fade_all();
        return;
    }
    taken_timeline_sound timeline = take_timeline_sound();
    std::vector<child_handle> pon_sounds;
    std::vector<pon_sound_note> notes;
    pon_sounds.swap(pon_state.processes);
    notes.swap(pon_state.notes);
    // The run stops as the stop key stops it; its sound is the fade's now.
    stop_timeline_and_reset();

    std::vector<child_handle> faded;
    std::vector<child_handle> replaced;
    if (child_handle sound = fade_sound(timeline.sound, timeline.restart, replaced)) faded.push_back(sound);
    const double now = monotonic_seconds();
    for (const child_handle& sound : pon_sounds) {
        std::optional<std::vector<std::string>> restart;
        for (const pon_sound_note& note : notes) {
            if (note.sound.lock() != sound) continue;
            const std::optional<double> length = get_media_metadata(note.path).duration_seconds;
            const double position = std::max(0.0, now - note.started_at);
            if (!length || position < *length) restart = build_pon_restart_args(note.path, position);
        }
        if (child_handle faded_sound = fade_sound(sound, restart, replaced)) faded.push_back(faded_sound);
    }
    stop_audio_processes(replaced);
    refresh_pon_buttons();
    if (faded.empty()) return;

    fade_all_record& record = fading();
    record.sounds = std::move(faded);
    const unsigned long long generation = ++record.generation;
    fade_running.store(true);
    const auto fade = std::chrono::milliseconds(static_cast<long long>(FADE_ALL_SECONDS * 1000));
    if (!post_to_gui_after(fade, [generation] { end_fade(generation); })) end_fade(generation);
    update_timeline_tools_state();
}

void stop_fade_all() {
    fade_all_record& record = fading();
    ++record.generation;
    std::vector<child_handle> sounds;
    sounds.swap(record.sounds);
    const bool was_running = fade_running.exchange(false);
    stop_audio_processes(sounds);
    if (was_running) update_timeline_tools_state();
}

bool is_fade_all_running() { return fade_running.load(); }

}  // namespace marivell
