// Cuts a stream of decoded sample frames into the level meter's 100 ms chunks while it
// is decoded, so that only the current chunk's peak and the finished levels are kept.
//
// Chunk i covers frames [i × 100 × rate / 1000, (i + 1) × 100 × rate / 1000), each
// boundary truncated to a whole frame. The sound's length is the frame count in whole
// milliseconds (halves to even); chunks start at 0, 100, 200 … ms below that length, so
// frames past the rounded length are dropped and the last chunk may be short.
//
// Thread contract: a plain value owned by one decode.
#pragma once

#include "playback/audio_meter.h"

#include <algorithm>
#include <cstdint>

namespace marivell {

class audio_level_accumulator {
public:
    explicit audio_level_accumulator(int sample_rate) : rate_(sample_rate), chunk_end_(chunk_start(1)) {}

    int sample_rate() const { return rate_; }
    std::int64_t frame_count() const { return frames_; }

    // Adds `count` frames. `segment_peak(offset, n)` gives the largest absolute value of
    // frames [offset, offset + n) of this run over all channels (full scale 1.0); it is
    // asked once per part of the run that falls in one chunk.
    template <class segment_peak_fn>
    void add_frames(std::int64_t count, segment_peak_fn&& segment_peak) {
        std::int64_t offset = 0;
        while (offset < count) {
            while (frames_ >= chunk_end_) close_chunk();
            const std::int64_t n = std::min(count - offset, chunk_end_ - frames_);
            const double peak = segment_peak(offset, n);
            if (peak > peak_) peak_ = peak;   // NaN never wins
            frames_ += n;
            offset += n;
        }
    }

    audio_meter_data finish() const;

private:
    std::int64_t chunk_start(std::int64_t index) const {
        return index * AUDIO_METER_INTERVAL_MS * rate_ / 1000;
    }
    void close_chunk();

    int rate_;
    std::int64_t frames_ = 0;
    std::int64_t chunk_end_;
    double peak_ = 0.0;
    std::vector<int> levels_;
};

}  // namespace marivell
