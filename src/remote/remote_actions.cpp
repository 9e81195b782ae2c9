/*
 * Carries out remote commands on the timeline, the pon audio and the master volume, and reports
 * each result as a value. perform_remote_command asks the busy hook first, then checks the
 * argument of those actions that take one, and only then acts, so a refusal changes nothing. The
 * window supplies its behaviour through one shared set of hooks, each of which may be empty.
 * get_midi_action_command only translates a key into a command; nothing happens until that command
 * is passed to perform_remote_command.
 */
#include "remote/remote_actions.h"

#include "media/media_metadata.h"
#include "playback/fade_all.h"
#include "playback/master_volume.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/transport.h"
#include "pon/pon_state.h"
#include "shell/remote_setting_values.h"
#include "timeline/position_input.h"
#include "timeline/project_model.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace marivell {

namespace {

remote_window_hooks window_hooks;

// GO has two meanings here: it ends a click wait if one is pending, and otherwise starts the
// timeline.
void go_without_window() {
    std::optional<int> waiting_clip_id;
    {
        // The id is copied out under the lock and the block ends before either call below, so
        // neither of them runs with this guard held.
        std::lock_guard guard(project_guard());
        if (playback_state.waiting_for_click) waiting_clip_id = playback_state.waiting_clip_id;
    }
    if (waiting_clip_id) set_wait_click_complete(*waiting_clip_id);
    else play_timeline();
}

// The jump of the jump dialog, without its dialog and without its warning boxes (a wrong
// remote message must not put a box on the stage screen): digits alone name an item id, a
// text with ":" is a time (MM:SS or HH:MM:SS). False, and nothing moves, for anything else.
bool jump_to_target_text(const std::string& text) {
    const std::string value = normalize_insert_position_text(text);
    if (value.empty()) return false;
    if (value.find(':') == std::string::npos) {
        auto target = parse_timeline_target_text(value);
        // The parsed id is wider than int, so the limit is checked before the cast; a huge number
        // is refused instead of wrapping round to another item's id.
        if (!target || !target->id || *target->id > std::numeric_limits<int>::max()) return false;
        auto index = find_timeline_item_with_index_by_id(static_cast<int>(*target->id)).first;
        if (!index) return false;
        move_timeline_cursor(static_cast<long long>(*index));
        return true;
    }
    long long seconds = 0;
    try {
        // Bad time text arrives as an exception and is turned into a plain refusal; "1:30" gives
        // 90 seconds, which is then looked up as a position on the timeline.
        seconds = parse_duration_text(value);
    } catch (const input_error&) {
        return false;
    }
    auto position = get_timeline_position_at_time(static_cast<double>(seconds));
    if (!position) return false;
    move_timeline_to_position(*position);
    return true;
}

}  // namespace

void set_remote_window_hooks(remote_window_hooks hooks) { window_hooks = std::move(hooks); }

remote_outcome perform_remote_command(const remote_command& command) {
    if (window_hooks.is_window_busy && window_hooks.is_window_busy()) return remote_outcome::refused_busy;
    switch (command.action) {
        case remote_action::go:
            if (window_hooks.go) window_hooks.go();
            else go_without_window();
            return remote_outcome::done;
        case remote_action::stop: stop_timeline_and_reset(); return remote_outcome::done;
        case remote_action::stop_all:
            stop_timeline_and_reset();
            stop_pon_audio();
            return remote_outcome::done;
        case remote_action::fade_all: start_fade_all(); return remote_outcome::done;
        case remote_action::next: move_timeline_next(); return remote_outcome::done;
        case remote_action::previous: move_timeline_previous(); return remote_outcome::done;
        case remote_action::first: move_timeline_to_first(); return remote_outcome::done;
        case remote_action::pon:
            if (command.pon_slot < 1 || command.pon_slot > 12) return remote_outcome::refused_argument;
            trigger_pon_button(command.pon_slot);
            return remote_outcome::done;
        case remote_action::pon_stop: stop_pon_audio(); return remote_outcome::done;
        case remote_action::master:
            // The finite test is needed for NaN: both range comparisons are false for it, so it
            // would otherwise pass as a valid volume. 0 and 200 themselves are accepted.
            if (!std::isfinite(command.master_percent) || command.master_percent < 0.0 || command.master_percent > 200.0)
                return remote_outcome::refused_argument;
            on_master_volume_scale_change(command.master_percent);
            return remote_outcome::done;
        case remote_action::jump:
            return jump_to_target_text(command.jump_target) ? remote_outcome::done : remote_outcome::refused_argument;
    }
    // Every listed action returns inside the switch, so this is reached only by a value outside
    // the enumeration.
    return remote_outcome::refused_argument;
}

std::optional<remote_command> get_midi_action_command(std::string_view action_key) {
    static const std::pair<std::string_view, remote_action> plain[] = {
        {"go", remote_action::go},     {"stop", remote_action::stop},         {"stop_all", remote_action::stop_all},
        {"fade_all", remote_action::fade_all}, {"next", remote_action::next}, {"previous", remote_action::previous},
        {"first", remote_action::first},       {"pon_stop", remote_action::pon_stop}};
    for (const auto& [key, action] : plain)
        if (key == action_key) {
            remote_command command;
            command.action = action;
            return command;
        }
    // The key check comes before the number is read, because std::stoi throws on text without
    // digits. "pon_3" leaves "3" after the four-character prefix and becomes slot 3.
    if (!is_midi_action_key(action_key) || action_key.substr(0, 4) != "pon_") return std::nullopt;
    remote_command command;
    command.action = remote_action::pon;
    command.pon_slot = std::stoi(std::string(action_key.substr(4)));
    return command;
}

}  // namespace marivell
