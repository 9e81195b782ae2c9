/*
 * Turns sample peaks into meter levels, runs the queue that analyses files in the background, and
 * answers which level the bar shows. A request marks its path pending and queues it; the worker
 * decodes it, stores the levels in the cache and clears the mark. Look-ups read that cache, and
 * the playback look-up then scales the level by the volumes. An empty path in the queue tells the
 * worker to end.
 */
#include "playback/audio_meter.h"

#include "media/ffmpeg_tools.h"
#include "platform/thread_priority.h"
#include "playback/audio_meter_levels.h"
#include "playback/ffplay_args.h"
#include "playback/playback_state.h"
#include "shell/app_state.h"
#include "timeline/project_model.h"

#include <cmath>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace marivell {

// Never deleted, because the detached worker may still use it while static objects are being
// destroyed at exit.
audio_meter_state_record& audio_meter_state = *new audio_meter_state_record();

// ---- chunk levels ---------------------------------------------------------------------

int audio_meter_level_from_peak(double peak) {
    // Written as a negation so that NaN also gives 0.
    if (!(peak > 0)) return 0;
    // A peak of 0.5 is about -6.02 dB, so (-6.02 + 48) / 48 × 100 gives 87.46, cut to 87.
    const double level = (20.0 * std::log10(peak) + 48.0) / 48.0 * 100.0;
    if (!(level > 0)) return 0;
    if (level >= 100) return 100;
    return static_cast<int>(level);
}

void audio_level_accumulator::close_chunk() {
    levels_.push_back(audio_meter_level_from_peak(peak_));
    peak_ = 0.0;
    // With n chunks closed, the one being filled has index n and ends where chunk n + 1 starts.
    chunk_end_ = chunk_start(static_cast<std::int64_t>(levels_.size()) + 1);
}

audio_meter_data audio_level_accumulator::finish() const {
    if (rate_ <= 0) return {};
    const std::int64_t scaled = frames_ * 1000;
    std::int64_t length_ms = scaled / rate_;
    const std::int64_t remainder = scaled % rate_;
    // Rounds to the nearest millisecond, a tie going to the even one: at 48000 Hz, 72 frames are
    // 1.5 ms and become 2, while 24 frames are 0.5 ms and become 0.
    if (2 * remainder > rate_ || (2 * remainder == rate_ && (length_ms & 1))) ++length_ms;
    if (length_ms <= 0) return {};
    const auto chunk_count = static_cast<size_t>((length_ms + AUDIO_METER_INTERVAL_MS - 1) / AUDIO_METER_INTERVAL_MS);
    audio_meter_data data;
    data.interval_ms = AUDIO_METER_INTERVAL_MS;
    data.levels = levels_;
    // The chunk being filled when the sound ended; chunks that got no frame read 0.
    data.levels.push_back(audio_meter_level_from_peak(peak_));
    // Resizing can also cut: 4801 frames at 48000 Hz round to 100 ms, so one level is kept.
    data.levels.resize(chunk_count, 0);
    return data;
}

// ---- requests and the worker ----------------------------------------------------------

void request_audio_meter_data(const std::string& path) {
    if (!AUDIO_METER_ANALYSIS_ENABLED || path.empty()) return;
    {
        std::lock_guard lock(audio_meter_state.lock);
        if (audio_meter_state.cache.count(path) || audio_meter_state.pending_paths.count(path)) return;
        // Marked before the path is queued; otherwise the worker could finish first and leave a
        // mark that blocks later requests.
        audio_meter_state.pending_paths.insert(path);
    }
    audio_meter_state.queue.put(path);
}

audio_meter_data build_audio_meter_data(const std::string& path) {
    return build_audio_meter_data(path, app_state.closing);
}

namespace {

std::atomic<bool> meter_worker_running{false};

// The analysis is background work: it yields to the GUI thread and the playback worker.
void lower_own_thread_priority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#else
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace

void audio_meter_worker() {
    lower_own_thread_priority();
    while (true) {
        std::string path = audio_meter_state.queue.take();
        if (path.empty()) {
            meter_worker_running.store(false);
            return;
        }
        // Opening a FIFO would hold the worker for ever; a missing file has nothing to
        // measure. Neither is remembered, so the path is measured once a file is there.
        if (is_media_path_missing(path)) {
            std::lock_guard lock(audio_meter_state.lock);
            audio_meter_state.pending_paths.erase(path);
            continue;
        }
        audio_meter_data data = build_audio_meter_data(path);
        // Held to the end of the turn, so that no request slips in between the stored result and
        // the removed mark. A failed decode is stored too, as a single 0, and is not repeated.
        std::lock_guard lock(audio_meter_state.lock);
        // A decode cut short by closing is not a result: the path may be asked again.
        if (!app_state.closing.load()) audio_meter_state.cache[path] = std::move(data);
        audio_meter_state.pending_paths.erase(path);
    }
}

void start_audio_meter_worker() {
    // Tests and sets in one step, so two callers cannot both start a thread.
    if (meter_worker_running.exchange(true)) return;
    std::thread([] {
        lower_current_thread_priority();
        audio_meter_worker();
    }).detach();
}

bool is_audio_meter_worker_running() { return meter_worker_running.load(); }

void reset_audio_meter_runtime_state() {
    std::lock_guard lock(audio_meter_state.lock);
    audio_meter_state.cache.clear();
    audio_meter_state.pending_paths.clear();
}

// ---- look-ups --------------------------------------------------------------------------

int get_audio_meter_percent(const std::string& path, double elapsed_seconds) {
    if (!AUDIO_METER_ANALYSIS_ENABLED) return 0;
    std::lock_guard lock(audio_meter_state.lock);
    auto found = audio_meter_state.cache.find(path);
    if (found == audio_meter_state.cache.end()) return 0;
    const audio_meter_data& data = found->second;
    if (data.levels.empty()) return 0;
    const double interval = data.interval_ms > 0 ? data.interval_ms : AUDIO_METER_INTERVAL_MS;
    const double position = std::floor(elapsed_seconds * 1000.0 / interval);
    const auto last = data.levels.size() - 1;
    size_t index = 0;
    // Compared as doubles before the cast, so a position past the end holds the last level, while
    // a negative or NaN one keeps index 0. With 100 ms chunks, 0.25 s reads chunk 2.
    if (position >= static_cast<double>(last)) {
        index = last;
    } else if (position > 0) {
        index = static_cast<size_t>(position);
    }
    return data.levels[index];
}

int scale_audio_meter_percent(int level, const json& item) {
    // Whole percents, so the product truncates exactly (80 at 50 % is 40, not 39).
    const long long master = get_master_volume_percent();
    const long long clip = get_timeline_item_volume_percent(item);
    const long long scaled = static_cast<long long>(level) * master * clip / 10000;
    return static_cast<int>(std::clamp(scaled, 0LL, 100LL));
}

int get_playback_audio_meter_percent() {
    json item;
    double elapsed;
    {
        std::lock_guard guard(project_guard());
        if (project.timeline.empty()) return 0;
        clamp_timeline_index();
        item = project.timeline[static_cast<size_t>(playback_state.current_index)];
        if (!is_media_clip(item) || !playback_state.clip_started_at) return 0;
        elapsed = playback_state.elapsed_seconds;
    }
    // Works on copies after the project guard is released, so this function never holds the
    // project and meter locks together.
    return scale_audio_meter_percent(get_audio_meter_percent(get_item_path(item), elapsed), item);
}

}  // namespace marivell
