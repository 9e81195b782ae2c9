#include "shell/view_hooks.h"

namespace marivell {

view_hooks_record view_hooks;

namespace {
void call(const std::function<void()>& hook) {
    if (hook) hook();
}
}  // namespace

void refresh_timeline() { call(view_hooks.refresh_timeline); }
void update_timeline_tools_state() { call(view_hooks.update_timeline_tools_state); }
void refresh_pon_buttons() { call(view_hooks.refresh_pon_buttons); }
void refresh_loaded_files() { call(view_hooks.refresh_loaded_files); }
void refresh_timeline_detail() { call(view_hooks.refresh_timeline_detail); }
void refresh_master_volume_widgets() { call(view_hooks.refresh_master_volume_widgets); }
void refresh_timeline_target_panel() { call(view_hooks.refresh_timeline_target_panel); }
void refresh_timeline_view_button() { call(view_hooks.refresh_timeline_view_button); }
void schedule_timeline_status_update() { call(view_hooks.schedule_timeline_status_update); }

void update_timeline_runtime_display(std::optional<int> previous_clip_id, const std::vector<int>& extra_clip_ids) {
    if (view_hooks.update_timeline_runtime_display)
        view_hooks.update_timeline_runtime_display(previous_clip_id, extra_clip_ids);
}

}  // namespace marivell
