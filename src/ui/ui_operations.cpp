// Which core operation each control of the window calls.
#include "ui/ui_operations.h"

#include "media/media_library.h"
#include "playback/master_volume.h"
#include "playback/playback_engine.h"
#include "playback/transport.h"
#include "pon/pon_buttons.h"
#include "pon/pon_state.h"
#include "project/missing_media.h"
#include "project/pre_show_check.h"
#include "project/project_bundle.h"
#include "project/project_file.h"
#include "timeline/clip_sound_settings.h"
#include "timeline/position_input.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"
#include "ui/views.h"

namespace marivell {

// Until install_ui_operations() runs, the members here are empty std::functions, and calling an
// empty one throws std::bad_function_call, so a control has to test its member before use.
ui_operations_record ui_operations;

// Fills the record with small lambdas that capture nothing, so they stay valid for the life of the
// program and hold no window or project state. Arguments are handed on unchanged; checking an id,
// slot or text is left to the function called.
void install_ui_operations() {
    ui_operations_record& ops = ui_operations;
    // Empties the whole record first, so after a repeated call a member that is not assigned below
    // ends up empty instead of keeping an earlier callable.
    ops = ui_operations_record{};

    // Projects, bundles and missing media.
    ops.new_project = [] { new_project(); };
    // Wraps open_project() to learn whether it changed the project, by comparing the timeline
    // revision before and after the call.
    ops.open_project = [] {
        unsigned long long before;
        {
            // The inner block ends the lock right after the read, so this lambda does not hold the
            // project guard while open_project() runs.
            std::lock_guard guard(project_guard());
            before = project.timeline.revision();
        }
        open_project();
        bool opened;
        {
            std::lock_guard guard(project_guard());
            // A differing revision counts as opened: 7 before and 8 after leads to the check in
            // show mode, while 7 and 7 means the timeline was left as it was and nothing more
            // happens.
            opened = project.timeline.revision() != before;
        }
        // A show opened during a show is checked at once, without taking the window.
        if (opened && ui::is_show_mode_on()) ui::run_pre_show_check_for_window();
    };
    ops.save_project = [] { save_project(); };
    ops.save_project_as = [] { save_project_as(); };
    ops.export_project_bundle = [] { export_project_bundle(); };
    ops.check_missing_media_files = [] { check_missing_media_files(); };
    // Chosen by hand, the check runs whether or not show mode is on, unlike the automatic one
    // after opening.
    ops.run_pre_show_check = [] { ui::run_pre_show_check_for_window(); };
    ops.relink_selected_timeline_item = [] { relink_selected_timeline_item(); };

    // Media library.
    ops.load_media_file = [] { load_media_file(); };
    ops.load_media_dir = [] { load_media_dir(); };
    // The list is passed by reference and belongs to the caller, so it is good just for the
    // duration of the call.
    ops.add_dropped_paths = [](const std::vector<std::string>& paths) { add_dropped_paths(paths); };
    ops.set_media_display_name = [](const std::string& path) { set_media_display_name(path); };
    ops.add_to_timeline = [](const std::string& path) { add_to_timeline(path); };
    ops.remove_loaded_file = [](const std::string& path) { remove_loaded_file(path); };
    ops.assign_media_to_pon = [](const std::string& path) { assign_media_to_pon(path); };

    // Timeline editing.
    ops.add_control_loop_start = [] { add_control_loop_start(); };
    ops.add_control_loop_end = [] { add_control_loop_end(); };
    ops.add_control_wait_seconds = [] { add_control_wait_seconds(); };
    ops.add_control_wait_click = [] { add_control_wait_click(); };
    ops.add_control_jump_button = [] { add_control_jump_button(); };
    ops.select_timeline_clip = [](int id) { select_timeline_clip(id); };
    ops.duplicate_timeline_item = [](int id) { duplicate_timeline_item(id); };
    ops.move_timeline_item = [](int id) { move_timeline_item(id); };
    ops.remove_from_timeline = [](int id) { remove_from_timeline(id); };
    // This and the two operations below receive just the item's id; the new value is not part of
    // the call.
    ops.set_loop_count = [](int id) { set_loop_count(id); };
    ops.set_wait_seconds_value = [](int id) { set_wait_seconds_value(id); };
    ops.set_jump_button_value = [](int id) { set_jump_button_value(id); };
    ops.duplicate_selected_timeline_item = [] { duplicate_selected_timeline_item(); };
    ops.clear_selected_clip_fades = [] { clear_selected_clip_fades(); };
    ops.toggle_timeline_locked = [] { toggle_timeline_locked(); };

    // Clip sound settings.
    ops.apply_clip_volume_from_entry = [](int id, const std::string& text) { apply_clip_volume_from_entry(id, text); };
    ops.set_selected_clip_fade_in = [] { set_selected_clip_fade_in(); };
    ops.set_selected_clip_fade_out = [] { set_selected_clip_fade_out(); };
    ops.set_selected_clip_effect = [] { set_selected_clip_effect(); };

    // Playback and transport.
    ops.add_one_loop_count = [](int id) { add_one_loop_count(id); };
    ops.set_wait_click_complete = [](int id) { set_wait_click_complete(id); };
    ops.move_timeline_to_first = [] { move_timeline_to_first(); };
    ops.move_timeline_previous = [] { move_timeline_previous(); };
    ops.move_timeline_next = [] { move_timeline_next(); };
    ops.jump_to_timeline_time = [] { jump_to_timeline_time(); };

    // Instant-play bank.
    ops.trigger_pon_button = [](int slot) { trigger_pon_button(slot); };
    ops.stop_pon_audio = [] { stop_pon_audio(); };
    ops.toggle_pon_lock = [] { toggle_pon_lock(); };

    // Master volume and output device.
    ops.apply_master_volume_from_entry = [](const std::string& text) { apply_master_volume_from_entry(text); };
    // The scale delivers a number directly, while the entry above delivers raw text; the two
    // therefore need separate operations.
    ops.on_master_volume_scale_change = [](double value) { on_master_volume_scale_change(value); };
    ops.set_audio_device_number = [] { set_audio_device_number(); };

    // Position panel.
    ops.submit_inline_timeline_target_request = [] { submit_inline_timeline_target_request(); };
    ops.clear_timeline_target_request = [] { clear_timeline_target_request(); };
    ops.set_timeline_target_input_mode = [](target_input_mode mode) { set_timeline_target_input_mode(mode); };
}

}  // namespace marivell
