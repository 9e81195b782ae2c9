/*
 * Passes each refresh asked for by the core to the function stored for it in `view_hooks`.
 * Refreshes that may follow a project change then call `project_refresh_listener` too; the others
 * reach the view alone. Both globals start empty, and every call tests for that first.
 */
#include "shell/view_hooks.h"

namespace marivell {

view_hooks_record view_hooks;
std::function<void()> project_refresh_listener;

namespace {
// Calling an empty std::function throws std::bad_function_call, so this test is what lets a hook
// stay unset.
void call(const std::function<void()>& hook) {
    if (hook) hook();
}
// A refresh that may follow a change of the project.
void call_and_tell(const std::function<void()>& hook) {
    // The view's hook runs first and the listener second; an empty hook does not keep the listener
    // from being told.
    call(hook);
    call(project_refresh_listener);
}
}  // namespace

void refresh_timeline() { call_and_tell(view_hooks.refresh_timeline); }
void update_timeline_tools_state() { call_and_tell(view_hooks.update_timeline_tools_state); }
void refresh_pon_buttons() { call_and_tell(view_hooks.refresh_pon_buttons); }
void refresh_loaded_files() { call_and_tell(view_hooks.refresh_loaded_files); }
void refresh_timeline_detail() { call_and_tell(view_hooks.refresh_timeline_detail); }
void refresh_master_volume_widgets() { call_and_tell(view_hooks.refresh_master_volume_widgets); }
void refresh_timeline_target_panel() { call(view_hooks.refresh_timeline_target_panel); }
void refresh_timeline_view_button() { call(view_hooks.refresh_timeline_view_button); }
void schedule_timeline_status_update() { call(view_hooks.schedule_timeline_status_update); }

void update_timeline_runtime_display(std::optional<int> previous_clip_id, const std::vector<int>& extra_clip_ids) {
    if (view_hooks.update_timeline_runtime_display)
        view_hooks.update_timeline_runtime_display(previous_clip_id, extra_clip_ids);
}

void update_timeline_lock_button(const std::string& text) {
    // The hook takes an argument, so call_and_tell cannot carry it; the listener is called by hand
    // in the same order.
    if (view_hooks.update_timeline_lock_button) view_hooks.update_timeline_lock_button(text);
    call(project_refresh_listener);
}

void update_selected_timeline_item_visuals(std::optional<int> previous_clip_id, std::optional<int> selected_clip_id) {
    if (view_hooks.update_selected_timeline_item_visuals)
        view_hooks.update_selected_timeline_item_visuals(previous_clip_id, selected_clip_id);
}

void focus_timeline_target_entry() { call(view_hooks.focus_timeline_target_entry); }

void update_media_rows(const std::vector<std::string>& paths) {
    if (view_hooks.update_media_rows) view_hooks.update_media_rows(paths);
}

bool show_opened_project() {
    // The answer depends only on whether the hook is set, since the hook itself returns nothing.
    if (!view_hooks.show_opened_project) return false;
    view_hooks.show_opened_project();
    return true;
}

}  // namespace marivell
