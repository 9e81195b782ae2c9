// The level meter's analysis of long files: the streaming decode (peaks taken while each
// frame is decoded) against decoding the whole file to memory as 16-bit PCM first and
// then running the same chunk pass over it. Each run reports its peak resident memory
// above what the process held before it.
//
// The files (stereo, 44.1 kHz, a 440 Hz tone) are generated with the ffmpeg program into
// MARIVELL_BENCH_MEDIA_DIR (default /tmp/marivell_bench_media) on first use and kept.
#include "playback/audio_meter.h"
#include "playback/audio_meter_levels.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace marivell;

namespace {

std::string media_dir() {
    // An unset variable and an empty one both fall back to the default folder.
    const char* dir = std::getenv("MARIVELL_BENCH_MEDIA_DIR");
    return dir && *dir ? dir : "/tmp/marivell_bench_media";
}

// "minutes"-long stereo tone in the given container; made once.
std::string bench_file(int minutes, const std::string& extension) {
    const std::string path = media_dir() + "/tone_" + std::to_string(minutes) + "min" + extension;
    struct stat info{};
    // A non-empty file under the final name counts as finished, because ffmpeg writes to another
    // name and the rename below comes only after it has succeeded.
    if (::stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
    ::mkdir(media_dir().c_str(), 0755);
    // The extension is repeated at the end, as in tone_10min.wav.part.wav, because ffmpeg chooses
    // the container from the end of the output name.
    const std::string partial = path + ".part" + extension;
    const std::string source = "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(minutes * 60);
    const pid_t child = fork();
    if (child == 0) {
        execl("/usr/bin/ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              source.c_str(), "-ac", "2", partial.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and status 127 makes the parent return an empty path.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The rename is tried last, so only the output of a run that ended with status 0 gets the
    // final name. The empty string makes run_analysis skip the benchmark.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) return "";
    return path;
}

// Finds the line that begins with the key and a colon. strtol passes over the blanks before the
// number and stops at the unit; a key that is not found gives 0.
long read_status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

// Starts a new peak of resident memory at the current size (Linux: "5" to clear_refs).
long reset_peak_rss_kib() {
    // The temporary stream closes at the end of this statement, so the reset has been written
    // before VmRSS is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    return read_status_kib("VmRSS");
}

// The whole-file way: every sample as interleaved 16-bit PCM in one growing buffer, then
// the chunk pass over the buffer.
audio_meter_data analyse_via_whole_file_pcm(const std::string& path) {
    AVFormatContext* format = nullptr;
    // The "file:" prefix keeps FFmpeg from taking a colon in the path as the end of a protocol
    // name.
    if (avformat_open_input(&format, ("file:" + path).c_str(), nullptr, nullptr) < 0) return {};
    avformat_find_stream_info(format, nullptr);
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
    codec->thread_count = 1;
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwrContext* resampler = nullptr;
    // At 60 minutes this holds 3600 * 44100 * 2 channels * 2 bytes = 635,040,000 bytes, about 606
    // MiB. While the vector grows, the old and the new block exist together, which raises the peak
    // further.
    std::vector<int16_t> pcm;
    int channels = 0;
    int rate = 0;
    // Takes out every frame the decoder has ready. The loop ends when the decoder wants another
    // packet, and also at the end of the stream.
    auto take_frames = [&] {
        while (avcodec_receive_frame(codec, frame) >= 0) {
            // Set up from the first decoded frame and kept for the later ones. Layout and rate are
            // the same on both sides, so only the sample format changes, to interleaved 16-bit.
            if (!resampler) {
                channels = frame->ch_layout.nb_channels;
                rate = frame->sample_rate;
                swr_alloc_set_opts2(&resampler, &frame->ch_layout, AV_SAMPLE_FMT_S16, rate, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), rate, 0, nullptr);
                swr_init(resampler);
            }
            const size_t at = pcm.size();
            pcm.resize(at + static_cast<size_t>(frame->nb_samples) * channels);
            // Taken after the resize, which may have moved the buffer.
            uint8_t* out = reinterpret_cast<uint8_t*>(pcm.data() + at);
            const int converted = swr_convert(resampler, &out, frame->nb_samples,
                                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            // Cuts the buffer back to what was really converted; a negative result adds nothing. A
            // full stereo frame of 1152 samples adds 2304 values.
            pcm.resize(at + static_cast<size_t>(std::max(converted, 0)) * channels);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
            avcodec_send_packet(codec, packet);
            take_frames();
        }
        av_packet_unref(packet);
    }
    // A null packet starts draining, so the second take_frames call gets the frames the decoder
    // still held back.
    avcodec_send_packet(codec, nullptr);
    take_frames();
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    // Both stay 0 if no frame was decoded, and the code below divides by channels.
    if (rate <= 0 || channels <= 0) return {};

    audio_level_accumulator levels(rate);
    levels.add_frames(static_cast<std::int64_t>(pcm.size() / channels), [&](std::int64_t offset, std::int64_t count) {
        int high = 0;
        int low = 0;
        // Offset and count are in sample frames, so both are multiplied by the channel count to
        // index the interleaved values.
        const int16_t* first = pcm.data() + offset * channels;
        for (std::int64_t i = 0; i < count * channels; ++i) {
            high = std::max<int>(high, first[i]);
            low = std::min<int>(low, first[i]);
        }
        // low is never above 0. As an int, -32768 can be negated without overflow and gives
        // exactly 1.0, while 32767 gives just under it.
        return std::max(high, -low) / 32768.0;
    });
    return levels.finish();
}

// The analysis is a template argument, so both ways go through the same measuring loop.
template <audio_meter_data (*analyse)(const std::string&)>
void run_analysis(benchmark::State& state, int minutes, const std::string& extension) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = bench_file(minutes, extension);
    if (path.empty()) {
        state.SkipWithError("could not generate the media file (is ffmpeg installed?)");
        return;
    }
    long peak_growth_kib = 0;
    size_t chunks = 0;
    for (auto _ : state) {
        const long before = reset_peak_rss_kib();
        audio_meter_data data = analyse(path);
        // The reset in each iteration starts a new high-water mark, and the largest growth of all
        // iterations is reported.
        peak_growth_kib = std::max(peak_growth_kib, read_status_kib("VmHWM") - before);
        chunks = data.levels.size();
        benchmark::DoNotOptimize(data);
    }
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_growth_kib) / 1024.0;
    state.counters["chunks"] = static_cast<double>(chunks);
}

audio_meter_data analyse_streaming(const std::string& path) { return build_audio_meter_data(path); }

void streaming(benchmark::State& state, int minutes, const char* extension) {
    run_analysis<analyse_streaming>(state, minutes, extension);
}
void whole_file_pcm(benchmark::State& state, int minutes, const char* extension) {
    run_analysis<analyse_via_whole_file_pcm>(state, minutes, extension);
}

}  // namespace

#define MARIVELL_METER_BENCH(minutes, extension, name)                                                     \
    BENCHMARK_CAPTURE(streaming, name, minutes, extension)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime(); \
    BENCHMARK_CAPTURE(whole_file_pcm, name, minutes, extension)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime()

MARIVELL_METER_BENCH(10, ".wav", wav_10min);
MARIVELL_METER_BENCH(60, ".wav", wav_60min);
MARIVELL_METER_BENCH(10, ".mp3", mp3_10min);
MARIVELL_METER_BENCH(60, ".mp3", mp3_60min);

BENCHMARK_MAIN();
