// Bounds on the work of one decode (a voice of the built-in engine, the level meter, the
// pre-show check), so that what a decode costs follows the sound and not the file: a
// zero-filled or preallocated file, or a damaged stream that a parser searches through
// (and whose buffer grows with every byte it searches), is given up after a bounded run
// of bytes instead of minutes of work and gigabytes of memory.
//
// A decode gives a file up when
// - it has read `BYTES_WITHOUT_SOUND` in a row without decoding a sample (the bytes of
//   the opening, with tags and cover art, do not count), or
// - it has decoded far more sound than the file's sound stream states.
//
// Thread contract: a plain value owned by one decode on its own thread; FFmpeg calls the
// interrupt check from inside that decode's own calls.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <optional>

namespace marivell {

// Far more than a sound stream of any real file holds between two of its packets (a
// high-rate video's frames lie between them), far less than what makes a parser's buffer
// a burden.
inline constexpr std::int64_t BYTES_WITHOUT_SOUND = std::int64_t{8} << 20;

struct decode_bounds {
    const AVFormatContext* format = nullptr;
    std::int64_t bytes_at_last_sound = 0;
    bool armed = false;
    double decoded_seconds = 0.0;
    std::optional<double> most_seconds;   // from the stated length; none: no bound
    bool gave_up = false;

    // The file is open (its header, tags and cover art read): from here on the run of
    // bytes without sound is counted.
    void arm(const AVFormatContext* opened);
    // The sound stream states this length (see `get_stated_sound_seconds`).
    void limit_to_stated(std::optional<double> stated_seconds);
    // `seconds` of sound were decoded.
    void note_sound(double seconds);
    // True (and `gave_up` set) once the decode has gone past a bound.
    bool exceeded();
    std::int64_t bytes_read() const;
};

// The length that the file states for its sound stream `stream`: the stream's own length,
// else the length a Matroska muxer writes as the stream's "DURATION" tag, else, for a file
// without pictures, the whole file's. Nothing when none is stated, when only a picture's
// length is (a video's sound may end before its picture), or when the length is only an
// estimate from the bit rate.
std::optional<double> get_stated_sound_seconds(const AVFormatContext& format, int stream);

// An unspecified channel order becomes the default order for the channel count, so that
// converters and filters see the layout they were configured with (8-bit PCM WAV files
// without a channel mask, and µ-law and A-law ones, come this way).
void set_default_channel_order(AVFrame& frame);

}  // namespace marivell
