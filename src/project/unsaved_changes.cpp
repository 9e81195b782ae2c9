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

// The project is compared in two parts: the timeline item by item, and everything else as
// text. The timeline's revision tells whether it may have changed at all, so a look after
// a refresh that edited nothing costs nothing for a long timeline.
struct project_look {
    std::string rest_text;
    unsigned long long timeline_revision = 0;
    std::optional<std::string> saved_text;   // what it was compared with
};
// What the last look saw, so that each change restarts the recovery wait only once.
std::optional<project_look> last_seen;
// The timeline as last saved or opened (the rest is project_state.saved_state_text).
std::shared_ptr<const std::vector<json>> saved_timeline;
unsigned long long saved_timeline_revision = 0;

// What a file stores besides the timeline, without the display names that merely repeat a
// path's file name (the program adds those by itself when it shows a path).
std::string build_rest_text() {
    json payload = build_project_payload_without_timeline();
    json kept = json::object();
    for (auto it = payload["media_names"].begin(); it != payload["media_names"].end(); ++it)
        if (!(it.value().is_string() && it.value().get_ref<const std::string&>() == get_path_file_name(it.key())))
            kept[it.key()] = it.value();
    payload["media_names"] = std::move(kept);
    return dump_json_text(payload);
}

unsigned long long timeline_revision() {
    std::lock_guard guard(project_guard());
    return project.timeline.revision();
}

void take_saved_state() {
    last_seen = project_look{build_rest_text(), 0, std::nullopt};
    {
        std::lock_guard guard(project_guard());
        saved_timeline = project.timeline.snapshot();
        saved_timeline_revision = project.timeline.revision();
    }
    last_seen->timeline_revision = saved_timeline_revision;
    last_seen->saved_text = last_seen->rest_text;
    project_state.saved_state_text = last_seen->rest_text;
    project_state.unsaved_changes = false;
}

bool timeline_differs_from_saved() {
    std::lock_guard guard(project_guard());
    if (project.timeline.revision() == saved_timeline_revision) return false;
    return !saved_timeline || project.timeline.items() != *saved_timeline;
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
    last_seen.reset();
    saved_timeline.reset();
    saved_timeline_revision = 0;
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
    project_look look{build_rest_text(), timeline_revision(), project_state.saved_state_text};
    const bool changed_since_last_look = !last_seen || look.rest_text != last_seen->rest_text ||
                                         look.timeline_revision != last_seen->timeline_revision;
    // Nothing changed on either side since the last look: its answer stands.
    if (!changed_since_last_look && look.saved_text == last_seen->saved_text) return;
    const bool unsaved = !project_state.saved_state_text || look.rest_text != *project_state.saved_state_text ||
                         timeline_differs_from_saved();
    last_seen = std::move(look);
    if (changed_since_last_look) schedule_project_recovery();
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
