/*
 * Keeps the edit lock in the project's flag and, once the window exists, in a bound variable that
 * then decides. Setting the lock writes both, and refreshing the button copies the deciding value
 * back into the flag, so the two agree again after each refresh.
 */
#include "timeline/timeline_lock.h"

#include "catalogue/catalogue.h"
#include "shell/app_settings.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

namespace marivell {

bool is_timeline_locked() {
    // The window's variable once it exists, the project's field before.
    if (ui_state.timeline_locked) return ui_state.timeline_locked->get();
    std::lock_guard guard(project_guard());
    return project.timeline_locked;
}

bool ensure_timeline_editable() {
    if (!is_timeline_locked()) return true;
    get_operator().show_info(lang_get("timeline_lock_title", "タイムラインロック"),
                             lang_get("timeline_lock_message", "タイムラインがロックされているため、編集できません。"));
    return false;
}

void adopt_timeline_locked(bool locked) {
    {
        std::lock_guard guard(project_guard());
        project.timeline_locked = locked;
    }
    // Set after the guard is released and before the button refresh, which reads the lock back
    // through this variable.
    if (ui_state.timeline_locked) ui_state.timeline_locked->set(locked);
    refresh_timeline_lock_button();
}

void set_timeline_locked(bool locked) {
    adopt_timeline_locked(locked);
    refresh_timeline();
    refresh_timeline_detail();
}

void toggle_timeline_locked() { set_timeline_locked(!is_timeline_locked()); }

std::string get_timeline_lock_button_text() {
    return is_timeline_locked() ? lang_get("timeline_tool_unlock", "ロック解除") : lang_get("timeline_tool_lock", "ロック");
}

void refresh_timeline_lock_button() {
    // Read before the flag is written, so a change made through the window's variable alone still
    // reaches the project.
    const bool locked = is_timeline_locked();
    {
        std::lock_guard guard(project_guard());
        project.timeline_locked = locked;
    }
    update_timeline_lock_button(get_timeline_lock_button_text());
}

}  // namespace marivell
