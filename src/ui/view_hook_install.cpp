// Connects the window's views to the core's view hooks.
#include "shell/view_hooks.h"

#include "media/media_library.h"
#include "platform/file_status.h"
#include "ui/views.h"
#include "ui/window_widgets.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>

#include <functional>
#include <vector>

namespace marivell::ui {

namespace {

// Runs the steps a turn of the event loop each, in order. Each step asks for the next
// once it is over, so that what came in meanwhile (a click, a probe result) goes between.
void run_in_turns(std::vector<std::function<void()>> steps, size_t next = 0) {
    if (next >= steps.size()) return;
    QTimer::singleShot(0, QCoreApplication::instance(), [steps = std::move(steps), next]() mutable {
        steps[next]();
        run_in_turns(std::move(steps), next + 1);
    });
}

}  // namespace

void install_view_hooks() {
    view_hooks.refresh_timeline = [] {
        refresh_timeline();
        follow_current_timeline_row();
    };
    view_hooks.update_timeline_tools_state = [] { update_timeline_tools_state(); };
    view_hooks.refresh_pon_buttons = [] { refresh_pon_buttons(); };
    view_hooks.refresh_loaded_files = [] { refresh_loaded_files(); };
    view_hooks.refresh_timeline_detail = [] { refresh_timeline_detail(); };
    view_hooks.refresh_master_volume_widgets = [] { refresh_master_volume_widgets(); };
    view_hooks.refresh_timeline_target_panel = [] { refresh_timeline_target_panel(); };
    view_hooks.refresh_timeline_view_button = [] { refresh_timeline_view_button(); };
    view_hooks.schedule_timeline_status_update = [] { schedule_timeline_status_update(); };
    view_hooks.update_timeline_runtime_display = [](std::optional<int> previous, const std::vector<int>& extra) {
        update_timeline_runtime_display(previous, extra);
    };
    view_hooks.update_timeline_lock_button = [](const std::string& text) { set_timeline_lock_button_text(text); };
    view_hooks.update_selected_timeline_item_visuals = [](std::optional<int> previous, std::optional<int> selected) {
        update_selected_timeline_item_visuals(previous, selected);
    };
    view_hooks.update_media_rows = [](const std::vector<std::string>& paths) {
        const file_status_memo looked_at;   // both lists show the same files
        update_loaded_file_rows(paths);
        update_timeline_media_rows(paths);
        // The status shows the timeline time, which a duration before the cursor moves.
        update_timeline_tools_state();
    };
    view_hooks.show_opened_project = [] {
        retire_timeline_rows();
        retire_loaded_file_rows();
        // The look-ups first, so that the lists find their files asked for; then the
        // timeline, which the operator looks at.
        run_in_turns({[] { request_library_media(); }, [] { marivell::refresh_timeline(); },
                      [] { marivell::refresh_loaded_files(); }});
    };
    view_hooks.focus_timeline_target_entry = [] {
        if (QLineEdit* entry = window_widgets.entry_timeline_target_value) entry->setFocus(Qt::OtherFocusReason);
    };
}

void remove_view_hooks() { view_hooks = view_hooks_record{}; }

}  // namespace marivell::ui
