#include "playback/master_volume.h"

#include "catalogue/catalogue.h"
#include "playback/direct_engine.h"
#include "playback/ffplay_args.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/sound_engine.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/position_input.h"
#include "timeline/project_model.h"

#include <QObject>
#include <QTimerEvent>

#include <limits>

namespace marivell {

namespace {

using guard_lock = std::lock_guard<std::recursive_mutex>;

constexpr int APPLY_DELAY_MS = 250;

// Receives the re-apply timer. Created on the GUI thread on first use and never
// destroyed, so a timer is never left without its receiver.
class master_volume_timer : public QObject {
protected:
    void timerEvent(QTimerEvent* event) override {
        killTimer(event->timerId());
        // A timer that was replaced or cancelled after it had fired is ignored.
        if (app_state.master_volume_apply_after_id != event->timerId()) return;
        apply_master_volume_to_active_timeline();
    }
};

master_volume_timer& timer_receiver() {
    static master_volume_timer* receiver = new master_volume_timer();
    return *receiver;
}

std::string device_unsupported_note() {
    return lang_get("timeline_device_unsupported",
                    "この ffplay は出力デバイスを選べないため、音はシステムの既定デバイスに出ます");
}

std::string device_missing_note() {
    return lang_get("timeline_device_missing", "この番号の出力デバイスがないため、音は既定のデバイスに出ます");
}

// The built-in engine's devices, one "number: name" line each, in the order of their numbers.
std::string device_list_text() {
    std::string text;
    const std::vector<std::string> names = list_direct_output_devices();
    for (size_t i = 0; i < names.size(); ++i) text += "\n" + std::to_string(i) + ": " + names[i];
    return text;
}

}  // namespace

std::optional<int> read_volume_percent_text(const std::string& text) {
    const std::string normalized = normalize_insert_position_text(text);
    if (normalized.empty()) return 100;
    auto number = parse_decimal_digits_text(normalized);
    if (!number) return std::nullopt;
    return static_cast<int>(std::min<long long>(*number, MASTER_VOLUME_MAX));
}

void on_master_volume_scale_change(double value) {
    const int volume = clamp_master_volume_percent(value);
    bool changed;
    {
        guard_lock guard(project_guard());
        changed = project.master_volume_percent != volume;
        project.master_volume_percent = volume;
    }
    refresh_master_volume_widgets();
    if (!changed) return;
    // The level meter is drawn at the master volume.
    update_timeline_tools_state();
    schedule_apply_master_volume();
}

void apply_master_volume_from_entry(const std::string& text) {
    auto volume = read_volume_percent_text(text);
    if (!volume) {
        get_operator().show_warning(lang_text("master_volume_error_title"), lang_text("master_volume_error_message"));
        refresh_master_volume_widgets();
        return;
    }
    on_master_volume_scale_change(*volume);
}

void schedule_apply_master_volume() {
    cancel_apply_master_volume();
    app_state.master_volume_apply_after_id = timer_receiver().startTimer(APPLY_DELAY_MS, Qt::PreciseTimer);
}

void cancel_apply_master_volume() {
    if (!app_state.master_volume_apply_after_id) return;
    const int id = *app_state.master_volume_apply_after_id;
    app_state.master_volume_apply_after_id.reset();
    timer_receiver().killTimer(id);
}

bool is_master_volume_apply_pending() { return app_state.master_volume_apply_after_id.has_value(); }

void apply_master_volume_to_active_timeline() {
    app_state.master_volume_apply_after_id.reset();
    if (!is_timeline_active()) return;
    long long index;
    json item;
    child_handle sound;
    {
        guard_lock guard(project_guard());
        if (project.timeline.empty()) return;
        clamp_timeline_index();
        index = playback_state.current_index;
        item = project.timeline[static_cast<size_t>(index)];
        sound = playback_state.process;
    }
    // A timed or click wait takes the new volume from the next clip on.
    if (!is_media_clip(item)) return;
    // An engine that can change the running sound's level does so without a gap.
    if (sound && regain_timeline_sound(sound, item)) return;
    const double offset = get_current_clip_elapsed_seconds();
    pause_timeline_playback();
    {
        guard_lock guard(project_guard());
        playback_state.clip_offset_seconds = offset;
        playback_state.elapsed_seconds = offset;
    }
    // A resume at the same item: the loop counters stay, and the clip goes on with "-ss"
    // and the new chain, without its fade-in.
    play_timeline(index, offset);
}

std::string get_audio_device_display_text() {
    std::optional<long long> device;
    {
        guard_lock guard(project_guard());
        device = project.audio_device_number;
    }
    return device ? std::to_string(*device) : lang_get("timeline_device_default", "既定");
}

std::string get_audio_device_detail_text() {
    std::optional<long long> device;
    {
        guard_lock guard(project_guard());
        device = project.audio_device_number;
    }
    std::string text = lang_get("timeline_device_label", "出力デバイス") + ": " + get_audio_device_display_text();
    if (!device) return text;
    if (get_sound_engine() == sound_engine_kind::direct) {
        if (!direct_output_device_exists(*device)) text += " (" + device_missing_note() + ")";
    } else if (!ffplay_supports_audio_device_option()) {
        text += " (" + device_unsupported_note() + ")";
    }
    return text;
}

void set_audio_device_number() {
    std::optional<long long> current;
    {
        guard_lock guard(project_guard());
        current = project.audio_device_number;
    }
    std::string prompt =
        lang_get("timeline_device_prompt", "出力デバイス番号を入力してください。空欄で既定に戻します。");
    if (get_sound_engine() == sound_engine_kind::direct) {
        prompt += device_list_text();
    } else if (!ffplay_supports_audio_device_option()) {
        prompt += "\n" + device_unsupported_note();
    }
    auto answer = get_operator().ask_string(lang_get("timeline_device_title", "出力デバイス設定"), prompt,
                                            current ? std::to_string(*current) : std::string());
    if (!answer) return;
    const std::string normalized = normalize_insert_position_text(*answer);
    std::optional<long long> device;
    if (!normalized.empty()) {
        device = parse_decimal_digits_text(normalized);
        // ffplay takes the number as an int and refuses to start with a larger one.
        if (!device || *device > std::numeric_limits<int>::max()) {
            get_operator().show_warning(
                lang_get("timeline_device_error_title", "入力エラー"),
                lang_get("timeline_device_error_message", "出力デバイス番号は 0 以上の数字で入力してください。"));
            return;
        }
    }
    {
        guard_lock guard(project_guard());
        project.audio_device_number = device;
    }
    refresh_timeline_detail();
}

}  // namespace marivell
