/*
 * Decides which files count as media, turns ffprobe's answers into display records and caches
 * these by path. A request marks a path as pending and queues it; the worker thread takes it,
 * probes it, stores the record and posts a call to the GUI thread, which collects the finished
 * paths and updates their rows. A path without a regular file skips the queue: it gets a record at
 * once and is tested again on later requests. The cache, the sets and the refresh flags share one
 * lock, which is released before a file-system test or a probe starts. Queued paths stay pending
 * until the worker has been started and reaches them.
 */
#include "media/media_metadata.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "platform/file_status.h"
#include "platform/thread_priority.h"
#include "shell/gui_post.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

#include <sys/stat.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unordered_set>
#include <utility>

namespace marivell {

// Entries are lower case and begin with the dot, the form get_path_extension returns; the look-up
// compares whole strings.
const std::vector<std::string> AUDIO_EXTENSIONS = {".aac", ".m4a", ".mp3", ".ogg", ".wav", ".flac"};
const std::vector<std::string> VIDEO_EXTENSIONS = {".avi", ".mkv", ".mov", ".mp4", ".wmv"};

// The record lives on the heap and is not deleted, so the detached worker can still wait on its
// queue or take its lock while static objects are being destroyed at exit.
media_state_record& media_state = *new media_state_record();

// The patterns repeat AUDIO_EXTENSIONS and VIDEO_EXTENSIONS by hand. A new extension has to go
// into both places, or the chooser hides files that is_media_file would accept.
std::vector<file_type_filter> get_media_file_types() {
    return {
        {lang_text("media_file_type_all"), "*.mp3 *.wav *.ogg *.flac *.m4a *.aac *.mp4 *.mov *.avi *.mkv *.wmv"},
        {lang_text("media_file_type_audio"), "*.mp3 *.wav *.ogg *.flac *.m4a *.aac"},
        {lang_text("media_file_type_video"), "*.mp4 *.mov *.avi *.mkv *.wmv"},
    };
}

// The lock ends before the notification, so the woken taker does not run straight into a held
// mutex. One entry can serve one taker, hence notify_one.
void path_queue::put(std::string path) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(path));
    }
    cv_.notify_one();
}

// The mutex and the condition variable cannot be copied, so only the entries are. They pass
// through a local copy and the two locks are held one after the other, so two queues assigned to
// each other from two threads cannot deadlock.
path_queue& path_queue::operator=(const path_queue& other) {
    if (this == &other) return *this;
    std::deque<std::string> items;
    {
        std::lock_guard lock(other.mutex_);
        items = other.items_;
    }
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    return *this;
}

std::string path_queue::take() {
    std::unique_lock lock(mutex_);
    // The condition is tested again under the lock after each wake-up, so a spurious wake-up, or a
    // clear() that came first, does not lead to front() on an empty deque.
    cv_.wait(lock, [this] { return !items_.empty(); });
    std::string path = std::move(items_.front());
    items_.pop_front();
    return path;
}

// A stop entry that is still waiting is dropped along with the paths.
void path_queue::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

// A backslash separates folders only in Windows builds; elsewhere it is an ordinary character of a
// name. A path ending in a separator gives an empty name.
std::string get_path_file_name(const std::string& path) {
    size_t cut = path.find_last_of(BUILT_FOR_WINDOWS ? "/\\" : "/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "dir/Song.MP3" gives ".mp3". For ".hidden" the first other character is at 1 and the last dot at
// 0, so there is no extension; a name made of dots alone has none either.
std::string get_path_extension(const std::string& path) {
    std::string name = get_path_file_name(path);
    size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) return {};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < first) return {};
    std::string extension = name.substr(dot);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of UTF-8 names have where char is signed.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

namespace {
bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

// Audio is accepted by its extension alone, whether or not the file exists. A video costs an
// ffprobe run, so the caller can be blocked for as long as the probe timeout.
bool is_media_file(const std::string& path) {
    const std::string extension = get_path_extension(path);
    if (contains(AUDIO_EXTENSIONS, extension)) return true;
    // ffprobe would wait for ever on a FIFO, and a missing file has no stream to find.
    if (contains(VIDEO_EXTENSIONS, extension)) return !is_media_path_missing(path) && has_audio_stream(path);
    return false;
}

// A missing tool, a failed start and a timeout all count as no audio. The exit status is not
// looked at: the word "audio" anywhere in the output, in any case, decides.
bool has_audio_stream(const std::string& path) {
    if (!FFPROBE_PATH) return false;
    captured_run run = run_and_capture(build_audio_test_command(*FFPROBE_PATH, path),
                                       std::chrono::milliseconds(probe_timeout_ms.load()));
    if (!run.started || run.timed_out) return false;
    std::string output = run.output;
    std::transform(output.begin(), output.end(), output.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return output.find("audio") != std::string::npos;
}

// Every failure gives an empty object, so parse_media_probe_result needs no error path of its own;
// a caller who must tell a failure from an empty answer passes `answered`.
json get_media_probe(const std::string& path, bool* answered) {
    if (answered) *answered = false;
    if (!FFPROBE_PATH) return json::object();
    captured_run run = run_and_capture(build_probe_command(*FFPROBE_PATH, path),
                                       std::chrono::milliseconds(probe_timeout_ms.load()));
    // A non-zero exit still counts as an answer: status 1 sets `answered` to true, yet the result
    // below is an empty object.
    if (answered) *answered = run.started && !run.timed_out && run.exit_status && *run.exit_status >= 0;
    // exit_status is optional, and an empty one compares unequal to 0, so an unknown status is
    // treated as a failure.
    if (!run.started || run.timed_out || run.exit_status != 0) return json::object();
    auto parsed = parse_json_text(run.output);
    if (!parsed || !parsed->is_object()) return json::object();
    return *parsed;
}

std::string get_media_type_label(const std::string& path) {
    const std::string extension = get_path_extension(path);
    if (contains(AUDIO_EXTENSIONS, extension)) return lang_text("media_audio");
    if (contains(VIDEO_EXTENSIONS, extension)) return lang_text("media_video");
    return lang_text("media_unknown");
}

std::string format_file_size_bytes(unsigned long long bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    // Two decimals with a point, whatever the locale.
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    if (error != std::errc()) return std::string("- ") + units[unit];
    return std::string(text, end) + " " + units[unit];
}

std::string format_file_size(const std::string& path) {
    struct stat info {};
    if (!look_at_file(path, info)) throw file_system_error("cannot read the size of " + path);
    return format_file_size_bytes(static_cast<unsigned long long>(info.st_size));
}

// 3725.5 rounds to the even 3726 and gives "01:02:06"; 2.5 gives "00:00:02". Negative values show
// as zero, and hours may take more than two digits: 360000 gives "100:00:00".
std::string format_duration(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds)) return "-";
    // Halves go to the even neighbour (the default rounding mode).
    const double rounded = std::nearbyint(std::max(0.0, *seconds));
    // Beyond 2^53 seconds (some 285 million years) a double no longer counts single
    // seconds, and no whole type could take every such value: shown as unknown.
    constexpr double LARGEST_EXACT_SECONDS = 9007199254740992.0;
    if (rounded > LARGEST_EXACT_SECONDS) return "-";
    // The bound above must stay in front of this cast, because converting a double that does not
    // fit the integer type is undefined.
    const auto total = static_cast<unsigned long long>(rounded);
    char text[64];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", total / 3600, (total % 3600) / 60, total % 60);
    return text;
}

namespace {

// A whole decimal number: blanks around it, an optional sign, single underscores
// between digits. Full-width digits and other characters are refused.
std::optional<long long> parse_whole_number(std::string_view text) {
    // A fixed list of six ASCII blanks keeps the result independent of the locale.
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::string digits;
    // Starts as true so that a leading underscore is caught by the same test as a doubled one:
    // "1_000" gives 1000, while "_1" and "1__0" are refused. It also guarantees that `digits` is
    // not empty after the loop.
    bool previous_underscore = true;   // no underscore at the start
    for (char c : text) {
        if (c == '_') {
            if (previous_underscore) return std::nullopt;
            previous_underscore = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        digits.push_back(c);
        previous_underscore = false;
    }
    if (previous_underscore) return std::nullopt;   // trailing underscore
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for long long is refused here instead of wrapping.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // The digits were read without their sign, so the value is at most the largest long long and
    // negating it cannot overflow.
    return negative ? -value : value;
}

}  // namespace

// Reads "s", "m:s" or "h:m:s": "1:02:03" gives 3723. The limit of 59 also holds for a lone number,
// so "59" is accepted and "90" throws input_error.
long long parse_duration_text(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept, so "1::2" yields three parts and the middle one is refused below, as
    // is the single empty part of an empty text.
    while (true) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.empty() || parts.size() > 3) throw input_error("invalid time text");
    std::vector<long long> numbers;
    for (const auto& part : parts) {
        auto number = parse_whole_number(part);
        if (!number) throw input_error("invalid time text");
        numbers.push_back(*number);
    }
    long long hours = 0, minutes = 0, seconds = 0;
    if (numbers.size() == 1) {
        seconds = numbers[0];
    } else if (numbers.size() == 2) {
        minutes = numbers[0];
        seconds = numbers[1];
    } else {
        hours = numbers[0];
        minutes = numbers[1];
        seconds = numbers[2];
    }
    if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 || hours < 0) throw input_error("invalid time text");
    // The cap keeps hours * 3600 far inside the range of long long.
    if (hours > 1'000'000'000LL) throw input_error("invalid time text");
    return hours * 3600 + minutes * 60 + seconds;
}

// A name that is already set, such as one the user chose, is left alone. get_media_display_name
// calls this while it holds project_guard, so that guard has to allow a second lock by the same
// thread.
void ensure_media_name(const std::string& path) {
    std::lock_guard guard(project_guard());
    if (project.media_names.find(path) == project.media_names.end())
        project.media_names[path] = get_path_file_name(path);
}

std::string get_media_display_name(const std::string& path) {
    // Held over both steps, so the entry cannot vanish between them; the look-up below would then
    // insert an empty name.
    std::lock_guard guard(project_guard());
    ensure_media_name(path);
    return project.media_names[path];
}

namespace {
// A file whose size cannot be read still gets its row, with a dash in place of the size.
std::string read_size_text(const std::string& path) {
    try {
        return format_file_size(path);
    } catch (const file_system_error&) {
        return "-";
    }
}
}  // namespace

// Stands in while the probe is outstanding and is not put into the cache. The size is already
// real, since it needs no probe.
media_metadata build_loading_media_metadata(const std::string& path) {
    media_metadata record;
    record.name = get_path_file_name(path);
    record.display_name = get_media_display_name(path);
    record.path = path;
    record.type = get_media_type_label(path);
    record.size = read_size_text(path);
    record.duration = lang_text("media_loading");
    record.codec = lang_text("media_loading");
    record.loading = true;
    return record;
}

namespace {
bool is_audio_stream_entry(const json& stream) {
    auto type = stream.find("codec_type");
    return type != stream.end() && type->is_string() && type->get<std::string>() == "audio";
}

// A missing "streams" entry or one of the wrong type counts as no audio, which covers the empty
// object of a failed probe.
bool has_audio_stream_entry(const json& probe) {
    if (!probe.is_object()) return false;
    auto streams = probe.find("streams");
    if (streams == probe.end() || !streams->is_array()) return false;
    for (const auto& stream : *streams)
        if (stream.is_object() && is_audio_stream_entry(stream)) return true;
    return false;
}

// The player plays the first audio stream; its channels decide whether it needs help to
// bring them down to what a device takes.
void read_audio_channels(const json& stream, media_metadata& record) {
    // Once a count is set, later streams are skipped, so the first audio stream with a usable
    // count decides both fields.
    if (record.audio_channels > 0 || !is_audio_stream_entry(stream)) return;
    auto channels = stream.find("channels");
    if (channels == stream.end() || !channels->is_number_integer()) return;
    const long long count = channels->get<long long>();
    // The upper bound keeps the cast to int in range and refuses implausible counts.
    if (count <= 0 || count > 65535) return;
    record.audio_channels = static_cast<int>(count);
    auto layout = stream.find("channel_layout");
    record.audio_layout_stated = layout != stream.end() && layout->is_string() &&
                                 !layout->get<std::string>().empty() && layout->get<std::string>() != "unknown";
}
}  // namespace

// Leaves display_name and the duration text empty: get_media_metadata fills them at each read, so
// a renamed file needs no new probe and the worker stays clear of the project.
media_metadata parse_media_probe_result(const std::string& path, const json& probe) {
    media_metadata record;
    record.name = get_path_file_name(path);
    record.path = path;
    record.type = get_media_type_label(path);
    record.size = read_size_text(path);
    record.loading = false;

    std::vector<std::string> codecs;
    if (probe.is_object()) {
        auto streams = probe.find("streams");
        if (streams != probe.end() && streams->is_array()) {
            for (const auto& stream : *streams) {
                if (!stream.is_object()) continue;
                read_audio_channels(stream, record);
                auto name = stream.find("codec_name");
                if (name == stream.end() || !name->is_string()) continue;
                std::string codec = name->get<std::string>();
                // Each codec is listed once, in stream order: h264, aac, aac becomes "h264, aac".
                if (codec.empty() || contains(codecs, codec)) continue;
                codecs.push_back(codec);
            }
        }
        auto format = probe.find("format");
        if (format != probe.end() && format->is_object()) {
            auto duration = format->find("duration");
            if (duration != format->end()) {
                std::optional<double> value;
                if (duration->is_number()) {
                    value = duration->get<double>();
                } else if (duration->is_string()) {
                    // The duration may also come as text. It must be a number to its last
                    // character, so "12.5" counts while "N/A" and "12.5s" leave the duration
                    // unknown. from_chars ignores the locale but accepts "inf" and "nan", which
                    // the finite test below sorts out.
                    const std::string text = duration->get<std::string>();
                    double parsed = 0;
                    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
                    if (error == std::errc() && end == text.data() + text.size()) value = parsed;
                }
                // A negative or non-finite duration is not a duration.
                if (value && std::isfinite(*value) && *value >= 0) record.duration_seconds = value;
            }
        }
    }
    if (codecs.empty()) {
        record.codec.assign(1, '-');
    } else {
        for (size_t i = 0; i < codecs.size(); ++i) record.codec += (i ? ", " : "") + codecs[i];
    }
    return record;
}

// An empty object takes the same path as a failed probe: no codecs, no duration, no channels.
media_metadata build_absent_media_metadata(const std::string& path) {
    media_metadata record = parse_media_probe_result(path, json::object());
    record.size.assign(1, '-');   // a FIFO or a device has no size worth showing
    return record;
}

// Probes on the calling thread and neither reads nor fills the cache.
media_metadata build_cached_media_metadata(const std::string& path) {
    if (is_media_path_missing(path)) return build_absent_media_metadata(path);
    bool answered = false;
    const json probe = get_media_probe(path, &answered);
    media_metadata record = parse_media_probe_result(path, probe);
    // Needs `answered`: after a timeout or without the tool, silence has not been shown and the
    // flag stays false.
    record.probe_found_no_audio = answered && !has_audio_stream_entry(probe);
    return record;
}

namespace {

// A project may list thousands of missing files: each gets its record here at once
// instead of a probe (which a FIFO would block).
bool record_absent_media(const std::string& path) {
    if (!is_media_path_missing(path)) return false;
    // Built before the lock is taken, because reading the size touches the file system.
    media_metadata record = build_absent_media_metadata(path);
    std::lock_guard lock(media_state.lock);
    // Another thread may have cached or queued the path since the file test. Its entry stays, and
    // the result is still true because the caller has nothing left to do.
    if (media_state.cache.count(path) || media_state.pending_paths.count(path)) return true;
    media_state.cache[path] = std::move(record);
    media_state.absent_paths.insert(path);
    return true;
}

// Forgets the absent record of a path that names a regular file again.
bool forget_if_present_again(const std::string& path) {
    {
        std::lock_guard lock(media_state.lock);
        if (!media_state.absent_paths.count(path)) return false;
    }
    if (is_media_path_missing(path)) return false;
    std::lock_guard lock(media_state.lock);
    // The lock was released for the file test, so two threads can get this far. Only the one whose
    // erase removed the entry returns true, and so only one asks for the new probe.
    if (!media_state.absent_paths.erase(path)) return false;
    media_state.cache.erase(path);
    return true;
}

}  // namespace

// The file test runs unlocked, so the cache and the pending set are checked before and after it.
// The last check and the insert share one lock, which lets a single caller queue the path.
void request_media_metadata(const std::string& path) {
    // The empty entry is the worker's stop signal; an empty path (possible in an opened
    // file) has nothing to probe anyway.
    if (path.empty()) return;
    forget_if_present_again(path);
    {
        std::lock_guard lock(media_state.lock);
        if (media_state.cache.count(path) || media_state.pending_paths.count(path)) return;
    }
    if (record_absent_media(path)) return;
    {
        std::lock_guard lock(media_state.lock);
        if (media_state.cache.count(path) || media_state.pending_paths.count(path)) return;
        media_state.pending_paths.insert(path);
    }
    // The path must be pending before it is queued. Otherwise a fast worker could finish and erase
    // the mark before it was set, and the path would stay pending.
    media_state.queue.put(path);
}

void request_absent_media_metadata() {
    // Works on a copy, because forget_if_present_again takes the same lock and erases from the
    // set.
    std::vector<std::string> absent;
    {
        std::lock_guard lock(media_state.lock);
        absent.assign(media_state.absent_paths.begin(), media_state.absent_paths.end());
    }
    for (const auto& path : absent)
        if (forget_if_present_again(path)) request_media_metadata(path);
}

media_metadata get_media_metadata(const std::string& path) {
    ensure_media_name(path);
    if (forget_if_present_again(path)) request_media_metadata(path);
    // The record is copied out, so the texts can be filled in below without the lock and without
    // changing the cache.
    std::optional<media_metadata> cached;
    {
        std::lock_guard lock(media_state.lock);
        auto it = media_state.cache.find(path);
        if (it != media_state.cache.end()) cached = it->second;
    }
    if (!cached) {
        // For a missing file this caches a record at once, hence the second look-up; otherwise the
        // probe has only been queued and the loading record is returned.
        request_media_metadata(path);
        std::lock_guard lock(media_state.lock);
        auto it = media_state.cache.find(path);
        if (it != media_state.cache.end()) cached = it->second;   // recorded absent just now
    }
    if (!cached) return build_loading_media_metadata(path);
    cached->display_name = get_media_display_name(path);
    cached->duration = format_duration(cached->duration_seconds);
    return *cached;
}

bool is_media_probe_pending() {
    std::lock_guard lock(media_state.lock);
    return !media_state.pending_paths.empty();
}

// An entry already in the queue stays there, so a file that is removed and added again can be
// probed twice.
void remove_media_runtime_state(const std::string& path) {
    std::lock_guard lock(media_state.lock);
    media_state.cache.erase(path);
    media_state.pending_paths.erase(path);
    media_state.absent_paths.erase(path);
}

// take_up_posted is left as it is: a call already on its way still runs, clears the flag itself
// and finds nothing to refresh.
void reset_media_runtime_state() {
    std::lock_guard lock(media_state.lock);
    media_state.cache.clear();
    media_state.pending_paths.clear();
    media_state.absent_paths.clear();
    media_state.needs_refresh = false;
    media_state.probed_paths.clear();
}

namespace {
std::atomic<bool> metadata_worker_running{false};
}  // namespace

void media_metadata_worker() {
    while (true) {
        std::string path = media_state.queue.take();
        if (path.empty()) {
            // Cleared on the way out, so that start_media_metadata_worker can launch a new thread
            // later.
            metadata_worker_running.store(false);
            return;
        }
        // The file may have gone (or been replaced by a FIFO) since it was queued.
        const bool absent = is_media_path_missing(path);
        media_metadata entry = absent ? build_absent_media_metadata(path) : parse_media_probe_result(path, get_media_probe(path));
        store_media_probe_result(path, std::move(entry), absent);
    }
}

void store_media_probe_result(const std::string& path, media_metadata entry, bool absent) {
    bool post;
    {
        std::lock_guard lock(media_state.lock);
        media_state.cache[path] = std::move(entry);
        if (absent) media_state.absent_paths.insert(path);
        else media_state.absent_paths.erase(path);
        media_state.pending_paths.erase(path);
        media_state.needs_refresh = true;
        media_state.probed_paths.push_back(path);
        // The first result after a take-up finds the flag false and posts; if two more end before
        // the GUI thread runs, they only add their paths. The call is posted after the lock is
        // released, since the take-up needs the same lock.
        post = !std::exchange(media_state.take_up_posted, true);
    }
    // One call per batch: results that end before it runs are taken up with it.
    if (post && !post_to_gui([] { process_media_refresh_requests(); })) {
        std::lock_guard lock(media_state.lock);
        media_state.take_up_posted = false;   // no window yet: the next result tries again
    }
}

void start_media_metadata_worker() {
    // The exchange tests and sets in one step, so of two simultaneous callers only one starts a
    // thread.
    if (metadata_worker_running.exchange(true)) return;
    std::thread([] {
        lower_current_thread_priority();
        media_metadata_worker();
    }).detach();
}

void process_media_refresh_requests() {
    std::vector<std::string> probed;
    {
        std::lock_guard lock(media_state.lock);
        // Cleared in the same locked section that empties the list. A result stored afterwards
        // therefore posts a new call, and none is left waiting unannounced.
        media_state.take_up_posted = false;
        if (!media_state.needs_refresh) return;
        media_state.needs_refresh = false;
        probed.swap(media_state.probed_paths);
    }
    // A file probed twice in one batch (removed and added again) is updated once.
    std::vector<std::string> paths;
    paths.reserve(probed.size());
    std::unordered_set<std::string> seen;
    for (auto& path : probed)
        if (seen.insert(path).second) paths.push_back(std::move(path));
    // Runs without the lock, so look-ups through get_media_metadata can take it.
    update_media_rows(paths);
}

}  // namespace marivell
