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

#include <optional>
#include <string>
#include <vector>

namespace marivell {

struct direct_sound_request {
    std::string path;                      // the media file (plain path)
    double offset_seconds = 0.0;           // where to start, as "-ss"
    std::optional<std::string> filter;     // the "-af" text, absent for none
    // The level that the volumes of `filter` give (clip volume × master volume); a later
    // re-gain is taken relative to it.
    double level = 1.0;
    std::optional<long long> device_number;   // SDL's output device index; absent: default
};

// The format every device is opened with (the mixer's format).
constexpr int DIRECT_SAMPLE_RATE = 48000;
constexpr int DIRECT_CHANNELS = 2;
constexpr int DIRECT_DEVICE_FRAMES = 512;   // one device buffer: about 10.7 ms

// Starts a voice. Nothing when the output device cannot be opened.
child_handle start_direct_sound(const direct_sound_request& request);
// Opens `request` ahead so that it sounds the moment `current` has handed over its last
// sample. The voice is kept aside until `take_prepared_direct_sound` takes it over.
void prepare_direct_sound(const child_handle& current, const direct_sound_request& request);
// The prepared voice when it was prepared for exactly this request, else nothing (and a
// prepared voice for another request is dropped).
child_handle take_prepared_direct_sound(const direct_sound_request& request);
void drop_prepared_direct_sound();
// Brings a voice to `level` (the new clip volume × master volume) with a short ramp.
// False when the sound is not a voice, or its filter silences it for good (level 0).
bool set_direct_sound_level(const child_handle& sound, double level);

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
// Makes every open device stop calling back and count as gone, as when an interface is
// unplugged during the show. For tests only.
void lose_open_devices();
}  // namespace direct_engine_testing

}  // namespace marivell
