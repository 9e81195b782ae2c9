/*
 * Weighs a decode's bytes and decoded seconds against two limits and reads the stated length that
 * one of them comes from. The engine calls `arm` once the input is open, `limit_to_stated` after
 * choosing the stream, `note_sound` per decoded frame, and `exceeded` from the interrupt callback
 * and after packets. Nothing here clears `gave_up`, so the verdict stays.
 */
#include "playback/decode_bounds.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/parseutils.h>
}

#include <cmath>

namespace marivell {

namespace {

// How much more sound than stated a decode may find before the statement, not the
// decoder, counts as right: twice the length and a minute more (a file grown by appending
// is still played to its end).
constexpr double SOUND_BEYOND_STATED_SHARE = 2.0;
// A stated 10 s allows 10 × 2 + 60 = 80 s; a stated 0 s still allows 60 s.
constexpr double SOUND_BEYOND_STATED_SECONDS = 60.0;

std::optional<double> positive_seconds(double seconds) {
    // Zero passes as a stated length; negative, infinite and NaN values become nothing.
    if (std::isfinite(seconds) && seconds >= 0) return seconds;
    return std::nullopt;
}

bool has_pictures(const AVFormatContext& format) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* stream = format.streams[i];
        // Cover art is a video stream too; counting it would cost a tagged song the whole-file
        // fallback.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return true;
    }
    return false;
}

}  // namespace

void decode_bounds::arm(const AVFormatContext* opened) {
    format = opened;
    armed = true;
    bytes_at_last_sound = bytes_read();
}

void decode_bounds::limit_to_stated(std::optional<double> stated_seconds) {
    if (stated_seconds) most_seconds = *stated_seconds * SOUND_BEYOND_STATED_SHARE + SOUND_BEYOND_STATED_SECONDS;
}

void decode_bounds::note_sound(double seconds) {
    // The negated test also turns away NaN, which would stick in the sum and make the length check
    // false from then on.
    if (!(seconds > 0)) return;
    decoded_seconds += seconds;
    bytes_at_last_sound = bytes_read();
}

bool decode_bounds::exceeded() {
    // Before `arm` the answer is false, so opening cannot use up the byte allowance.
    if (gave_up || !armed) return gave_up;
    if (bytes_read() - bytes_at_last_sound > BYTES_WITHOUT_SOUND) gave_up = true;
    if (most_seconds && decoded_seconds > *most_seconds) gave_up = true;
    return gave_up;
}

std::int64_t decode_bounds::bytes_read() const { return format && format->pb ? format->pb->bytes_read : 0; }

std::optional<double> get_stated_sound_seconds(const AVFormatContext& format, int stream_index) {
    if (stream_index < 0 || static_cast<unsigned>(stream_index) >= format.nb_streams) return std::nullopt;
    if (format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
    const AVStream* stream = format.streams[stream_index];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
        return positive_seconds(static_cast<double>(stream->duration) * av_q2d(stream->time_base));
    if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0)) {
        int64_t microseconds = 0;
        // The 1 asks for a duration, not a date: "00:01:30.5" gives 90,500,000, so 90.5 s.
        // Unparsable text falls through to the file's length.
        if (av_parse_time(&microseconds, tag->value, 1) == 0)
            return positive_seconds(static_cast<double>(microseconds) / AV_TIME_BASE);
    }
    if (has_pictures(format) || format.duration == AV_NOPTS_VALUE) return std::nullopt;
    return positive_seconds(static_cast<double>(format.duration) / AV_TIME_BASE);
}

void set_default_channel_order(AVFrame& frame) {
    if (frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return;
    // Read first, because the uninit zeroes the layout, count included.
    const int channels = frame.ch_layout.nb_channels;
    av_channel_layout_uninit(&frame.ch_layout);
    av_channel_layout_default(&frame.ch_layout, channels);
}

}  // namespace marivell
