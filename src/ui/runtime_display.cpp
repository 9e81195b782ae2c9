// The live display of the running state: status line, Pause button, level meter,
// current-row marker and colours, playhead bars, loop counts, continue buttons, and
// the 200 ms periodic task.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/audio_meter.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/sound_engine.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "timeline/project_model.h"
#include "ui/ui_operations.h"
#include "ui/window_widgets.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace marivell::ui {

// A level that is NaN or infinite counts as 0, so an idle or failed reading shows an empty bar.
// The meter may not exist yet, in which case nothing is drawn.
void update_audio_meter_display(double level) {
    level_meter* meter = window_widgets.canvas_timeline_audio_meter;
    if (!meter) return;
    if (!std::isfinite(level)) level = 0;
    // The fraction is cut before the scaling, and the product is taken before the division so that
    // integer arithmetic keeps its precision: a level of 42.9 on a meter 250 wide gives 42, then
    // 250 * 42 / 100 = 105.
    const int whole = std::clamp(static_cast<int>(level), 0, 100);
    meter->set_fill_width(meter->width() * whole / 100);
}

void update_audio_meter() {
    if (!window_widgets.canvas_timeline_audio_meter) return;
    update_audio_meter_display(get_playback_audio_meter_percent());
}

// Redraws everything that is not tied to one row. The project lock is held only for the short
// blocks that read or write shared state; widgets are touched after it is released.
void update_timeline_tools_state() {
    QLabel* status = window_widgets.label_timeline_status;
    if (!status) return;
    QPushButton* pause = window_widgets.button_timeline_pause;
    std::optional<int> current_id;
    bool empty;
    {
        std::lock_guard guard(project_guard());
        empty = project.timeline.empty();
        if (!empty) {
            // The clamp and the subscript share one lock, so the index fits the timeline as it is
            // at this moment. An empty timeline has no valid index, hence the test before it.
            clamp_timeline_index();
            current_id = get_item_id(project.timeline[static_cast<size_t>(playback_state.current_index)]);
        }
    }
    if (empty) {
        // With no items there is no clip time to show. The check's progress is added here
        // directly, because build_show_mode_status_text, which adds it on the other path, is not
        // called on this one.
        if (pause) pause->setEnabled(false);
        set_widget_text(status, lang_text("timeline_status_empty") + build_pre_show_check_status_text());
        update_audio_meter_display(0);
        if (is_run_view_shown()) {
            update_run_go_area();
            refresh_pon_buttons();
        }
        return;
    }
    // Read once, so that the stored time, the timeline time and the time left in the clip all come
    // from the same instant.
    const double elapsed = get_current_clip_elapsed_seconds();
    {
        std::lock_guard guard(project_guard());
        playback_state.elapsed_seconds = elapsed;
    }
    if (pause) pause->setEnabled(is_timeline_active());
    const std::string id_text = current_id ? std::to_string(*current_id) : std::string("-");
    // The rows know where their items start (every change of the timeline or of a
    // duration rebuilds them), which spares a walk over the whole timeline every 200 ms.
    double timeline_seconds;
    // A current item whose row is not built yet has no start time to read, so the slower walk
    // below stands in. With a row starting at 90 s and 12.5 s elapsed, the status shows the time
    // for 102.5 s.
    auto row = current_id ? timeline_item_widgets.find(*current_id) : timeline_item_widgets.end();
    if (row != timeline_item_widgets.end()) {
        timeline_seconds = row->second.start_seconds + elapsed;
    } else {
        timeline_seconds = get_timeline_elapsed_seconds();
    }
    set_widget_text(status, format_text(lang_text("timeline_status_clip"), id_text) + " | " +
                                format_text(lang_text("timeline_status_time"), format_duration(timeline_seconds)) +
                                build_show_mode_status_text(elapsed) + get_underrun_status_text());
    update_audio_meter();
    if (is_run_view_shown()) {
        update_run_go_area();
        // A pon sound's time left counts down; a sound that ended lets its button go.
        refresh_pon_buttons();
    }
}

// Gives how far the current item has played, from 0 to 1, and nothing for an item that is not
// current or has no length. 30 s into a 120 s clip gives 0.25; an elapsed time beyond the duration
// stays at 1.
std::optional<double> get_timeline_playhead_ratio(const json& timeline_item, size_t index) {
    {
        std::lock_guard guard(project_guard());
        clamp_timeline_index();
        if (project.timeline.empty() || playback_state.current_index != static_cast<long long>(index))
            return std::nullopt;
    }
    const double duration = get_timeline_item_duration_seconds(timeline_item);
    // Written as a negated comparison so that a NaN duration is turned away along with zero and
    // negative ones, before the division.
    if (!(duration > 0)) return std::nullopt;
    return std::clamp(get_current_clip_elapsed_seconds() / duration, 0.0, 1.0);
}

// Refreshes the parts of one row that change while the show runs. An id without a row, or one no
// longer in the timeline, is passed over.
void update_timeline_item_runtime_widgets(int clip_id) {
    auto found = timeline_item_widgets.find(clip_id);
    if (found == timeline_item_widgets.end()) return;
    const timeline_row_record& row = found->second;
    auto [index, item] = find_timeline_item_with_index_by_id(clip_id);
    if (!index || !item) return;
    bool waited_on;
    {
        std::lock_guard guard(project_guard());
        waited_on = playback_state.waiting_for_click && playback_state.waiting_clip_id == clip_id;
    }
    if (row.wait_click_button)
        set_operation_enabled(row.wait_click_button, ui_operations.set_wait_click_complete, waited_on);
    // The overview still gets its continue button updated above, but neither loop counts nor
    // playhead bars.
    if (get_timeline_view_mode() == list_view_mode::overview) return;
    if (get_item_kind(*item) == item_kind::loop_start && row.detail_label)
        set_widget_text(row.detail_label, build_loop_start_detail_text(*item));
    if (row.playhead_canvas && row.playhead_fill_id && row.playhead_width > 0) {
        // An item that is not current has no ratio and falls to 0, which empties the bar of the
        // clip just left. A width of 200 at a ratio of 0.333 gives 66.
        const double ratio = get_timeline_playhead_ratio(*item, *index).value_or(0.0);
        row.playhead_canvas->set_fill_width(static_cast<int>(std::floor(row.playhead_width * ratio)));
    }
}

// The previous row is refreshed along with the current one, since its bar and colours must be
// cleared once the cursor has moved on.
void update_timeline_runtime_display(std::optional<int> previous_clip_id, const std::vector<int>& extra_clip_ids) {
    const std::optional<int> current_id = get_current_timeline_clip_id();
    std::vector<int> ids;
    // Keeps each id once: while a clip goes on playing, the previous and the current id are the
    // same.
    auto add = [&ids](int id) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    for (int id : extra_clip_ids) add(id);
    if (previous_clip_id) add(*previous_clip_id);
    if (current_id) add(*current_id);
    for (int id : ids) {
        update_timeline_item_runtime_widgets(id);
        apply_timeline_item_visuals(id);
    }
    // Kept for the next periodic pass, which hands it back as the previous id and so notices a
    // change of row that nobody announced.
    app_state.timeline_runtime_clip_id = current_id;
    refresh_run_rows_when_due();
    follow_current_timeline_row();
}

void update_selected_timeline_item_visuals(std::optional<int> previous_clip_id, std::optional<int> selected_clip_id) {
    if (previous_clip_id) apply_timeline_item_visuals(*previous_clip_id);
    if (selected_clip_id && selected_clip_id != previous_clip_id) apply_timeline_item_visuals(*selected_clip_id);
}

void update_timeline_playhead_display() { update_timeline_runtime_display(app_state.timeline_runtime_clip_id, {}); }

void schedule_timeline_status_update() {
    QMainWindow* root = window_widgets.root;
    // Returning before the timer is re-armed is what ends the periodic task when the program
    // closes.
    if (app_state.closing.load() || !root) return;
    update_timeline_tools_state();
    update_timeline_playhead_display();
    // One timer per window: a second call re-arms it instead of starting a second chain.
    auto* timer = root->findChild<QTimer*>(QStringLiteral("timeline_status_timer"), Qt::FindDirectChildrenOnly);
    if (!timer) {
        timer = new QTimer(root);
        timer->setObjectName(QStringLiteral("timeline_status_timer"));
        // Single-shot, and started again only after the updates above: the 200 ms run from the end
        // of one pass, so slow passes cannot pile up.
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, root, [] { schedule_timeline_status_update(); });
    }
    timer->start(200);
}

}  // namespace marivell::ui
