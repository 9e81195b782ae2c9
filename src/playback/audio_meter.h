// The level meter: every library file is decoded once in the background into one peak
// level per 100 ms, and while a clip plays the bar shows the level at its position,
// scaled by the clip and master volumes.
//
// Levels are measured against full scale 1.0 of FFmpeg's float sample format, i.e. what
// the libraries' own conversion to float gives: 32768 for 16-bit integer samples, 2^31
// for 32-bit, 1.0 for float samples. A level is (dBFS + 48) / 48 × 100, truncated and
// limited to 0..100, so -48 dBFS and below read 0, -24 dBFS 50, -6 dBFS 87, full scale 100.
//
// Thread contract: `audio_meter_state.lock` guards `cache` and `pending_paths`, held only
// for single look-ups and stores, never around a decode. The queue is safe for any
// thread. The worker (its own detached thread at low priority) decodes, then stores
// under the lock, and touches nothing else; it never posts to the GUI thread (the 200 ms
// status task picks new levels up by itself). Everything else runs on the GUI thread.
#pragma once

#include "media/media_metadata.h"
#include "platform/json_dialect.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace marivell {

struct audio_meter_data {
    int interval_ms = 100;
    std::vector<int> levels{0};   // one per chunk, never empty
    bool operator==(const audio_meter_data&) const = default;
};

struct audio_meter_state_record {
    record_mutex lock;
    std::map<std::string, audio_meter_data> cache;
    std::set<std::string> pending_paths;
    path_queue queue;
};

extern audio_meter_state_record& audio_meter_state;   // never destroyed

inline constexpr int AUDIO_METER_INTERVAL_MS = 100;

// Queues an analysis unless the switch is off or the path is cached or pending. Asked for
// each file that enters the library, each library file of an opened or new project, and
// the replacement file of a relink.
void request_audio_meter_data(const std::string& path);

void audio_meter_worker();
// Starts the worker thread (detached; ends at the stop entry) unless one is running.
void start_audio_meter_worker();
// True from the start of the worker until it has taken its stop entry.
bool is_audio_meter_worker_running();

// Decodes the whole file; the single level 0 when it cannot be opened or decoded or holds
// no sound, and also when `cancel` is raised (checked between packets).
audio_meter_data build_audio_meter_data(const std::string& path);
audio_meter_data build_audio_meter_data(const std::string& path, const std::atomic<bool>& cancel);

// What one decode of a whole file with the decoder above met.
struct media_decode_check {
    bool opened = false;       // the file opened, and its sound stream has a working decoder
    bool cancelled = false;
    bool read_error = false;   // reading failed before the end of the file
    int damaged_packets = 0;   // packets (or frames) the decoder refused
    double decoded_seconds = 0.0;
    // The length the container states; nothing when it states none (or only estimates it).
    std::optional<double> declared_seconds;
};
// Decodes the whole file, as the analysis does, and tells what it met on the way. Any
// thread; `cancel` is checked between packets.
media_decode_check check_media_decode(const std::string& path, const std::atomic<bool>& cancel);

// The unscaled level at a position of the file; 0 while the switch is off or the file is
// not analysed yet (nothing is requested here).
int get_audio_meter_percent(const std::string& path, double elapsed_seconds);
// level × master volume × clip volume (1 when the item is not an object), truncated, 0..100.
int scale_audio_meter_percent(int level, const json& item);
// The level the bar shows now: the scaled level of the running media clip at
// `playback_state.elapsed_seconds`; 0 for an empty timeline, a control clip, and whenever
// no clip runs (stopped, paused, waiting, between clips). Reads under the project guard.
int get_playback_audio_meter_percent();

// Level of one chunk from its largest absolute sample value (full scale 1.0).
int audio_meter_level_from_peak(double peak);

// Forgets every analysis and pending request (tests start from an empty cache).
void reset_audio_meter_runtime_state();

}  // namespace marivell
