// The modal settings dialog: theme, append option, position input mode and playback engine.
#include "ui/views.h"

#include "catalogue/catalogue.h"
#include "playback/sound_engine.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "timeline/position_input.h"
#include "remote/remote_control.h"
#include "ui/remote_settings.h"
#include "ui/ui_support.h"
#include "ui/window_widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <string>
#include <tuple>

namespace marivell::ui {

namespace {

// The dialog's own values, taken from the settings record when it opens.
struct settings_dialog_values {
    // One of the values written by the theme radios, "light" or "dark", once the user has chosen.
    std::string theme_mode;
    bool append_to_timeline_end = false;
    std::string timeline_target_input_mode;
    std::string playback_engine;
    int output_buffer_frames = 512;
    // Shared with the remote rows, which are given this same object; saving reads it back from
    // here.
    std::shared_ptr<remote_dialog_values> remote = std::make_shared<remote_dialog_values>(build_remote_dialog_values());
};

// The texts of the engine choice, which older catalogues do not have.
std::string choice_text(const char* key) {
    // The string_view makes this a comparison of text; two plain char pointers would compare
    // addresses.
    if (std::string_view(key) == "settings_playback_engine_ffplay") return lang_get(key, "ffplay");
    if (std::string_view(key) == "settings_playback_engine_direct") return lang_get(key, "内蔵");
    return lang_text(key);
}

// The checked state is set before the caller connects to toggled, so building the dialog never
// writes to the values.
QRadioButton* make_choice(QWidget* parent, const char* name, const char* key, bool checked) {
    auto* radio = new QRadioButton(parent);
    radio->setObjectName(QString::fromLatin1(name));
    set_widget_text(radio, choice_text(key));
    radio->setChecked(checked);
    return radio;
}

// Two radio buttons side by side, 8 pixels apart; choosing one writes its value to `field`.
QHBoxLayout* make_choice_pair(QDialog* dialog, std::string* field, const char* first_name, const char* first_key,
                              const char* first_value, const char* second_name, const char* second_key,
                              const char* second_value) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // All radios of the dialog have the same parent, and Qt would treat them as one exclusive set.
    // A group for each row keeps a choice of theme from clearing the choice of engine.
    auto* group = new QButtonGroup(dialog);
    // Only an exact match selects the second button; anything else shows the first. An unknown
    // value thus appears as the first choice, yet stays in the field until a radio is toggled.
    const bool second_chosen = *field == second_value;
    for (auto [name, key, value, checked] : {std::tuple{first_name, first_key, first_value, !second_chosen},
                                             std::tuple{second_name, second_key, second_value, second_chosen}}) {
        QRadioButton* radio = make_choice(dialog, name, key, checked);
        group->addButton(radio);
        row->addWidget(radio);
        // The lambda outlives this call, so it owns a copy of the value. The field is a bare
        // pointer into the dialog's shared values, which must live as long as the radios can be
        // toggled.
        QObject::connect(radio, &QRadioButton::toggled, dialog, [field, value = std::string(value)](bool on) {
            // A change fires toggled on both buttons, and the one being switched off must not
            // write its value.
            if (on) *field = value;
        });
    }
    row->addStretch(1);
    return row;
}

// The built-in engine's device buffer, one radio button per size: a drop-down would change
// under the mouse wheel.
QHBoxLayout* make_output_buffer_choice(QDialog* dialog, int* field) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* group = new QButtonGroup(dialog);
    for (int frames : {256, 512, 1024, 2048}) {
        auto* radio = new QRadioButton(dialog);
        radio->setObjectName(QStringLiteral("radio_settings_output_buffer_%1").arg(frames));
        set_widget_text(radio, format_text(lang_get("settings_output_buffer_frames", "{} フレーム"),
                                           static_cast<long long>(frames)));
        // A stored size that is not in the list leaves every button unchecked, and the field keeps
        // that size unless one is chosen.
        radio->setChecked(*field == frames);
        group->addButton(radio);
        row->addWidget(radio);
        QObject::connect(radio, &QRadioButton::toggled, dialog, [field, frames](bool on) {
            if (on) *field = frames;
        });
    }
    row->addStretch(1);
    return row;
}

QLabel* make_dialog_label(QWidget* parent, const char* name, const std::string& text) {
    QLabel* label = make_plain_label(text, parent, parent->palette().color(QPalette::WindowText));
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Saves in a fixed order: collect the values, let the remote part accept or refuse, normalize,
// take over the record, then write it out. The dialog closes only when both the remote values and
// the write succeed.
void save_settings_from_dialog(QDialog* dialog, const settings_dialog_values& values) {
    // Read before the record is replaced below; afterwards the old theme could no longer be
    // compared.
    const std::string previous_theme = app_settings.theme_mode;
    json payload = json::object();
    payload["append_to_timeline_end"] = values.append_to_timeline_end;
    payload["timeline_target_input_mode"] = values.timeline_target_input_mode;
    payload["theme_mode"] = values.theme_mode;
    payload["show_mode"] = app_settings.show_mode;   // not the dialog's to change
    payload["playback_engine"] = values.playback_engine;
    payload["output_buffer_frames"] = values.output_buffer_frames;
    // A refusal returns before app_settings is touched, so the dialog stays open with the running
    // settings as they were.
    if (!write_remote_dialog_values(*values.remote, payload)) return;
    const app_settings_record chosen = normalize_app_settings(payload);
    app_settings = chosen;
    // From the next sound on; what plays goes on as it is.
    apply_playback_engine_setting();
    // Each write saves through the observer, which reads both variables, so the values
    // come from `chosen`, not from the record those saves rewrite.
    if (ui_state.append_to_timeline_end) ui_state.append_to_timeline_end->set(chosen.append_to_timeline_end);
    if (ui_state.timeline_target_input_mode)
        ui_state.timeline_target_input_mode->set(chosen.timeline_target_input_mode);
    // Called after the variable holds the new mode, so that the handler sees the chosen value.
    on_timeline_target_input_mode_changed();
    // If the write fails, the dialog stays open for another try and the remote settings are not
    // applied.
    if (!persist_app_settings(true)) return;
    apply_remote_settings();
    dialog->accept();
    // The message comes after accept(), so it does not appear on top of a dialog that is still
    // open. The theme is not switched here; the text tells of the restart it needs.
    if (chosen.theme_mode != previous_theme)
        get_operator().show_info(lang_text("settings_title"), lang_text("settings_theme_restart_message"));
}

}  // namespace

// Builds the dialog without showing it, which is left to the caller. The controls work on a copy
// of the settings, and only save_settings_from_dialog carries that copy back.
QDialog* create_settings_dialog(QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("settings_dialog"));
    dialog->setWindowTitle(qstr(lang_text("settings_title")));
    dialog->setModal(true);
    dialog->setAutoFillBackground(true);
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, theme_qcolor("root_bg"));
    dialog->setPalette(palette);

    // Held by a shared_ptr because the controls go on using it after this function returns. The
    // choice rows get bare pointers into it; the lambdas for the check box and for saving own it
    // and keep it alive with the dialog.
    auto values = std::make_shared<settings_dialog_values>();
    values->theme_mode = get_configured_theme_mode();
    values->append_to_timeline_end = app_settings.append_to_timeline_end;
    // Turned into the text form that the radios below compare with and write, "dialog" or
    // "inline".
    values->timeline_target_input_mode = std::string(target_input_mode_key(app_settings.timeline_target_input_mode));
    values->playback_engine = app_settings.playback_engine;
    values->output_buffer_frames = app_settings.output_buffer_frames;

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(14, 14, 14, 14);
    // No general spacing: each row states its own gap above, 12 before a new heading or label
    // group and less inside one.
    layout->setSpacing(0);
    // The dialog always takes the size its rows need and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto add_row = [layout](int space_above, QWidget* widget) {
        if (space_above) layout->addSpacing(space_above);
        // Left alignment keeps a widget at its own width instead of stretching it across the
        // dialog.
        layout->addWidget(widget, 0, Qt::AlignLeft);
    };
    auto add_row_layout = [layout](int space_above, QLayout* row) {
        layout->addSpacing(space_above);
        layout->addLayout(row);
    };

    add_row(0, make_dialog_label(dialog, "label_settings_section_appearance", lang_text("settings_section_appearance")));
    add_row(8, make_dialog_label(dialog, "label_settings_theme", lang_text("settings_theme_label")));
    add_row_layout(6, make_choice_pair(dialog, &values->theme_mode, "radio_settings_theme_light",
                                       "settings_theme_light", "light", "radio_settings_theme_dark",
                                       "settings_theme_dark", "dark"));
    if (DEV_MODE) {
        QLabel* note = make_dialog_label(dialog, "label_settings_theme_dev_note", lang_text("settings_theme_dev_note"));
        add_row(8, note);
    }
    add_row(12, make_dialog_label(dialog, "label_settings_section_timeline", lang_text("settings_section_timeline")));
    auto* append = new QCheckBox(dialog);
    append->setObjectName(QStringLiteral("check_settings_append_to_timeline_end"));
    set_widget_text(append, lang_text("timeline_insert_auto_last"));
    append->setChecked(values->append_to_timeline_end);
    // Capturing the shared_ptr, not a reference, matters: the local variable is gone by the time
    // the box is toggled.
    QObject::connect(append, &QCheckBox::toggled, dialog, [values](bool on) { values->append_to_timeline_end = on; });
    add_row(8, append);
    add_row(12, make_dialog_label(dialog, "label_settings_target_mode", lang_text("timeline_target_mode_label")));
    add_row_layout(6, make_choice_pair(dialog, &values->timeline_target_input_mode, "radio_settings_target_dialog",
                                       "timeline_target_mode_dialog", "dialog", "radio_settings_target_inline",
                                       "timeline_target_mode_inline", "inline"));
    add_row(12, make_dialog_label(dialog, "label_settings_playback_engine",
                                  lang_get("settings_playback_engine_label", "再生方式")));
    // Anything other than "direct" shows ffplay as chosen, since the first button of a pair is the
    // fallback.
    add_row_layout(6, make_choice_pair(dialog, &values->playback_engine, "radio_settings_engine_ffplay",
                                       "settings_playback_engine_ffplay", "ffplay", "radio_settings_engine_direct",
                                       "settings_playback_engine_direct", "direct"));
    add_row(12, make_dialog_label(dialog, "label_settings_output_buffer",
                                  lang_get("settings_output_buffer_label", "出力バッファ")));
    add_row_layout(6, make_output_buffer_choice(dialog, &values->output_buffer_frames));
    // Adds its rows to the same layout, so its place between the buffer choice and the file path
    // is set by this call.
    add_remote_settings_rows(dialog, layout, values->remote);
    add_row(12, make_dialog_label(dialog, "label_settings_file_path",
                                  format_text(lang_text("settings_file_path_label"), APP_SETTINGS_FILE_PATH)));

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* save = new QPushButton(dialog);
    save->setObjectName(QStringLiteral("button_settings_save"));
    set_widget_text(save, lang_text("settings_save_button"));
    // An auto-default button would take Enter for itself when focused. With it off on both
    // buttons, Enter goes to the shortcuts below and saves, even when the focus is on Cancel.
    save->setAutoDefault(false);
    auto* cancel = new QPushButton(dialog);
    cancel->setObjectName(QStringLiteral("button_settings_cancel"));
    set_widget_text(cancel, lang_text("settings_cancel_button"));
    cancel->setAutoDefault(false);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    add_row_layout(14, buttons);

    // One action for the button and both Enter keys, so every way of saving runs the same steps.
    auto save_action = [dialog, values] { save_settings_from_dialog(dialog, *values); };
    QObject::connect(save, &QPushButton::clicked, dialog, save_action);
    // Cancelling needs no undoing: the edits live only in the shared values and go away with the
    // dialog.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Enter anywhere in the dialog saves; Escape (QDialog's own) cancels.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Qt tells the main Enter key (Key_Return) from the one on the keypad (Key_Enter), so each
        // needs a shortcut.
        auto* shortcut = new QShortcut(QKeySequence(key), dialog);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, dialog, save_action);
    }
    return dialog;
}

void show_settings_dialog() {
    QWidget* parent = window_widgets.root;
    QDialog* dialog = create_settings_dialog(parent);
    // The dialog deletes itself once closed, so the pointer must not be used after exec() returns.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A zero timer fires only once the event loop inside exec() runs, when the dialog is being
    // shown and can take the focus. Naming the dialog as context drops the call if it is destroyed
    // first.
    QTimer::singleShot(0, dialog, [dialog] {
        dialog->activateWindow();
        dialog->setFocus(Qt::OtherFocusReason);
    });
    // Blocks here until the dialog closes, but its own event loop keeps timers going, so the
    // periodic status display continues meanwhile.
    dialog->exec();
}

}  // namespace marivell::ui
