// The timeline list: one row per item, rebuilt as a whole; rows restyled in place.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/ffplay_args.h"
#include "playback/playback_state.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "timeline/project_model.h"
#include "timeline/timeline_lock.h"
#include "ui/ui_operations.h"
#include "ui/window_widgets.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <filesystem>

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
    if (!is_control_clip(item)) return std::nullopt;
    const std::string kind = get_item_control_type(item);
    if (kind == "loop_start") return light_dark{"#eef8ef", "#95be96", "#24372a", "#5f8769"};
    if (kind == "loop_end") return light_dark{"#edf7fb", "#8db7c7", "#223542", "#5e89a3"};
    if (kind == "wait_seconds") return light_dark{"#fff6e8", "#d6b27e", "#403524", "#b2925e"};
    if (kind == "wait_click") return light_dark{"#f7f0ff", "#b49ad6", "#352a44", "#9475bf"};
    if (kind == "jump_button") return light_dark{"#eef1ff", "#93a3da", "#262f47", "#7286c2"};
    return std::nullopt;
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

std::string fade_text(const json& item, const char* key) {
    auto value = get_item_real(item, key);
    return format_duration(value.value_or(0.0));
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

QPalette make_text_palette(const char* key) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::WindowText, theme_qcolor(key));
    palette.setColor(QPalette::Text, theme_qcolor(key));
    return palette;
}

// Fonts, palettes, sizes and texts shared by the rows of one rebuild, worked out once.
// Labels in the main text colour take it from the holder of the rows; the others get
// the subtext palette.
struct row_resources {
    QFont title_11 = make_font(11, true);
    QFont bold_10 = make_font(10, true);
    QPalette row_palette = make_text_palette("timeline_item_text");
    QPalette subtext_palette = make_text_palette("timeline_item_subtext");
    QPalette marker_current_palette = make_text_palette("timeline_current_border");
    QPalette marker_palette = subtext_palette;
    int marker_width = 0;
    int marker_height = 0;
    int volume_entry_width = 0;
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
        marker_width = metrics.averageCharWidth() * 2 + 2;
        marker_height = metrics.height();
        volume_entry_width = metrics.averageCharWidth() * 5 + 14;
    }
};

QLabel* row_label(const QString& text, QWidget* parent, const QPalette* palette = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (palette) label->setPalette(*palette);
    return label;
}

QLabel* row_label(const std::string& text, QWidget* parent, const QPalette* palette = nullptr) {
    return row_label(qstr(text), parent, palette);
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

// Connects a row button to an operation on its item; disabled when the operation is
// missing or the edit state is off.
void wire_row_button(QPushButton* button, const std::function<void(int)>& operation, int clip_id, bool enabled) {
    set_operation_enabled(button, operation, enabled);
    if (!operation) return;
    QObject::connect(button, &QPushButton::clicked, button, [operation, clip_id] { operation(clip_id); });
}

void apply_marker(QLabel* marker, bool is_current, const QPalette* palette = nullptr) {
    const QString text = is_current ? QStringLiteral(">") : QString();
    if (marker->text() != text) marker->setText(text);
    if (palette) {
        marker->setPalette(*palette);
        return;
    }
    const QColor color = theme_qcolor(is_current ? "timeline_current_border" : "timeline_item_subtext");
    if (marker->palette().color(QPalette::WindowText) != color) set_text_color(marker, color);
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

struct row_context {
    int id = 0;
    size_t index = 0;
    bool is_current = false;
    bool is_selected = false;
    bool editable = true;
    bool missing = false;
    double start_seconds = 0;
    double end_seconds = 0;
    double duration = 0;
    runtime_snapshot runtime;
};

box_frame* build_id_box(const row_context& context, timeline_row_record& row, const row_resources& shared, bool overview,
                        QWidget* parent) {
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
    row.id_marker = new QLabel(id_frame);
    row.id_marker->setTextFormat(Qt::PlainText);
    row.id_marker->setAlignment(overview ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignHCenter);
    row.id_marker->setFixedWidth(shared.marker_width);
    row.id_marker->setMinimumHeight(shared.marker_height);
    row.id_label = row_label(std::to_string(context.id), id_frame);
    row.id_label->setFont(shared.title_11);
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
void build_action_strip(const json& item, const row_context& context, timeline_row_record& row,
                        const row_resources& shared, QWidget* strip, QBoxLayout* content_layout) {
    const int id = context.id;
    auto* layout = new QHBoxLayout();
    layout->setSpacing(0);
    auto strip_label = [&](const QString& text) {
        QLabel* label = row_label(text, strip, &shared.subtext_palette);
        label->setAttribute(Qt::WA_NoMousePropagation);
        return label;
    };
    if (is_media_clip(item)) {
        layout->addWidget(strip_label(shared.clip_volume_label));
        layout->addSpacing(6);
        auto* entry = new QLineEdit(strip);
        entry->setAttribute(Qt::WA_NoMousePropagation);
        entry->setText(QString::number(get_timeline_item_volume_percent(item)));
        entry->setFixedWidth(shared.volume_entry_width);
        entry->setAccessibleName(shared.clip_volume_label);
        layout->addWidget(entry);
        layout->addSpacing(6);
        layout->addWidget(strip_label(QStringLiteral("%")));
        layout->addSpacing(6);
        auto* apply = make_row_button(shared.clip_volume_apply, strip);
        layout->addWidget(apply);
        const auto& operation = ui_operations.apply_clip_volume_from_entry;
        set_operation_enabled(apply, operation, context.editable);
        entry->setEnabled(static_cast<bool>(operation));
        if (operation) {
            auto run = [operation, id, entry] { operation(id, to_std(entry->text())); };
            QObject::connect(apply, &QPushButton::clicked, apply, run);
            QObject::connect(entry, &QLineEdit::returnPressed, entry, run);
        }
    } else if (is_control_clip(item, "loop_start")) {
        auto* add_one = make_row_button(shared.loop_add_one, strip);
        wire_row_button(add_one, ui_operations.add_one_loop_count, id, context.editable);
        layout->addWidget(add_one);
        layout->addSpacing(8);
        auto* set_count = make_row_button(shared.loop_set, strip);
        wire_row_button(set_count, ui_operations.set_loop_count, id, context.editable);
        layout->addWidget(set_count);
    } else if (is_control_clip(item, "wait_seconds")) {
        auto* set_seconds = make_row_button(shared.wait_seconds_set, strip);
        wire_row_button(set_seconds, ui_operations.set_wait_seconds_value, id, context.editable);
        layout->addWidget(set_seconds);
    } else if (is_control_clip(item, "wait_click")) {
        auto* continue_button = make_row_button(shared.wait_click_continue, strip);
        const bool waited_on = context.runtime.waiting_for_click && context.runtime.waiting_clip_id == id;
        wire_row_button(continue_button, ui_operations.set_wait_click_complete, id, waited_on);
        row.wait_click_button = continue_button;
        layout->addWidget(continue_button);
    } else if (is_control_clip(item, "jump_button")) {
        auto* set_button = make_row_button(shared.jump_button_set, strip);
        wire_row_button(set_button, ui_operations.set_jump_button_value, id, context.editable);
        layout->addWidget(set_button);
    } else {
        delete layout;
        return;
    }
    layout->addStretch(1);
    content_layout->addLayout(layout);
}

box_frame* build_detail_row(const json& item, const row_context& context, timeline_row_record& row,
                            const row_resources& shared, QWidget* parent) {
    auto* frame = new box_frame(parent);
    row.item = frame;
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(13, 11, 13, 11);
    layout->setSpacing(0);

    layout->addWidget(build_id_box(context, row, shared, false, frame));
    layout->addSpacing(10);

    // Content area (it shows the row background through; it draws its separator).
    auto* content = new box_frame(frame);
    content->set_colors(QColor(), QColor(), 0);
    row.content_frame = content;
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    std::string title;
    if (is_media_clip(item)) {
        title = get_media_metadata(get_item_path(item)).display_name;
    } else if (is_control_clip(item, "loop_start")) {
        title = lang_text("control_loop_start");
    } else {
        title = get_control_clip_display_name(item);
    }
    row.title_label = row_label(title, content);
    row.title_label->setFont(shared.title_11);
    row.title_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content_layout->addWidget(row.title_label);
    content_layout->addSpacing(4);
    row.detail_label = row_label(build_detail_text(item, context.missing), content, &shared.subtext_palette);
    row.detail_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content_layout->addWidget(row.detail_label);
    if (is_media_clip(item)) {
        content_layout->addSpacing(6);
        row.playhead_canvas = new playhead_bar(220, content);
        row.playhead_fill_id = true;
        row.playhead_width = 220;
        content_layout->addWidget(row.playhead_canvas);
    }
    content->add_separator(content_layout, 8, 6);
    build_action_strip(item, context, row, shared, content, content_layout);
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
    row.status_in_label = row_label(format_text(lang_text("timeline_in"), format_duration(context.start_seconds)),
                                    status, &shared.subtext_palette);
    row.status_in_label->setAlignment(Qt::AlignRight);
    status_layout->addWidget(row.status_in_label);
    status_layout->addSpacing(2);
    row.status_out_label =
        row_label(format_text(lang_text("timeline_out"), format_duration(context.end_seconds)), status);
    row.status_out_label->setFont(shared.bold_10);
    row.status_out_label->setAlignment(Qt::AlignRight);
    status_layout->addWidget(row.status_out_label);
    status->add_separator(status_layout, 8, 6);
    auto* duplicate = make_row_button(shared.duplicate, status);
    wire_row_button(duplicate, ui_operations.duplicate_timeline_item, context.id, context.editable);
    status_layout->addWidget(duplicate);
    status_layout->addSpacing(6);
    auto* move = make_row_button(shared.move, status);
    wire_row_button(move, ui_operations.move_timeline_item, context.id, context.editable);
    status_layout->addWidget(move);
    status_layout->addSpacing(6);
    auto* remove = make_row_button(shared.remove, status);
    wire_row_button(remove, ui_operations.remove_from_timeline, context.id, context.editable);
    status_layout->addWidget(remove);
    layout->addWidget(status, 0, Qt::AlignTop | Qt::AlignRight);
    return frame;
}

box_frame* build_overview_row(const json& item, const row_context& context, timeline_row_record& row,
                              const row_resources& shared, QWidget* parent) {
    auto* frame = new box_frame(parent);
    row.item = frame;
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(13, 9, 13, 9);
    layout->setSpacing(0);
    layout->addWidget(build_id_box(context, row, shared, true, frame));
    layout->addSpacing(10);

    auto* content = new QWidget(frame);
    row.content_frame = content;
    auto* content_layout = new QHBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    std::string title = is_media_clip(item) ? get_media_metadata(get_item_path(item)).display_name
                                            : get_control_clip_display_name(item);
    row.title_label = row_label(title, content);
    row.title_label->setFont(shared.bold_10);
    row.title_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content_layout->addWidget(row.title_label, 1);
    if (is_control_clip(item, "wait_click")) {
        content_layout->addSpacing(8);
        auto* continue_button = make_row_button(shared.wait_click_continue, content);
        const bool waited_on = context.runtime.waiting_for_click && context.runtime.waiting_clip_id == context.id;
        wire_row_button(continue_button, ui_operations.set_wait_click_complete, context.id, waited_on);
        row.wait_click_button = continue_button;
        content_layout->addWidget(continue_button);
        content_layout->addSpacing(8);
    }
    content_layout->addSpacing(10);
    row.detail_label = row_label(format_duration(context.duration), content, &shared.subtext_palette);
    row.detail_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    content_layout->addWidget(row.detail_label);
    layout->addWidget(content, 1);
    return frame;
}

// Replaces the holder of the rows. The old rows are deleted once control returns to
// the event loop, so a row button may rebuild the list from its own click.
QWidget* replace_row_holder(QWidget* container, const row_resources& shared) {
    QLayout* layout = container->layout();
    while (QLayoutItem* entry = layout->takeAt(0)) {
        if (QWidget* widget = entry->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete entry;
    }
    // The new rows are built in a holder that stays hidden until it is complete. Its
    // palette gives every row the main text colour.
    auto* holder = new QWidget(container);
    holder->setObjectName(QStringLiteral("timeline_rows"));
    holder->setPalette(shared.row_palette);
    auto* rows = new QVBoxLayout(holder);
    rows->setSpacing(0);
    return holder;
}

}  // namespace

timeline_visual_style get_timeline_visual_style(const json& timeline_item, bool is_current_clip,
                                                bool is_selected_clip) {
    return build_visual_style(timeline_item, is_current_clip, is_selected_clip, is_media_file_missing(timeline_item));
}

bool is_media_file_missing(const json& timeline_item) {
    if (!is_media_clip(timeline_item)) return false;
    std::error_code error;
    return !std::filesystem::is_regular_file(get_item_path(timeline_item), error);
}

std::string build_loop_start_detail_text(const json& timeline_item) {
    const std::optional<long long> configured = timeline_item.is_object() ? get_loop_count(timeline_item) : 0;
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
    if (is_control_clip(timeline_item, "loop_start")) return build_loop_start_detail_text(timeline_item);
    if (!is_media_clip(timeline_item)) return get_control_clip_details(timeline_item);
    const std::string path = get_item_path(timeline_item);
    media_metadata metadata = get_media_metadata(path);
    std::vector<std::string> parts{metadata.type, metadata.duration, metadata.codec};
    const double fade_in = get_item_real(timeline_item, "fade_in_seconds").value_or(0.0);
    const double fade_out = get_item_real(timeline_item, "fade_out_seconds").value_or(0.0);
    if (fade_in != 0.0 || fade_out != 0.0)
        parts.push_back(lang_text("timeline_fade_short") + " " + fade_text(timeline_item, "fade_in_seconds") + "/" +
                        fade_text(timeline_item, "fade_out_seconds"));
    const std::string preset = get_timeline_item_effect_preset(timeline_item);
    if (preset != "none") parts.push_back(lang_text("timeline_effect_short") + " " + get_effect_display_name(preset));
    const int volume = get_timeline_item_volume_percent(timeline_item);
    if (volume != 100) parts.push_back(lang_get("clip_volume_short", "音量") + " " + std::to_string(volume) + "%");
    if (missing) parts.push_back(lang_get("missing_media_short", "ファイル未検出"));
    return join_parts(parts);
}
}  // namespace

std::string get_timeline_view_mode() { return marivell::get_timeline_view_mode(); }

void refresh_timeline_view_button() {
    QPushButton* button = window_widgets.button_timeline_view;
    if (!button) return;
    const bool overview = get_timeline_view_mode() == "overview";
    set_widget_text(button, lang_text(overview ? "timeline_view_detail_button" : "timeline_view_overview_button"));
}

void set_timeline_view_mode(const std::string& view_mode) {
    if (view_mode != "detail" && view_mode != "overview") return;
    if (ui_state.timeline_view_mode) ui_state.timeline_view_mode->set(view_mode);
    refresh_timeline_view_button();
    refresh_timeline();
    refresh_timeline_detail();
}

void toggle_timeline_view_mode() {
    set_timeline_view_mode(get_timeline_view_mode() == "overview" ? "detail" : "overview");
}

void bind_timeline_select_widgets(int clip_id, const std::vector<QWidget*>& widgets) {
    const auto& operation = ui_operations.select_timeline_clip;
    if (!operation) return;
    for (QWidget* widget : widgets) bind_primary_click(widget, [operation, clip_id] { operation(clip_id); });
}

void refresh_timeline() {
    QWidget* container = window_widgets.frame_timeline_main;
    if (!container) return;
    scroll_list* canvas = window_widgets.frame_timeline_canvas;
    // 1. Forget the old rows.
    timeline_item_widgets.clear();
    const row_resources shared;
    QWidget* holder = replace_row_holder(container, shared);

    // 2. Cursor and view button.
    const runtime_snapshot runtime = take_runtime_snapshot();
    refresh_timeline_view_button();

    std::vector<json> items;
    {
        std::lock_guard guard(project_guard());
        items = project.timeline;
    }
    const bool overview = get_timeline_view_mode() == "overview";
    const bool editable = !is_timeline_locked();
    const std::optional<int> selected = ui_state.selected_timeline_clip_id;

    auto* layout = static_cast<QBoxLayout*>(holder->layout());
    layout->setContentsMargins(8, overview ? 3 : 4, 8, overview ? 3 : 4);
    layout->setSpacing(overview ? 6 : 8);

    // 3, 4. One row per item.
    double total = 0.0;
    for (size_t index = 0; index < items.size(); ++index) {
        const json& item = items[index];
        row_context context;
        context.id = get_item_id(item).value_or(static_cast<int>(index) + 1);
        context.index = index;
        context.duration = get_timeline_item_duration_seconds(item);
        context.start_seconds = total;
        total += context.duration;
        context.end_seconds = total;
        context.is_current = runtime.cursor == static_cast<long long>(index);
        context.is_selected = selected && *selected == context.id;
        context.editable = editable;
        context.missing = is_media_file_missing(item);   // checked once per row
        context.runtime = runtime;

        timeline_row_record row;
        box_frame* frame = overview ? build_overview_row(item, context, row, shared, holder)
                                    : build_detail_row(item, context, row, shared, holder);
        apply_style_to_row(row, build_visual_style(item, context.is_current, context.is_selected, context.missing),
                           context.is_current, &shared);
        if (!overview && row.playhead_canvas) {
            if (auto ratio = get_timeline_playhead_ratio(item, index))
                row.playhead_canvas->set_fill_width(static_cast<int>(std::floor(220 * *ratio)));
        }
        layout->addWidget(frame);
        // A press on the id box, the marker, the id, the content area, the title or the
        // detail reaches the row frame; the status frame, the playhead bar, the labels and
        // the entry of the action strip and every row button stop it.
        bind_timeline_select_widgets(context.id, {row.item});
        if (canvas) bind_mousewheel_scroll_recursive(frame, canvas);
        row.start_seconds = context.start_seconds;
        timeline_item_widgets[context.id] = row;
    }
    auto* container_layout = static_cast<QBoxLayout*>(container->layout());
    container_layout->addWidget(holder);
    container_layout->addStretch(1);
    holder->show();

    // 5. The current item for the runtime display, 6. the detail panel.
    app_state.timeline_runtime_clip_id = get_current_timeline_clip_id();
    refresh_timeline_detail();
}

void apply_timeline_item_visuals(int clip_id) {
    auto row = timeline_item_widgets.find(clip_id);
    if (row == timeline_item_widgets.end() || !row->second.item) return;
    auto [index, item] = find_timeline_item_with_index_by_id(clip_id);
    if (!index || !item) return;
    const runtime_snapshot runtime = take_runtime_snapshot();
    const bool is_current = runtime.cursor == static_cast<long long>(*index);
    const bool is_selected = ui_state.selected_timeline_clip_id == clip_id;
    apply_style_to_row(row->second, get_timeline_visual_style(*item, is_current, is_selected), is_current);
}

}  // namespace ui
}  // namespace marivell
