// Show mode: the same window as a run view. The current row stays in the list's upper
// third, Space is GO and Escape stops everything (wherever the focus is, except in a text
// entry being edited; no other key does anything), and the status line tells of a click
// wait and of the time left in the running clip. Off, none of this exists.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/fade_all.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "pon/pon_state.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "timeline/project_model.h"
#include "ui/window_widgets.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace marivell::ui {

std::function<double()> show_mode_clock;

// show_check.cpp: puts the check's cancel entry in its menu while show mode is on.
void place_pre_show_check_cancel();

namespace {

// A hand scroll keeps the list where the operator put it for this long.
constexpr double HAND_SCROLL_QUIET_SECONDS = 5.0;
// A second GO this soon after the first is a double press, not a second cue.
constexpr double GO_REPEAT_SECONDS = 0.3;

// What a follow looks at: the row under the cursor and the state of the run.
struct run_signature {
    long long index = 0;
    long long session = 0;
    bool running = false;
    bool waiting = false;
    bool operator==(const run_signature&) const = default;
};

struct show_mode_runtime {
    std::optional<double> last_go_press;
    std::optional<double> last_hand_scroll;
    std::optional<run_signature> followed;   // the run as last seen by a follow
    bool follow_pending = false;             // seen, but not brought into view yet
    QPointer<QAction> menu_entry;
};

// GUI thread only; fresh for every window.
show_mode_runtime show_runtime;

double now_seconds() { return show_mode_clock ? show_mode_clock() : monotonic_seconds(); }

// True when this press of GO follows the last one within the double-press window.
bool note_go_press() {
    const double now = now_seconds();
    const std::optional<double> last = show_runtime.last_go_press;
    show_runtime.last_go_press = now;
    return last && now >= *last && now - *last < GO_REPEAT_SECONDS;
}

run_signature take_run_signature() {
    std::lock_guard guard(project_guard());
    clamp_timeline_index();
    return {playback_state.current_index, playback_state.session_id, playback_state.session_running,
            playback_state.waiting_for_click};
}

bool is_text_entry_being_edited(const QWidget* widget) {
    if (!widget || !widget->isEnabled()) return false;
    if (auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
    return false;
}

// Takes every key meant for the main window while show mode is on.
class show_key_filter : public QObject {
public:
    explicit show_key_filter(QWidget* window) : QObject(window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
        if (!is_show_mode_on() || !window_ || !watched->isWidgetType()) return false;
        // An open menu or popup takes its own keys: Escape closes it and nothing else.
        if (QApplication::activePopupWidget()) return false;
        if (static_cast<QWidget*>(watched)->window() != window_ || QApplication::activeModalWidget()) return false;
        // The focus widget, not the receiver: a key that an entry leaves unused travels on
        // to its parents, and must not act there either.
        if (is_text_entry_being_edited(QApplication::focusWidget())) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // A key held down repeats: only its first press counts (and every press, repeated
        // or not, restarts the double-press window of GO).
        if (type == QEvent::KeyPress && key->key() == Qt::Key_Space) {
            if (key->isAutoRepeat()) {
                note_go_press();
            } else {
                show_mode_go();
            }
        }
        if (type == QEvent::KeyPress && !key->isAutoRepeat() && key->key() == Qt::Key_Escape) {
            if (key->modifiers() & Qt::ShiftModifier) {
                start_fade_all();
            } else {
                show_mode_stop_all();
            }
        }
        event->accept();
        return true;
    }

private:
    QPointer<QWidget> window_;
};

// Lays out the rows down to `row` now, so that its place in the list is known.
void settle_layouts(scroll_list* canvas, QWidget* row) {
    QWidget* content = canvas->widget();
    std::vector<QWidget*> chain;
    for (QWidget* widget = row->parentWidget(); widget && widget != content; widget = widget->parentWidget())
        chain.push_back(widget);
    canvas->fit_content();
    if (QLayout* layout = content->layout()) layout->activate();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (QLayout* layout = (*it)->layout()) layout->activate();
}

// False when the list cannot be placed yet (not shown).
bool bring_current_row_into_view() {
    scroll_list* canvas = window_widgets.frame_timeline_canvas;
    if (!canvas || !canvas->isVisible()) return false;
    const std::optional<int> id = get_current_timeline_clip_id();
    if (!id) return true;
    // Rows are built from the top; one far down may not be there yet.
    if (!timeline_item_widgets.count(*id) && is_timeline_build_pending()) finish_timeline_build();
    auto row = timeline_item_widgets.find(*id);
    if (row == timeline_item_widgets.end() || !row->second.item) return true;
    QWidget* frame = row->second.item;
    settle_layouts(canvas, frame);
    const int top = frame->mapTo(canvas->widget(), QPoint(0, 0)).y();
    const int view_height = canvas->viewport()->height();
    QScrollBar* bar = canvas->verticalScrollBar();
    const int shown_top = top - bar->value();
    if (shown_top >= 0 && shown_top <= view_height / 3) return true;
    // The middle of the upper third: the cue before stays in sight above it.
    bar->setValue(std::clamp(top - view_height / 6, bar->minimum(), bar->maximum()));
    release_timeline_scroll_position();
    return true;
}

// A screen reader hears what a control does, not its short visible text ("|<", "停止"
// twice).
void name_controls_for_screen_readers(QWidget* window) {
    if (!window) return;
    const std::pair<const char*, std::pair<const char*, const char*>> names[] = {
        {"button_timeline_stop", {"accessible_timeline_stop", "タイムライン停止"}},
        {"button_pon_stop", {"accessible_pon_stop", "ポン出し停止"}},
        {"button_timeline_first", {"accessible_timeline_first", "先頭へ"}},
        {"button_timeline_previous", {"accessible_timeline_previous", "前へ"}},
        {"button_timeline_next", {"accessible_timeline_next", "次へ"}},
        {"button_timeline_lock", {"accessible_timeline_lock", "タイムラインのロック"}},
        {"button_pon_lock", {"accessible_pon_lock", "ポン出しのロック"}},
    };
    for (const auto& [name, text] : names)
        if (auto* widget = window->findChild<QWidget*>(QString::fromLatin1(name)))
            widget->setAccessibleName(qstr(lang_get(text.first, text.second)));
}

}  // namespace

bool is_show_mode_on() { return app_settings.show_mode; }

void set_show_mode(bool on) {
    if (app_settings.show_mode != on) {
        app_settings.show_mode = on;
        persist_app_settings(false);
    }
    if (QAction* entry = show_runtime.menu_entry) {
        const QSignalBlocker block(entry);
        entry->setChecked(on);
    }
    show_runtime.followed.reset();
    show_runtime.follow_pending = false;
    update_window_title();
    place_pre_show_check_cancel();
    update_run_view();
    update_timeline_tools_state();
    follow_current_timeline_row();
}

void install_show_mode(QWidget* window, QAction* menu_entry) {
    show_runtime = show_mode_runtime{};
    show_runtime.menu_entry = menu_entry;
    if (menu_entry) {
        menu_entry->setCheckable(true);
        menu_entry->setChecked(is_show_mode_on());
    }
    if (scroll_list* canvas = window_widgets.frame_timeline_canvas)
        canvas->on_hand_scroll = [] { show_runtime.last_hand_scroll = now_seconds(); };
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(new show_key_filter(window));
    name_controls_for_screen_readers(window);
}

void show_mode_go() {
    // A burst of presses is one GO: the window counts from the last press, not the last GO.
    if (note_go_press()) return;
    std::optional<int> waiting_clip_id;
    {
        std::lock_guard guard(project_guard());
        if (playback_state.waiting_for_click) waiting_clip_id = playback_state.waiting_clip_id;
    }
    if (waiting_clip_id) {
        set_wait_click_complete(*waiting_clip_id);
    } else {
        play_timeline();
    }
}

void show_mode_stop_all() {
    stop_fade_all();
    stop_timeline_and_reset();
    stop_pon_audio();
}

void follow_current_timeline_row() {
    if (!is_show_mode_on()) {
        show_runtime.followed.reset();
        show_runtime.follow_pending = false;
        return;
    }
    const run_signature run = take_run_signature();
    if (show_runtime.followed != run) {
        show_runtime.followed = run;
        show_runtime.follow_pending = true;
    }
    if (!show_runtime.follow_pending) return;
    if (show_runtime.last_hand_scroll && now_seconds() - *show_runtime.last_hand_scroll < HAND_SCROLL_QUIET_SECONDS)
        return;
    if (bring_current_row_into_view()) show_runtime.follow_pending = false;
}

namespace {

// The click wait and the time left in the running clip.
std::string build_run_status_parts(double elapsed_seconds) {
    bool waiting = false;
    bool paused = false;
    std::optional<json> item;
    {
        std::lock_guard guard(project_guard());
        waiting = playback_state.waiting_for_click;
        paused = playback_state.paused;
        clamp_timeline_index();
        if (!project.timeline.empty()) item = project.timeline[static_cast<size_t>(playback_state.current_index)];
    }
    const std::string separator = " | ";
    if (waiting) return separator + lang_get("show_mode_status_waiting_click", "クリック待機中");
    if (!item || !is_media_clip(*item) || !(paused || is_timeline_active())) return {};
    const double duration = get_timeline_item_duration_seconds(*item);
    if (!(duration > 0)) return {};
    // Counted down in whole seconds that are still to come: 00:00:00 only at the very end.
    const double left = std::ceil(std::max(0.0, duration - elapsed_seconds));
    return separator + format_text(lang_get("show_mode_status_remaining", "残り {}"), format_duration(left));
}

}  // namespace

std::string build_show_mode_status_text(double elapsed_seconds) {
    if (!is_show_mode_on()) return {};
    return build_run_status_parts(elapsed_seconds) + build_pre_show_check_status_text();
}

}  // namespace marivell::ui
