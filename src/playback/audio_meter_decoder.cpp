// The level meter's decoder: FFmpeg's libraries in this process, one packet at a time,
// each decoded frame cut into chunk peaks at once, so memory stays the same whatever the
// length of the file; a file that goes on without sound is given up (see decode_bounds.h).
#include "playback/audio_meter.h"
#include "playback/audio_meter_levels.h"
#include "playback/decode_bounds.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace marivell {

namespace {

// No decoder frame of a real file is longer (Monkey's Audio's largest is 1,179,648).
constexpr int MOST_FRAME_SAMPLES = 1 << 21;

// Largest absolute value of `count` values from `data`, as a fraction of full scale.
template <class sample>
double integer_peak(const sample* data, std::int64_t count, double full_scale) {
    sample high = 0;
    sample low = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        high = std::max(high, data[i]);
        low = std::min(low, data[i]);
    }
    // -low in double: the most negative value has no positive counterpart in its type.
    return std::max(static_cast<double>(high), -static_cast<double>(low)) / full_scale;
}

double float_peak(const float* data, std::int64_t count) {
    float peak = 0.0f;
    for (std::int64_t i = 0; i < count; ++i) {
        const float value = std::fabs(data[i]);
        peak = value > peak ? value : peak;   // NaN never wins
    }
    return peak;
}

// The formats whose peaks are read straight from the decoder's frames; every other one is
// converted to planar float first.
bool is_directly_measured(int format) {
    switch (format) {
    case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P:
        return true;
    default:
        return false;
    }
}

// Peak of frames [offset, offset + count) over all channels. Integer samples are scaled
// exactly as FFmpeg converts them to float (16-bit: ÷ 32768, 32-bit: ÷ 2^31).
double frame_segment_peak(const AVFrame& frame, int channels, std::int64_t offset, std::int64_t count) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int planes = planar ? channels : 1;
    const std::int64_t first = planar ? offset : offset * channels;
    const std::int64_t values = planar ? count : count * channels;
    double peak = 0.0;
    for (int plane = 0; plane < planes; ++plane) {
        const uint8_t* data = frame.extended_data[plane];
        double plane_peak = 0.0;
        switch (format) {
        case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP:
            plane_peak = float_peak(reinterpret_cast<const float*>(data) + first, values);
            break;
        case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P:
            plane_peak = integer_peak(reinterpret_cast<const int16_t*>(data) + first, values, 32768.0);
            break;
        case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P:
            plane_peak = integer_peak(reinterpret_cast<const int32_t*>(data) + first, values, 2147483648.0);
            break;
        default:
            break;
        }
        if (plane_peak > peak) peak = plane_peak;
    }
    return peak;
}

struct format_closer {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct codec_closer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct packet_closer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct frame_closer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct resampler_closer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// One decode: the opened file, the decoder, and the chunk levels so far.
class level_decode {
public:
    explicit level_decode(const std::atomic<bool>& cancel) : cancel_(cancel) {}
    ~level_decode() { av_channel_layout_uninit(&resampler_in_layout_); }
    level_decode(const level_decode&) = delete;
    level_decode& operator=(const level_decode&) = delete;

    bool open(const std::string& path);
    // Reads and decodes to the end; false when cancelled or given up.
    bool run();
    audio_meter_data finish() const { return levels_ ? levels_->finish() : audio_meter_data{}; }
    // What the decode met on its way, for the whole-file check.
    void report(media_decode_check& check) const;

private:
    static int interrupt(void* opaque) {
        auto& decode = *static_cast<level_decode*>(opaque);
        return decode.cancel_.load() || decode.bounds_.exceeded() ? 1 : 0;
    }
    void receive_frames();
    void measure(const AVFrame& frame);
    void measure_converted(const AVFrame* frame);

    const std::atomic<bool>& cancel_;
    std::unique_ptr<AVFormatContext, format_closer> format_;
    std::unique_ptr<AVCodecContext, codec_closer> codec_;
    std::unique_ptr<AVPacket, packet_closer> packet_{av_packet_alloc()};
    std::unique_ptr<AVFrame, frame_closer> frame_{av_frame_alloc()};
    std::unique_ptr<AVFrame, frame_closer> converted_{av_frame_alloc()};
    std::unique_ptr<SwrContext, resampler_closer> resampler_;
    int resampler_in_format_ = -1;
    int resampler_in_rate_ = 0;
    AVChannelLayout resampler_in_layout_{};
    int stream_index_ = -1;
    std::optional<audio_level_accumulator> levels_;
    decode_bounds bounds_;
    bool read_error_ = false;
    int damaged_packets_ = 0;
};

bool level_decode::open(const std::string& path) {
    if (!packet_ || !frame_ || !converted_) return false;
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return false;
    context->interrupt_callback.callback = interrupt;
    context->interrupt_callback.opaque = this;
    // A local file only: a playlist or reference file inside the library may not make
    // the decoder reach the network or another protocol.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + path;
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;   // the context is freed on failure
    format_.reset(context);
    bounds_.arm(context);
    if (avformat_find_stream_info(context, nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    stream_index_ = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_index_ < 0 || !decoder) return false;
    bounds_.limit_to_stated(get_stated_sound_seconds(*context, stream_index_));
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_) return false;
    if (avcodec_parameters_to_context(codec_.get(), context->streams[stream_index_]->codecpar) < 0) return false;
    codec_->thread_count = 1;   // the analysis stays one low-priority thread
    codec_->max_samples = MOST_FRAME_SAMPLES;
    if (avcodec_open2(codec_.get(), decoder, nullptr) < 0) return false;
    // Every other stream's packets are dropped by the demuxer instead of being read.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (static_cast<int>(i) != stream_index_) context->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

bool level_decode::run() {
    while (true) {
        if (cancel_.load() || bounds_.exceeded()) return false;
        // Any read error ends the input like its end does: a truncated file keeps the
        // levels of what could be read.
        const int read = av_read_frame(format_.get(), packet_.get());
        if (read < 0) {
            read_error_ = read != AVERROR_EOF;
            break;
        }
        if (packet_->stream_index == stream_index_) {
            // The demuxer marks a packet that the file ended in the middle of.
            if (packet_->flags & AV_PKT_FLAG_CORRUPT) ++damaged_packets_;
            // A damaged packet is refused and skipped; the decoder resynchronises on the next one.
            if (avcodec_send_packet(codec_.get(), packet_.get()) < 0) ++damaged_packets_;
            receive_frames();
        }
        av_packet_unref(packet_.get());
    }
    if (cancel_.load() || bounds_.exceeded()) return false;
    avcodec_send_packet(codec_.get(), nullptr);
    receive_frames();
    if (resampler_) measure_converted(nullptr);
    return !cancel_.load();
}

void level_decode::receive_frames() {
    int received;
    while ((received = avcodec_receive_frame(codec_.get(), frame_.get())) >= 0) {
        if (frame_->sample_rate > 0) bounds_.note_sound(static_cast<double>(frame_->nb_samples) / frame_->sample_rate);
        set_default_channel_order(*frame_);
        measure(*frame_);
        av_frame_unref(frame_.get());
    }
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) ++damaged_packets_;
}

void level_decode::report(media_decode_check& check) const {
    check.read_error = read_error_;
    check.damaged_packets = damaged_packets_;
    if (levels_ && levels_->sample_rate() > 0)
        check.decoded_seconds = static_cast<double>(levels_->frame_count()) / levels_->sample_rate();
    if (format_) check.declared_seconds = get_stated_sound_seconds(*format_, stream_index_);
}

void level_decode::measure(const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    if (frame.nb_samples <= 0 || channels <= 0 || frame.sample_rate <= 0) return;
    if (!levels_) levels_.emplace(frame.sample_rate);
    if (frame.sample_rate != levels_->sample_rate() || !is_directly_measured(frame.format) || resampler_) {
        measure_converted(&frame);
        return;
    }
    levels_->add_frames(frame.nb_samples, [&](std::int64_t offset, std::int64_t count) {
        return frame_segment_peak(frame, channels, offset, count);
    });
}

// Converts to planar float at the sound's first sample rate, then measures. Used for the
// rarer sample formats and when a stream changes its rate part way; once started, it
// stays in use so that no buffered samples are lost. `frame` null drains the converter.
void level_decode::measure_converted(const AVFrame* frame) {
    const bool same_input = resampler_ && frame && frame->format == resampler_in_format_ &&
                            frame->sample_rate == resampler_in_rate_ &&
                            av_channel_layout_compare(&frame->ch_layout, &resampler_in_layout_) == 0;
    if (frame && !same_input) {
        if (resampler_) measure_converted(nullptr);
        SwrContext* context = nullptr;
        // This FFmpeg takes the layouts as non-const; they are only read.
        auto* layout = const_cast<AVChannelLayout*>(&frame->ch_layout);
        if (swr_alloc_set_opts2(&context, layout, AV_SAMPLE_FMT_FLTP, levels_->sample_rate(), layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0)
            return;
        resampler_.reset(context);
        if (swr_init(context) < 0) {
            resampler_.reset();
            return;
        }
        resampler_in_format_ = frame->format;
        resampler_in_rate_ = frame->sample_rate;
        av_channel_layout_uninit(&resampler_in_layout_);
        if (av_channel_layout_copy(&resampler_in_layout_, &frame->ch_layout) < 0) {
            resampler_.reset();
            return;
        }
    }
    if (!resampler_) return;
    AVFrame* out = converted_.get();
    av_frame_unref(out);
    out->format = AV_SAMPLE_FMT_FLTP;
    out->sample_rate = levels_->sample_rate();
    const AVChannelLayout& layout = frame ? frame->ch_layout : resampler_in_layout_;
    if (av_channel_layout_copy(&out->ch_layout, &layout) < 0) return;
    if (swr_convert_frame(resampler_.get(), out, frame) < 0) {
        if (!frame) resampler_.reset();
        return;
    }
    const int channels = out->ch_layout.nb_channels;
    if (out->nb_samples > 0 && channels > 0) {
        levels_->add_frames(out->nb_samples, [&](std::int64_t offset, std::int64_t count) {
            return frame_segment_peak(*out, channels, offset, count);
        });
    }
    if (!frame) resampler_.reset();
}

}  // namespace

audio_meter_data build_audio_meter_data(const std::string& path, const std::atomic<bool>& cancel) {
    level_decode decode(cancel);
    if (!decode.open(path)) return {};
    if (!decode.run()) return {};
    return decode.finish();
}

media_decode_check check_media_decode(const std::string& path, const std::atomic<bool>& cancel) {
    media_decode_check check;
    level_decode decode(cancel);
    check.opened = decode.open(path);
    if (!check.opened) return check;
    check.cancelled = !decode.run();
    decode.report(check);
    return check;
}

}  // namespace marivell
