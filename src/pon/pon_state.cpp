#include "pon/pon_state.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/sound_engine.h"
#include "pon/pon_buttons.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

namespace marivell {

pon_state_record& pon_state = *new pon_state_record();

void drop_exited_pon_processes() {
    std::erase_if(pon_state.processes, [](const child_handle& child) { return !child || !child->running(); });
}

void trigger_pon_button(int slot_id) {
    if (pon_state.locked) return;
    const std::optional<std::string> path = get_pon_button_path(slot_id);
    const std::optional<size_t> jump_index = find_jump_target_index(slot_id);
    const bool was_active = is_timeline_active();

    // A file that is gone (or is no regular file, which would hold the player forever)
    // plays nothing; the jump still happens.
    if (path && is_sound_engine_available() && !is_media_path_missing(*path)) {
        // A show can fire many sounds between two refreshes of the bank: the ended ones
        // are reaped here too, so they do not pile up.
        drop_exited_pon_processes();
        child_handle child = start_pon_sound(*path);
        if (!child) {
            get_operator().show_warning(lang_text("timeline_play_error_title"),
                                        lang_text("timeline_play_error_message"));
            return;
        }
        pon_state.processes.push_back(std::move(child));
    }
    if (!jump_index) return;

    stop_timeline_playback(false);
    {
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
    processes.swap(pon_state.processes);
    stop_audio_processes(processes);
}

void toggle_pon_lock() {
    pon_state.locked = !pon_state.locked;
    refresh_pon_buttons();
}

}  // namespace marivell
