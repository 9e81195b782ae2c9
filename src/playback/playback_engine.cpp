#include "playback/playback_engine.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "playback/playback_state.h"
#include "playback/run_status.h"
#include "playback/sound_engine.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace marivell {

namespace {

// The answer of the player's option check, which runs on a thread of its own so that
// the window does not wait for the player to list its options. Never destroyed: the
// check may still run while the program ends.
struct device_option_answer {
    std::mutex lock;
    std::condition_variable answered;
    bool pending = false;
    bool supported = true;
    unsigned long long generation = 0;   // a later answer replaces an earlier check's
};

device_option_answer& device_option() {
    static auto* answer = new device_option_answer;
    return *answer;
}
std::atomic<int> running_workers{0};

// Counted from the moment a worker is started until its body has returned.
struct worker_count_release {
    ~worker_count_release() { running_workers.fetch_sub(1); }
};

using guard_lock = std::lock_guard<std::recursive_mutex>;

constexpr std::chrono::milliseconds POLL_INTERVAL(100);

bool session_is_current(long long session_id) {
    guard_lock guard(project_guard());
    return playback_state.session_id == session_id;
}

// The worker's requests to redraw reach the window at a bounded rate, whatever the
// timeline holds (thousands of missing files in a row pass in a blink): up to
// UPDATE_POSTS_PER_WINDOW posts in each UPDATE_WINDOW_SECONDS; beyond that, requests are
// merged into one that a GUI timer delivers when the window has passed. Both redraws read
// the state as it is when they run, so a merged request shows the same as its parts.
constexpr double UPDATE_WINDOW_SECONDS = 0.1;
constexpr int UPDATE_POSTS_PER_WINDOW = 10;

struct update_mailbox {
    std::mutex lock;
    double window_start = -UPDATE_WINDOW_SECONDS;
    int posts_in_window = 0;
    bool merged_pending = false;   // a merged request waits for its timer
    bool merged_tools = false;
    bool merged_display = false;
    std::vector<int> merged_ids;   // rows to redraw, each once
    unsigned long long posted = 0;
};

// Never destroyed: a worker of an ended session may still post while the program ends.
update_mailbox& updates() {
    static auto* box = new update_mailbox;
    return *box;
}

void deliver_merged_updates() {
    update_mailbox& box = updates();
    bool tools;
    bool display;
    std::vector<int> ids;
    {
        std::lock_guard lock(box.lock);
        tools = box.merged_tools;
        display = box.merged_display;
        ids = std::move(box.merged_ids);
        box.merged_ids.clear();
        box.merged_tools = box.merged_display = false;
        box.merged_pending = false;
        // The delivery opens a window of its own.
        box.window_start = monotonic_seconds();
        box.posts_in_window = 1;
    }
    if (display) update_timeline_runtime_display(std::nullopt, ids);
    if (tools) update_timeline_tools_state();
}

void post_worker_update(bool tools, std::optional<int> previous_id, std::vector<int> extra_ids, bool display) {
    update_mailbox& box = updates();
    std::unique_lock lock(box.lock);
    const double now = monotonic_seconds();
    if (now - box.window_start >= UPDATE_WINDOW_SECONDS) {
        box.window_start = now;
        box.posts_in_window = 0;
    }
    // While a merged request waits, later ones join it, so none overtakes it.
    if (!box.merged_pending && box.posts_in_window < UPDATE_POSTS_PER_WINDOW) {
        ++box.posts_in_window;
        ++box.posted;
        lock.unlock();
        if (tools) {
            post_to_gui([] { update_timeline_tools_state(); });
        } else {
            post_to_gui([previous_id, extra_ids = std::move(extra_ids)] {
                update_timeline_runtime_display(previous_id, extra_ids);
            });
        }
        return;
    }
    auto add = [&box](int id) {
        if (std::find(box.merged_ids.begin(), box.merged_ids.end(), id) == box.merged_ids.end())
            box.merged_ids.push_back(id);
    };
    if (display) {
        box.merged_display = true;
        if (previous_id) add(*previous_id);
        for (int id : extra_ids) add(id);
    }
    box.merged_tools = box.merged_tools || tools;
    if (box.merged_pending) return;
    box.merged_pending = true;
    ++box.posted;
    const double left_seconds = std::max(0.0, box.window_start + UPDATE_WINDOW_SECONDS - now);
    lock.unlock();
    const auto delay = std::chrono::milliseconds(static_cast<long long>(std::ceil(left_seconds * 1000)));
    if (!post_to_gui_after(delay, deliver_merged_updates)) {
        std::lock_guard relock(box.lock);
        box.merged_pending = false;
    }
}

void post_display_update(std::optional<int> previous_id, std::vector<int> extra_ids) {
    post_worker_update(false, previous_id, std::move(extra_ids), true);
}

void post_tools_state() { post_worker_update(true, std::nullopt, {}, false); }

// The item that ran has ended: nothing runs, the next one starts from its beginning.
void clear_running_item_fields() {
    playback_state.process.reset();
    playback_state.clip_started_at.reset();
    playback_state.elapsed_seconds = 0.0;
    playback_state.clip_offset_seconds = 0.0;
}

// Where the running item stands, not yet limited to its duration. Under the guard.
double read_running_item_position() {
    double position = playback_state.clip_offset_seconds;
    if (playback_state.clip_started_at) position += monotonic_seconds() - *playback_state.clip_started_at;
    return position;
}

void clear_click_wait_fields() {
    playback_state.waiting_for_click = false;
    playback_state.waiting_clip_id.reset();
    playback_state.user_click_event.clear();
}

}  // namespace

int get_running_playback_worker_count() { return running_workers.load(); }

unsigned long long get_posted_playback_update_count() {
    update_mailbox& box = updates();
    std::lock_guard lock(box.lock);
    return box.posted;
}

bool ffplay_supports_audio_device_option() {
    device_option_answer& answer = device_option();
    std::unique_lock lock(answer.lock);
    answer.answered.wait(lock, [&answer] { return !answer.pending; });
    return answer.supported;
}

void set_ffplay_supports_audio_device_option(bool supported) {
    device_option_answer& answer = device_option();
    {
        std::lock_guard lock(answer.lock);
        answer.supported = supported;
        answer.pending = false;
        ++answer.generation;
    }
    answer.answered.notify_all();
}

void start_ffplay_audio_device_option_check(const std::optional<std::string>& ffplay_path) {
    if (!ffplay_path) {
        set_ffplay_supports_audio_device_option(false);
        return;
    }
    device_option_answer& answer = device_option();
    unsigned long long generation;
    {
        std::lock_guard lock(answer.lock);
        answer.pending = true;
        generation = ++answer.generation;
    }
    std::thread([path = *ffplay_path, generation] {
        const bool supported = detect_ffplay_audio_device_option(path);
        device_option_answer& answer = device_option();
        {
            std::lock_guard lock(answer.lock);
            if (answer.generation != generation) return;
            answer.supported = supported;
            answer.pending = false;
        }
        answer.answered.notify_all();
    }).detach();
}

bool detect_ffplay_audio_device_option(const std::string& ffplay_path) {
    captured_run run = run_and_capture({ffplay_path, "-hide_banner", "-h", "full"}, std::chrono::milliseconds(5000));
    if (!run.started) return false;
    // An option is listed at the start of a line: "-audio_device_number <int> ...".
    const std::string& text = run.output;
    const std::string option = "-audio_device_number";
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const bool line_start = at == 0 || text[at - 1] == '\n';
        const size_t after = at + option.size();
        const bool word_end = after == text.size() || text[after] == ' ' || text[after] == '\t' || text[after] == '\n';
        if (line_start && word_end) return true;
    }
    return false;
}

bool is_timeline_playing() {
    child_handle process;
    {
        guard_lock guard(project_guard());
        process = playback_state.process;
    }
    return process && process->running();
}

bool is_timeline_active() {
    if (is_timeline_playing()) return true;
    guard_lock guard(project_guard());
    return playback_state.session_running || playback_state.clip_started_at.has_value() ||
           playback_state.waiting_for_click;
}

void initialize_playback_runtime_state() {
    guard_lock guard(project_guard());
    playback_state.loop_remaining_by_id.clear();
    for (const auto& item : project.timeline) {
        if (get_item_kind(item) != item_kind::loop_start) continue;
        if (auto id = get_item_id(item)) playback_state.loop_remaining_by_id[*id] = get_item_loop_count(item);
    }
    clear_click_wait_fields();
}

double get_current_clip_elapsed_seconds() {
    std::optional<json> item;
    double elapsed;
    {
        guard_lock guard(project_guard());
        elapsed = read_running_item_position();
        if (!project.timeline.empty()) {
            clamp_timeline_index();
            item = project.timeline[static_cast<size_t>(playback_state.current_index)];
        }
    }
    if (item) {
        double duration = get_timeline_item_duration_seconds(*item);
        if (duration > 0) elapsed = std::min(elapsed, duration);
    }
    return std::max(0.0, elapsed);
}

double get_timeline_elapsed_seconds() {
    size_t index;
    double elapsed;
    {
        guard_lock guard(project_guard());
        if (project.timeline.empty()) return 0.0;
        clamp_timeline_index();
        index = static_cast<size_t>(playback_state.current_index);
        elapsed = playback_state.elapsed_seconds;
    }
    return get_timeline_time_before_index(index) + elapsed;
}

void play_timeline(std::optional<long long> start_index, std::optional<double> start_offset_seconds) {
    {
        guard_lock guard(project_guard());
        if (project.timeline.empty()) {
            update_timeline_tools_state();
            return;
        }
    }
    if (!is_sound_engine_available()) {
        get_operator().show_warning(lang_text("timeline_play_error_title"), lang_text("timeline_ffplay_missing"));
        return;
    }
    clamp_timeline_index();
    if (is_timeline_active()) {
        update_timeline_tools_state();
        return;
    }
    // In show mode the end of the run stays the end: GO replays nothing until the
    // operator moves the cursor (a move gives its start index).
    if (!start_index && app_settings.show_mode && is_run_at_end()) {
        update_timeline_tools_state();
        return;
    }
    clear_run_end();

    long long index;
    double offset;
    bool resume;
    json start_item;
    {
        guard_lock guard(project_guard());
        const long long n = static_cast<long long>(project.timeline.size());
        const long long cursor = playback_state.current_index;
        index = std::clamp(start_index.value_or(cursor), 0LL, n - 1);
        if (start_offset_seconds) {
            offset = *start_offset_seconds;
        } else {
            offset = index == cursor ? playback_state.clip_offset_seconds : 0.0;
        }
        if (!std::isfinite(offset) || offset < 0) offset = 0.0;
        resume = playback_state.paused && index == cursor;
        start_item = project.timeline[static_cast<size_t>(index)];
    }
    const double duration = get_timeline_item_duration_seconds(start_item);
    if (duration > 0) offset = std::min(offset, duration);

    long long session;
    {
        guard_lock guard(project_guard());
        auto kept = playback_state.loop_remaining_by_id;
        playback_state.current_index = index;
        playback_state.clip_offset_seconds = offset;
        playback_state.elapsed_seconds = offset;
        clear_click_wait_fields();
        playback_state.paused = false;
        if (resume) {
            playback_state.loop_remaining_by_id = std::move(kept);
        } else {
            initialize_playback_runtime_state();
            forget_loop_passes();
            if (index == 0) forget_played_cues();
        }
        session = ++playback_state.session_id;
        playback_state.session_running = true;
    }
    running_workers.fetch_add(1);
    std::thread([index, offset, session] {
        worker_count_release counted;
        play_timeline_worker(index, offset, session);
    }).detach();
    update_timeline_tools_state();
    refresh_timeline();
}

bool wait_for_seconds(double wait_seconds, long long session_id) {
    // Any real: not a number waits nothing, a wait longer than any show (or infinite)
    // simply lasts until the session ends.
    if (!(wait_seconds > 0)) return session_is_current(session_id) && !app_state.closing.load();
    const double start = monotonic_seconds();
    while (true) {
        if (!session_is_current(session_id) || app_state.closing.load()) return false;
        const double left_seconds = wait_seconds - (monotonic_seconds() - start);
        if (!(left_seconds > 0)) return true;
        // Limited before the conversion, so no value is ever out of range.
        const double left_ms = std::clamp(std::ceil(left_seconds * 1000), 1.0, static_cast<double>(POLL_INTERVAL.count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(left_ms)));
    }
}

bool wait_for_user_click(long long session_id, int clip_id) {
    std::optional<int> previous_id;
    {
        guard_lock guard(project_guard());
        if (playback_state.session_id != session_id) return false;
        if (playback_state.current_index >= 0 &&
            playback_state.current_index < static_cast<long long>(project.timeline.size()))
            previous_id = get_item_id(project.timeline[static_cast<size_t>(playback_state.current_index)]);
        playback_state.waiting_for_click = true;
        playback_state.waiting_clip_id = clip_id;
        playback_state.user_click_event.clear();
    }
    post_tools_state();
    post_display_update(previous_id, {clip_id});

    auto finish = [&](bool released) {
        {
            guard_lock guard(project_guard());
            // A session that has ended leaves the fields to whoever ended it.
            if (playback_state.session_id != session_id) return false;
            clear_click_wait_fields();
        }
        post_tools_state();
        post_display_update(previous_id, {clip_id});
        return released;
    };

    while (true) {
        if (playback_state.user_click_event.wait_for(POLL_INTERVAL)) {
            if (!session_is_current(session_id)) return false;
            return finish(true);
        }
        if (!session_is_current(session_id)) return false;
        if (app_state.closing.load()) return finish(false);
    }
}

namespace {

// Where the worker goes after an item: the index of the next one, or nothing when the
// run is over (its session ended, or a clip could not start).
using step_result = std::optional<long long>;

// What the worker has done in this run, so that a loop turn that played no sound and
// waited for nothing (a missing or undecodable file, a 0-second wait, an empty body) ends
// its loop instead of spinning: an endless loop around a file that is missing or broken on
// the show machine must not hold the show. Worker-local.
struct loop_turns {
    unsigned long long activity = 0;   // sounds heard and waits that took time
    // Per loop start id: the activity count when its current turn began. A loop whose
    // turn began before this run (a resume inside its body) has no entry yet.
    std::unordered_map<int, unsigned long long> turn_began_at;
};

// Applies `write` to `playback_state` under the guard, only while `session_id` is still
// the current session. False when the session has ended: the worker then stops
// without touching anything that belongs to whoever ended it.
template <typename Write>
bool write_while_current(long long session_id, Write write) {
    guard_lock guard(project_guard());
    if (playback_state.session_id != session_id) return false;
    write();
    return true;
}

// The media clip that the worker will play after the item at `index` when nothing
// intervenes, walking loops, jump targets and waits of no time the way the worker does
// (on copies of the counters); nothing when a wait that takes time or a click wait comes
// first, or the timeline ends. Lets the engine open the next clip ahead.
std::optional<json> find_next_media_clip(long long session_id, long long index) {
    constexpr int MOST_STEPS = 256;   // a loop of nothing but control clips is not followed for ever
    guard_lock guard(project_guard());
    if (playback_state.session_id != session_id) return std::nullopt;
    const std::vector<json>& items = project.timeline;
    auto counters = playback_state.loop_remaining_by_id;
    long long at = index + 1;
    for (int step = 0; step < MOST_STEPS && at >= 0 && at < static_cast<long long>(items.size()); ++step) {
        const json& item = items[static_cast<size_t>(at)];
        switch (get_item_kind(item)) {
            case item_kind::media_clip:
                if (get_item_path(item).empty()) break;
                return item;
            case item_kind::loop_start:
                if (auto id = get_item_id(item)) counters[*id] = get_item_loop_count(item);
                break;
            case item_kind::loop_end: {
                auto start = find_matching_loop_start_index_in(items, static_cast<size_t>(at));
                if (!start) break;
                const std::optional<int> start_id = get_item_id(items[*start]);
                std::optional<long long> count = get_item_loop_count(items[*start]);
                if (start_id) {
                    auto it = counters.find(*start_id);
                    if (it != counters.end()) count = it->second;
                }
                if (!count || *count > 0) {
                    if (start_id && count) counters[*start_id] = *count - 1;
                    at = static_cast<long long>(*start) + 1;
                    continue;
                }
                break;
            }
            case item_kind::wait_seconds:
                if (get_item_wait_seconds(item) > 0) return std::nullopt;
                break;
            case item_kind::wait_click: return std::nullopt;
            default: break;
        }
        ++at;
    }
    return std::nullopt;
}

// Opens the clip that follows ahead, when the engine can make it follow without a gap.
void prepare_following_clip(long long session_id, long long index, const child_handle& current) {
    std::optional<json> next = find_next_media_clip(session_id, index);
    if (!next || is_media_path_missing(get_item_path(*next))) return;
    prepare_next_timeline_sound(current, *next, get_timeline_item_duration_seconds(*next));
}

step_result play_media_clip_step(long long session_id, long long index, const json& item, double start_offset,
                                  loop_turns& turns) {
    // A path that is not a regular file (gone, a folder, a FIFO that would block the
    // player until Stop) counts as missing and is passed over.
    const std::string path = get_item_path(item);
    if (path.empty() || is_media_path_missing(path)) return index + 1;
    const double duration = get_timeline_item_duration_seconds(item);
    double offset = std::max(0.0, start_offset);
    if (duration > 0) offset = std::min(offset, duration);
    child_handle child = start_timeline_sound(item, offset, duration);
    if (!child) {
        if (session_is_current(session_id)) {
            post_to_gui([] {
                get_operator().show_warning(lang_text("timeline_play_error_title"),
                                            lang_text("timeline_play_error_message"));
            });
        }
        return std::nullopt;
    }
    const bool published = write_while_current(session_id, [&] {
        playback_state.process = child;
        playback_state.clip_started_at = monotonic_seconds();
        playback_state.clip_offset_seconds = offset;
        playback_state.elapsed_seconds = offset;
    });
    if (!published) {
        // Stopped between the start and the publication: nobody else knows this child.
        stop_audio_process(child);
        return std::nullopt;
    }
    // The display follows the state that holds now that the clip runs.
    post_tools_state();
    prepare_following_clip(session_id, index, child);
    child->wait();
    if (!write_while_current(session_id, [] { clear_running_item_fields(); })) return std::nullopt;
    // A file that could not be played is tried once per turn: a turn of nothing else
    // but such files is idle and ends its loop.
    if (!sound_played_nothing(child, item)) ++turns.activity;
    return index + 1;
}

step_result loop_start_step(long long session_id, long long index, const json& item, loop_turns& turns) {
    const std::optional<int> item_id = get_item_id(item);
    if (!write_while_current(session_id, [&] {
            if (!item_id) return;
            playback_state.loop_remaining_by_id[*item_id] = get_item_loop_count(item);
            note_loop_turn(*item_id, true);
        }))
        return std::nullopt;
    if (item_id) turns.turn_began_at[*item_id] = turns.activity;
    if (item_id) post_display_update(*item_id, {*item_id});
    return index + 1;
}

step_result loop_end_step(long long session_id, long long index, const json& item, loop_turns& turns) {
    long long next_index = index + 1;
    std::optional<int> start_id;
    const bool current = write_while_current(session_id, [&] {
        auto start = find_matching_loop_start_index_in(project.timeline, static_cast<size_t>(index));
        if (!start) return;
        const json& start_item = project.timeline[*start];
        start_id = get_item_id(start_item);
        std::optional<long long> count = get_item_loop_count(start_item);
        if (start_id) {
            auto it = playback_state.loop_remaining_by_id.find(*start_id);
            if (it != playback_state.loop_remaining_by_id.end()) count = it->second;
        }
        bool idle_turn = false;
        if (start_id) {
            auto began = turns.turn_began_at.find(*start_id);
            idle_turn = began != turns.turn_began_at.end() && began->second == turns.activity;
        }
        if (idle_turn) {
            // Another turn would do nothing again: the loop ends and the show goes on.
            playback_state.loop_remaining_by_id[*start_id] = 0;
        } else if (!count) {
            next_index = static_cast<long long>(*start) + 1;
            if (start_id) note_loop_turn(*start_id, false);
        } else if (*count > 0) {
            if (start_id) playback_state.loop_remaining_by_id[*start_id] = *count - 1;
            next_index = static_cast<long long>(*start) + 1;
            if (start_id) note_loop_turn(*start_id, false);
        } else if (start_id) {
            playback_state.loop_remaining_by_id[*start_id] = 0;
        }
    });
    if (!current) return std::nullopt;
    if (start_id) {
        if (next_index != index + 1) turns.turn_began_at[*start_id] = turns.activity;
        post_display_update(get_item_id(item), {*start_id});
    }
    return next_index;
}

step_result timed_wait_step(long long session_id, long long index, const json& item, double start_offset,
                             loop_turns& turns) {
    const double total = get_item_wait_seconds(item);
    const double offset = std::clamp(start_offset, 0.0, total);
    if (!write_while_current(session_id, [&] {
            playback_state.clip_started_at = monotonic_seconds();
            playback_state.clip_offset_seconds = offset;
            playback_state.elapsed_seconds = offset;
        }))
        return std::nullopt;
    if (!wait_for_seconds(total - offset, session_id)) return std::nullopt;
    if (total - offset > 0) ++turns.activity;
    if (!write_while_current(session_id, [] { clear_running_item_fields(); })) return std::nullopt;
    return index + 1;
}

step_result click_wait_step(long long session_id, long long index, const json& item, loop_turns& turns) {
    const std::optional<int> item_id = get_item_id(item);
    if (!write_while_current(session_id, [] { clear_running_item_fields(); })) return std::nullopt;
    if (!item_id || !wait_for_user_click(session_id, *item_id)) return std::nullopt;
    ++turns.activity;
    return index + 1;
}

// Jump targets mark a place for the instant-play buttons; playback passes over them.
step_result jump_target_step(long long index) { return index + 1; }

step_result run_item_step(long long session_id, long long index, const json& item, double start_offset,
                          loop_turns& turns) {
    switch (get_item_kind(item)) {
        case item_kind::media_clip: return play_media_clip_step(session_id, index, item, start_offset, turns);
        case item_kind::loop_start: return loop_start_step(session_id, index, item, turns);
        case item_kind::loop_end: return loop_end_step(session_id, index, item, turns);
        case item_kind::wait_seconds: return timed_wait_step(session_id, index, item, start_offset, turns);
        case item_kind::wait_click: return click_wait_step(session_id, index, item, turns);
        case item_kind::jump_button: return jump_target_step(index);
        case item_kind::unknown_control:
        case item_kind::unknown: break;
    }
    // Control clips of a kind this version does not know, and items of no known kind
    // (hand-edited files), are passed over.
    return index + 1;
}

}  // namespace

void play_timeline_worker(long long start_index, double start_offset_seconds, long long session_id) {
    long long index = start_index;
    double offset = start_offset_seconds;   // only the first item starts part-way
    std::optional<int> previous_id;
    loop_turns turns;
    while (true) {
        json item;
        bool past_end = false;
        if (!write_while_current(session_id, [&] {
                past_end = index >= static_cast<long long>(project.timeline.size());
                if (past_end) {
                    note_run_end();
                    return;
                }
                item = project.timeline[static_cast<size_t>(index)];
                playback_state.current_index = index;
            }))
            return;
        if (past_end) break;
        post_display_update(previous_id, {});
        post_tools_state();
        previous_id = get_item_id(item);

        const step_result next = run_item_step(session_id, index, item, offset, turns);
        if (!next) break;
        if (previous_id && !write_while_current(session_id, [&] { note_cue_played(*previous_id); })) return;
        index = *next;
        offset = 0;
    }
    // The run is over (its end, or a clip that could not start); a session that has
    // been ended already is left to whoever ended it.
    if (session_is_current(session_id)) post_to_gui([session_id] { finish_timeline_playback(session_id); });
}

void pause_timeline_playback() {
    {
        guard_lock guard(project_guard());
        if (project.timeline.empty()) {
            update_timeline_tools_state();
            return;
        }
    }
    if (!is_timeline_active()) {
        update_timeline_tools_state();
        return;
    }
    // The session ends and the position is read in one view under the guard, so the
    // worker cannot move on in between. The item's duration is looked up after the guard
    // is released (it takes the metadata lock, and the two are never held together).
    child_handle taken;
    std::optional<json> item;
    double elapsed;
    long long paused_session;
    {
        guard_lock guard(project_guard());
        paused_session = ++playback_state.session_id;
        playback_state.session_running = false;
        taken = std::move(playback_state.process);
        playback_state.process.reset();
        elapsed = read_running_item_position();
        if (!project.timeline.empty()) {
            clamp_timeline_index();
            item = project.timeline[static_cast<size_t>(playback_state.current_index)];
        }
        playback_state.clip_offset_seconds = std::max(0.0, elapsed);
        playback_state.elapsed_seconds = playback_state.clip_offset_seconds;
        playback_state.clip_started_at.reset();
        playback_state.paused = true;
        clear_click_wait_fields();
    }
    stop_audio_process(taken);
    drop_prepared_timeline_sound();
    // An engine that counts the samples it played knows the exact place: the resume
    // starts at the sample after the last one heard.
    if (const std::optional<double> played = taken ? get_sound_played_seconds(taken) : std::nullopt) {
        guard_lock guard(project_guard());
        if (playback_state.session_id == paused_session) {
            elapsed = *played;
            playback_state.clip_offset_seconds = playback_state.elapsed_seconds = *played;
        }
    }
    if (item) {
        const double duration = get_timeline_item_duration_seconds(*item);
        if (duration > 0 && elapsed > duration) {
            guard_lock guard(project_guard());
            if (playback_state.session_id == paused_session) {
                playback_state.clip_offset_seconds = duration;
                playback_state.elapsed_seconds = duration;
            }
        }
    }
    update_timeline_tools_state();
    refresh_timeline();
}

void stop_timeline_playback(bool update_status) {
    child_handle taken;
    {
        guard_lock guard(project_guard());
        ++playback_state.session_id;
        playback_state.session_running = false;
        taken = std::move(playback_state.process);
        playback_state.process.reset();
        playback_state.clip_started_at.reset();
        playback_state.elapsed_seconds = playback_state.clip_offset_seconds;
        playback_state.paused = false;
        clear_click_wait_fields();
        playback_state.loop_remaining_by_id.clear();
    }
    stop_audio_process(taken);
    drop_prepared_timeline_sound();
    if (update_status) {
        update_timeline_tools_state();
        refresh_timeline();
    }
}

void stop_timeline_and_reset() {
    stop_timeline_playback(false);
    {
        guard_lock guard(project_guard());
        playback_state.clip_offset_seconds = 0.0;
        playback_state.elapsed_seconds = 0.0;
        playback_state.paused = false;
    }
    update_timeline_tools_state();
    refresh_timeline();
}

void finish_timeline_playback(long long session_id) {
    {
        guard_lock guard(project_guard());
        if (playback_state.session_id != session_id) return;
        playback_state.session_running = false;
        clear_running_item_fields();
        playback_state.paused = false;
        clear_click_wait_fields();
        playback_state.loop_remaining_by_id.clear();
    }
    update_timeline_tools_state();
    refresh_timeline();
}

void set_wait_click_complete(int clip_id) {
    {
        guard_lock guard(project_guard());
        if (!playback_state.waiting_for_click || playback_state.waiting_clip_id != clip_id) return;
        playback_state.user_click_event.set();
    }
    // Posted, so that it is drawn after the worker's own requests that came before.
    post_to_gui([clip_id] { update_timeline_runtime_display(std::nullopt, {clip_id}); });
}

}  // namespace marivell
