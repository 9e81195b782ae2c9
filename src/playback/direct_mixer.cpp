/*
 * Mixes every installed voice of one output device into a float buffer, one callback at a time,
 * and keeps process-wide figures on underruns, lateness and peak level. Control runs from
 * mix_device_buffer through each slot to mix_slot, which lets render_voice add samples from the
 * voice's ring and then decides whether the voice stays, ends or gives way to its successor. The
 * threads share only atomics here: slots, ring counters and request flags. A voice has to be
 * installed in a slot, or follow one that is, to be heard.
 */
#include "playback/direct_mixer.h"

#include <algorithm>
#include <cmath>

namespace marivell {

namespace {

std::atomic<unsigned long long> underruns{0};
std::atomic<unsigned long long> late_callbacks{0};
// The highest absolute sample handed to any device since the level meter last asked.
std::atomic<float> output_peak{0.0f};

void note_output_peak(const float* out, size_t samples) {
    float highest = 0.0f;
    for (size_t i = 0; i < samples; ++i) highest = std::max(highest, std::fabs(out[i]));
    float known = output_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `known`, so the loop ends as soon as another device's callback has
    // stored a higher peak.
    while (highest > known && !output_peak.compare_exchange_weak(known, highest, std::memory_order_relaxed)) {
    }
}

void note_lateness(output_device& device, size_t frames, double now) {
    const double buffer_seconds = static_cast<double>(frames) / DIRECT_SAMPLE_RATE;
    // The initial -1 keeps the first callback from counting. With a 10 ms buffer, a gap of more
    // than 15 ms is late.
    if (device.last_callback_at >= 0 && now - device.last_callback_at > LATE_CALLBACK_FACTOR * buffer_seconds)
        late_callbacks.fetch_add(1, std::memory_order_relaxed);
    device.last_callback_at = now;
}

constexpr size_t RING_SAMPLES = RING_FRAMES * DIRECT_CHANNELS;

// One slot's voice, and the voices that follow it in the same buffer.
void mix_slot(std::atomic<voice_core*>& slot, float* out, size_t frames, double now) {
    voice_core* voice = slot.load(std::memory_order_acquire);
    size_t position = 0;
    while (voice && position < frames) {
        if (!voice->heard) {
            voice->heard = true;
            // A level set while it waited is its level from its first sample on.
            voice->gain_now = voice->gain_target.load(std::memory_order_relaxed);
            voice->first_sample_at.store(now, std::memory_order_relaxed);
        }
        position += render_voice(*voice, out + position * DIRECT_CHANNELS, frames - position);
        // A voice that fills the buffer exactly is not judged now. If it is drained, the next
        // callback takes 0 frames from it and starts the successor at position 0, still without a
        // gap.
        if (position >= frames) break;
        const bool stop_asked = voice->stop_requested.load(std::memory_order_acquire) ||
                                voice->fade_requested.load(std::memory_order_acquire);
        const bool stopped = stop_asked && voice->stop_gain <= 0.0f;
        // `input_ended` must be read before `written`: once the end is seen, `written` is final.
        // The other way round, frames pushed between the two reads would be lost.
        const bool drained = voice->input_ended.load(std::memory_order_acquire) &&
                             voice->read.load(std::memory_order_relaxed) ==
                                 voice->written.load(std::memory_order_acquire);
        if (!stopped && !drained) break;   // the producer is late: declicked, silence for the rest
        // Reading the successor and leaving the sentinel is one atomic step, so a successor set
        // before it is picked up here, and a thread that looks later can tell that the moment has
        // passed.
        voice_core* next = voice->successor.exchange(HANDED_OVER);
        voice->done.store(true, std::memory_order_release);
        if (stop_asked && next) next->done.store(true, std::memory_order_release);   // a stop ends what was to follow
        if (next && !stop_asked && !next->stop_requested.load() && !next->done.load()) {
            // The successor inherits the slot directly, so the slot is never free in between and
            // no other voice can claim it.
            slot.store(next, std::memory_order_release);
            voice = next;   // its first sample follows in this same buffer
            if (!voice->heard) {
                voice->heard = true;
                voice->gain_now = voice->gain_target.load(std::memory_order_relaxed);
                // The start time counts the frames already filled: at position 480 and 48000
                // frames a second it is `now` plus 10 ms.
                voice->first_sample_at.store(now + static_cast<double>(position) / DIRECT_SAMPLE_RATE,
                                             std::memory_order_relaxed);
            }
        } else {
            slot.store(nullptr, std::memory_order_release);
            voice = nullptr;
        }
    }
}

}  // namespace

output_device::~output_device() {
    // Only the chunks are owned here; the voices they point to are not deleted.
    for (auto& chunk : chunks) delete chunk.load();
}

bool output_device::install(voice_core* voice) {
    for (size_t c = 0; c < SLOT_CHUNKS; ++c) {
        slot_chunk* chunk = chunks[c].load(std::memory_order_acquire);
        if (!chunk) {
            std::lock_guard guard(grow_lock);
            // Looked at again under the lock, since another installing thread may have added the
            // chunk meanwhile.
            chunk = chunks[c].load(std::memory_order_acquire);
            if (!chunk) {
                chunk = new slot_chunk;
                chunks[c].store(chunk, std::memory_order_release);
            }
        }
        for (auto& slot : chunk->slots) {
            // Reset for each slot, because a failed exchange overwrites it with the slot's
            // occupant.
            voice_core* expected = nullptr;
            if (slot.compare_exchange_strong(expected, voice)) return true;
        }
    }
    return false;
}

void output_device::remove(voice_core* voice) {
    for (auto& chunk : chunks) {
        slot_chunk* table = chunk.load(std::memory_order_acquire);
        // Chunks are added from the front, so the first missing one ends the table.
        if (!table) return;
        for (auto& slot : table->slots) {
            voice_core* expected = voice;
            slot.compare_exchange_strong(expected, nullptr);
        }
    }
}

size_t render_voice(voice_core& voice, float* out, size_t frames) {
    const bool ended = voice.input_ended.load(std::memory_order_acquire);
    const uint64_t read = voice.read.load(std::memory_order_relaxed);
    const uint64_t available = (voice.written.load(std::memory_order_acquire) - read) / DIRECT_CHANNELS;
    const size_t count = std::min<uint64_t>(available, frames);
    const float target = voice.gain_target.load(std::memory_order_relaxed);
    const bool stopping = voice.stop_requested.load(std::memory_order_acquire);
    const bool fading = voice.fade_requested.load(std::memory_order_acquire);
    const float stop_step = voice.stop_step.load(std::memory_order_relaxed);
    constexpr float step = 1.0f / RAMP_FRAMES;
    constexpr float flow_step = 1.0f / DECLICK_FRAMES;
    // The decoder did not keep up: the last few milliseconds before the gap ramp out, so
    // that the gap is a short silence and not a click.
    const bool running_dry = count < frames && !ended && !stopping;
    // With 1000 frames left before a gap, the fade covers the last DECLICK_FRAMES of them; with
    // fewer than that, it covers them all.
    const size_t fade_from = running_dry ? count - std::min<size_t>(count, DECLICK_FRAMES) : count;
    const float fade_start = voice.flow_gain;
    size_t at = static_cast<size_t>(read % RING_SAMPLES);
    for (size_t i = 0; i < count; ++i) {
        // The level moves by at most one step per frame and is clamped at the target, so it cannot
        // swing around it. Going from 1.0 to 0.5 takes half of RAMP_FRAMES.
        if (voice.gain_now < target) voice.gain_now = std::min(target, voice.gain_now + step);
        else if (voice.gain_now > target) voice.gain_now = std::max(target, voice.gain_now - step);
        if (stopping || fading) {
            voice.stop_gain -= stop_step;
            if (voice.stop_gain < stop_step * 0.5f) voice.stop_gain = 0.0f;   // no tail of rounding
        }
        if (i >= fade_from) {
            // Over three frames the factors are 3/4, 2/4 and 1/4 of the starting gain; the silence
            // after them is the zero.
            voice.flow_gain = fade_start * static_cast<float>(count - i) / static_cast<float>(count - fade_from + 1);
        } else if (voice.flow_gain < 1.0f) {
            voice.flow_gain = std::min(1.0f, voice.flow_gain + flow_step);
        }
        const float gain = voice.gain_now * voice.stop_gain * voice.flow_gain;
        for (int c = 0; c < DIRECT_CHANNELS; ++c) {
            // Added, not assigned, so that voices sum; the buffer must therefore be zeroed
            // beforehand.
            out[i * DIRECT_CHANNELS + c] += voice.ring[at] * gain;
            at = (at + 1) % RING_SAMPLES;
        }
        if ((stopping || fading) && voice.stop_gain <= 0.0f) {
            // A fade that reached silence is a stop from here on (the decoder ends too).
            if (!stopping) voice.stop_requested.store(true, std::memory_order_release);
            voice.read.store(read + (i + 1) * DIRECT_CHANNELS, std::memory_order_release);
            return i + 1;
        }
    }
    // Advanced only after the samples are read, since this hands their room in the ring back to
    // the producer.
    voice.read.store(read + count * DIRECT_CHANNELS, std::memory_order_release);
    if (running_dry) {
        // The next samples to arrive ramp up from silence. `starved` makes a gap that spans
        // several buffers count as one underrun.
        voice.flow_gain = 0.0f;
        if (!voice.starved) underruns.fetch_add(1, std::memory_order_relaxed);
        voice.starved = true;
    } else if (count > 0) {
        voice.starved = false;
    }
    // A voice stopped while its ring is empty has nothing left to fade.
    if (stopping && count < frames) voice.stop_gain = 0.0f;
    return count;
}

void mix_device_buffer(output_device& device, float* out, size_t frames, double now) {
    std::fill(out, out + frames * DIRECT_CHANNELS, 0.0f);
    note_lateness(device, frames, now);
    // A device that is gone hands back silence and lets go of its voices' rings.
    if (device.lost.load(std::memory_order_acquire)) return;
    for (auto& chunk : device.chunks) {
        slot_chunk* table = chunk.load(std::memory_order_acquire);
        if (!table) break;
        for (auto& slot : table->slots) mix_slot(slot, out, frames, now);
    }
    note_output_peak(out, frames * DIRECT_CHANNELS);
}

unsigned long long get_mixer_underrun_count() { return underruns.load(std::memory_order_relaxed); }
unsigned long long get_mixer_late_callback_count() { return late_callbacks.load(std::memory_order_relaxed); }
// Reading also resets, so each peak goes to one caller only.
float take_mixer_output_peak() { return output_peak.exchange(0.0f, std::memory_order_relaxed); }

}  // namespace marivell
