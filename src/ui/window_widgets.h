// The widgets of the main window that the views update, and the timeline row registry.
//
// Thread contract: GUI thread only. Every pointer is null until the window is built and
// again after it is destroyed, so every view refresh can test for its widgets.
#pragma once

#include "ui/ui_support.h"

#include <QPointer>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QRadioButton;
class QSlider;

namespace marivell {

// The widgets of one timeline row (empty fields: not part of this kind of row).
struct timeline_row_record {
    box_frame* item = nullptr;
    box_frame* id_frame = nullptr;
    QLabel* id_marker = nullptr;
    fixed_text* id_label = nullptr;
    QWidget* content_frame = nullptr;
    QLabel* title_label = nullptr;
    QLabel* detail_label = nullptr;
    box_frame* status_frame = nullptr;
    fixed_text* status_in_label = nullptr;
    fixed_text* status_out_label = nullptr;
    playhead_bar* playhead_canvas = nullptr;
    bool playhead_fill_id = false;   // the fill rectangle exists (media clips in detail mode)
    int playhead_width = 0;
    QPushButton* wait_click_button = nullptr;
    // Timeline time at which the item starts, as of the rebuild.
    double start_seconds = 0;
};

struct window_widgets_record {
    QPointer<QMainWindow> root;

    // Media column.
    QPointer<QCheckBox> check_append_to_timeline_end;
    QPointer<drop_zone> frame_media_drop;
    QPointer<QLabel> label_media_drop;
    QPointer<scroll_list> frame_media_content_canvas;
    QPointer<QWidget> frame_media_content_main;

    // Footer.
    QPointer<QLabel> label_master_volume_value;
    QPointer<QLineEdit> entry_master_volume;
    QPointer<QSlider> scale_master_volume;
    QPointer<QLabel> label_timeline_target_title;
    QPointer<QLabel> label_timeline_target_prompt;
    QPointer<QLineEdit> entry_timeline_target_value;
    QPointer<QPushButton> button_timeline_target_apply;
    QPointer<QPushButton> button_timeline_target_cancel;
    QPointer<QRadioButton> radio_timeline_target_dialog;
    QPointer<QRadioButton> radio_timeline_target_inline;

    // Timeline column.
    QPointer<QPushButton> button_timeline_pause;
    QPointer<QPushButton> button_timeline_view;
    QPointer<scroll_list> frame_timeline_canvas;
    QPointer<QWidget> frame_timeline_main;
    QPointer<QLabel> label_timeline_status;
    QPointer<level_meter> canvas_timeline_audio_meter;

    // Instant-play column.
    QPointer<QPushButton> button_pon_lock;
    std::vector<QPointer<QPushButton>> pon_button_widgets;

    // Detail panel.
    QPointer<QLabel> label_timeline_detail_title;
    QPointer<QLabel> label_timeline_detail_sub;
    QPointer<QLabel> label_timeline_detail_meta;
    QPointer<QPushButton> button_timeline_detail_duplicate;
    QPointer<QPushButton> button_timeline_detail_fade_in;
    QPointer<QPushButton> button_timeline_detail_fade_out;
    QPointer<QPushButton> button_timeline_detail_fade_clear;
    QPointer<QPushButton> button_timeline_detail_effect;
    QPointer<QPushButton> button_timeline_detail_relink;
    QPointer<QPushButton> button_timeline_device;
    QPointer<QPushButton> button_timeline_lock;

    // The 200 ms periodic task's timer id (0: none).
    int status_timer_id = 0;
};

extern window_widgets_record window_widgets;

// The row registry: timeline id -> widgets of its row. Valid from the end of one
// rebuild to the start of the next.
extern std::map<int, timeline_row_record> timeline_item_widgets;

// Sets a control enabled only when its operation exists and `wanted` is true.
template <typename Function>
void set_operation_enabled(QWidget* widget, const Function& operation, bool wanted) {
    if (widget) widget->setEnabled(wanted && static_cast<bool>(operation));
}

}  // namespace marivell
