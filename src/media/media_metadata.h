// Media files: which are accepted, their display names, the shared size/duration
// texts, and the metadata cache with its background worker.
//
// Thread contract: `media_state`'s cache, pending set, absent set, refresh flag and list of
// probed paths are guarded by `media_state.lock`, held only for single look-ups and stores
// (never around a file-system test or a probe). The queue is safe for any thread. The
// worker tells the GUI thread of its results by a posted call (gui_post.h). `get_media_metadata` may
// be called from the GUI thread and the playback worker (it stores the record of a path
// without a regular file itself); the worker body runs on its own thread and touches only
// `media_state`; everything else runs on the GUI thread.
#pragma once

#include "platform/json_dialect.h"
#include "platform/record_fields.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace marivell {

extern const std::vector<std::string> AUDIO_EXTENSIONS;
extern const std::vector<std::string> VIDEO_EXTENSIONS;

struct file_type_filter;
// The three chooser rows (all media, audio, video); labels from the catalogue.
std::vector<file_type_filter> get_media_file_types();

struct media_metadata {
    std::string name;
    std::string display_name;
    std::string path;
    std::string type;
    std::string size;
    std::optional<double> duration_seconds;
    std::string duration;
    std::string codec;
    bool loading = false;
    // The first audio stream's channel count (0: unknown) and whether the file states
    // which speaker each channel is for.
    int audio_channels = 0;
    bool audio_layout_stated = false;
    // The probe ran to its end and found no audio stream it could read: a player finds
    // nothing to play either.
    bool probe_found_no_audio = false;
};

// A first-in first-out queue of paths; an empty entry asks the worker to stop.
class path_queue {
public:
    path_queue() = default;
    // Takes the other queue's entries in place of its own (a record reset empties it).
    path_queue& operator=(const path_queue& other);
    void put(std::string path);
    std::string take();   // waits while empty
    void clear();         // drops every waiting entry
private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> items_;
};

struct media_state_record {
    std::map<std::string, media_metadata> cache;
    std::set<std::string> pending_paths;
    // Cached paths whose record was made without a probe because no regular file was there;
    // probed once they name one again.
    std::set<std::string> absent_paths;
    bool needs_refresh = false;
    // Paths whose probe ended since the GUI thread last took results up, in the order they
    // ended, and whether a call to take them up is on its way to the GUI thread.
    std::vector<std::string> probed_paths;
    bool take_up_posted = false;
    record_mutex lock;
    path_queue queue;
};

extern media_state_record& media_state;   // never destroyed

class input_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class file_system_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lower-cased extension of the last path component ("" when none; leading dots do not count).
std::string get_path_extension(const std::string& path);
std::string get_path_file_name(const std::string& path);

bool is_media_file(const std::string& path);
bool has_audio_stream(const std::string& path);
// `answered` (when given) tells whether ffprobe ran to its end, whatever it said.
json get_media_probe(const std::string& path, bool* answered = nullptr);
std::string get_media_type_label(const std::string& path);
std::string format_file_size(const std::string& path);   // throws file_system_error
std::string format_file_size_bytes(unsigned long long bytes);
std::string format_duration(std::optional<double> seconds);
long long parse_duration_text(const std::string& text);   // throws input_error

void ensure_media_name(const std::string& path);
std::string get_media_display_name(const std::string& path);

media_metadata build_loading_media_metadata(const std::string& path);
// Probes only a path that names a regular file; any other path (missing, a folder, a FIFO,
// a device) gets the record of a failed probe without a child being started.
media_metadata build_cached_media_metadata(const std::string& path);
media_metadata build_absent_media_metadata(const std::string& path);
media_metadata parse_media_probe_result(const std::string& path, const json& probe);
// Queues a probe unless the path is cached or pending. A path that names no regular file is
// cached at once as absent (nothing is queued); an absent path that names one again is
// queued.
void request_media_metadata(const std::string& path);
// Queues a probe for every absent path that names a regular file again.
void request_absent_media_metadata();
media_metadata get_media_metadata(const std::string& path);
// True while a probe is queued or under way (any thread).
bool is_media_probe_pending();
void remove_media_runtime_state(const std::string& path);
void reset_media_runtime_state();
void media_metadata_worker();
// The worker's last step for one path: stores the record and has the GUI thread take the
// result up (any thread).
void store_media_probe_result(const std::string& path, media_metadata entry, bool absent);
// Starts the worker thread (detached; ends at the stop entry) unless one is running.
void start_media_metadata_worker();
// Takes up the probe results that came in since the last call: the rows of those files are
// updated in place (and nothing else). The worker posts one call per batch to the GUI
// thread; results that end while one is on its way join it.
void process_media_refresh_requests();

}  // namespace marivell
