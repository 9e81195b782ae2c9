/*
 * Brings the OSC receiver and the MIDI input into line with the settings and words their status
 * for display. The record keeps what OSC was last opened with and which opening failed, so
 * applying unchanged settings leaves a working port alone, while the status texts can still report
 * a failure.
 */
#include "remote/remote_control.h"

#include "catalogue/catalogue.h"
#include "remote/midi_map.h"
#include "remote/osc_receiver.h"
#include "shell/app_settings.h"

#include <vector>

namespace marivell {

namespace {

// What the open ports were opened with (GUI thread).
struct remote_control_record {
    std::optional<int> osc_port;
    std::vector<std::string> osc_allow;
    bool osc_failed = false;
    bool midi_failed = false;
};
remote_control_record remote_control;

void apply_osc_settings() {
    const bool same = app_settings.osc_port == remote_control.osc_port && app_settings.osc_allow == remote_control.osc_allow;
    // Equal settings are not enough to return: if a port is wanted but nothing is listening, as
    // after a failed start, applying the same settings tries again.
    if (same && (get_osc_listening_port() || !remote_control.osc_port)) return;
    stop_osc_receiver();
    // Recorded before the start is attempted, so a failed port can still be named in the status
    // text.
    remote_control.osc_port = app_settings.osc_port;
    remote_control.osc_allow = app_settings.osc_allow;
    remote_control.osc_failed = false;
    if (app_settings.osc_port)
        remote_control.osc_failed = !start_osc_receiver(*app_settings.osc_port, app_settings.osc_allow);
}

void apply_midi_settings() {
    // After a failed opening the wish and the actual state still differ, so the next call retries.
    if (app_settings.midi_input == is_midi_input_open()) return;
    remote_control.midi_failed = false;
    if (!app_settings.midi_input) {
        stop_midi_input();
        return;
    }
    remote_control.midi_failed = !start_midi_input();
}

}  // namespace

void apply_remote_settings() {
    apply_osc_settings();
    apply_midi_settings();
}

void stop_remote_control() {
    stop_osc_receiver();
    stop_midi_input();
    // Clearing the record makes a later apply_remote_settings see a configured port as new and
    // open it again.
    remote_control = remote_control_record{};
}

std::string get_osc_status_text() {
    if (!remote_control.osc_port) return {};
    if (remote_control.osc_failed)
        return format_text(lang_get("osc_status_failed", "ポート {} を開けません"), *remote_control.osc_port);
    const osc_counts counts = get_osc_counts();
    return format_text(lang_get("osc_status_listening", "受信中: ポート {} / 受理 {} / 破棄 {}"), *remote_control.osc_port,
                       std::to_string(counts.accepted), std::to_string(counts.dropped()));
}

std::string get_midi_status_text() {
    if (!app_settings.midi_input) return {};
    if (remote_control.midi_failed || !is_midi_input_open())
        return lang_get("midi_status_failed", "MIDI ポートを開けません");
    return lang_get("midi_status_open", "MIDI ポート \"Marivell\" を開いています");
}

}  // namespace marivell
