// The built-in playback engine: every sound is a voice that a thread of its own decodes
// (libavformat, libavcodec), filters through the same filter text that ffplay gets
// (libavfilter) and converts to the device's format (libswresample); the voices of one
// output device are summed in that device's audio callback (SDL2). A voice hands its
// samples to the callback through a single-producer, single-consumer ring; the callback
// never locks, allocates or waits.
//
// A voice is handled as a `child_handle`: running while it sounds, ended when its last
// sample has been handed to the device (or at once when the file cannot be played),
// terminate/kill fade it out within a few milliseconds.
//
// Thread contract: every function may be called from any thread; the engine's own tables
// are guarded by one mutex that the audio callback never takes.
#pragma once

#include "platform/child_process.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

struct direct_sound_request {
    std::string path;                      // the media file (plain path)
    double offset_seconds = 0.0;           // where to start, as "-ss"
    // What cannot change while the sound plays (effect, fades), absent for none. Volumes are
    // not in it: they are `level`, so that a changed volume never makes a new sound.
    std::optional<std::string> filter;
    double level = 1.0;                    // clip volume × master volume, applied as a gain
    std::optional<long long> device_number;   // SDL's output device index; absent: default
};

// The format every device is opened with (the mixer's format).
constexpr int DIRECT_SAMPLE_RATE = 48000;
constexpr int DIRECT_CHANNELS = 2;
constexpr int DIRECT_DEVICE_FRAMES = 512;   // one device buffer by default: about 10.7 ms

// Starts a voice. Nothing when the output device cannot be opened. A voice that finds no room
// on its device (more than a thousand at once) warns as a device that cannot open and ends
// as a file that cannot be decoded.
child_handle start_direct_sound(const direct_sound_request& request);
// Opens `request` ahead so that it sounds the moment `current` has handed over its last
// sample. The voice is kept aside until `take_prepared_direct_sound` takes it over.
void prepare_direct_sound(const child_handle& current, const direct_sound_request& request);
// The prepared voice when it was prepared for this file and filter, else nothing (and a
// prepared voice for another request is dropped). It goes on at `request.level`.
child_handle take_prepared_direct_sound(const direct_sound_request& request);
void drop_prepared_direct_sound();
// Brings the prepared voice to `level` before it is heard (a volume changed meanwhile).
// False when nothing is prepared.
bool set_prepared_direct_sound_level(double level);
// Brings a voice to `level` (the new clip volume × master volume) with a short ramp.
// False when the sound is not a voice.
bool set_direct_sound_level(const child_handle& sound, double level);
// Ramps the voice down to silence over `seconds` and then ends it as a stop does (what was
// prepared to follow it is dropped). A fade shorter than the stop's 5 ms ramp takes 5 ms.
// False when the sound is not a voice.
bool fade_out_direct_sound(const child_handle& sound, double seconds);
// The highest absolute sample value handed to any open device since the last call (0 when
// nothing played): the run view's level meter. Lock-free, any thread.
float take_direct_output_peak();
// Where in its file the voice has got to: its start point plus the samples handed to the
// device (a stopped voice: the exact place it stopped). Nothing when the sound is not a voice.
std::optional<double> direct_sound_played_seconds(const child_handle& sound);

// Times a voice's decoder fell behind and its device got a gap (declicked), since start.
unsigned long long get_direct_underrun_count();
// Device callbacks that came more than half a buffer late, since start.
unsigned long long get_direct_late_callback_count();
// The frames of one device buffer ("出力バッファ": 256, 512, 1024 or 2048); a device takes a
// new size when it is next opened with no voice on it. Other values are ignored.
void set_direct_device_frames(int frames);
int get_direct_device_frames();
bool is_direct_device_frames_choice(int frames);
// What scheduling the devices' callback threads were granted, for the log and the
// pre-show check ("リアルタイム (SCHED_FIFO 20)" and the like).
std::string get_direct_output_priority_text();

// Called on the engine's watcher thread when an open device is gone, before its voices
// end: the timeline's run is ended there, so that its worker does not go on to the next
// cue. Nothing: no observer.
void set_direct_device_loss_observer(std::function<void()> observer);

// How many output devices SDL lists (negative: the system names none, only its default);
// nothing when SDL's audio cannot start. SDL's audio is started and stopped only here and
// by the engine, under one lock, so a check on any thread never races a playing device.
std::optional<int> count_direct_output_devices();
// The output devices that SDL lists, in index order.
std::vector<std::string> list_direct_output_devices();
// Whether output device `number` exists, as SDL listed the devices when the engine last
// asked (a start, a listing or a count); true while they have not been listed yet. Never
// waits for the engine: the window asks on every refresh.
bool direct_output_device_exists(long long number);
// The moment (monotonic seconds) the voice's first sample was handed to the device.
std::optional<double> direct_sound_first_sample_at(const child_handle& sound);

// Stops every voice, closes the devices and lets SDL's audio go (exit; tests between
// cases, so that a changed SDL_AUDIODRIVER takes effect).
void shutdown_direct_engine();

namespace direct_engine_testing {
// The sound system's device calls through which the engine watches, starts and closes its
// devices. A test replaces one to play what only hardware does (a device that is gone
// reports itself stopped, as SDL reports a removed device).
struct device_calls {
    std::atomic<int (*)(unsigned device)> status;   // 0 stopped, 1 playing, 2 paused
    std::atomic<void (*)(unsigned device, int pause)> pause;
    std::atomic<void (*)(unsigned device)> close;
};
device_calls& get_device_calls();
void restore_device_calls();
}  // namespace direct_engine_testing

}  // namespace marivell
