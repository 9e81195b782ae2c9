// The media list, the instant-play bank and the two footer panels.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "media/media_library.h"
#include "playback/ffplay_args.h"
#include "pon/pon_buttons.h"
#include "pon/pon_state.h"
#include "shell/app_settings.h"
#include "timeline/position_input.h"
#include "timeline/project_model.h"
#include "ui/ui_operations.h"
#include "ui/window_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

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

}  // namespace

void refresh_loaded_files() {
    QWidget* container = window_widgets.frame_media_content_main;
    if (!container) return;
    scroll_list* canvas = window_widgets.frame_media_content_canvas;
    container->setUpdatesEnabled(false);
    QLayout* layout = container->layout();
    while (QLayoutItem* entry = layout->takeAt(0)) {
        if (QWidget* widget = entry->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete entry;
    }
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(12);
    const QColor text_color = theme_qcolor("media_item_text");
    const QColor subtext = theme_qcolor("media_item_subtext");
    const QFont title_font = make_font(11, true);
    const int wrap_width = 800 - 90;
    for (const loaded_file_row& entry : get_loaded_file_rows()) {
        auto* row = new box_frame(container);
        row->set_colors(theme_qcolor("media_item_bg"), theme_qcolor("media_item_border"), 1);
        auto* row_layout = new QVBoxLayout(row);
        row_layout->setContentsMargins(11, 9, 11, 9);
        row_layout->setSpacing(0);
        QLabel* title = make_plain_label(entry.metadata.display_name, row, text_color);
        title->setFont(title_font);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row_layout->addWidget(title);
        row_layout->addSpacing(4);
        QLabel* info = make_plain_label(entry.info_line, row, subtext);
        info->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row_layout->addWidget(info);
        row_layout->addSpacing(8);
        auto* path_box = new box_frame(row);
        path_box->set_colors(theme_qcolor("media_content_inner_bg"), theme_qcolor("inner_border"), 1);
        auto* path_layout = new QVBoxLayout(path_box);
        path_layout->setContentsMargins(9, 7, 9, 7);
        QLabel* path_label = make_plain_label("", path_box, subtext);
        path_label->setText(breakable_path(entry.path));
        path_label->setAccessibleName(qstr(entry.path));
        path_label->setWordWrap(true);
        path_label->setMaximumWidth(wrap_width);
        path_layout->addWidget(path_label);
        row_layout->addWidget(path_box);
        row_layout->addSpacing(8);
        row_layout->addWidget(new separator_line(row));
        row_layout->addSpacing(6);
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(8);
        buttons->addWidget(make_media_row_button(lang_text("media_set_name"), ui_operations.set_media_display_name,
                                                 entry.path, row));
        buttons->addWidget(make_media_row_button(lang_text("media_add_to_timeline"), ui_operations.add_to_timeline,
                                                 entry.path, row));
        buttons->addWidget(make_media_row_button(lang_text("media_add_to_pon"), ui_operations.assign_media_to_pon,
                                                 entry.path, row));
        buttons->addWidget(make_media_row_button(lang_text("media_delete"), ui_operations.remove_loaded_file,
                                                 entry.path, row));
        buttons->addStretch(1);
        row_layout->addLayout(buttons);
        layout->addWidget(row);
        if (canvas) bind_mousewheel_scroll_recursive(row, canvas);
    }
    static_cast<QBoxLayout*>(layout)->addStretch(1);
    container->setUpdatesEnabled(true);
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
