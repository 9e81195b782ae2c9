// The timeline list: one row per item. A refresh updates the rows in place where the
// timeline kept its shape (the same items, or one item inserted, removed or moved) and
// touches only the widgets whose value changed; anything else builds a new list, its
// first rows at once and the rest over the next turns of the event loop.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "platform/file_status.h"
#include "playback/ffplay_args.h"
#include "playback/playback_state.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "timeline/project_model.h"
#include "timeline/timeline_lock.h"
#include "ui/row_groups.h"
#include "ui/ui_operations.h"
#include "ui/window_widgets.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace marivell {

std::map<int, timeline_row_record> timeline_item_widgets;

namespace ui {

namespace {

const char* const SEPARATOR = " | ";

struct light_dark {
    const char* light_background;
    const char* light_border;
    const char* dark_background;
    const char* dark_border;
};

// Base colours by kind of item (nothing: the palette's item colours).
std::optional<light_dark> get_kind_colors(const json& item, bool missing) {
    if (is_media_clip(item)) {
        if (missing) return light_dark{"#fff0f0", "#d7a0a0", "#4a3131", "#b97979"};
        return std::nullopt;
    }
    switch (get_item_kind(item)) {
        case item_kind::loop_start: return light_dark{"#eef8ef", "#95be96", "#24372a", "#5f8769"};
        case item_kind::loop_end: return light_dark{"#edf7fb", "#8db7c7", "#223542", "#5e89a3"};
        case item_kind::wait_seconds: return light_dark{"#fff6e8", "#d6b27e", "#403524", "#b2925e"};
        case item_kind::wait_click: return light_dark{"#f7f0ff", "#b49ad6", "#352a44", "#9475bf"};
        case item_kind::jump_button: return light_dark{"#eef1ff", "#93a3da", "#262f47", "#7286c2"};
        default: return std::nullopt;
    }
}

timeline_visual_style build_visual_style(const json& item, bool is_current, bool is_selected, bool missing) {
    if (DEV_MODE) {
        return {theme_color(is_current ? "timeline_current_bg" : "timeline_item_bg"),
                theme_color(is_current ? "timeline_current_border" : "timeline_item_border"),
                theme_color("timeline_status_bg")};
    }
    const bool dark = is_dark_theme_enabled();
    std::string base_background = theme_color("timeline_item_bg");
    std::string base_border = theme_color("timeline_item_border");
    if (auto colors = get_kind_colors(item, missing)) {
        base_background = dark ? colors->dark_background : colors->light_background;
        base_border = dark ? colors->dark_border : colors->light_border;
    }
    if (is_selected && is_current)
        return {theme_color("timeline_current_bg"), dark ? "#c3a3ff" : "#7b57c6", dark ? "#3e3455" : "#e9e0ff"};
    if (is_selected) return {dark ? "#233447" : "#e7f1ff", dark ? "#72a9e8" : "#3f78c4", dark ? "#1f2f42" : "#dbeaff"};
    if (is_current)
        return {theme_color("timeline_current_bg"), theme_color("timeline_current_border"),
                theme_color("timeline_status_bg")};
    return {base_background, base_border, dark ? theme_color("timeline_status_bg") : "#f5f8fb"};
}

std::string join_parts(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) text += SEPARATOR;
        text += parts[i];
    }
    return text;
}

// A snapshot of what one rebuild or restyle reads from the shared records.
struct runtime_snapshot {
    long long cursor = 0;
    bool waiting_for_click = false;
    std::optional<int> waiting_clip_id;
};

runtime_snapshot take_runtime_snapshot() {
    std::lock_guard guard(project_guard());
    clamp_timeline_index();
    return {playback_state.current_index, playback_state.waiting_for_click, playback_state.waiting_clip_id};
}

std::string build_detail_text(const json& timeline_item, bool missing);
std::string build_media_detail_text(const json& timeline_item, const std::string& head, bool missing);

QPalette make_text_palette(const char* key) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::WindowText, theme_qcolor(key));
    palette.setColor(QPalette::Text, theme_qcolor(key));
    return palette;
}

// What decides the widgets of a row: rows of the same kind are updated in place; a row
// whose item turned into another kind is built anew.
enum class row_kind { media, loop_start, wait_seconds, wait_click, jump_button, plain_control };

row_kind get_row_kind(const json& item, bool overview) {
    const item_kind kind = get_item_kind(item);
    if (overview) return kind == item_kind::wait_click ? row_kind::wait_click : row_kind::plain_control;
    switch (kind) {
        case item_kind::media_clip: return row_kind::media;
        case item_kind::loop_start: return row_kind::loop_start;
        case item_kind::wait_seconds: return row_kind::wait_seconds;
        case item_kind::wait_click: return row_kind::wait_click;
        case item_kind::jump_button: return row_kind::jump_button;
        default: return row_kind::plain_control;
    }
}

QSize label_size_for(const QString& text, const QFont& font) {
    QLabel probe;
    probe.setTextFormat(Qt::PlainText);
    probe.setFont(font);
    probe.setText(text);
    return probe.sizeHint();
}

// Fonts, palettes, sizes and texts shared by the rows of one list, worked out once.
// Labels in the main text colour take it from the holder of the rows; the others get
// the subtext palette.
struct row_resources {
    QFont title_11 = make_font(11, true);
    QFont bold_10 = make_font(10, true);
    QPalette row_palette = make_text_palette("timeline_item_text");
    QPalette subtext_palette = make_text_palette("timeline_item_subtext");
    QPalette marker_current_palette = make_text_palette("timeline_current_border");
    QPalette marker_palette = subtext_palette;
    QSize marker_size;
    QSize id_detail_size;
    QSize id_overview_size;
    // Start and end labels keep one size, so a shifted start time never relays the row out.
    QSize in_size;
    QSize out_size;
    int volume_entry_width = 0;
    std::string timeline_in = lang_text("timeline_in");
    std::string timeline_out = lang_text("timeline_out");
    QString clip_volume_label = qstr(lang_get("clip_volume_label", "クリップ音量"));
    QString clip_volume_apply = qstr(lang_get("clip_volume_apply_button", "適用"));
    QString duplicate = qstr(lang_get("timeline_duplicate_button", "複製"));
    QString move = qstr(lang_text("timeline_move_button"));
    QString remove = qstr(lang_text("media_delete"));
    QString loop_add_one = qstr(lang_text("control_loop_add_one"));
    QString loop_set = qstr(lang_text("control_loop_set"));
    QString wait_seconds_set = qstr(lang_text("control_wait_seconds_set"));
    QString wait_click_continue = qstr(lang_text("control_wait_click_continue"));
    QString jump_button_set = qstr(lang_text("control_jump_button_set"));

    row_resources() {
        const QFontMetrics metrics(QApplication::font());
        marker_size = QSize(metrics.averageCharWidth() * 2 + 2, metrics.height());
        volume_entry_width = metrics.averageCharWidth() * 5 + 14;
        const int id_height = QFontMetrics(title_11).height();
        // The id boxes are of fixed width; the id label takes what is inside their padding.
        id_detail_size = QSize(56 - 18, id_height);
        id_overview_size = QSize(72 - 18 - marker_size.width(), std::min(id_height, 30 - 10));
        // The widest digit in every place, so any time of up to 99 hours fits.
        QChar widest('0');
        for (char digit = '0'; digit <= '9'; ++digit)
            if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest)) widest = QChar(digit);
        const std::string sample = std::string(2, widest.toLatin1()) + ":" + std::string(2, widest.toLatin1()) + ":" +
                                   std::string(2, widest.toLatin1());
        in_size = label_size_for(qstr(format_text(timeline_in, sample)), QApplication::font());
        out_size = label_size_for(qstr(format_text(timeline_out, sample)), bold_10);
    }
};

QLabel* row_label(QWidget* parent, const QPalette* palette = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    if (palette) label->setPalette(*palette);
    return label;
}

void set_label_text(QLabel* label, const QString& text) { set_label_text_quietly(label, text); }

void set_label_text(fixed_text* label, const QString& text) {
    if (label) label->set_text(text);
}

// A row's number, start or end in a widget of fixed size.
fixed_text* row_fixed_text(QWidget* parent, const QSize& size, const QFont* font = nullptr,
                           const QPalette* palette = nullptr) {
    auto* text = new fixed_text(parent);
    if (font) text->setFont(*font);
    if (palette) text->setPalette(*palette);
    text->setFixedSize(size);
    return text;
}

// A start or end time: a text longer than the label was made for widens it.
void set_time_label_text(fixed_text* label, const QString& text) {
    if (!label) return;
    const QString& shown = label->text();
    if (shown == text) return;
    // Measured only when the text grew: times of the same length fit by construction.
    if (text.size() > shown.size()) {
        const int needed = label->fontMetrics().horizontalAdvance(text);
        if (needed > label->width()) label->setFixedWidth(needed);
    }
    label->set_text(text);
}

// A row button. A press on it never reaches the row, even while it is disabled, so it
// never selects the item.
QPushButton* make_row_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setAutoDefault(false);
    button->setAttribute(Qt::WA_NoMousePropagation);
    QString escaped = text;
    escaped.replace('&', QStringLiteral("&&"));
    button->setText(escaped);
    return button;
}

void set_enabled(QWidget* widget, bool enabled) {
    if (widget && widget->isEnabled() != enabled) widget->setEnabled(enabled);
}

using row_operation = std::function<void(int)> ui_operations_record::*;

void apply_marker(QLabel* marker, bool is_current, const QPalette* palette = nullptr) {
    const QString text = is_current ? QStringLiteral(">") : QString();
    if (marker->text() != text) marker->setText(text);
    const QColor color = palette ? palette->color(QPalette::WindowText)
                                 : theme_qcolor(is_current ? "timeline_current_border" : "timeline_item_subtext");
    if (marker->palette().color(QPalette::WindowText) == color) return;
    if (palette) {
        marker->setPalette(*palette);
    } else {
        set_text_color(marker, color);
    }
}

void apply_style_to_row(const timeline_row_record& row, const timeline_visual_style& style, bool is_current,
                        const row_resources* shared = nullptr) {
    const QColor background = to_qcolor(style.background);
    const QColor border = to_qcolor(style.border);
    const QColor status_background = to_qcolor(style.status_background);
    row.item->set_colors(background, border, 3);
    if (row.id_frame) row.id_frame->set_colors(status_background, border, 1);
    if (row.id_marker) {
        const QPalette* palette =
            shared ? (is_current ? &shared->marker_current_palette : &shared->marker_palette) : nullptr;
        apply_marker(row.id_marker, is_current, palette);
    }
    if (row.status_frame) row.status_frame->set_colors(status_background, border, 1);
}

// The id of a row whose list was replaced: its controls act on no item.
constexpr int NO_ITEM = std::numeric_limits<int>::min();

// One row of the list as the list keeps it between refreshes. The row's controls act on
// the id in `id`, which a renumbering of the timeline changes in place.
struct row_slot {
    // The item as of the last refresh: until the row is built, read from the timeline's
    // snapshot that the list holds (a new list of a long timeline copies no item up
    // front); from then on the row's own copy.
    const json* borrowed = nullptr;
    json own;
    const json& item() const { return borrowed ? *borrowed : own; }
    json& own_item() {
        if (borrowed) own = *std::exchange(borrowed, nullptr);
        return own;
    }
    std::shared_ptr<int> id = std::make_shared<int>(0);
    double start_seconds = 0;
    double end_seconds = 0;
    double duration = 0;
    row_kind kind = row_kind::plain_control;
    box_frame* frame = nullptr;   // null until the row is built
    QWidget* group = nullptr;
    timeline_row_record record;
    QLineEdit* volume_entry = nullptr;
    QPushButton* volume_apply = nullptr;
    // The buttons that take the edit state, with the operation each one calls.
    std::vector<std::pair<QPushButton*, row_operation>> edit_buttons;
    // What the texts of the row were last made of; while it stays the same, a refresh
    // leaves them alone.
    bool texts_stale = true;   // the item changed
    // Due for an update that a refresh left to later turns: the row lay out of view when
    // probe results moved it along.
    bool update_pending = false;
    // The state the row's colours and marker were last drawn for; nothing before the first.
    struct style_state {
        bool current, selected, missing;
        int run_look = -1;   // the run view's look (-1: the row's own colours)
        bool operator==(const style_state&) const = default;
    };
    std::optional<style_state> shown_style;
    int shown_id = 0;
    double shown_start = -1;
    double shown_end = -1;
    std::string shown_title;                    // title and detail head of the media
    std::string shown_head;
    bool shown_missing = false;
    QString shown_volume;
};

// What a refresh reads about a media file, once however many clips play it.
struct media_facts {
    std::string title;
    std::string detail_head;   // type, duration and codec
    double duration = 0;       // as the timeline counts it
    bool missing = false;
    bool operator==(const media_facts&) const = default;
};

media_facts fetch_media_facts(const std::string& path) {
    media_facts facts;
    const media_metadata metadata = get_media_metadata(path);
    facts.title = metadata.display_name;
    facts.detail_head = join_parts({metadata.type, metadata.duration, metadata.codec});
    const double seconds = metadata.duration_seconds.value_or(0.0);
    facts.duration = !path.empty() && std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    facts.missing = path.empty() || is_media_path_missing(path);
    return facts;
}

// What every row of one refresh depends on besides its item.
struct list_context {
    runtime_snapshot runtime;
    std::optional<int> selected;
    bool editable = true;
    bool overview = false;
    std::unordered_map<std::string, media_facts> media;
    // Facts the list already holds for certain (kept up to date by the probe results):
    // a probe result or a later turn reads them instead of the cache.
    const std::unordered_map<std::string, media_facts>* known = nullptr;

    const media_facts& facts_of(const std::string& path) {
        auto found = media.find(path);
        if (found != media.end()) return found->second;
        if (known) {
            auto held = known->find(path);
            if (held != known->end()) return held->second;
        }
        return media.emplace(path, fetch_media_facts(path)).first->second;
    }
};

list_context take_list_context() {
    list_context context;
    context.runtime = take_runtime_snapshot();
    context.selected = ui_state.selected_timeline_clip_id;
    context.editable = !is_timeline_locked();
    context.overview = get_timeline_view_mode() == list_view_mode::overview;
    return context;
}

// The rows of the list. Rows are built in groups of about this many, so that a repaint
// or a relayout inside one group never walks the widgets of every other row.
constexpr int ROWS_PER_GROUP = 32;
// A refresh that would build or refill more rows than this builds the list anew, in turns.
constexpr size_t MAX_ROWS_CHANGED_IN_PLACE = 64;
// Time for building rows in one turn of the event loop (showing them takes about as long
// again). The first turn builds just the rows that fill the visible part of the list
// (rows are at least about this high), and the next waits a frame.
constexpr qint64 BUILD_BUDGET_MS = 2;
constexpr int NEW_LIST_PAUSE_MS = 16;
// While probe results keep moving the starts (a large show opening), rows out of view wait
// until no probe is left and none has come for this long; each batch would otherwise walk
// every later row.
constexpr qint64 STARTS_SETTLE_MS = 400;
constexpr qsizetype ROWS_DELETED_PER_TURN = 8;
constexpr int DETAIL_ROW_MIN_HEIGHT = 120;
constexpr int OVERVIEW_ROW_MIN_HEIGHT = 40;
constexpr size_t FIRST_TURN_ROWS = 16;   // without a visible scroll area to fill

struct list_record {
    QPointer<QWidget> holder;
    bool overview = false;
    std::vector<std::unique_ptr<row_slot>> row_slots;
    // The timeline's items the rows not built yet read theirs from (the row's place is the
    // item's); released once every row is built.
    std::shared_ptr<const std::vector<json>> unbuilt_items;
    std::unique_ptr<row_resources> shared;
    size_t first_unbuilt = 0;   // rows from here on are still to be built
    // Holders and groups of earlier lists, deleted a group per turn.
    std::vector<QPointer<QWidget>> retired;
    std::vector<std::unique_ptr<row_slot>> retired_slots;   // freed in the next turn
    bool turn_scheduled = false;
    size_t pending_updates = 0;   // rows with `update_pending`
    // Rows from here on may hold a start and end that a duration moved: each takes them
    // from the row above when its turn comes.
    size_t positions_from = 0;
    // Rows from here on may wait for an update (`update_pending`, or a start or end not
    // shown yet); none above it does.
    size_t sweep_from = 0;
    // When a probe result last moved the starts; rows out of view wait for a quiet spell.
    QElapsedTimer starts_moved;
    QPointer<QScrollBar> watched_scroll_bar;   // rows scrolled near the view catch up
    // The rows of each media file, so that a probe result finds its rows without a walk;
    // made again after the rows changed.
    std::unordered_map<std::string, std::vector<size_t>> rows_by_path;
    bool rows_by_path_valid = false;
    // The next new list builds no row in the turn that makes it: the turn before took the
    // old rows out (another project was opened), so no row of the new list is seen yet.
    // The rows in view then come in the list's next turn, all of them, with one paint.
    bool first_rows_later = false;
    bool first_rows_due = false;
    std::optional<int> scroll_target;   // the scroll position to keep while a new list grows
    int scroll_maximum_seen = -1;        // the scroll range at the last turn after the last row

    // What the last refresh that gave every row its due showed: the timeline's revision
    // and the rest of what the rows depend on. While the revision stays, a refresh looks
    // only at the rows whose state may have moved on since.
    bool shown_complete = false;   // every row was built before that refresh
    unsigned long long shown_revision = 0;
    std::unordered_map<std::string, media_facts> shown_media;
    long long shown_cursor = -1;
    std::optional<int> shown_selected;
    bool shown_editable = true;
    unsigned shown_operations = 0;
};

// GUI thread only.
list_record timeline_list;

void bind_row_click(QWidget* frame, const std::shared_ptr<int>& id) {
    if (!ui_operations.select_timeline_clip) return;
    bind_primary_click(frame, [id] {
        if (ui_operations.select_timeline_clip && *id != NO_ITEM) ui_operations.select_timeline_clip(*id);
    });
}

QPushButton* add_edit_button(row_slot& slot, const QString& text, row_operation operation, QWidget* parent) {
    QPushButton* button = make_row_button(text, parent);
    slot.edit_buttons.emplace_back(button, operation);
    QObject::connect(button, &QPushButton::clicked, button, [id = slot.id, operation] {
        const auto& call = ui_operations.*operation;
        if (call && *id != NO_ITEM) call(*id);
    });
    return button;
}

QPushButton* add_continue_button(row_slot& slot, const row_resources& shared, QWidget* parent) {
    QPushButton* button = make_row_button(shared.wait_click_continue, parent);
    QObject::connect(button, &QPushButton::clicked, button, [id = slot.id] {
        if (ui_operations.set_wait_click_complete && *id != NO_ITEM) ui_operations.set_wait_click_complete(*id);
    });
    slot.record.wait_click_button = button;
    return button;
}

box_frame* build_id_box(timeline_row_record& row, const row_resources& shared, bool overview, QWidget* parent) {
    auto* id_frame = new box_frame(parent);
    row.id_frame = id_frame;
    QBoxLayout* layout;
    if (overview) {
        id_frame->setFixedSize(72, 30);
        layout = new QHBoxLayout(id_frame);
        layout->setContentsMargins(9, 5, 9, 5);
    } else {
        id_frame->setFixedWidth(56);
        layout = new QVBoxLayout(id_frame);
        layout->setContentsMargins(9, 7, 9, 7);
    }
    layout->setSpacing(0);
    row.id_marker = row_label(id_frame);
    row.id_marker->setAlignment(overview ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignHCenter);
    row.id_marker->setFixedSize(shared.marker_size);
    row.id_label =
        row_fixed_text(id_frame, overview ? shared.id_overview_size : shared.id_detail_size, &shared.title_11);
    if (overview) {
        layout->addWidget(row.id_marker);
        layout->addWidget(row.id_label, 1);
    } else {
        layout->addWidget(row.id_marker, 0, Qt::AlignHCenter);
        layout->addWidget(row.id_label);
        layout->addStretch(1);
    }
    return id_frame;
}

// The action strip: a row of widgets in the content area, left-aligned. Its labels and
// its entry keep presses to themselves, so they never select the item.
void build_action_strip(row_slot& slot, const row_resources& shared, QWidget* strip, QBoxLayout* content_layout) {
    auto* layout = new QHBoxLayout();
    layout->setSpacing(0);
    auto strip_label = [&](const QString& text) {
        QLabel* label = row_label(strip, &shared.subtext_palette);
        label->setText(text);
        label->setAttribute(Qt::WA_NoMousePropagation);
        return label;
    };
    switch (slot.kind) {
        case row_kind::media: {
            layout->addWidget(strip_label(shared.clip_volume_label));
            layout->addSpacing(6);
            auto* entry = new QLineEdit(strip);
            entry->setAttribute(Qt::WA_NoMousePropagation);
            entry->setFixedWidth(shared.volume_entry_width);
            entry->setAccessibleName(shared.clip_volume_label);
            slot.volume_entry = entry;
            layout->addWidget(entry);
            layout->addSpacing(6);
            layout->addWidget(strip_label(QStringLiteral("%")));
            layout->addSpacing(6);
            auto* apply = make_row_button(shared.clip_volume_apply, strip);
            slot.volume_apply = apply;
            layout->addWidget(apply);
            auto run = [id = slot.id, entry] {
                if (ui_operations.apply_clip_volume_from_entry && *id != NO_ITEM)
                    ui_operations.apply_clip_volume_from_entry(*id, to_std(entry->text()));
            };
            QObject::connect(apply, &QPushButton::clicked, apply, run);
            QObject::connect(entry, &QLineEdit::returnPressed, entry, run);
            break;
        }
        case row_kind::loop_start:
            layout->addWidget(add_edit_button(slot, shared.loop_add_one, &ui_operations_record::add_one_loop_count, strip));
            layout->addSpacing(8);
            layout->addWidget(add_edit_button(slot, shared.loop_set, &ui_operations_record::set_loop_count, strip));
            break;
        case row_kind::wait_seconds:
            layout->addWidget(
                add_edit_button(slot, shared.wait_seconds_set, &ui_operations_record::set_wait_seconds_value, strip));
            break;
        case row_kind::wait_click: layout->addWidget(add_continue_button(slot, shared, strip)); break;
        case row_kind::jump_button:
            layout->addWidget(
                add_edit_button(slot, shared.jump_button_set, &ui_operations_record::set_jump_button_value, strip));
            break;
        case row_kind::plain_control: delete layout; return;
    }
    layout->addStretch(1);
    content_layout->addLayout(layout);
}

box_frame* build_detail_row(row_slot& slot, const row_resources& shared, QWidget* parent) {
    timeline_row_record& row = slot.record;
    auto* frame = new box_frame(parent);
    row.item = frame;
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(13, 11, 13, 11);
    layout->setSpacing(0);

    layout->addWidget(build_id_box(row, shared, false, frame));
    layout->addSpacing(10);

    // Content area (it shows the row background through; it draws its separator).
    auto* content = new box_frame(frame);
    content->set_colors(QColor(), QColor(), 0);
    row.content_frame = content;
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    row.title_label = row_label(content);
    row.title_label->setFont(shared.title_11);
    row.title_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content_layout->addWidget(row.title_label);
    content_layout->addSpacing(4);
    row.detail_label = row_label(content, &shared.subtext_palette);
    row.detail_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content_layout->addWidget(row.detail_label);
    if (slot.kind == row_kind::media) {
        content_layout->addSpacing(6);
        row.playhead_canvas = new playhead_bar(220, content);
        row.playhead_fill_id = true;
        row.playhead_width = 220;
        content_layout->addWidget(row.playhead_canvas);
    }
    content->add_separator(content_layout, 8, 6);
    build_action_strip(slot, shared, content, content_layout);
    content_layout->addStretch(1);
    layout->addWidget(content, 1);
    layout->addSpacing(12);

    // Status frame.
    auto* status = new box_frame(frame);
    status->setAttribute(Qt::WA_NoMousePropagation);
    row.status_frame = status;
    auto* status_layout = new QVBoxLayout(status);
    status_layout->setContentsMargins(9, 7, 9, 7);
    status_layout->setSpacing(0);
    row.status_in_label = row_fixed_text(status, shared.in_size, nullptr, &shared.subtext_palette);
    row.status_in_label->set_alignment(Qt::AlignRight);
    status_layout->addWidget(row.status_in_label, 0, Qt::AlignRight);
    status_layout->addSpacing(2);
    row.status_out_label = row_fixed_text(status, shared.out_size, &shared.bold_10);
    row.status_out_label->set_alignment(Qt::AlignRight);
    status_layout->addWidget(row.status_out_label, 0, Qt::AlignRight);
    status->add_separator(status_layout, 8, 6);
    status_layout->addWidget(add_edit_button(slot, shared.duplicate, &ui_operations_record::duplicate_timeline_item, status));
    status_layout->addSpacing(6);
    status_layout->addWidget(add_edit_button(slot, shared.move, &ui_operations_record::move_timeline_item, status));
    status_layout->addSpacing(6);
    status_layout->addWidget(add_edit_button(slot, shared.remove, &ui_operations_record::remove_from_timeline, status));
    layout->addWidget(status, 0, Qt::AlignTop | Qt::AlignRight);
    return frame;
}

box_frame* build_overview_row(row_slot& slot, const row_resources& shared, QWidget* parent) {
    timeline_row_record& row = slot.record;
    auto* frame = new box_frame(parent);
    row.item = frame;
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(13, 9, 13, 9);
    layout->setSpacing(0);
    layout->addWidget(build_id_box(row, shared, true, frame));
    layout->addSpacing(10);

    auto* content = new QWidget(frame);
    row.content_frame = content;
    auto* content_layout = new QHBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    row.title_label = row_label(content);
    row.title_label->setFont(shared.bold_10);
    row.title_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content_layout->addWidget(row.title_label, 1);
    if (slot.kind == row_kind::wait_click) {
        content_layout->addSpacing(8);
        content_layout->addWidget(add_continue_button(slot, shared, content));
        content_layout->addSpacing(8);
    }
    content_layout->addSpacing(10);
    row.detail_label = row_label(content, &shared.subtext_palette);
    row.detail_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    content_layout->addWidget(row.detail_label);
    layout->addWidget(content, 1);
    return frame;
}

std::string get_row_title(const json& item, bool overview) {
    if (is_media_clip(item)) return get_media_metadata(get_item_path(item)).display_name;
    if (!overview && get_item_kind(item) == item_kind::loop_start) return lang_text("control_loop_start");
    return get_control_clip_display_name(item);
}

// Gives every widget of a built row what a new row of the same state shows. Each widget
// is touched only where its value differs, so an unchanged row costs no relayout and no
// repaint.
void update_row(row_slot& slot, size_t index, list_context& context, const row_resources& shared) {
    const json& item = slot.item();
    const int id = *slot.id;
    timeline_row_record& row = slot.record;
    const bool media = is_media_clip(item);
    const media_facts* facts = media ? &context.facts_of(get_item_path(item)) : nullptr;
    const bool missing = facts && facts->missing;
    const bool is_current = context.runtime.cursor == static_cast<long long>(index);
    const bool is_selected = context.selected == id;
    // The colours follow the item's kind (a changed item makes its texts stale), the
    // cursor, the selection and the missing state.
    const std::optional<run_row_look> run_look = get_run_row_look(index, item, missing);
    const row_slot::style_state style{is_current, is_selected, missing, run_look ? run_look->key : -1};
    if (slot.texts_stale || slot.shown_style != style) {
        apply_style_to_row(row,
                           run_look && run_look->style ? *run_look->style
                                                       : build_visual_style(item, is_current, is_selected, missing),
                           is_current, &shared);
        slot.shown_style = style;
    }

    static const std::string no_text;
    const std::string& title = facts ? facts->title : no_text;
    const std::string& head = facts ? facts->detail_head : no_text;
    // What the item and its media show; and what its place in the timeline shows (a row
    // moved along by an insert or a removal changes only the latter).
    const bool texts_changed = slot.texts_stale || slot.shown_missing != missing || slot.shown_title != title ||
                               slot.shown_head != head;
    const bool place_changed = texts_changed || slot.shown_id != id || slot.shown_start != slot.start_seconds ||
                               slot.shown_end != slot.end_seconds;
    if (texts_changed) {
        set_label_text(row.title_label, qstr(facts ? facts->title : get_row_title(item, context.overview)));
        if (context.overview) {
            set_label_text(row.detail_label, qstr(format_duration(slot.duration)));
        } else if (facts) {
            set_label_text(row.detail_label, qstr(build_media_detail_text(item, facts->detail_head, missing)));
        }
        if (slot.volume_entry) slot.shown_volume = QString::number(get_timeline_item_volume_percent(item));
        slot.texts_stale = false;
        slot.shown_missing = missing;
        slot.shown_title = title;
        slot.shown_head = head;
    }
    if (place_changed) {
        set_label_text(row.id_label, QString::number(id));
        if (!context.overview) {
            set_time_label_text(row.status_in_label,
                                qstr(format_text(shared.timeline_in, format_duration(slot.start_seconds))));
            set_time_label_text(row.status_out_label,
                                qstr(format_text(shared.timeline_out, format_duration(slot.end_seconds))));
        }
        slot.shown_id = id;
        slot.shown_start = slot.start_seconds;
        slot.shown_end = slot.end_seconds;
    }
    // A loop's remaining count follows the run; other control clips' details are fixed
    // by their item.
    if (!context.overview && !media && (texts_changed || slot.kind == row_kind::loop_start))
        set_label_text(row.detail_label, qstr(build_detail_text(item, false)));
    if (row.playhead_canvas) {
        const double ratio = is_current ? get_timeline_playhead_ratio(item, index).value_or(0.0) : 0.0;
        row.playhead_canvas->set_fill_width(static_cast<int>(std::floor(220 * ratio)));
    }
    for (const auto& [button, operation] : slot.edit_buttons)
        set_enabled(button, context.editable && static_cast<bool>(ui_operations.*operation));
    if (row.wait_click_button) {
        const bool waited_on = context.runtime.waiting_for_click && context.runtime.waiting_clip_id == id;
        set_enabled(row.wait_click_button, waited_on && static_cast<bool>(ui_operations.set_wait_click_complete));
    }
    if (slot.volume_entry) {
        const bool can_apply = static_cast<bool>(ui_operations.apply_clip_volume_from_entry);
        // The entry shows the stored volume: a text typed but not applied is dropped.
        if (slot.volume_entry->text() != slot.shown_volume) slot.volume_entry->setText(slot.shown_volume);
        set_enabled(slot.volume_entry, can_apply);
        set_enabled(slot.volume_apply, can_apply && context.editable);
    }
    row.start_seconds = slot.start_seconds;
    show_run_row_look(row, run_look, id, item);
}

// ---- groups of rows ----

QBoxLayout* layout_of(QWidget* widget) { return box_layout_of(widget); }

QWidget* add_group(list_record& list, int holder_index) {
    return add_row_group(list.holder, holder_index, list.overview ? 6 : 8);
}

void place_row(list_record& list, size_t index) {
    place_row_in_group(list.row_slots, index, list.holder, ROWS_PER_GROUP,
                       [&list](int holder_index) { return add_group(list, holder_index); });
}

void unplace_row(row_slot& slot) { unplace_row_from_group(slot); }

// Deleted once control returns to the event loop, so a row button may change the list
// from its own click.
void discard_row(row_slot& slot) {
    if (!slot.frame) return;
    slot.frame->hide();
    slot.frame->setParent(timeline_list.holder);   // out of a group that may go with it
    unplace_row(slot);
    slot.frame->deleteLater();
    slot.frame = nullptr;
}

void build_row(list_record& list, size_t index, list_context& context) {
    row_slot& slot = *list.row_slots[index];
    slot.record = timeline_row_record{};
    slot.edit_buttons.clear();
    slot.volume_entry = nullptr;
    slot.volume_apply = nullptr;
    slot.own_item();
    slot.kind = get_row_kind(slot.item(), context.overview);
    box_frame* frame = context.overview ? build_overview_row(slot, *list.shared, list.holder)
                                        : build_detail_row(slot, *list.shared, list.holder);
    slot.frame = frame;
    update_row(slot, index, context, *list.shared);
    // A press on the id box, the marker, the id, the content area, the title or the
    // detail reaches the row frame; the status frame, the playhead bar, the labels and
    // the entry of the action strip and every row button stop it.
    bind_row_click(frame, slot.id);
    if (scroll_list* canvas = window_widgets.frame_timeline_canvas) bind_mousewheel_scroll_recursive(frame, canvas);
}

// Builds a row whose item turned into another kind, at the place of the old one.
void rebuild_row(list_record& list, size_t index, list_context& context) {
    row_slot& slot = *list.row_slots[index];
    box_frame* old_frame = slot.frame;
    QWidget* group = slot.group;
    build_row(list, index, context);
    layout_of(group)->replaceWidget(old_frame, slot.frame);
    old_frame->hide();
    old_frame->deleteLater();
}

void fill_registry(const list_record& list) {
    timeline_item_widgets.clear();
    for (const auto& slot : list.row_slots)
        if (slot->frame) timeline_item_widgets[*slot->id] = slot->record;
}

void schedule_list_turn(int delay_ms = 0);
size_t get_first_turn_rows(bool overview);
void settle_positions(list_record& list, size_t end);

// Builds the rows still missing, for about BUILD_BUDGET_MS (at least `minimum` rows).
void build_rows_for_a_while(list_record& list, size_t minimum, qint64 budget_ms = BUILD_BUDGET_MS) {
    if (list.first_unbuilt >= list.row_slots.size()) return;
    QElapsedTimer clock;
    clock.start();
    list_context context = take_list_context();
    size_t built = 0;
    // The rows of one turn go into groups that are shown once the turn is over: a row
    // shown on its own in a visible list makes the toolkit lay out every row above it
    // again, before the list has grown to take it.
    QWidget* group = nullptr;
    std::vector<QWidget*> new_groups;
    while (list.first_unbuilt < list.row_slots.size()) {
        const size_t index = list.first_unbuilt++;
        settle_positions(list, index + 1);
        build_row(list, index, context);
        row_slot& slot = *list.row_slots[index];
        if (!group || layout_of(group)->count() >= ROWS_PER_GROUP) {
            group = add_group(list, layout_of(list.holder)->count());
            group->hide();
            new_groups.push_back(group);
        }
        slot.group = group;
        layout_of(group)->addWidget(slot.frame);
        timeline_item_widgets[*slot.id] = slot.record;
        if (++built >= minimum && clock.elapsed() >= budget_ms) break;
    }
    if (list.first_unbuilt >= list.row_slots.size()) list.unbuilt_items.reset();
    for (QWidget* shown : new_groups) shown->show();
}

void keep_scroll_position(list_record& list) {
    scroll_list* canvas = window_widgets.frame_timeline_canvas;
    if (!list.scroll_target || !canvas) return;
    QScrollBar* bar = canvas->verticalScrollBar();
    if (bar->value() < *list.scroll_target) bar->setValue(std::min(*list.scroll_target, bar->maximum()));
    if (bar->value() >= *list.scroll_target) {
        list.scroll_target.reset();
        return;
    }
    // With every row built, the range still grows until the last rows are laid out; the
    // position is given up only once the range stays the same from one turn to the next.
    if (list.first_unbuilt < list.row_slots.size()) return;
    if (list.scroll_maximum_seen == bar->maximum()) {
        list.scroll_target.reset();
    } else {
        list.scroll_maximum_seen = bar->maximum();
    }
}

// Gives rows from `positions_from` on their start and end, up to `end` (not included).
// The same sums in the same order as a new list makes, so both show the same times.
void settle_positions(list_record& list, size_t end) {
    end = std::min(end, list.row_slots.size());
    for (; list.positions_from < end; ++list.positions_from) {
        const size_t index = list.positions_from;
        row_slot& slot = *list.row_slots[index];
        slot.start_seconds = index ? list.row_slots[index - 1]->end_seconds : 0.0;
        slot.end_seconds = slot.start_seconds + slot.duration;
    }
}

// Rows before `index` are settled no more: a duration of the row moved.
void unsettle_from(list_record& list, size_t index) {
    list.positions_from = std::min(list.positions_from, index);
    list.sweep_from = std::min(list.sweep_from, index);
}

void put_off_row(list_record& list, row_slot& slot, size_t index) {
    if (!slot.update_pending) ++list.pending_updates;
    slot.update_pending = true;
    list.sweep_from = std::min(list.sweep_from, index);
}

// The start that the status line reads from the registry follows the row's.
void note_row_start(row_slot& slot) {
    slot.record.start_seconds = slot.start_seconds;
    auto entry = timeline_item_widgets.find(*slot.id);
    if (entry != timeline_item_widgets.end() && entry->second.item == slot.record.item)
        entry->second.start_seconds = slot.start_seconds;
}

bool is_row_behind(const row_slot& slot) {
    return slot.frame && (slot.update_pending || slot.shown_start != slot.start_seconds ||
                          slot.shown_end != slot.end_seconds);
}

// Brings one settled row up to date when it is behind.
void catch_up_row(list_record& list, size_t index, list_context& context) {
    row_slot& slot = *list.row_slots[index];
    if (!is_row_behind(slot)) return;
    if (slot.update_pending) {
        slot.update_pending = false;
        --list.pending_updates;
    }
    update_row(slot, index, context, *list.shared);
    note_row_start(slot);
}

// Works off what refreshes and probe results left to later turns, top down from
// `sweep_from`: starts and ends moved by a duration, updates put off while out of view;
// for about `budget_ms` (no limit when negative).
void sweep_rows_for_a_while(list_record& list, qint64 budget_ms) {
    const size_t count = list.row_slots.size();
    if (list.sweep_from >= count) return;
    QElapsedTimer clock;
    clock.start();
    list_context context = take_list_context();
    context.known = &list.shown_media;
    while (list.sweep_from < count) {
        if (budget_ms >= 0 && clock.elapsed() >= budget_ms) return;
        const size_t index = list.sweep_from++;
        settle_positions(list, index + 1);
        catch_up_row(list, index, context);
    }
    list.pending_updates = 0;
}

void catch_up_rows_near_view(list_record& list);

// Milliseconds until the rows out of view may catch up with moved starts (to look again
// while probes are left); 0 when they may.
qint64 get_starts_settle_wait(const list_record& list) {
    if (!list.starts_moved.isValid()) return 0;
    if (is_media_probe_pending()) return STARTS_SETTLE_MS;
    return std::max<qint64>(0, STARTS_SETTLE_MS - list.starts_moved.elapsed());
}

// One turn of the work that a new list leaves: building its remaining rows and deleting
// the rows of the list it replaced; and the updates a refresh left to later turns.
void run_list_turn() {
    list_record& list = timeline_list;
    list.turn_scheduled = false;
    if (!list.holder) return;
    keep_scroll_position(list);
    list.retired_slots.clear();
    // The rows in view of a list that came without them, before anything else.
    if (std::exchange(list.first_rows_due, false)) {
        build_rows_for_a_while(list, get_first_turn_rows(list.overview), 0);
        schedule_list_turn(NEW_LIST_PAUSE_MS);
        return;
    }
    // Old rows go a few at a time, in turns of their own: a detail row holds some twenty
    // widgets, and with new rows built and shown in the same turn it would be twice as long.
    if (!list.retired.empty()) {
        QPointer<QWidget> widget = list.retired.back();
        if (widget) {
            const QList<QWidget*> rows = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            const qsizetype going = std::min<qsizetype>(rows.size(), ROWS_DELETED_PER_TURN);
            // In a turn of the list's own, never inside an old row's event.
            for (qsizetype k = rows.size() - going; k < rows.size(); ++k) delete rows[k];
            if (going == 0) {
                list.retired.pop_back();
                widget->deleteLater();
            }
            schedule_list_turn();
            return;
        }
        list.retired.pop_back();
    }
    build_rows_for_a_while(list, 1);
    if (const qint64 wait = get_starts_settle_wait(list); wait > 0 && list.sweep_from < list.row_slots.size()) {
        catch_up_rows_near_view(list);
        schedule_list_turn(list.first_unbuilt < list.row_slots.size() ? 0 : static_cast<int>(wait));
        return;
    }
    sweep_rows_for_a_while(list, BUILD_BUDGET_MS);
    schedule_list_turn();
}

void schedule_list_turn(int delay_ms) {
    list_record& list = timeline_list;
    const bool work_left = list.first_unbuilt < list.row_slots.size() || !list.retired.empty() ||
                           !list.retired_slots.empty() || list.scroll_target || list.pending_updates ||
                           list.sweep_from < list.row_slots.size();
    if (list.turn_scheduled || !work_left || !list.holder) return;
    list.turn_scheduled = true;
    // Not tied to the holder: a holder deleted before the turn runs must not leave the
    // list waiting for a turn that never comes.
    QTimer::singleShot(delay_ms, QCoreApplication::instance(), [] { run_list_turn(); });
}

// The row operations that are there; a row's buttons are enabled only for those.
unsigned get_row_operations() {
    const ui_operations_record& ops = ui_operations;
    const bool present[] = {
        static_cast<bool>(ops.duplicate_timeline_item), static_cast<bool>(ops.move_timeline_item),
        static_cast<bool>(ops.remove_from_timeline),    static_cast<bool>(ops.add_one_loop_count),
        static_cast<bool>(ops.set_loop_count),          static_cast<bool>(ops.set_wait_seconds_value),
        static_cast<bool>(ops.set_jump_button_value),   static_cast<bool>(ops.set_wait_click_complete),
        static_cast<bool>(ops.apply_clip_volume_from_entry)};
    unsigned mask = 0;
    for (size_t bit = 0; bit < std::size(present); ++bit)
        if (present[bit]) mask |= 1u << bit;
    return mask;
}

void remember_shown(list_record& list, list_context& context, unsigned long long revision) {
    list.shown_complete = list.first_unbuilt >= list.row_slots.size();
    list.shown_revision = revision;
    list.shown_media = std::move(context.media);
    list.shown_cursor = context.runtime.cursor;
    list.shown_selected = context.selected;
    list.shown_editable = context.editable;
    list.shown_operations = get_row_operations();
}

// Gives every row its id (the stored one; its place when it has none) and its start and
// end. True when a row's id or start moved.
bool set_slot_positions(list_record& list, const std::vector<std::optional<int>>& ids, list_context& context) {
    bool moved = false;
    double total = 0.0;
    for (size_t index = 0; index < list.row_slots.size(); ++index) {
        row_slot& slot = *list.row_slots[index];
        // A row kept from before holds its item as it was but for the id.
        if (ids[index] && get_item_id(slot.item()) != ids[index]) set_item_id(slot.own_item(), *ids[index]);
        const int id = ids[index].value_or(static_cast<int>(index) + 1);
        const json& item = slot.item();
        slot.duration = is_media_clip(item) ? context.facts_of(get_item_path(item)).duration
                                            : get_timeline_item_duration_seconds(item);
        if (*slot.id != id || slot.start_seconds != total) moved = true;
        *slot.id = id;
        slot.start_seconds = total;
        total += slot.duration;
        slot.end_seconds = total;
    }
    list.positions_from = list.row_slots.size();
    return moved;
}

std::vector<std::optional<int>> get_item_ids(const std::vector<json>& items) {
    std::vector<std::optional<int>> ids;
    ids.reserve(items.size());
    for (const json& item : items) ids.push_back(get_item_id(item));
    return ids;
}

// A row of a list that was replaced: it stays until its turn to be deleted, acting on no
// item (its holder passes the focus by).
void retire_row(row_slot& slot) { *slot.id = NO_ITEM; }

// The rows that fill the visible part of the list.
size_t get_first_turn_rows(bool overview) {
    scroll_list* canvas = window_widgets.frame_timeline_canvas;
    if (!canvas || !canvas->isVisible()) return FIRST_TURN_ROWS;
    const int height = canvas->viewport()->height();
    return static_cast<size_t>(std::clamp(height / (overview ? OVERVIEW_ROW_MIN_HEIGHT : DETAIL_ROW_MIN_HEIGHT) + 1, 4, 64));
}

// Takes the list's rows out of the container: they wait out of sight for the list's turns
// to delete them, acting on no item.
void retire_rows(list_record& list, QWidget* container) {
    if (list.holder) {
        layout_of(container)->removeWidget(list.holder);
        // Hiding a thousand rows at once would stall this turn, so the old rows wait out
        // of sight until their turn to go, their controls keeping no focus and acting on
        // no item. The keyboard focus on one of them goes to the neutral place (the list),
        // as it does from a control that becomes disabled.
        QWidget* focused = QApplication::focusWidget();
        if (focused && list.holder->isAncestorOf(focused)) send_focus_to_neutral_place(focused->window());
        list.holder->move(-2 * std::max(list.holder->width(), container->width()) - 100, list.holder->y());
        set_focus_passing_by(list.holder);
        // Out of sight, the old rows are laid out no more: retiring them and deleting their
        // groups one by one would otherwise lay out every row left, turn after turn.
        if (QLayout* rows = list.holder->layout()) rows->setEnabled(false);
        for (QObject* child : list.holder->children())
            if (auto* group = qobject_cast<QWidget*>(child); group && group->layout()) group->layout()->setEnabled(false);
        for (const auto& slot : list.row_slots) retire_row(*slot);
        list.retired.emplace_back(list.holder);
        for (QObject* child : list.holder->children())
            if (auto* group = qobject_cast<QWidget*>(child)) list.retired.emplace_back(group);
    }
    // Rows of a list that was still growing and belong to no group yet go with it.
    for (auto& slot : list.row_slots) {
        slot->borrowed = nullptr;   // their items go with the list's snapshot
        list.retired_slots.push_back(std::move(slot));
    }
    list.row_slots.clear();
    list.unbuilt_items.reset();
}

// Replaces the whole list: the first rows now, the rest over the next turns of the event
// loop; the old rows are deleted a group per turn.
void start_new_list(list_record& list, QWidget* container, std::shared_ptr<const std::vector<json>> items,
                    unsigned long long revision, list_context& context) {
    QBoxLayout* container_layout = layout_of(container);
    scroll_list* canvas = window_widgets.frame_timeline_canvas;
    list.scroll_target.reset();
    list.scroll_maximum_seen = -1;
    if (list.holder && canvas && canvas->verticalScrollBar()->value() > 0)
        list.scroll_target = canvas->verticalScrollBar()->value();
    retire_rows(list, container);
    list.pending_updates = 0;
    list.rows_by_path_valid = false;
    list.shared = std::make_unique<row_resources>();
    list.overview = context.overview;
    auto* holder = new QWidget(container);
    holder->setObjectName(QStringLiteral("timeline_rows"));
    holder->setAttribute(Qt::WA_StaticContents);   // see the list's own area
    holder->setPalette(list.shared->row_palette);
    auto* rows = new QVBoxLayout(holder);
    rows->setSizeConstraint(QLayout::SetMinimumSize);
    if (container_layout->sizeConstraint() != QLayout::SetMinimumSize) container_layout->setSizeConstraint(QLayout::SetMinimumSize);
    rows->setContentsMargins(8, context.overview ? 3 : 4, 8, context.overview ? 3 : 4);
    rows->setSpacing(context.overview ? 6 : 8);
    container_layout->insertWidget(0, holder);
    if (container_layout->count() < 2) container_layout->addStretch(1);
    list.holder = holder;
    const std::vector<std::optional<int>> ids = get_item_ids(*items);
    list.row_slots.reserve(items->size());
    for (const json& item : *items) {
        list.row_slots.push_back(std::make_unique<row_slot>());
        list.row_slots.back()->borrowed = &item;
    }
    list.unbuilt_items = std::move(items);
    set_slot_positions(list, ids, context);
    list.sweep_from = list.row_slots.size();
    list.first_unbuilt = 0;
    timeline_item_widgets.clear();
    // The turn that takes the new list in lays it out and paints it as well: it builds
    // only what is seen. After an open it builds nothing: the turns before it were the
    // open's, and the rows come in the turns after it.
    const bool rows_later = std::exchange(list.first_rows_later, false);
    list.first_rows_due = rows_later;
    if (!rows_later) build_rows_for_a_while(list, get_first_turn_rows(context.overview), 0);
    holder->show();
    remember_shown(list, context, revision);
    // The rest waits a frame, so the turn that lays out and paints the new list does not
    // build the next rows as well and a click in between is handled at once.
    schedule_list_turn(rows_later ? 0 : NEW_LIST_PAUSE_MS);
}

// What became of the timeline since the list last looked, read under the guard: how many
// items at either end stayed (but for their ids), and copies of only the items the rows
// cannot take from their own.
struct list_change {
    unsigned long long revision = 0;
    std::shared_ptr<const std::vector<json>> snapshot;   // every item
    bool build_anew = false;
    std::vector<json> items;                 // otherwise: the new items of the middle
    std::vector<std::optional<int>> ids;     // every item's id
    size_t prefix = 0;
    size_t suffix = 0;
    bool moved_down = false;   // one item went down: it is now last of the middle
    bool moved_up = false;     // one item went up: it is now first of the middle
};

list_change read_list_change(const list_record& list, bool reusable) {
    list_change change;
    std::lock_guard guard(project_guard());
    change.snapshot = project.timeline.snapshot();
    const std::vector<json>& items = *change.snapshot;
    change.revision = project.timeline.revision();
    auto anew = [&] {
        change.build_anew = true;
        return change;
    };
    if (!reusable) return anew();
    const auto& old = list.row_slots;
    const size_t old_count = old.size();
    const size_t new_count = items.size();
    size_t prefix = 0;
    while (prefix < old_count && prefix < new_count && same_item_except_id(old[prefix]->item(), items[prefix])) ++prefix;
    size_t suffix = 0;
    while (suffix < old_count - prefix && suffix < new_count - prefix &&
           same_item_except_id(old[old_count - 1 - suffix]->item(), items[new_count - 1 - suffix]))
        ++suffix;
    const size_t old_middle = old_count - prefix - suffix;
    const size_t new_middle = new_count - prefix - suffix;
    const bool still_building = list.first_unbuilt < old_count;
    if (still_building && (old_middle || new_middle)) return anew();

    auto moved_down = [&] {
        if (old_middle != new_middle || old_middle < 2) return false;
        if (!same_item_except_id(old[prefix]->item(), items[prefix + new_middle - 1])) return false;
        for (size_t k = 1; k < old_middle; ++k)
            if (!same_item_except_id(old[prefix + k]->item(), items[prefix + k - 1])) return false;
        return true;
    };
    auto moved_up = [&] {
        if (old_middle != new_middle || old_middle < 2) return false;
        if (!same_item_except_id(old[prefix + old_middle - 1]->item(), items[prefix])) return false;
        for (size_t k = 0; k + 1 < old_middle; ++k)
            if (!same_item_except_id(old[prefix + k]->item(), items[prefix + k + 1])) return false;
        return true;
    };
    change.moved_down = moved_down();
    change.moved_up = !change.moved_down && moved_up();
    if (!change.moved_down && !change.moved_up && std::max(old_middle, new_middle) > MAX_ROWS_CHANGED_IN_PLACE)
        return anew();
    change.ids = get_item_ids(items);
    // A kept row takes its id from here; an item that lost its id is read anew.
    if (std::find(change.ids.begin(), change.ids.end(), std::nullopt) != change.ids.end()) return anew();
    change.prefix = prefix;
    change.suffix = suffix;
    if (!change.moved_down && !change.moved_up)
        change.items.assign(items.begin() + static_cast<long>(prefix),
                            items.begin() + static_cast<long>(prefix + new_middle));
    return change;
}

// Whether a refresh must give every row its due: the last one did not see every row
// built, or the edit state or the row operations changed.
bool is_every_row_due(const list_record& list, list_context& context) {
    return !list.shown_complete || context.editable != list.shown_editable ||
           get_row_operations() != list.shown_operations;
}

// The media files whose facts changed since the last refresh: only their clips' rows are
// due for that (probe results come in batches while a large show opens).
std::unordered_set<std::string> get_changed_media(const list_record& list, list_context& context) {
    std::unordered_set<std::string> changed;
    for (const auto& [path, shown] : list.shown_media)
        if (!(context.facts_of(path) == shown)) changed.insert(path);
    return changed;
}

bool plays_changed_media(const row_slot& slot, const std::unordered_set<std::string>& changed) {
    return !changed.empty() && is_media_clip(slot.item()) && changed.count(get_item_path(slot.item()));
}

// Whether a row's state may have moved on since the last refresh, when every row's due
// is not: its item, place or times changed; it is the cursor's or the selection's row,
// old or new; it follows the run (a loop's remaining count, a click wait's button); or
// its volume entry holds a text not applied.
bool may_have_moved_on(const list_record& list, const row_slot& slot, size_t index, const list_context& context) {
    const int id = *slot.id;
    const long long at = static_cast<long long>(index);
    return !slot.shown_style || slot.texts_stale || slot.shown_id != id || slot.shown_start != slot.start_seconds ||
           slot.shown_end != slot.end_seconds || at == context.runtime.cursor || at == list.shown_cursor ||
           context.selected == id || list.shown_selected == id || slot.kind == row_kind::loop_start ||
           slot.record.wait_click_button || (slot.volume_entry && slot.volume_entry->text() != slot.shown_volume);
}

// The part of the list's holder that is in view, with `margin` view heights more on either
// side; nothing while the list is not shown.
std::optional<std::pair<int, int>> get_near_view_range(const list_record& list, int margin = 1) {
    scroll_list* canvas = window_widgets.frame_timeline_canvas;
    if (!canvas || !canvas->isVisible() || !list.holder) return std::nullopt;
    const int height = canvas->viewport()->height();
    const int top = canvas->verticalScrollBar()->value() - list.holder->y();
    return std::make_pair(top - margin * height, top + (1 + margin) * height);
}

bool is_row_near_view(const row_slot& slot, const std::pair<int, int>& range) {
    if (!slot.frame || !slot.group) return true;
    const int top = slot.group->y() + slot.frame->y();
    return top + slot.frame->height() >= range.first && top <= range.second;
}

// Gives the due rows their update. Probe results that come in while a large show opens
// move the start of every later row, and an insert or a removal renumbers every later row:
// `defer_out_of_view` leaves the rows out of view to later turns, the first of them
// `later_delay_ms` on, so that one refresh never walks the whole list.
void update_due_rows(list_record& list, list_context& context, bool defer_out_of_view, int later_delay_ms = 0) {
    const bool every_row = is_every_row_due(list, context);
    const std::unordered_set<std::string> changed_media = get_changed_media(list, context);
    // A change of the edit state or of the row operations shows on every row at once; the
    // first refresh after a new list was built may leave the rows out of view for later.
    const bool controls_changed =
        context.editable != list.shown_editable || get_row_operations() != list.shown_operations;
    std::optional<std::pair<int, int>> range;
    if (defer_out_of_view && !controls_changed) range = get_near_view_range(list);
    for (size_t index = 0; index < list.row_slots.size(); ++index) {
        row_slot& slot = *list.row_slots[index];
        if (!slot.frame) continue;
        const bool due = every_row || slot.update_pending || plays_changed_media(slot, changed_media) ||
                         may_have_moved_on(list, slot, index, context);
        if (!due) continue;
        if (range && !is_row_near_view(slot, *range)) {
            put_off_row(list, slot, index);
            note_row_start(slot);   // the registry is right at once
            continue;
        }
        if (slot.update_pending) {
            slot.update_pending = false;
            --list.pending_updates;
        }
        update_row(slot, index, context, *list.shared);
        note_row_start(slot);
    }
    if (!list.pending_updates && list.positions_from >= list.row_slots.size()) list.sweep_from = list.row_slots.size();
    if (list.pending_updates) schedule_list_turn(later_delay_ms);
}

// Updates the list in place for a change that `read_list_change` found it can follow: the
// same items, items with changed settings, one inserted, removed or moved item.
void apply_list_change(list_record& list, list_change& change, list_context& context) {
    auto& old = list.row_slots;
    const size_t old_count = old.size();
    const size_t new_count = change.ids.size();
    const size_t prefix = change.prefix;
    const size_t suffix = change.suffix;
    const size_t old_middle = old_count - prefix - suffix;
    const size_t new_middle = new_count - prefix - suffix;
    const bool still_building = list.first_unbuilt < old_count;

    std::vector<std::unique_ptr<row_slot>> row_slots;
    row_slots.reserve(new_count);
    std::vector<size_t> to_place;   // new positions of rows that are new or moved
    bool rows_changed = false;      // rows came, went or were built anew
    for (size_t k = 0; k < prefix; ++k) row_slots.push_back(std::move(old[k]));
    if (change.moved_down) {
        std::unique_ptr<row_slot> moving = std::move(old[prefix]);
        unplace_row(*moving);
        for (size_t k = prefix + 1; k < prefix + old_middle; ++k) row_slots.push_back(std::move(old[k]));
        to_place.push_back(row_slots.size());
        row_slots.push_back(std::move(moving));
    } else if (change.moved_up) {
        std::unique_ptr<row_slot> moving = std::move(old[prefix + old_middle - 1]);
        unplace_row(*moving);
        to_place.push_back(row_slots.size());
        row_slots.push_back(std::move(moving));
        for (size_t k = prefix; k + 1 < prefix + old_middle; ++k) row_slots.push_back(std::move(old[k]));
    } else {
        const size_t paired = std::min(old_middle, new_middle);
        for (size_t k = 0; k < paired; ++k) {
            old[prefix + k]->borrowed = nullptr;
            old[prefix + k]->own = std::move(change.items[k]);
            old[prefix + k]->texts_stale = true;   // its item changed
            row_slots.push_back(std::move(old[prefix + k]));
        }
        for (size_t k = paired; k < old_middle; ++k) {
            discard_row(*old[prefix + k]);
            rows_changed = true;
        }
        for (size_t k = paired; k < new_middle; ++k) {
            to_place.push_back(row_slots.size());
            row_slots.push_back(std::make_unique<row_slot>());
            row_slots.back()->own = std::move(change.items[k]);
        }
    }
    for (size_t k = old_count - suffix; k < old_count; ++k) row_slots.push_back(std::move(old[k]));
    list.row_slots = std::move(row_slots);
    list.rows_by_path_valid = false;
    // A list still growing changed only its ids (anything more builds it anew): the rows
    // not built yet read their items from the new snapshot, in the same places.
    if (still_building && list.unbuilt_items && change.snapshot->size() == list.row_slots.size()) {
        for (size_t index = 0; index < list.row_slots.size(); ++index)
            if (list.row_slots[index]->borrowed) list.row_slots[index]->borrowed = &(*change.snapshot)[index];
        list.unbuilt_items = change.snapshot;
    }
    // Rows put off keep their mark where they went; the next turns look for them again.
    list.sweep_from = list.pending_updates ? 0 : list.row_slots.size();
    if (set_slot_positions(list, change.ids, context)) rows_changed = true;
    if (!still_building) list.first_unbuilt = new_count;

    for (size_t index : to_place) {
        row_slot& slot = *list.row_slots[index];
        if (!slot.frame) build_row(list, index, context);
        place_row(list, index);
        rows_changed = true;
    }
    for (size_t index = 0; index < list.row_slots.size(); ++index) {
        row_slot& slot = *list.row_slots[index];
        if (slot.frame && slot.texts_stale && slot.kind != get_row_kind(slot.item(), context.overview)) {
            rebuild_row(list, index, context);
            rows_changed = true;
        }
    }
    // Rows out of view wait: after an edit, for a frame, so that the edit's own turn shows
    // only what is seen.
    const bool edited = change.revision != list.shown_revision;
    update_due_rows(list, context, true, edited ? NEW_LIST_PAUSE_MS : 0);
    // The registry holds each row's widgets and start, by id.
    if (rows_changed) fill_registry(list);
    remember_shown(list, context, change.revision);
}

// A refresh while the timeline kept its revision: only the rows whose state may have
// moved on since the last refresh are looked at. False when the rows' starts moved (a
// media duration became known), which takes the path of a changed timeline.
bool refresh_unchanged_items(list_record& list, list_context& context) {
    {
        std::lock_guard guard(project_guard());
        if (project.timeline.revision() != list.shown_revision) return false;
    }
    // A duration that became known moves the start times: the path of an edit.
    for (const auto& [path, shown] : list.shown_media)
        if (context.facts_of(path).duration != shown.duration) return false;
    update_due_rows(list, context, false);
    remember_shown(list, context, list.shown_revision);
    return true;
}

const std::vector<size_t>* get_rows_of_media(list_record& list, const std::string& path) {
    if (!list.rows_by_path_valid) {
        list.rows_by_path.clear();
        for (size_t index = 0; index < list.row_slots.size(); ++index) {
            const json& item = list.row_slots[index]->item();
            if (is_media_clip(item)) list.rows_by_path[get_item_path(item)].push_back(index);
        }
        list.rows_by_path_valid = true;
    }
    auto found = list.rows_by_path.find(path);
    return found == list.rows_by_path.end() ? nullptr : &found->second;
}

// Takes the new facts of the probed files in: the list remembers them, their rows are due
// for an update, and a duration that moved unsettles the starts from its first row on.
// Returns the rows of the files whose facts changed.
std::vector<size_t> take_media_facts(list_record& list, const std::vector<std::string>& paths) {
    std::vector<size_t> touched;
    for (const std::string& path : paths) {
        auto shown = list.shown_media.find(path);
        const std::vector<size_t>* rows = get_rows_of_media(list, path);
        if (shown == list.shown_media.end() || !rows) continue;
        media_facts fresh = fetch_media_facts(path);
        if (fresh == shown->second) continue;
        const bool duration_moved = fresh.duration != shown->second.duration;
        shown->second = std::move(fresh);
        for (size_t index : *rows) {
            row_slot& slot = *list.row_slots[index];
            if (duration_moved) {
                slot.duration = shown->second.duration;
                unsettle_from(list, index);
                list.starts_moved.start();
            }
            if (slot.frame) put_off_row(list, slot, index);
            touched.push_back(index);
        }
    }
    return touched;
}

// The built rows in view, as a range of indices: rows are built top down and placed in
// order, so their tops grow with the index.
std::pair<size_t, size_t> get_rows_in_view(const list_record& list, int margin = 0) {
    const std::optional<std::pair<int, int>> range = get_near_view_range(list, margin);
    const auto built_end = list.row_slots.begin() + static_cast<long>(std::min(list.first_unbuilt, list.row_slots.size()));
    if (!range) return {0, 0};
    auto top_of = [](const std::unique_ptr<row_slot>& slot) {
        return slot->frame && slot->group ? slot->group->y() + slot->frame->y() : 0;
    };
    auto first = std::partition_point(list.row_slots.begin(), built_end, [&](const auto& slot) {
        return top_of(slot) + (slot->frame ? slot->frame->height() : 0) < range->first;
    });
    auto last = std::partition_point(first, built_end, [&](const auto& slot) { return top_of(slot) <= range->second; });
    return {static_cast<size_t>(first - list.row_slots.begin()), static_cast<size_t>(last - list.row_slots.begin())};
}

// While rows out of view wait for the starts to settle: the rows near the view (a view's
// height on either side) catch up.
void catch_up_rows_near_view(list_record& list) {
    if (list.sweep_from >= list.row_slots.size()) return;
    const auto [first, last] = get_rows_in_view(list, 1);
    if (first >= last) return;
    settle_positions(list, last);
    list_context context = take_list_context();
    context.known = &list.shown_media;
    for (size_t index = std::max(first, list.sweep_from); index < last; ++index) catch_up_row(list, index, context);
}

// Rows scrolled near the view catch up at once, whatever waits.
void watch_list_scrolling(list_record& list) {
    scroll_list* canvas = window_widgets.frame_timeline_canvas;
    if (!canvas || list.watched_scroll_bar == canvas->verticalScrollBar()) return;
    list.watched_scroll_bar = canvas->verticalScrollBar();
    QObject::connect(list.watched_scroll_bar, &QScrollBar::valueChanged, list.watched_scroll_bar, [] {
        list_record& shown = timeline_list;
        if (shown.holder && shown.sweep_from < shown.row_slots.size()) catch_up_rows_near_view(shown);
    });
}

}  // namespace

timeline_visual_style get_timeline_visual_style(const json& timeline_item, bool is_current_clip,
                                                bool is_selected_clip) {
    return build_visual_style(timeline_item, is_current_clip, is_selected_clip, is_media_file_missing(timeline_item));
}

bool is_media_file_missing(const json& timeline_item) {
    if (!is_media_clip(timeline_item)) return false;
    const std::string path = get_item_path(timeline_item);
    return path.empty() || is_media_path_missing(path);
}

std::string build_loop_start_detail_text(const json& timeline_item) {
    const std::optional<long long> configured = get_item_loop_count(timeline_item);
    std::optional<long long> remaining = configured;
    if (auto id = get_item_id(timeline_item)) {
        std::lock_guard guard(project_guard());
        auto it = playback_state.loop_remaining_by_id.find(*id);
        if (it != playback_state.loop_remaining_by_id.end()) remaining = it->second;
    }
    return lang_text("control_loop_count_label") + ": " + format_loop_count(configured) + SEPARATOR +
           lang_text("control_loop_remaining_label") + ": " + format_loop_count(remaining);
}

namespace {
std::string build_detail_text(const json& timeline_item, bool missing);
}

std::string build_timeline_detail_text(const json& timeline_item) {
    return build_detail_text(timeline_item, is_media_file_missing(timeline_item));
}

namespace {
std::string build_detail_text(const json& timeline_item, bool missing) {
    if (get_item_kind(timeline_item) == item_kind::loop_start) return build_loop_start_detail_text(timeline_item);
    if (!is_media_clip(timeline_item)) return get_control_clip_details(timeline_item);
    const media_metadata metadata = get_media_metadata(get_item_path(timeline_item));
    return build_media_detail_text(timeline_item, join_parts({metadata.type, metadata.duration, metadata.codec}),
                                   missing);
}

// `head`: the media's type, duration and codec, joined.
std::string build_media_detail_text(const json& timeline_item, const std::string& head, bool missing) {
    std::vector<std::string> parts{head};
    const double fade_in = get_item_fade_in_seconds(timeline_item);
    const double fade_out = get_item_fade_out_seconds(timeline_item);
    if (fade_in != 0.0 || fade_out != 0.0)
        parts.push_back(lang_text("timeline_fade_short") + " " + format_duration(fade_in) + "/" +
                        format_duration(fade_out));
    const effect_preset preset = get_item_effect_preset(timeline_item);
    if (preset != effect_preset::none)
        parts.push_back(lang_text("timeline_effect_short") + " " + get_effect_display_name(preset));
    const int volume = get_timeline_item_volume_percent(timeline_item);
    if (volume != 100) parts.push_back(lang_get("clip_volume_short", "音量") + " " + std::to_string(volume) + "%");
    if (missing) parts.push_back(lang_get("missing_media_short", "ファイル未検出"));
    return join_parts(parts);
}
}  // namespace

list_view_mode get_timeline_view_mode() {
    return is_run_view_shown() ? list_view_mode::overview : marivell::get_timeline_view_mode();
}

void refresh_timeline_view_button() {
    QPushButton* button = window_widgets.button_timeline_view;
    if (!button) return;
    const bool overview = get_timeline_view_mode() == list_view_mode::overview;
    set_widget_text(button, lang_text(overview ? "timeline_view_detail_button" : "timeline_view_overview_button"));
}

void apply_timeline_view_mode() {
    refresh_timeline_view_button();
    refresh_timeline();
    refresh_timeline_detail();
}

void set_timeline_view_mode(list_view_mode view_mode) {
    if (ui_state.timeline_view_mode) {
        ui_state.timeline_view_mode->set(view_mode);   // the window's observer applies it
    } else {
        apply_timeline_view_mode();
    }
}

void toggle_timeline_view_mode() {
    set_timeline_view_mode(marivell::get_timeline_view_mode() == list_view_mode::overview ? list_view_mode::detail
                                                                                          : list_view_mode::overview);
}

void bind_timeline_select_widgets(int clip_id, const std::vector<QWidget*>& widgets) {
    const auto& operation = ui_operations.select_timeline_clip;
    if (!operation) return;
    for (QWidget* widget : widgets) bind_primary_click(widget, [operation, clip_id] { operation(clip_id); });
}

void refresh_timeline() {
    QWidget* container = window_widgets.frame_timeline_main;
    if (!container) return;
    list_record& list = timeline_list;
    const file_status_memo looked_at;   // a file played by several clips is looked at once
    // A list without rows (its window went, or another project came) starts over; rows
    // retired before still go in its turns.
    if (!list.holder) {
        list_record fresh;
        fresh.retired = std::move(list.retired);
        fresh.retired_slots = std::move(list.retired_slots);
        fresh.first_rows_later = list.first_rows_later;
        list = std::move(fresh);
    }
    // The cursor is clamped on the way.
    list_context context = take_list_context();
    refresh_timeline_view_button();
    // Moving a row between groups can take the keyboard focus from one of its controls.
    QPointer<QWidget> focused = QApplication::focusWidget();
    if (focused && !container->isAncestorOf(focused)) focused = nullptr;

    const bool reusable = list.holder && list.holder->parentWidget() == container && list.shared &&
                          list.overview == context.overview;
    // Starts that probe results left to later turns are all settled now: the refresh
    // compares every row's with what it shows.
    if (reusable) settle_positions(list, list.row_slots.size());
    const bool complete = reusable && list.shown_complete && list.first_unbuilt >= list.row_slots.size();
    if (!complete || !refresh_unchanged_items(list, context)) {
        list_change change = read_list_change(list, reusable);
        if (change.build_anew) {
            start_new_list(list, container, std::move(change.snapshot), change.revision, context);
        } else {
            apply_list_change(list, change, context);
        }
    }
    if (focused && focused->isVisible() && !focused->hasFocus() && QApplication::focusWidget() != focused)
        focused->setFocus(Qt::OtherFocusReason);

    watch_list_scrolling(list);
    app_state.timeline_runtime_clip_id = get_current_timeline_clip_id();
    refresh_run_rows_when_due();
    refresh_timeline_detail();
}

// A probe batch costs the rows of its files and the rows in view: the starts below move
// along over the next turns (the status line's row, the cursor's, at once).
void update_timeline_media_rows(const std::vector<std::string>& paths) {
    QWidget* container = window_widgets.frame_timeline_main;
    list_record& list = timeline_list;
    if (!container || !list.holder || list.holder->parentWidget() != container || !list.shared) return;
    list_context context = take_list_context();
    // A list of the other mode is replaced by the refresh that changed the mode.
    if (context.overview != list.overview) return;
    context.known = &list.shown_media;
    const std::vector<size_t> touched = take_media_facts(list, paths);
    if (touched.empty()) return;
    const auto [first, last] = get_rows_in_view(list);
    const size_t count = list.row_slots.size();
    const size_t cursor = context.runtime.cursor >= 0 ? static_cast<size_t>(context.runtime.cursor) : 0;
    settle_positions(list, std::max(last, std::min(cursor + 1, count)));
    for (size_t index = first; index < last; ++index) catch_up_row(list, index, context);
    if (cursor < count) catch_up_row(list, cursor, context);
    bool shows_selected = false;
    for (size_t index : touched) {
        if (index < list.positions_from) catch_up_row(list, index, context);
        shows_selected = shows_selected || *list.row_slots[index]->id == context.selected;
    }
    schedule_list_turn();
    if (shows_selected) refresh_timeline_detail();
}

void retire_timeline_rows() {
    QWidget* container = window_widgets.frame_timeline_main;
    list_record& list = timeline_list;
    if (!container) return;
    list.first_rows_later = true;
    if (!list.holder || list.holder->parentWidget() != container) return;
    retire_rows(list, container);
    list.holder = nullptr;
    timeline_item_widgets.clear();
}

bool is_timeline_build_pending() {
    const list_record& list = timeline_list;
    return list.holder && (list.first_unbuilt < list.row_slots.size() || !list.retired.empty() || list.pending_updates ||
                           list.sweep_from < list.row_slots.size());
}

bool is_timeline_list_growing() {
    const list_record& list = timeline_list;
    return list.holder && (list.first_unbuilt < list.row_slots.size() || !list.retired.empty());
}

void finish_timeline_build() {
    list_record& list = timeline_list;
    while (list.holder && list.first_unbuilt < list.row_slots.size()) build_rows_for_a_while(list, list.row_slots.size());
    if (list.holder) sweep_rows_for_a_while(list, -1);
    for (QPointer<QWidget>& widget : list.retired)
        if (widget) widget->deleteLater();
    list.retired.clear();
    list.retired_slots.clear();
}

void release_timeline_scroll_position() { timeline_list.scroll_target.reset(); }

void restore_timeline_scroll_position(int value) {
    scroll_list* canvas = window_widgets.frame_timeline_canvas;
    if (!canvas) return;
    QScrollBar* bar = canvas->verticalScrollBar();
    bar->setValue(std::min(value, bar->maximum()));
    list_record& list = timeline_list;
    list.scroll_target.reset();
    if (!list.holder || bar->value() >= value) return;
    list.scroll_target = value;
    list.scroll_maximum_seen = -1;
    schedule_list_turn();
}

void apply_timeline_item_visuals(int clip_id) {
    auto row = timeline_item_widgets.find(clip_id);
    if (row == timeline_item_widgets.end() || !row->second.item) return;
    auto [index, item] = find_timeline_item_with_index_by_id(clip_id);
    if (!index || !item) return;
    const runtime_snapshot runtime = take_runtime_snapshot();
    const bool is_current = runtime.cursor == static_cast<long long>(*index);
    const bool is_selected = ui_state.selected_timeline_clip_id == clip_id;
    const std::optional<run_row_look> run_look = get_run_row_look(*index, *item, is_media_file_missing(*item));
    apply_style_to_row(row->second,
                       run_look && run_look->style ? *run_look->style
                                                   : get_timeline_visual_style(*item, is_current, is_selected),
                       is_current);
    show_run_row_look(row->second, run_look, clip_id, *item);
}

}  // namespace ui
}  // namespace marivell
