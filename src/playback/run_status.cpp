#include "playback/run_status.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "timeline/project_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>

namespace marivell {

namespace {

struct run_status_record {
    bool at_end = false;
    std::set<int> played_ids;
    std::map<int, long long> loop_pass_by_id;   // loop start id -> pass now running
};

std::atomic<unsigned long long> played_revision{0};

// Under project_guard(); never destroyed (a worker of an ended session may still note).
run_status_record& run_record() {
    static auto* record = new run_status_record;
    return *record;
}

// One view of the playback state and the cursor's item, taken under the guard.
struct cursor_view {
    long long index = -1;
    json item;
    bool active = false;
    bool paused = false;
    bool waiting_for_click = false;
    bool clock_running = false;   // a media clip or a timed wait runs
    bool at_end = false;
    bool played = false;
    bool current = false;   // the item is under the cursor
};

cursor_view take_view_at(std::optional<long long> wanted) {
    cursor_view view;
    std::lock_guard guard(project_guard());
    if (project.timeline.empty()) return view;
    clamp_timeline_index();
    const long long cursor = playback_state.current_index;
    const long long index = wanted.value_or(cursor);
    if (index < 0 || index >= static_cast<long long>(project.timeline.size())) return view;
    view.index = index;
    view.item = project.timeline[static_cast<size_t>(index)];
    const std::optional<int> id = get_item_id(view.item);
    view.played = id && run_record().played_ids.count(*id);
    if (index != cursor) return view;
    view.current = true;
    view.active = playback_state.session_running || static_cast<bool>(playback_state.process) ||
                  playback_state.clip_started_at.has_value() || playback_state.waiting_for_click;
    view.paused = playback_state.paused;
    view.waiting_for_click = playback_state.waiting_for_click;
    view.clock_running = playback_state.clip_started_at.has_value();
    view.at_end = run_record().at_end;
    return view;
}

bool is_missing_clip(const json& item) {
    if (!is_media_clip(item)) return false;
    const std::string path = get_item_path(item);
    return path.empty() || is_media_path_missing(path);
}

cue_state get_state_of(const cursor_view& view, std::optional<bool> missing = std::nullopt) {
    if (view.index < 0) return cue_state::none;
    if (missing ? *missing : is_missing_clip(view.item)) return cue_state::missing;
    if (!view.current) return view.played ? cue_state::done : cue_state::none;
    if (view.at_end && !view.active) return cue_state::done;
    if (view.waiting_for_click) return cue_state::click_wait;
    if (view.clock_running && get_item_kind(view.item) == item_kind::wait_seconds) return cue_state::timed_wait;
    if (view.active) return cue_state::playing;
    if (view.paused) return cue_state::paused;
    return cue_state::next;
}

std::string get_item_name(const json& item) {
    if (is_media_clip(item)) return get_media_display_name(get_item_path(item));
    return get_control_clip_display_name(item);
}

std::string format_time_left(double seconds) {
    // Counted down in whole seconds still to come: 00:00:00 only at the very end.
    return format_duration(std::ceil(std::max(0.0, seconds)));
}

}  // namespace

std::string get_cue_state_word(cue_state state) {
    switch (state) {
        case cue_state::next: return lang_get("cue_state_next", "次");
        case cue_state::playing: return lang_get("cue_state_playing", "再生中");
        case cue_state::paused: return lang_get("cue_state_paused", "一時停止中");
        case cue_state::click_wait: return lang_get("cue_state_click_wait", "クリック待機中");
        case cue_state::timed_wait: return lang_get("cue_state_timed_wait", "待機中");
        case cue_state::done: return lang_get("cue_state_done", "完了");
        case cue_state::missing: return lang_get("cue_state_missing", "ファイル未検出");
        case cue_state::none: break;
    }
    return {};
}

cue_state get_item_cue_state(long long index) {
    return get_state_of(take_view_at(index));
}

cue_state get_item_cue_state_knowing_missing(long long index, bool missing) {
    return get_state_of(take_view_at(index), missing);
}

long long get_current_item_index() {
    std::lock_guard guard(project_guard());
    if (project.timeline.empty()) return -1;
    clamp_timeline_index();
    return playback_state.current_index;
}

std::optional<double> get_current_time_left_seconds() {
    const cursor_view view = take_view_at(std::nullopt);
    if (view.index < 0 || view.at_end) return std::nullopt;
    const item_kind kind = get_item_kind(view.item);
    double total = 0;
    if (kind == item_kind::media_clip) {
        if (!view.clock_running && !view.paused) return std::nullopt;
        total = get_timeline_item_duration_seconds(view.item);
    } else if (kind == item_kind::wait_seconds) {
        if (!view.clock_running && !view.paused) return std::nullopt;
        total = get_item_wait_seconds(view.item);
    } else {
        return std::nullopt;
    }
    if (!(total > 0) || !std::isfinite(total)) return std::nullopt;
    return std::max(0.0, total - get_current_clip_elapsed_seconds());
}

std::string get_go_text() {
    const cursor_view view = take_view_at(std::nullopt);
    if (view.index < 0) return {};
    const std::string id = get_item_id(view.item) ? std::to_string(*get_item_id(view.item)) : std::string("-");
    switch (get_state_of(view)) {
        case cue_state::done: return lang_get("run_go_end", "終了");
        case cue_state::click_wait: return format_text(lang_get("run_go_continue", "続行: ID {} クリック待機"), id);
        case cue_state::timed_wait:
            return format_text(lang_get("run_go_waiting", "待機中: ID {} 残り {}"), id,
                               format_time_left(get_current_time_left_seconds().value_or(0.0)));
        case cue_state::playing:
            return format_text(lang_get("run_go_playing", "再生中: ID {} {}"), id, get_item_name(view.item));
        default: break;
    }
    // Idle, paused or on a missing file (which GO passes over): GO starts here.
    if (view.active) return format_text(lang_get("run_go_playing", "再生中: ID {} {}"), id, get_item_name(view.item));
    return format_text(lang_get("run_go_next", "GO: ID {} {}"), id, get_item_name(view.item));
}

std::optional<loop_pass> get_current_loop_pass() {
    std::lock_guard guard(project_guard());
    const std::vector<json>& items = project.timeline;
    if (items.empty() || !playback_state.session_running) return std::nullopt;
    clamp_timeline_index();
    const size_t cursor = static_cast<size_t>(playback_state.current_index);
    // The innermost loop around the cursor: the nearest loop end at or after it whose
    // start lies at or before it.
    for (size_t end = cursor; end < items.size(); ++end) {
        if (get_item_kind(items[end]) != item_kind::loop_end) continue;
        const std::optional<size_t> start = find_matching_loop_start_index_in(items, end);
        if (!start || *start > cursor) continue;
        const std::optional<int> start_id = get_item_id(items[*start]);
        if (!start_id) return std::nullopt;
        auto pass = run_record().loop_pass_by_id.find(*start_id);
        if (pass == run_record().loop_pass_by_id.end()) return std::nullopt;
        const std::optional<long long> count = get_item_loop_count(items[*start]);
        loop_pass result;
        result.pass = pass->second;
        if (count) result.passes = std::max(0LL, *count) + 1;
        return result;
    }
    return std::nullopt;
}

bool is_run_at_end() {
    std::lock_guard guard(project_guard());
    return run_record().at_end;
}

void clear_run_end() {
    std::lock_guard guard(project_guard());
    run_record().at_end = false;
}

void forget_played_cues() {
    std::lock_guard guard(project_guard());
    run_record().played_ids.clear();
    run_record().loop_pass_by_id.clear();
    ++played_revision;
}

void forget_loop_passes() {
    std::lock_guard guard(project_guard());
    run_record().loop_pass_by_id.clear();
}

unsigned long long get_played_cues_revision() { return played_revision.load(); }

void note_run_end() {
    std::lock_guard guard(project_guard());
    run_record().at_end = true;
}

void note_cue_played(int clip_id) {
    std::lock_guard guard(project_guard());
    run_record().played_ids.insert(clip_id);
}

void note_loop_turn(int loop_start_id, bool first) {
    std::lock_guard guard(project_guard());
    long long& pass = run_record().loop_pass_by_id[loop_start_id];
    pass = first ? 1 : pass + 1;
}

void reset_run_status() {
    std::lock_guard guard(project_guard());
    run_record() = run_status_record{};
    ++played_revision;
}

}  // namespace marivell
