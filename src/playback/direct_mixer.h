// The built-in engine's mixer: a voice's ring of ready samples, the slot table of one output
// device, and the sum of a device's voices for one device buffer. Nothing here knows SDL:
// the device's callback (or a test's fake device) hands in the buffer and the clock.
//
// Thread contract: one producer thread per voice writes its ring (`written`, `input_ended`);
// the device's callback is the only consumer and the only writer of the fields marked
// "callback". Any thread may ask a voice to stop or change its gain through the atomics.
// `mix_device_buffer` never locks, allocates or waits; slot chunks are allocated by
// `install` on the installing thread, never in the callback, and freed with the device.
#pragma once

#include "playback/direct_engine.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace marivell {

constexpr size_t RING_FRAMES = 16384;                       // about 0.34 s per voice
constexpr int RAMP_FRAMES = DIRECT_SAMPLE_RATE / 200;       // 5 ms for gain changes and stops
constexpr int DECLICK_FRAMES = DIRECT_SAMPLE_RATE / 333;    // 3 ms around a gap the decoder left
constexpr size_t SLOT_CHUNK = 64;                           // voices per chunk of the slot table
constexpr size_t SLOT_CHUNKS = 16;                          // at most 1024 voices per device
// A callback that comes this much later than one device buffer after the one before counts
// as late (the device played silence meanwhile, or will soon).
constexpr double LATE_CALLBACK_FACTOR = 1.5;

struct output_device;

// One sound. The producer is its own thread; the consumer is the device's callback.
struct voice_core {
    // Ring of interleaved frames; `written` and `read` count floats since the start, so
    // `read` / DIRECT_CHANNELS is also the number of frames handed to the device.
    std::unique_ptr<float[]> ring{new float[RING_FRAMES * DIRECT_CHANNELS]};
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> read{0};

    std::atomic<bool> input_ended{false};     // the producer has pushed its last frame
    std::atomic<bool> stop_requested{false};
    // An operator's fade-out: ramps down by `stop_step` while the decoder goes on, and
    // becomes a stop (set by the callback) at silence.
    std::atomic<bool> fade_requested{false};
    std::atomic<bool> done{false};            // silent for good: nothing more is read
    // The level the voice sounds at: clip volume × master volume (the filter carries no
    // volume), ramped to by the callback.
    std::atomic<float> gain_target{1.0f};
    // How much the stop ramp takes off per frame: the 5 ms click-free stop, or an operator's
    // fade-out spread over its seconds. Written before `fade_requested`.
    std::atomic<float> stop_step{1.0f / RAMP_FRAMES};
    std::atomic<voice_core*> successor{nullptr};   // the voice that follows this one without a gap
    std::atomic<double> first_sample_at{-1.0};

    float gain_now = 1.0f;       // callback
    float stop_gain = 1.0f;      // callback
    float flow_gain = 1.0f;      // callback: 0 after a gap in the decoder's supply, ramps back to 1
    bool starved = false;        // callback: the ring ran dry and has not been refilled yet
    bool heard = false;          // callback

    double offset_seconds = 0.0;   // where in the file the first frame lies
    std::shared_ptr<output_device> device;

    std::mutex lock;
    std::condition_variable ended_signal;
    bool finished = false;   // under `lock`: done, and the callback no longer holds it
};

// The sentinel a voice's successor field takes once the callback has looked at it.
inline voice_core* const HANDED_OVER = reinterpret_cast<voice_core*>(alignof(voice_core));

struct slot_chunk {
    std::array<std::atomic<voice_core*>, SLOT_CHUNK> slots{};
};

struct output_device {
    unsigned id = 0;                     // the sound system's device id
    std::optional<long long> number;     // the project's device number it was opened for
    int frames = DIRECT_DEVICE_FRAMES;   // one device buffer, as opened
    // Chunks are added as voices come and stay until the device goes, so the callback
    // reads a table that only grows and never moves.
    std::array<std::atomic<slot_chunk*>, SLOT_CHUNKS> chunks{};
    std::atomic<bool> lost{false};
    std::atomic<bool> closed{false};     // closed by the engine itself (exit): not a loss
    std::atomic<long> callback_thread{0};   // the system's id of the thread that calls back
    double last_callback_at = -1.0;      // callback

    output_device() = default;
    output_device(const output_device&) = delete;
    output_device& operator=(const output_device&) = delete;
    ~output_device();

    // Puts a voice into a free slot, adding a chunk when all are taken; false when the
    // table is full. Never called from the callback.
    bool install(voice_core* voice);
    // Takes the voice out of its slot (the callback no longer runs for this device).
    void remove(voice_core* voice);

private:
    std::mutex grow_lock;
};

// Mixes up to `frames` frames of `voice` into `out`; returns the frames taken from its ring.
size_t render_voice(voice_core& voice, float* out, size_t frames);
// The sum of every voice of `device` for one device buffer of `frames` frames, `now` being
// the monotonic clock (seconds) at the callback's start.
void mix_device_buffer(output_device& device, float* out, size_t frames, double now);

// Process-wide figures of every device's callbacks, lock-free.
unsigned long long get_mixer_underrun_count();
unsigned long long get_mixer_late_callback_count();
float take_mixer_output_peak();

}  // namespace marivell
