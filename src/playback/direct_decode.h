// The built-in engine's decode without a device: a file goes through exactly the steps of
// a voice (decoder, filter graph, conversion to the device's format, the bounds of
// decode_bounds.h) into a voice's ring that no device reads, drained here instead. What
// the show will hear of a file: the pre-show check asks it, tests and fuzzing drive the
// decode loop through it. Defined with the engine (direct_engine.cpp).
//
// Thread contract: any thread; nothing shared is touched.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace marivell {

// What one decode met.
struct direct_decode_report {
    bool opened = false;       // the file opened, and its sound stream has a decoder
    bool cancelled = false;
    // Given up: a long run of bytes without sound, or far more sound than the file states.
    bool gave_up = false;
    bool read_error = false;   // reading failed before the end of the file
    int damaged_packets = 0;   // packets (or frames) the decoder refused
    long long frames = 0;      // frames handed over, at the device's rate (DIRECT_SAMPLE_RATE)
    std::optional<double> stated_seconds;   // the sound stream's own stated length
    long long bytes_read = 0;
};

// Decodes `path` from its start through `filter` (the "-af" text, absent for none).
// `consume` (may be empty) is handed the interleaved stereo samples a piece at a time as
// the ring fills, so the memory is one voice's whatever the file. `cancel` is checked
// between packets and between pieces.
direct_decode_report decode_direct_sound(const std::string& path, const std::optional<std::string>& filter,
                                         const std::atomic<bool>& cancel,
                                         const std::function<void(const float* samples, size_t frames)>& consume);

}  // namespace marivell
