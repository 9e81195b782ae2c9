/*
 * Puts the remote control settings on screen and carries them between the stored settings, a draft
 * and the JSON to be saved. The draft is filled from app_settings, shared with the handlers of the
 * settings rows, and changed by them as the user types or clicks. The MIDI table edits the draft's
 * map directly through a pointer. Nothing here writes back to app_settings: the draft is checked
 * and copied into a payload, and saving that is the caller's task. Separately, a pair of hooks
 * lets remote control start GO and ask whether a dialog or popup is open.
 */
#include "ui/remote_settings.h"

#include "catalogue/catalogue.h"
#include "remote/address_allow_list.h"
#include "remote/midi_map.h"
#include "remote/remote_actions.h"
#include "remote/remote_control.h"
#include "shell/app_settings.h"
#include "shell/operator_seam.h"
#include "timeline/position_input.h"
#include "ui/ui_support.h"
#include "ui/views.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>

namespace marivell::ui {

namespace {

QLabel* make_label(QWidget* parent, const char* name, const std::string& text) {
    QLabel* label = make_plain_label(text, parent, parent->palette().color(QPalette::WindowText));
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The text is set before the caller connects textChanged, so the first fill doesn't run the
// handler. The accessible name is needed because the visible label is a separate widget that isn't
// tied to the entry. The minimum width follows the font: an average character of 8 pixels gives
// 256.
QLineEdit* make_entry(QWidget* parent, const char* name, const std::string& text, const std::string& accessible) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(QString::fromLatin1(name));
    entry->setText(qstr(text));
    entry->setAccessibleName(qstr(accessible));
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 32);
    return entry;
}

std::string join_entries(const std::vector<std::string>& entries) {
    std::string text;
    // The separator depends on the text so far, so "a" and "b" give "a, b" and an empty list gives
    // an empty string.
    for (const std::string& entry : entries) text += (text.empty() ? "" : ", ") + entry;
    return text;
}

void warn_remote_input(const std::string& text) {
    get_operator().show_warning(lang_get("remote_input_error_title", "入力エラー"), text);
}

// Keys missing from the table are taken to be "pon_" plus a suffix, so "pon_3" is labelled with
// "3"; "pon_stop" has its own row and never gets that far. A new action of another form needs a
// row here: "rewind" would be shown as "nd", and substr throws for a key shorter than four
// characters.
std::string action_label(const std::string& key) {
    static const std::pair<const char*, const char*> labels[] = {
        {"go", "GO"},           {"stop", "停止"},         {"stop_all", "すべて停止"},  {"fade_all", "すべてフェードアウト"},
        {"next", "次へ"},       {"previous", "前へ"},     {"first", "先頭へ"},         {"pon_stop", "ポン出し停止"}};
    for (const auto& [k, text] : labels)
        if (key == k) return lang_get(std::string("midi_action_") + k, text);
    return format_text(lang_get("midi_action_pon", "ポン出し {}"), key.substr(4));
}

// The first binding with this key wins; later ones for the same action would not be shown.
std::string trigger_text(const std::vector<midi_binding>& map, const std::string& key) {
    for (const midi_binding& binding : map)
        if (binding.action_key == key) return describe_midi_trigger(binding.trigger);
    return lang_get("midi_trigger_none", "-");
}

}  // namespace

void refresh_midi_map_dialog(QDialog* dialog, const std::vector<midi_binding>& map);

// An unset port becomes empty text, which write_remote_dialog_values in turn treats as no port.
remote_dialog_values build_remote_dialog_values() {
    remote_dialog_values values;
    if (app_settings.osc_port) values.osc_port_text = std::to_string(*app_settings.osc_port);
    values.osc_allow_text = join_entries(app_settings.osc_allow);
    values.midi_input = app_settings.midi_input;
    values.midi_map = app_settings.midi_map;
    return values;
}

// Blank or switched-off values are left out of the payload, not erased from it, so a key it
// already held stays. After false the payload must not be saved: a good port may have been written
// before the address list was refused.
bool write_remote_dialog_values(const remote_dialog_values& values, json& payload) {
    const std::string port_text = normalize_insert_position_text(values.osc_port_text);
    if (!port_text.empty()) {
        int port = 0;
        auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // Each test catches a different input: "abc" gives an error, "8000x" stops before the end,
        // and "70000" parses but is out of range. A number too large for int also comes back as an
        // error.
        if (error != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
            warn_remote_input(lang_get("osc_port_error_message", "OSC 受信ポートは 1 から 65535 の数字で入力してください。"));
            return false;
        }
        payload["osc_port"] = port;
    }
    const std::vector<std::string> invalid = find_invalid_allow_entries(values.osc_allow_text);
    if (!invalid.empty()) {
        warn_remote_input(format_text(
            lang_get("osc_allow_error_message",
                     "OSC 許可アドレスは IPv4 / IPv6 のアドレスかプレフィックス (例: 192.168.1.0/24) をカンマ区切りで入力してください。\n{}"),
            join_entries(invalid)));
        return false;
    }
    const std::vector<std::string> allow = split_allow_list_text(values.osc_allow_text);
    if (!allow.empty()) payload["osc_allow"] = allow;
    if (values.midi_input) payload["midi_input"] = true;
    // Only the map is set in this temporary record, which lets app_settings_to_json decide the
    // stored form of the bindings. Just the midi_map key is copied out, so the record's other
    // defaults can't reach the payload.
    app_settings_record carrier;
    carrier.midi_map = values.midi_map;
    const json written = app_settings_to_json(carrier);
    if (auto map = written.find("midi_map"); map != written.end()) payload["midi_map"] = *map;
    return true;
}

// Each handler holds its own shared pointer to the draft, so the draft lives as long as the
// connections do. Text is stored unchecked on every change; checking waits for
// write_remote_dialog_values.
void add_remote_settings_rows(QDialog* dialog, QVBoxLayout* layout, const std::shared_ptr<remote_dialog_values>& values) {
    auto add = [layout](int space_above, QWidget* widget) {
        layout->addSpacing(space_above);
        layout->addWidget(widget, 0, Qt::AlignLeft);
    };
    add(12, make_label(dialog, "label_settings_section_remote", lang_get("settings_section_remote", "リモート操作")));
    const std::string port_label = lang_get("settings_osc_port_label", "OSC 受信ポート");
    add(8, make_label(dialog, "label_settings_osc_port", port_label));
    QLineEdit* port = make_entry(dialog, "entry_settings_osc_port", values->osc_port_text, port_label);
    port->setPlaceholderText(qstr(lang_get("settings_osc_port_placeholder", "空欄: 使わない")));
    QObject::connect(port, &QLineEdit::textChanged, dialog, [values](const QString& text) { values->osc_port_text = to_std(text); });
    add(4, port);
    const std::string allow_label = lang_get("settings_osc_allow_label", "OSC 許可アドレス");
    add(8, make_label(dialog, "label_settings_osc_allow", allow_label));
    QLineEdit* allow = make_entry(dialog, "entry_settings_osc_allow", values->osc_allow_text, allow_label);
    allow->setPlaceholderText(qstr(lang_get("settings_osc_allow_placeholder", "空欄: このコンピューターのみ")));
    QObject::connect(allow, &QLineEdit::textChanged, dialog, [values](const QString& text) { values->osc_allow_text = to_std(text); });
    add(4, allow);
    QLabel* status = make_label(dialog, "label_settings_osc_status", get_osc_status_text());
    add(4, status);
    // The counts move while the dialog is open: a sender being set up can be watched.
    auto* ticker = new QTimer(dialog);
    // The label is the context object, so the connection ends with it and the lambda never touches
    // a deleted label.
    QObject::connect(ticker, &QTimer::timeout, status, [status] { status->setText(qstr(get_osc_status_text())); });
    ticker->start(500);

    auto* midi = new QCheckBox(dialog);
    midi->setObjectName(QStringLiteral("check_settings_midi_input"));
    set_widget_text(midi, lang_get("settings_midi_input", "MIDI 入力"));
    midi->setChecked(values->midi_input);
    QObject::connect(midi, &QCheckBox::toggled, dialog, [values](bool on) { values->midi_input = on; });
    auto* map_button = new QPushButton(dialog);
    map_button->setObjectName(QStringLiteral("button_settings_midi_map"));
    set_widget_text(map_button, lang_get("settings_midi_map_button", "MIDI 割り当て…"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in a text entry could
    // then open the table.
    map_button->setAutoDefault(false);
    QObject::connect(map_button, &QPushButton::clicked, dialog, [dialog, values] {
        QDialog* table = create_midi_map_dialog(dialog, &values->midi_map);
        // The table is a child of the settings dialog, so without this each click would leave
        // another hidden table in memory until that dialog goes.
        table->setAttribute(Qt::WA_DeleteOnClose);
        table->exec();
    });
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(midi);
    row->addWidget(map_button);
    row->addStretch(1);
    layout->addSpacing(8);
    layout->addLayout(row);
    QLabel* midi_status = make_label(dialog, "label_settings_midi_status", get_midi_status_text());
    add(4, midi_status);
}

// The map is borrowed and must outlive the dialog. Learn and clear change it at once, so closing
// the table undoes nothing.
QDialog* create_midi_map_dialog(QWidget* parent, std::vector<midi_binding>* map) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("midi_map_dialog"));
    dialog->setWindowTitle(qstr(lang_get("midi_map_title", "MIDI 割り当て")));
    dialog->setModal(true);
    auto* grid = new QGridLayout(dialog);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    // Read once: the learn buttons don't follow a port that opens or closes while the table is up.
    // Clearing works either way.
    const bool can_learn = is_midi_input_open();
    if (!can_learn)
        grid->addWidget(make_label(dialog, "label_midi_map_closed",
                                   lang_get("midi_map_port_closed", "MIDI 入力を有効にして保存すると学習できます。")),
                        0, 0, 1, 4);
    // Row 0 is kept for the notice about the closed port, so actions start at row 1 in both cases.
    int line = 1;
    for (std::string_view key_view : MIDI_ACTION_KEYS) {
        const std::string key(key_view);
        grid->addWidget(make_label(dialog, "label_midi_action", action_label(key)), line, 0);
        QLabel* trigger = make_label(dialog, "label_midi_trigger", trigger_text(*map, key));
        // Replaces the shared name with one per action, such as "label_midi_trigger_go", which
        // refresh_midi_map_dialog looks up.
        trigger->setObjectName(qstr("label_midi_trigger_" + key));
        grid->addWidget(trigger, line, 1);
        auto* learn = new QPushButton(dialog);
        learn->setObjectName(qstr("button_midi_learn_" + key));
        set_widget_text(learn, lang_get("midi_learn_button", "学習"));
        learn->setAutoDefault(false);
        learn->setEnabled(can_learn);
        auto* clear = new QPushButton(dialog);
        clear->setObjectName(qstr("button_midi_clear_" + key));
        set_widget_text(clear, lang_get("midi_clear_button", "解除"));
        clear->setAutoDefault(false);
        grid->addWidget(learn, line, 2);
        grid->addWidget(clear, line, 3);
        QObject::connect(learn, &QPushButton::clicked, dialog, [dialog, map, key, learn] {
            set_widget_text(learn, lang_get("midi_learn_waiting", "待機中…"));
            // The callback runs later, when a trigger arrives, and holds bare pointers to the
            // dialog and the map. It must therefore be dropped before either goes, which the
            // finished handler below does.
            learn_next_midi_trigger([dialog, map, key](const midi_trigger& trigger) {
                assign_midi_trigger(*map, key, trigger);
                refresh_midi_map_dialog(dialog, *map);
            });
        });
        QObject::connect(clear, &QPushButton::clicked, dialog, [dialog, map, key] {
            clear_midi_trigger(*map, key);
            refresh_midi_map_dialog(dialog, *map);
        });
        ++line;
    }
    auto* close = new QPushButton(dialog);
    close->setObjectName(QStringLiteral("button_midi_map_close"));
    set_widget_text(close, lang_get("midi_map_close_button", "閉じる"));
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    grid->addWidget(close, line, 3);
    // A learn still waiting when the table goes would take a press meant for the show.
    QObject::connect(dialog, &QDialog::finished, [] { learn_next_midi_trigger(nullptr); });
    return dialog;
}

// Finds widgets by the names given in create_midi_map_dialog, so both places must change together;
// a name that isn't found is skipped. Every row is redrawn, and every learn button loses its
// waiting text.
void refresh_midi_map_dialog(QDialog* dialog, const std::vector<midi_binding>& map) {
    for (std::string_view key_view : MIDI_ACTION_KEYS) {
        const std::string key(key_view);
        if (auto* label = dialog->findChild<QLabel*>(qstr("label_midi_trigger_" + key)))
            label->setText(qstr(trigger_text(map, key)));
        if (auto* learn = dialog->findChild<QPushButton*>(qstr("button_midi_learn_" + key)))
            set_widget_text(learn, lang_get("midi_learn_button", "学習"));
    }
}

void install_remote_window_hooks() {
    remote_window_hooks hooks;
    hooks.go = [] { show_mode_go(); };
    // The settings dialog's MIDI table is modal, so it counts as busy while open, as does an open
    // menu.
    hooks.is_window_busy = [] { return QApplication::activeModalWidget() || QApplication::activePopupWidget(); };
    set_remote_window_hooks(std::move(hooks));
}

}  // namespace marivell::ui
