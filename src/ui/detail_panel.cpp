// The clip detail panel under the timeline and instant-play columns.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/ffplay_args.h"
#include "playback/master_volume.h"
#include "shell/app_settings.h"
#include "timeline/project_model.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"
#include "ui/ui_operations.h"
#include "ui/window_widgets.h"

#include <QLabel>
#include <QPushButton>

namespace marivell::ui {

namespace {

const char* const SEPARATOR = " | ";

// Joins the sound settings of a media clip into one line, each as "label: value" with " | "
// between them. The durations and the effect go through the display formatters, not as raw
// numbers.
std::string build_sound_line(const json& item) {
    std::string line =
        lang_text("timeline_fade_in_label") + ": " + format_duration(get_item_fade_in_seconds(item));
    line += SEPARATOR + lang_text("timeline_fade_out_label") + ": " + format_duration(get_item_fade_out_seconds(item));
    line += SEPARATOR + lang_text("timeline_effect_label") + ": " + get_effect_display_name(get_item_effect_preset(item));
    line += SEPARATOR + lang_get("clip_volume_label", "クリップ音量") + ": " + std::to_string(get_timeline_item_volume_percent(item)) +
            "%";
    // Added at the end only when the file cannot be found, under the same test that enables the
    // relink button.
    if (is_media_file_missing(item)) line += SEPARATOR + lang_get("missing_media_short", "ファイル未検出");
    return line;
}

}  // namespace

void set_timeline_lock_button_text(const std::string& text) {
    // Does nothing while the window has no such button, for example before it is built.
    if (QPushButton* button = window_widgets.button_timeline_lock) set_widget_text(button, text);
}

void refresh_timeline_detail() {
    QLabel* title = window_widgets.label_timeline_detail_title;
    // The title label stands for the whole panel: without it there is no window to fill, and the
    // function leaves before it touches the other widgets.
    if (!title) return;
    const std::optional<json> item = get_selected_timeline_item();
    // Brings the button's text and the project's flag in line with the lock before the lock is
    // read for the other buttons.
    marivell::refresh_timeline_lock_button();
    const bool editable = !is_timeline_locked();
    const std::string device_part = get_audio_device_detail_text();

    const auto& ops = ui_operations;
    // Start empty and are written to the labels in every case below, so nothing of the previously
    // selected clip stays on show.
    std::string title_text, sub_text, meta_text;
    // Off unless a branch turns them on. With no selection all stay off; a media clip on an
    // unlocked timeline gets duplicate and the sound buttons, plus relink if its file is missing;
    // a control clip gets duplicate alone.
    bool duplicate = false, sound = false, relink = false;
    if (!item) {
        title_text = lang_get("timeline_detail_empty", "クリップを選択してください");
        meta_text = device_part;
    } else if (is_media_clip(*item)) {
        const std::string path = get_item_path(*item);
        // An item that carries no id is shown as "ID 0".
        title_text = "ID " + std::to_string(get_item_id(*item).value_or(0)) + ": " +
                     get_media_metadata(path).display_name;
        sub_text = path;
        meta_text = build_sound_line(*item) + SEPARATOR + device_part;
        duplicate = editable;
        sound = editable;
        relink = editable && is_media_file_missing(*item);
    } else {
        title_text = "ID " + std::to_string(get_item_id(*item).value_or(0)) + ": " + get_control_clip_display_name(*item);
        sub_text = get_control_clip_details(*item);
        meta_text = device_part;
        duplicate = editable;
    }
    set_widget_text(title, title_text);
    set_widget_text(window_widgets.label_timeline_detail_sub, sub_text);
    set_widget_text(window_widgets.label_timeline_detail_meta, meta_text);
    set_operation_enabled(window_widgets.button_timeline_detail_duplicate, ops.duplicate_selected_timeline_item,
                          duplicate);
    set_operation_enabled(window_widgets.button_timeline_detail_fade_in, ops.set_selected_clip_fade_in, sound);
    set_operation_enabled(window_widgets.button_timeline_detail_fade_out, ops.set_selected_clip_fade_out, sound);
    set_operation_enabled(window_widgets.button_timeline_detail_fade_clear, ops.clear_selected_clip_fades, sound);
    set_operation_enabled(window_widgets.button_timeline_detail_effect, ops.set_selected_clip_effect, sound);
    set_operation_enabled(window_widgets.button_timeline_detail_relink, ops.relink_selected_timeline_item, relink);
    // These two do not depend on the selection or the lock. The lock button in particular has to
    // work while the timeline is locked, or it could not be unlocked from here.
    set_operation_enabled(window_widgets.button_timeline_device, ops.set_audio_device_number, true);
    set_operation_enabled(window_widgets.button_timeline_lock, ops.toggle_timeline_locked, true);
}

}  // namespace marivell::ui
