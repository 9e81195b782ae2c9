/*
 * Starts instant sounds on top of the timeline and keeps two lists in step: handles that own the
 * running sounds, and notes that only watch them through weak pointers. A press starts the
 * button's sound first, adding to both lists, and then moves the timeline if a jump target carries
 * the button's number. The queries ask each noted sound whether it still runs, so an ended sound
 * that has not been dropped yet already counts as silent.
 */
#include "pon/pon_state.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/run_status.h"
#include "playback/sound_engine.h"
#include "pon/pon_buttons.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

#include <algorithm>
#include <cmath>

namespace marivell {

// Left on the heap on purpose, so no destructor of the child handles runs while the program's
// static objects are torn down.
pon_state_record& pon_state = *new pon_state_record();

void drop_exited_pon_processes() {
    std::erase_if(pon_state.processes, [](const child_handle& child) { return !child || !child->running(); });
    std::erase_if(pon_state.notes, [](const pon_sound_note& note) {
        const child_handle sound = note.sound.lock();
        return !sound || !sound->running();
    });
}

bool is_pon_slot_playing(int slot_id) {
    return std::any_of(pon_state.notes.begin(), pon_state.notes.end(), [slot_id](const pon_sound_note& note) {
        const child_handle sound = note.sound.lock();
        return note.slot == slot_id && sound && sound->running();
    });
}

std::optional<double> get_pon_slot_time_left_seconds(int slot_id) {
    std::optional<double> longest;
    const double now = monotonic_seconds();
    for (const pon_sound_note& note : pon_state.notes) {
        const child_handle sound = note.sound.lock();
        if (note.slot != slot_id || !sound || !sound->running()) continue;
        // A sound of unknown length is skipped rather than counted as zero, so another sound of
        // the same slot can still give an answer.
        const std::optional<double> length = get_media_metadata(note.path).duration_seconds;
        if (!length || !std::isfinite(*length)) continue;
        const double left = std::max(0.0, *length - (now - note.started_at));
        // A 10 second file started 4 seconds ago has 6 left; one that overruns its stated length
        // stays at 0 instead of going negative.
        longest = std::max(longest.value_or(0.0), left);
    }
    return longest;
}

void trigger_pon_button(int slot_id) {
    if (pon_state.locked) return;
    const std::optional<std::string> path = get_pon_button_path(slot_id);
    const std::optional<size_t> jump_index = find_jump_target_index(slot_id);
    // Read before stop_timeline_playback below, which would otherwise hide that the timeline was
    // running.
    const bool was_active = is_timeline_active();

    // A file that is gone (or is no regular file, which would hold the player forever)
    // plays nothing; the jump still happens.
    if (path && is_sound_engine_available() && !is_media_path_missing(*path)) {
        // A show can fire many sounds between two refreshes of the bank: the ended ones
        // are reaped here too, so they do not pile up.
        drop_exited_pon_processes();
        child_handle child = start_pon_sound(*path);
        // A sound that fails to start ends the press here, so the jump is not made either.
        if (!child) {
            get_operator().show_warning(lang_text("timeline_play_error_title"),
                                        lang_text("timeline_play_error_message"));
            return;
        }
        // The note must be made before the handle is moved into the list: afterwards `child` is
        // empty and the weak pointer would watch nothing.
        pon_state.notes.push_back({child, slot_id, *path, monotonic_seconds()});
        pon_state.processes.push_back(std::move(child));
    }
    if (!jump_index) return;

    stop_timeline_playback(false);
    clear_run_end();
    {
        // The position changes as one step under the guard, which is released before playback or
        // the refresh starts.
        std::lock_guard guard(project_guard());
        playback_state.current_index = static_cast<long long>(*jump_index);
        playback_state.clip_offset_seconds = 0.0;
        playback_state.elapsed_seconds = 0.0;
        playback_state.waiting_for_click = false;
        playback_state.user_click_event.clear();
    }
    if (was_active) {
        play_timeline(static_cast<long long>(*jump_index), 0.0);
    } else {
        update_timeline_tools_state();
        refresh_timeline();
    }
}

void stop_pon_audio() {
    std::vector<child_handle> processes;
    // Both lists are emptied before the stopping begins, so from here on no slot counts as
    // playing.
    processes.swap(pon_state.processes);
    pon_state.notes.clear();
    stop_audio_processes(processes);
}

void toggle_pon_lock() {
    pon_state.locked = !pon_state.locked;
    refresh_pon_buttons();
}

}  // namespace marivell
