// The built-in engine's mixer driven without a sound system: a fake device (an output
// device record that no callback thread serves) whose buffers the test asks for one by one
// with a clock of its own, and voices whose rings the test fills.
#include "playback/direct_engine.h"
#include "playback/direct_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace marivell;

namespace {

constexpr size_t BUFFER = 512;
constexpr double BUFFER_SECONDS = double(BUFFER) / DIRECT_SAMPLE_RATE;

// A device whose callback is the test: each `next_buffer` is one run of it, one buffer's
// time after the one before unless the test says otherwise.
struct fake_device {
    std::shared_ptr<output_device> device = std::make_shared<output_device>();
    double clock = 100.0;

    std::shared_ptr<voice_core> add_voice(float level = 1.0f) {
        auto voice = make_voice(level);
        EXPECT_TRUE(device->install(voice.get()));
        return voice;
    }
    std::shared_ptr<voice_core> make_voice(float level = 1.0f) {
        auto voice = std::make_shared<voice_core>();
        voice->gain_target.store(level);
        voice->gain_now = level;
        voice->device = device;
        return voice;
    }
    // The left channel of the next buffer.
    std::vector<float> next_buffer(double after = BUFFER_SECONDS) {
        clock += after;
        std::vector<float> out(BUFFER * DIRECT_CHANNELS, 7.0f);
        mix_device_buffer(*device, out.data(), BUFFER, clock);
        std::vector<float> left(BUFFER);
        for (size_t i = 0; i < BUFFER; ++i) left[i] = out[i * DIRECT_CHANNELS];
        return left;
    }
};

// The producer's side: `frames` frames of `value` on both channels.
void push(voice_core& voice, size_t frames, float value) {
    const uint64_t written = voice.written.load();
    for (size_t i = 0; i < frames * DIRECT_CHANNELS; ++i)
        voice.ring[(written + i) % (RING_FRAMES * DIRECT_CHANNELS)] = value;
    voice.written.store(written + frames * DIRECT_CHANNELS);
}

bool slot_holds(const output_device& device, const voice_core* voice) {
    for (const auto& chunk : device.chunks) {
        const slot_chunk* table = chunk.load();
        if (!table) break;
        for (const auto& slot : table->slots)
            if (slot.load() == voice) return true;
    }
    return false;
}

TEST(direct_mixer, a_stop_fades_out_over_5_ms_and_lets_the_voice_go) {
    fake_device fake;
    auto voice = fake.add_voice();
    push(*voice, RING_FRAMES - 1, 0.5f);
    EXPECT_FLOAT_EQ(fake.next_buffer()[BUFFER - 1], 0.5f);
    voice->stop_requested.store(true);
    const std::vector<float> out = fake.next_buffer();
    // Falls by the same step each frame, reaches silence at 5 ms, stays silent.
    const float step = 0.5f / RAMP_FRAMES;
    for (int i = 0; i < RAMP_FRAMES; ++i) EXPECT_NEAR(out[i], 0.5f - step * float(i + 1), 1e-5f) << i;
    for (size_t i = RAMP_FRAMES; i < BUFFER; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    EXPECT_TRUE(voice->done.load());
    EXPECT_FALSE(slot_holds(*fake.device, voice.get()));
    // Exactly the frames heard were taken from the ring: a resume starts after them.
    EXPECT_EQ(voice->read.load() / DIRECT_CHANNELS, BUFFER + RAMP_FRAMES);
}

// Gains move by full scale per 5 ms, so no change of level clicks.
TEST(direct_mixer, a_gain_change_ramps_and_a_fade_out_spreads_over_its_length) {
    fake_device fake;
    auto voice = fake.add_voice(1.0f);
    push(*voice, RING_FRAMES - 1, 0.5f);
    fake.next_buffer();
    voice->gain_target.store(0.5f);
    std::vector<float> out = fake.next_buffer();
    for (int i = 0; i < RAMP_FRAMES; ++i)
        EXPECT_NEAR(out[i], 0.5f * std::max(0.5f, 1.0f - float(i + 1) / RAMP_FRAMES), 1e-5f) << i;
    for (size_t i = RAMP_FRAMES; i < BUFFER; ++i) EXPECT_FLOAT_EQ(out[i], 0.25f);

    // A fade of 1024 frames: half way after 512; the voice ends as a stop at its end.
    voice->stop_step.store(1.0f / 1024);
    voice->fade_requested.store(true);
    out = fake.next_buffer();
    EXPECT_NEAR(out[BUFFER - 1], 0.125f, 1e-3f);
    EXPECT_FALSE(voice->done.load());
    out = fake.next_buffer();
    EXPECT_NEAR(out[BUFFER - 2], 0.0f, 1e-3f);
    out = fake.next_buffer();
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_TRUE(voice->stop_requested.load());
    EXPECT_TRUE(voice->done.load());
}

// The decoder falls behind mid-buffer: what is there ramps out (no click), the gap is
// counted once however long it lasts, and the sound ramps back in when samples come again.
TEST(direct_mixer, a_ring_that_runs_dry_is_declicked_counted_once_and_ramped_back_in) {
    fake_device fake;
    auto voice = fake.add_voice();
    push(*voice, 300, 0.5f);
    const unsigned long long before = get_mixer_underrun_count();
    std::vector<float> out = fake.next_buffer();
    EXPECT_FLOAT_EQ(out[300 - DECLICK_FRAMES - 1], 0.5f);
    for (size_t i = 300 - DECLICK_FRAMES; i < 300; ++i) {
        EXPECT_LT(out[i], out[i - 1]) << i;   // falling all the way
        EXPECT_GE(out[i], 0.0f);
    }
    EXPECT_LT(out[299], 0.5f / DECLICK_FRAMES * 1.5f);
    for (size_t i = 300; i < BUFFER; ++i) EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(get_mixer_underrun_count(), before + 1);

    out = fake.next_buffer();   // still nothing: the same gap
    EXPECT_EQ(get_mixer_underrun_count(), before + 1);
    EXPECT_FALSE(voice->done.load());

    push(*voice, 4 * BUFFER, 0.5f);
    out = fake.next_buffer();
    EXPECT_LT(out[0], 0.5f / DECLICK_FRAMES * 1.5f);
    for (int i = 1; i < DECLICK_FRAMES; ++i) EXPECT_GT(out[i], out[i - 1]) << i;
    EXPECT_FLOAT_EQ(out[DECLICK_FRAMES + 1], 0.5f);
    EXPECT_EQ(get_mixer_underrun_count(), before + 1);
}

TEST(direct_mixer, a_voice_that_ends_mid_buffer_is_not_a_gap_and_the_prepared_one_follows_in_the_same_buffer) {
    struct variant {
        const char* name;
        bool with_successor;
        float successor_level_before;   // the level the prepared voice was made with
    };
    for (const variant& v : {variant{"alone", false, 1.0f}, variant{"followed", true, 1.0f},
                             variant{"followed after a volume change", true, 0.8f}}) {
        SCOPED_TRACE(v.name);
        fake_device fake;
        auto first = fake.add_voice();
        push(*first, 100, 0.5f);
        first->input_ended.store(true);
        auto second = fake.make_voice(v.successor_level_before);
        push(*second, 2 * BUFFER, 0.25f);
        // The volume changed after the preparation: the prepared voice is never heard at
        // the old level.
        second->gain_target.store(0.4f);
        if (v.with_successor) first->successor.store(second.get());
        const unsigned long long gaps = get_mixer_underrun_count();

        const std::vector<float> out = fake.next_buffer();
        for (size_t i = 0; i < 100; ++i) EXPECT_FLOAT_EQ(out[i], 0.5f);
        EXPECT_TRUE(first->done.load());
        EXPECT_EQ(get_mixer_underrun_count(), gaps);
        if (v.with_successor) {
            for (size_t i = 100; i < BUFFER; ++i) EXPECT_FLOAT_EQ(out[i], 0.25f * 0.4f) << i;
            EXPECT_TRUE(slot_holds(*fake.device, second.get()));
            EXPECT_DOUBLE_EQ(second->first_sample_at.load(), fake.clock + 100.0 / DIRECT_SAMPLE_RATE);
        } else {
            for (size_t i = 100; i < BUFFER; ++i) EXPECT_EQ(out[i], 0.0f);
            EXPECT_FALSE(slot_holds(*fake.device, first.get()));
        }
    }
}

TEST(direct_mixer, many_voices_grow_the_slot_table_and_all_sound) {
    fake_device fake;
    std::vector<std::shared_ptr<voice_core>> voices;
    for (int i = 0; i < 200; ++i) {
        voices.push_back(fake.add_voice(0.001f));
        push(*voices.back(), BUFFER, 1.0f);
    }
    EXPECT_NEAR(fake.next_buffer()[10], 0.2f, 1e-4f);
    for (const auto& voice : voices) EXPECT_TRUE(voice->heard);
    // The table has an end: the voice after it is refused, not silently kept waiting.
    auto filler = fake.make_voice();   // one silent voice in every other slot
    for (size_t i = voices.size(); i < SLOT_CHUNK * SLOT_CHUNKS; ++i) EXPECT_TRUE(fake.device->install(filler.get()));
    auto refused = fake.make_voice();
    EXPECT_FALSE(fake.device->install(refused.get()));
}

TEST(direct_mixer, late_callbacks_are_counted_and_the_peak_is_handed_out_once) {
    fake_device fake;
    auto voice = fake.add_voice(0.5f);
    push(*voice, 3 * BUFFER, -0.8f);
    take_mixer_output_peak();
    const unsigned long long late = get_mixer_late_callback_count();
    fake.next_buffer();
    fake.next_buffer(BUFFER_SECONDS * 1.2);   // a little late: the device still has enough
    EXPECT_EQ(get_mixer_late_callback_count(), late);
    fake.next_buffer(BUFFER_SECONDS * 3);
    EXPECT_EQ(get_mixer_late_callback_count(), late + 1);
    EXPECT_FLOAT_EQ(take_mixer_output_peak(), 0.4f);
    EXPECT_EQ(take_mixer_output_peak(), 0.0f);
}

TEST(direct_mixer, a_lost_device_hands_back_silence_without_touching_its_voices) {
    fake_device fake;
    auto voice = fake.add_voice();
    push(*voice, BUFFER, 0.5f);
    fake.device->lost.store(true);
    const std::vector<float> out = fake.next_buffer();
    for (float value : out) EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(voice->read.load(), 0u);
}

}  // namespace
