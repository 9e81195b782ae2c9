// The operations that the window's buttons, menu items and rows call. Each is filled
// in by install_ui_operations() from the core; an operation that is not filled in
// leaves its control disabled (never a control that does nothing when used).
#pragma once

#include "shell/app_settings.h"

#include <functional>
#include <string>
#include <vector>

namespace marivell {

struct ui_operations_record {
    // Menus.
    std::function<void()> new_project, open_project, save_project, save_project_as, export_project_bundle,
        check_missing_media_files, run_pre_show_check;
    // Media tools bar and drop zone.
    std::function<void()> load_media_file, load_media_dir;
    std::function<void(const std::vector<std::string>&)> add_dropped_paths;
    // Media rows.
    std::function<void(const std::string&)> set_media_display_name, add_to_timeline, assign_media_to_pon,
        remove_loaded_file;
    // Control-clip bar.
    std::function<void()> add_control_loop_start, add_control_loop_end, add_control_wait_seconds,
        add_control_wait_click, add_control_jump_button;
    // Transport.
    std::function<void()> move_timeline_to_first, move_timeline_previous, move_timeline_next, jump_to_timeline_time;
    // Timeline rows.
    std::function<void(int)> select_timeline_clip, duplicate_timeline_item, move_timeline_item, remove_from_timeline,
        add_one_loop_count, set_loop_count, set_wait_seconds_value, set_wait_click_complete, set_jump_button_value;
    std::function<void(int, const std::string&)> apply_clip_volume_from_entry;
    // Detail panel.
    std::function<void()> duplicate_selected_timeline_item, set_selected_clip_fade_in, set_selected_clip_fade_out,
        clear_selected_clip_fades, set_selected_clip_effect, relink_selected_timeline_item, set_audio_device_number,
        toggle_timeline_locked;
    // Instant-play bank.
    std::function<void(int)> trigger_pon_button;
    std::function<void()> stop_pon_audio, toggle_pon_lock;
    // Master volume.
    std::function<void(const std::string&)> apply_master_volume_from_entry;   // the entry's text
    std::function<void(double)> on_master_volume_scale_change;
    // Position panel.
    std::function<void()> submit_inline_timeline_target_request, clear_timeline_target_request;
    std::function<void(target_input_mode)> set_timeline_target_input_mode;
};

extern ui_operations_record ui_operations;

// Fills ui_operations with the operations the core provides.
void install_ui_operations();

}  // namespace marivell
