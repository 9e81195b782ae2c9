#include "project/unsaved_changes.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "project/project_file.h"
#include "project/project_recovery.h"
#include "project/project_state.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

#include <QTimer>

namespace marivell {

namespace {

bool tracking = false;
bool check_scheduled = false;
// What the last look saw, so that each change restarts the recovery wait only once.
std::string last_seen_text;

// The project as compared for changes: what a file stores, without the display names that
// merely repeat a path's file name (the program adds those by itself when it shows a path).
std::string build_comparison_text() {
    json payload = build_project_payload();
    json kept = json::object();
    for (auto it = payload["media_names"].begin(); it != payload["media_names"].end(); ++it)
        if (!(it.value().is_string() && it.value().get_ref<const std::string&>() == get_path_file_name(it.key())))
            kept[it.key()] = it.value();
    payload["media_names"] = std::move(kept);
    return dump_json_text(payload);
}

void take_saved_state() {
    last_seen_text = build_comparison_text();
    project_state.saved_state_text = last_seen_text;
    project_state.unsaved_changes = false;
}

// Several refreshes follow one edit: one look after them is enough.
void schedule_check() {
    if (!tracking || check_scheduled) return;
    check_scheduled = true;
    QTimer::singleShot(0, [] {
        check_scheduled = false;
        check_unsaved_changes();
    });
}

}  // namespace

void start_unsaved_change_tracking() {
    tracking = true;
    project_refresh_listener = schedule_check;
    take_saved_state();
    update_window_title();
}

void stop_unsaved_change_tracking() {
    tracking = false;
    project_refresh_listener = nullptr;
    project_state.saved_state_text.reset();
    project_state.unsaved_changes = false;
    last_seen_text.clear();
    cancel_project_recovery_schedule();
}

bool is_unsaved_change_tracking_active() { return tracking; }

void record_project_saved_state() {
    if (!tracking) return;
    take_saved_state();
    cancel_project_recovery_schedule();
    remove_project_recovery_file();
    update_window_title();
}

void check_unsaved_changes() {
    if (!tracking) return;
    std::string text = build_comparison_text();
    const bool unsaved = !project_state.saved_state_text || text != *project_state.saved_state_text;
    if (text != last_seen_text) {
        last_seen_text = std::move(text);
        schedule_project_recovery();
    }
    if (unsaved != project_state.unsaved_changes) {
        project_state.unsaved_changes = unsaved;
        update_window_title();
    }
}

bool has_unsaved_changes() {
    check_unsaved_changes();
    return tracking && project_state.unsaved_changes;
}

bool confirm_unsaved_changes() {
    if (!has_unsaved_changes()) return true;
    std::string name;
    {
        std::lock_guard guard(project_guard());
        name = project.name.empty() ? lang_text("project_untitled") : project.name;
    }
    const size_t choice = get_operator().ask_choice(
        lang_get("unsaved_changes_title", "未保存の変更"),
        format_text(lang_get("unsaved_changes_message", "プロジェクト「{}」の変更はまだ保存されていません。保存しますか？"), name),
        {lang_get("unsaved_changes_save", "保存する"), lang_get("unsaved_changes_discard", "保存しない"),
         lang_get("unsaved_changes_cancel", "キャンセル")},
        2);
    if (choice == 0) return save_project();
    return choice == 1;
}

}  // namespace marivell
