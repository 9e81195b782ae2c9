// The media list, the instant-play bank and the two footer panels.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "media/media_library.h"
#include "platform/file_status.h"
#include "playback/ffplay_args.h"
#include "pon/pon_buttons.h"
#include "pon/pon_state.h"
#include "shell/app_settings.h"
#include "timeline/position_input.h"
#include "timeline/project_model.h"
#include "ui/row_groups.h"
#include "ui/ui_operations.h"
#include "ui/window_widgets.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>

namespace marivell::ui {

namespace {

// A path shown in a wrapping label: it may break after a separator, since paths
// rarely have blanks.
QString breakable_path(const std::string& path) {
    QString text;
    for (QChar c : qstr(path)) {
        text += c;
        if (c == '/' || c == '\\' || c == '_' || c == '-' || c == '.') text += QChar(0x200B);
    }
    return text;
}

QPushButton* make_media_row_button(const std::string& text, const std::function<void(const std::string&)>& operation,
                                   const std::string& path, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setAutoDefault(false);
    set_widget_text(button, text);
    set_operation_enabled(button, operation, true);
    if (operation) QObject::connect(button, &QPushButton::clicked, button, [operation, path] { operation(path); });
    return button;
}

// A new list with no more rows to build than this is built in the turn that asks for it.
constexpr size_t MEDIA_ROWS_AT_ONCE = 24;
// Rows are at least about this high: the first turn of a larger list builds just the rows
// that fill the visible part of the list.
constexpr int MEDIA_ROW_MIN_HEIGHT = 110;
// Time for building rows in one later turn (showing them takes a few times as long); the
// first of those turns waits a frame.
constexpr qint64 MEDIA_BUILD_BUDGET_MS = 2;
constexpr int MEDIA_NEW_LIST_PAUSE_MS = 16;
// Rows sit in groups of this many, so that a row added or removed relays out its own
// group only (a media row is about four timeline rows high).
constexpr int MEDIA_ROWS_PER_GROUP = 8;
// Rows of a replaced library deleted per turn (a row holds a dozen widgets).
constexpr qsizetype MEDIA_ROWS_DELETED_PER_TURN = 4;
constexpr int MEDIA_ROW_SPACING = 12;

// One library row. A row stands for its path: its path box and its buttons never change,
// and only its title and info line follow the display name and the probe results.
struct media_row_slot {
    std::string path;
    std::string title;   // what the row shows, or is to show once built
    std::string info;
    QPointer<QWidget> frame;   // null until built
    QWidget* group = nullptr;  // the group of rows holding the built row
    QLabel* title_label = nullptr;
    QLabel* info_label = nullptr;
};

struct media_list_record {
    QPointer<QWidget> container;   // the list area the rows were built in
    std::vector<std::unique_ptr<media_row_slot>> row_slots;   // in library order
    // The rows of each path, so that a probe result finds its rows without a walk.
    std::unordered_map<std::string, std::vector<media_row_slot*>> rows_by_path;
    bool turn_scheduled = false;
    // The next refresh builds no row in its own turn: the rows shown were another
    // project's, and the turn before was busy opening this one.
    bool first_rows_later = false;
    bool first_rows_due = false;   // then the rows in view come in the next turn, all of them
    // Groups of rows of a library replaced: out of sight, deleted a few rows per turn.
    std::vector<QPointer<QWidget>> retired;
};

// GUI thread only.
media_list_record media_list;

void set_label_text_if_changed(QLabel* label, const std::string& text) {
    if (label) set_label_text_quietly(label, qstr(text));
}

void build_media_row(media_row_slot& slot, QWidget* container) {
    scroll_list* canvas = window_widgets.frame_media_content_canvas;
    const QColor text_color = theme_qcolor("media_item_text");
    const QColor subtext = theme_qcolor("media_item_subtext");
    const int wrap_width = 800 - 90;
    auto* row = new box_frame(container);
    row->set_colors(theme_qcolor("media_item_bg"), theme_qcolor("media_item_border"), 1);
    auto* row_layout = new QVBoxLayout(row);
    row_layout->setContentsMargins(11, 9, 11, 9);
    row_layout->setSpacing(0);
    // The title and the info line change with renames and probe results: at a fixed size
    // (one line, as wide as the path wraps) a new text costs a repaint of the label alone,
    // never a relayout of the whole list.
    QLabel* title = make_plain_label(slot.title, row, text_color);
    title->setFont(make_font(11, true));
    title->setFixedSize(wrap_width, title->sizeHint().height());
    row_layout->addWidget(title);
    row_layout->addSpacing(4);
    QLabel* info = make_plain_label(slot.info, row, subtext);
    info->setFixedSize(wrap_width, info->sizeHint().height());
    row_layout->addWidget(info);
    row_layout->addSpacing(8);
    auto* path_box = new box_frame(row);
    path_box->set_colors(theme_qcolor("media_content_inner_bg"), theme_qcolor("inner_border"), 1);
    auto* path_layout = new QVBoxLayout(path_box);
    path_layout->setContentsMargins(9, 7, 9, 7);
    QLabel* path_label = make_plain_label("", path_box, subtext);
    path_label->setText(breakable_path(slot.path));
    path_label->setAccessibleName(qstr(slot.path));
    path_label->setWordWrap(true);
    // The path never changes: laid out once at its width, the label keeps that size, so a
    // relayout of the list never lays its text out again.
    path_label->setFixedSize(wrap_width, path_label->heightForWidth(wrap_width));
    QSizePolicy path_policy = path_label->sizePolicy();
    path_policy.setHeightForWidth(false);
    path_label->setSizePolicy(path_policy);
    path_layout->addWidget(path_label);
    row_layout->addWidget(path_box);
    row_layout->addSpacing(8);
    row_layout->addWidget(new separator_line(row));
    row_layout->addSpacing(6);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addWidget(make_media_row_button(lang_text("media_set_name"), ui_operations.set_media_display_name,
                                             slot.path, row));
    buttons->addWidget(make_media_row_button(lang_text("media_add_to_timeline"), ui_operations.add_to_timeline,
                                             slot.path, row));
    buttons->addWidget(make_media_row_button(lang_text("media_add_to_pon"), ui_operations.assign_media_to_pon,
                                             slot.path, row));
    buttons->addWidget(make_media_row_button(lang_text("media_delete"), ui_operations.remove_loaded_file,
                                             slot.path, row));
    buttons->addStretch(1);
    row_layout->addLayout(buttons);
    if (canvas) bind_mousewheel_scroll_recursive(row, canvas);
    slot.frame = row;
    slot.title_label = title;
    slot.info_label = info;
}

// `new_groups`: when given, a group made for the row stays hidden and is added there, to be
// shown with all its rows at once.
void place_media_row(media_list_record& list, size_t index, std::vector<QWidget*>* new_groups = nullptr) {
    QWidget* holder = list.container;
    place_row_in_group(list.row_slots, index, holder, MEDIA_ROWS_PER_GROUP, [holder, new_groups](int holder_index) {
        QWidget* group = add_row_group(holder, holder_index, MEDIA_ROW_SPACING);
        if (new_groups) {
            group->hide();
            new_groups->push_back(group);
        }
        return group;
    });
}

// Builds rows not built yet, top down, each in its place among the built ones, until
// `at_least` rows are built and `budget_ms` has passed (no limit when negative). True when
// rows are left.
bool build_media_rows(media_list_record& list, size_t at_least, qint64 budget_ms) {
    QElapsedTimer clock;
    clock.start();
    size_t built = 0;
    // A group made in this turn is shown once its rows are in: shown at once, each row put
    // in would be shown on its own; left to the layout, it would be shown in a queued call
    // after the turn, with every row it got.
    std::vector<QWidget*> new_groups;
    bool rows_left = false;
    for (size_t index = 0; index < list.row_slots.size(); ++index) {
        media_row_slot& slot = *list.row_slots[index];
        if (slot.frame) continue;
        if (built >= at_least && budget_ms >= 0 && clock.elapsed() >= budget_ms) {
            rows_left = true;
            break;
        }
        build_media_row(slot, list.container);
        place_media_row(list, index, &new_groups);
        // Shown now, inside the budget: a row left to the layout is shown in a queued call
        // after the turn, which costs as much as building it again.
        slot.frame->show();
        ++built;
    }
    for (QWidget* group : new_groups) group->show();
    return rows_left;
}

void run_media_list_turn();
size_t get_media_first_turn_rows();

void schedule_media_list_turn(int delay_ms) {
    if (media_list.turn_scheduled) return;
    media_list.turn_scheduled = true;
    QTimer::singleShot(delay_ms, QCoreApplication::instance(), [] { run_media_list_turn(); });
}

// Deletes a few rows of the last retired group, or the group once it is empty. False when
// none is left.
bool delete_retired_media_rows(media_list_record& list) {
    while (!list.retired.empty() && !list.retired.back()) list.retired.pop_back();
    if (list.retired.empty()) return false;
    QWidget* group = list.retired.back();
    const QList<QWidget*> rows = group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    const qsizetype going = std::min<qsizetype>(rows.size(), MEDIA_ROWS_DELETED_PER_TURN);
    // In a turn of the list's own, never inside a row's event.
    for (qsizetype k = rows.size() - going; k < rows.size(); ++k) delete rows[k];
    if (going == 0) {
        list.retired.pop_back();
        delete group;
    }
    return true;
}

void run_media_list_turn() {
    media_list_record& list = media_list;
    list.turn_scheduled = false;
    if (!list.container) return;
    // The rows in view of a list that came without them do not wait for the timeline.
    if (std::exchange(list.first_rows_due, false)) {
        build_media_rows(list, get_media_first_turn_rows(), 0);
        schedule_media_list_turn(MEDIA_NEW_LIST_PAUSE_MS);
        return;
    }
    // While the timeline list grows as well, its turns go first: two lists' turns in one
    // pass of the event loop would make one long turn.
    if (is_timeline_list_growing()) {
        schedule_media_list_turn(MEDIA_NEW_LIST_PAUSE_MS);
        return;
    }
    // Old rows go in turns of their own, once the new ones are in.
    if (build_media_rows(list, 1, MEDIA_BUILD_BUDGET_MS) || delete_retired_media_rows(list))
        schedule_media_list_turn(0);
}

size_t get_media_first_turn_rows() {
    scroll_list* canvas = window_widgets.frame_media_content_canvas;
    if (!canvas || !canvas->isVisible()) return MEDIA_ROWS_AT_ONCE / 2;
    return static_cast<size_t>(std::clamp(canvas->viewport()->height() / MEDIA_ROW_MIN_HEIGHT + 1, 4, 32));
}

// Puts the built rows into their groups in library order, when they are not so already
// (a removal keeps the order; a new library may not).
void order_media_rows(media_list_record& list) {
    std::vector<QWidget*> shown;
    QBoxLayout* holder_layout = box_layout_of(list.container);
    for (int i = 0; i < holder_layout->count(); ++i) {
        QWidget* group = holder_layout->itemAt(i)->widget();
        if (!group) continue;
        for (int k = 0; k < box_layout_of(group)->count(); ++k) shown.push_back(box_layout_of(group)->itemAt(k)->widget());
    }
    std::vector<QWidget*> wanted;
    for (const auto& slot : list.row_slots)
        if (slot->frame) wanted.push_back(slot->frame);
    if (shown == wanted) return;
    for (auto& slot : list.row_slots)
        if (slot->frame) unplace_row_from_group(*slot);
    for (size_t index = 0; index < list.row_slots.size(); ++index)
        if (list.row_slots[index]->frame) place_media_row(list, index);
}

// A list area seen for the first time: whatever it holds goes.
void adopt_media_container(media_list_record& list, QWidget* container) {
    list.rows_by_path.clear();
    list.row_slots.clear();
    list.container = container;
    QLayout* layout = container->layout();
    while (QLayoutItem* entry = layout->takeAt(0)) {
        if (QWidget* widget = entry->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete entry;
    }
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(MEDIA_ROW_SPACING);
    static_cast<QBoxLayout*>(layout)->addStretch(1);
}

}  // namespace

// The rows stay with their paths: a probe result or a rename changes only the texts of its
// row, an add builds only the new rows, a removal takes only its row away. A list with
// many new rows (a project opened, a large folder added) builds the rows that fill the
// view at once and the rest in the next turns of the event loop.
void refresh_loaded_files() {
    QWidget* container = window_widgets.frame_media_content_main;
    if (!container) return;
    const file_status_memo looked_at;   // a row's info line looks at its file more than once
    media_list_record& list = media_list;
    if (list.container != container) adopt_media_container(list, container);
    std::unordered_map<std::string, std::deque<std::unique_ptr<media_row_slot>>> kept;
    for (auto& slot : list.row_slots) kept[slot->path].push_back(std::move(slot));
    list.row_slots.clear();
    size_t unbuilt = 0;
    for (loaded_file_row& entry : get_loaded_file_rows()) {
        std::unique_ptr<media_row_slot> slot;
        if (auto found = kept.find(entry.path); found != kept.end() && !found->second.empty()) {
            slot = std::move(found->second.front());
            found->second.pop_front();
        } else {
            slot = std::make_unique<media_row_slot>();
            slot->path = entry.path;
        }
        slot->title = std::move(entry.metadata.display_name);
        slot->info = std::move(entry.info_line);
        if (slot->frame) {
            set_label_text_if_changed(slot->title_label, slot->title);
            set_label_text_if_changed(slot->info_label, slot->info);
        } else {
            ++unbuilt;
        }
        list.row_slots.push_back(std::move(slot));
    }
    for (auto& [path, row_slots] : kept) {
        for (auto& slot : row_slots) {
            if (!slot->frame) continue;
            unplace_row_from_group(*slot);
            slot->frame->hide();
            slot->frame->deleteLater();
        }
    }
    order_media_rows(list);
    list.rows_by_path.clear();
    for (auto& slot : list.row_slots) list.rows_by_path[slot->path].push_back(slot.get());
    if (std::exchange(list.first_rows_later, false)) {
        list.first_rows_due = true;
        schedule_media_list_turn(0);
        return;
    }
    if (unbuilt <= MEDIA_ROWS_AT_ONCE) {
        build_media_rows(list, unbuilt, -1);
        return;
    }
    build_media_rows(list, get_media_first_turn_rows(), 0);
    schedule_media_list_turn(MEDIA_NEW_LIST_PAUSE_MS);
}

void retire_loaded_file_rows() {
    QWidget* container = window_widgets.frame_media_content_main;
    if (!container) return;
    media_list_record& list = media_list;
    list.first_rows_later = true;
    if (list.container != container) return;
    QWidget* focused = QApplication::focusWidget();
    if (focused && container->isAncestorOf(focused)) send_focus_to_neutral_place(focused->window());
    // Hiding some hundred rows would stall this turn: their groups leave the layout and
    // wait out of sight, keeping no focus, until the list's turns delete them.
    QBoxLayout* holder_layout = box_layout_of(container);
    for (int i = holder_layout->count() - 1; i >= 0; --i) {
        QWidget* group = holder_layout->itemAt(i)->widget();
        if (!group) continue;   // the closing stretch
        holder_layout->removeWidget(group);
        group->layout()->setEnabled(false);
        group->move(-2 * std::max(group->width(), container->width()) - 100, group->y());
        set_focus_passing_by(group);
        list.retired.emplace_back(group);
    }
    list.row_slots.clear();
    list.rows_by_path.clear();
}

void update_loaded_file_rows(const std::vector<std::string>& paths) {
    media_list_record& list = media_list;
    if (!list.container || list.container != window_widgets.frame_media_content_main) return;
    for (const std::string& path : paths) {
        auto found = list.rows_by_path.find(path);
        if (found == list.rows_by_path.end()) continue;
        loaded_file_row row = build_loaded_file_row(path);
        for (media_row_slot* slot : found->second) {
            slot->title = row.metadata.display_name;
            slot->info = row.info_line;
            // A row not built yet takes its texts when it is.
            if (!slot->frame) continue;
            set_label_text_if_changed(slot->title_label, slot->title);
            set_label_text_if_changed(slot->info_label, slot->info);
        }
    }
}

bool is_media_list_build_pending() {
    // Rows of a window that went are never built.
    if (!media_list.container) return false;
    return !media_list.retired.empty() ||
           std::any_of(media_list.row_slots.begin(), media_list.row_slots.end(), [](const auto& slot) { return !slot->frame; });
}

void forget_media_list_rows() {
    if (media_list.container) {
        QWidget* container = media_list.container;
        media_list.container.clear();
        adopt_media_container(media_list, container);
        media_list.container.clear();
    }
    media_list.rows_by_path.clear();
    media_list.row_slots.clear();
}

std::string shorten_text(const std::string& text, size_t max_length) {
    const QList<uint> characters = qstr(text).toUcs4();
    if (static_cast<size_t>(characters.size()) <= max_length) return text;
    const qsizetype keep = max_length > 0 ? static_cast<qsizetype>(max_length - 1) : 0;
    return to_std(QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), keep)) + "...";
}

std::string get_pon_button_text(int slot_id) {
    const std::optional<std::string> path = get_pon_button_path(slot_id);
    std::string text = std::to_string(slot_id) + "\n";
    text += path ? shorten_text(get_media_display_name(*path), 14) : lang_text("pon_empty");
    if (find_jump_target_index(slot_id)) text += "\n" + lang_text("pon_jump");
    return text;
}

void refresh_pon_buttons() {
    if (window_widgets.pon_button_widgets.empty()) return;
    drop_exited_pon_processes();
    for (size_t i = 0; i < window_widgets.pon_button_widgets.size(); ++i) {
        QPushButton* button = window_widgets.pon_button_widgets[i];
        if (!button) continue;
        const int slot = static_cast<int>(i) + 1;
        set_widget_text(button, get_pon_button_text(slot));
        show_run_pon_state(button, slot);
        set_operation_enabled(button, ui_operations.trigger_pon_button, !pon_state.locked && has_pon_action(slot));
    }
    set_widget_text(window_widgets.button_pon_lock, lang_text(pon_state.locked ? "pon_unlock" : "pon_lock"));
}

void refresh_master_volume_widgets() {
    QLabel* value_label = window_widgets.label_master_volume_value;
    if (!value_label) return;
    int percent;
    {
        std::lock_guard guard(project_guard());
        percent = project.master_volume_percent;
    }
    const int volume = clamp_master_volume_percent(static_cast<double>(percent));
    if (QSlider* slider = window_widgets.scale_master_volume; slider && slider->value() != volume) {
        const QSignalBlocker block(slider);
        slider->setValue(volume);
    }
    if (QLineEdit* entry = window_widgets.entry_master_volume; entry && entry->text() != QString::number(volume))
        entry->setText(QString::number(volume));
    set_widget_text(value_label, format_text(lang_text("master_volume_value"), volume));
}

void refresh_timeline_target_panel() {
    QLabel* title = window_widgets.label_timeline_target_title;
    if (!title) return;
    const timeline_target_panel_state state = get_timeline_target_panel_state();
    set_widget_text(title, state.title);
    set_widget_text(window_widgets.label_timeline_target_prompt, state.prompt);
    if (QLineEdit* entry = window_widgets.entry_timeline_target_value) {
        entry->setEnabled(state.entry_enabled);
        const QString value = ui_state.timeline_target_value ? qstr(ui_state.timeline_target_value->get()) : QString();
        if (entry->text() != value) entry->setText(value);
    }
    set_widget_text(window_widgets.button_timeline_target_apply, state.action_text);
    set_operation_enabled(window_widgets.button_timeline_target_apply,
                          ui_operations.submit_inline_timeline_target_request, state.action_enabled);
    set_operation_enabled(window_widgets.button_timeline_target_cancel, ui_operations.clear_timeline_target_request,
                          state.cancel_enabled);
    const bool inline_mode = get_timeline_target_input_mode() == target_input_mode::in_window;
    for (QRadioButton* radio :
         {window_widgets.radio_timeline_target_dialog.data(), window_widgets.radio_timeline_target_inline.data()}) {
        if (!radio) continue;
        const QSignalBlocker block(radio);
        radio->setChecked(inline_mode == (radio == window_widgets.radio_timeline_target_inline));
    }
}

}  // namespace marivell::ui
