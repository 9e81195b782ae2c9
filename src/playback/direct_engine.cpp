#include "playback/direct_engine.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "playback/direct_mixer.h"
#include "playback/decode_bounds.h"
#include "playback/direct_decode.h"
#include "playback/playback_state.h"
#include "platform/realtime_priority.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/operator_seam.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <SDL2/SDL.h>

#include <clocale>
#include <locale.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace marivell {

namespace {

using namespace std::chrono_literals;

constexpr size_t START_FRAMES = 2048;                  // decoded before a voice is heard
constexpr auto POLL = 2ms;
constexpr auto WATCH_INTERVAL = 20ms;                  // how often the devices' state is looked at

int sdl_device_status(unsigned id) { return static_cast<int>(SDL_GetAudioDeviceStatus(id)); }
void sdl_close_device(unsigned id) { SDL_CloseAudioDevice(id); }
void sdl_pause_device(unsigned id, int pause) { SDL_PauseAudioDevice(id, pause); }

// Waits until the device's callback is outside its current run.
void callback_barrier(const output_device& device) {
    SDL_LockAudioDevice(device.id);
    SDL_UnlockAudioDevice(device.id);
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The audio callback: the mixer, with the device's clock. No lock, no allocation, no wait.
void mix_callback(void* user, Uint8* stream, int length) {
    auto& device = *static_cast<output_device*>(user);
    // The watcher asks for real-time scheduling for this thread; asking here could block.
    if (device.callback_thread.load(std::memory_order_relaxed) == 0)
        device.callback_thread.store(static_cast<long>(::gettid()), std::memory_order_relaxed);
    const size_t frames = static_cast<size_t>(length) / (sizeof(float) * DIRECT_CHANNELS);
    mix_device_buffer(device, reinterpret_cast<float*>(stream), frames, steady_seconds());
}

struct engine_tables {
    std::mutex lock;
    bool sdl_started = false;
    std::map<std::optional<long long>, std::shared_ptr<output_device>> devices;
    std::vector<std::weak_ptr<voice_core>> voices;
    struct prepared_sound {
        std::shared_ptr<voice_core> voice;
        std::string path;
        std::optional<std::string> filter;
    };
    std::optional<prepared_sound> prepared;
    bool lost_reported = false;
    // The thread that watches the open devices (loss, the callback's scheduling).
    std::thread watcher;
    bool watcher_stop = false;
    std::condition_variable watcher_wake;
};

engine_tables& tables() {
    static auto* table = new engine_tables;   // never destroyed: voices may still end at exit
    return *table;
}

direct_engine_testing::device_calls& calls() {
    static direct_engine_testing::device_calls table{{sdl_device_status}, {sdl_pause_device}, {sdl_close_device}};
    return table;
}

int device_status(const output_device& device) { return calls().status.load()(device.id); }
void close_device(output_device& device) { calls().close.load()(device.id); }

std::atomic<int> wanted_device_frames{DIRECT_DEVICE_FRAMES};
// The device id a removal event named last (0: none), for the watcher.
std::atomic<unsigned> removed_device_id{0};
std::mutex loss_observer_lock;
std::function<void()>& loss_observer() {
    static auto* observer = new std::function<void()>;
    return *observer;
}

// How many output devices SDL listed when the engine last asked (UNLISTED: not yet), so
// that the window can say whether a device exists without taking the tables' lock, which a
// device being opened may hold for a while.
constexpr int UNLISTED = std::numeric_limits<int>::min();
std::atomic<int> listed_device_count{UNLISTED};

// Under the tables' lock.
int list_device_count() {
    const int count = SDL_GetNumAudioDevices(0);
    listed_device_count.store(count);
    return count;
}

// SDL's own thread calls this for every event it pushes; a removed output device wakes the
// watcher at once instead of at its next look.
int on_sdl_event(void*, SDL_Event* event) {
    if (event->type == SDL_AUDIODEVICEREMOVED && !event->adevice.iscapture) {
        removed_device_id.store(event->adevice.which);
        tables().watcher_wake.notify_all();
    }
    return 0;
}

void watch_devices();

// Under the tables' lock.
bool ensure_sdl_audio(engine_tables& table) {
    if (table.sdl_started) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    table.sdl_started = true;
    SDL_AddEventWatch(on_sdl_event, nullptr);
    table.watcher_stop = false;
    table.watcher = std::thread(watch_devices);
    return true;
}

// Whether a voice of the device still sounds or waits to. Under the tables' lock.
bool device_in_use(const engine_tables& table, const output_device& device) {
    for (const auto& weak : table.voices) {
        auto voice = weak.lock();
        if (voice && voice->device.get() == &device && !voice->done.load()) return true;
    }
    return false;
}

// The device for `number`, opened on first use; a number without a device plays on the
// default one. A device whose buffer differs from the setting is opened anew once its
// voices have ended. Under the tables' lock.
std::shared_ptr<output_device> open_device(engine_tables& table, std::optional<long long> number) {
    if (number && !(*number >= 0 && *number < list_device_count())) number.reset();
    const int frames = wanted_device_frames.load();
    auto found = table.devices.find(number);
    if (found != table.devices.end()) {
        output_device& open = *found->second;
        const bool usable = !open.lost.load() && device_status(open) != SDL_AUDIO_STOPPED;
        if (usable && (open.frames == frames || device_in_use(table, open))) return found->second;
        open.closed.store(true);
        close_device(open);
        table.devices.erase(found);
    }
    auto device = std::make_shared<output_device>();
    device->number = number;
    device->frames = frames;
    SDL_AudioSpec wanted{};
    wanted.freq = DIRECT_SAMPLE_RATE;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = DIRECT_CHANNELS;
    wanted.samples = static_cast<Uint16>(frames);
    wanted.callback = mix_callback;
    wanted.userdata = device.get();
    SDL_AudioSpec obtained{};
    const char* name = number ? SDL_GetAudioDeviceName(static_cast<int>(*number), 0) : nullptr;
    device->id = SDL_OpenAudioDevice(name, 0, &wanted, &obtained, 0);
    if (device->id == 0) return nullptr;
    calls().pause.load()(device->id, 0);
    table.devices[number] = device;
    table.lost_reported = false;
    return device;
}

void report_lost_device() {
    engine_tables& table = tables();
    {
        std::lock_guard guard(table.lock);
        if (table.lost_reported) return;
        table.lost_reported = true;
    }
    post_to_gui([] {
        get_operator().show_warning(lang_text("timeline_play_error_title"),
                                    lang_get("direct_device_lost_message",
                                             "出力デバイスが使えなくなりました。次の再生で開き直します。"));
    });
}

// A device that is gone: its callback hands back silence from now on, the timeline's run
// ends (so that its worker does not go on to the next cue on a device that is not there),
// every voice on it ends at once (their decoders stop waiting for room that never comes),
// and the next start opens the device again.
void end_lost_device(const std::shared_ptr<output_device>& device) {
    engine_tables& table = tables();
    std::vector<std::shared_ptr<voice_core>> voices;
    {
        std::lock_guard guard(table.lock);
        if (device->closed.load() || device->lost.exchange(true)) return;
        auto found = table.devices.find(device->number);
        if (found != table.devices.end() && found->second == device) table.devices.erase(found);
        for (const auto& weak : table.voices)
            if (auto voice = weak.lock(); voice && voice->device == device) voices.push_back(voice);
    }
    {
        std::lock_guard guard(loss_observer_lock);
        if (loss_observer()) loss_observer()();
    }
    for (const auto& voice : voices) {
        voice->done.store(true);
        voice_core* next = voice->successor.load();
        if (next && next != HANDED_OVER) next->done.store(true);
    }
    report_lost_device();
    device->closed.store(true);
    close_device(*device);   // the callback has run for the last time when this returns
    for (const auto& voice : voices) device->remove(voice.get());
}

// The watcher's look at the open devices: which are gone, and whose callback thread still
// waits for its real-time request.
void look_at_devices(std::vector<std::shared_ptr<output_device>>& gone, std::vector<long>& callback_threads) {
    engine_tables& table = tables();
    const unsigned removed = removed_device_id.exchange(0);
    std::lock_guard guard(table.lock);
    for (auto& [number, device] : table.devices) {
        if (device->lost.load() || device->closed.load()) continue;
        if (device->id == removed || device_status(*device) == SDL_AUDIO_STOPPED) gone.push_back(device);
        const long thread = device->callback_thread.load(std::memory_order_relaxed);
        if (thread > 0) {
            callback_threads.push_back(thread);
            device->callback_thread.store(-1, std::memory_order_relaxed);   // asked once
        }
    }
}

void watch_devices() {
    engine_tables& table = tables();
    while (true) {
        {
            std::unique_lock guard(table.lock);
            table.watcher_wake.wait_for(guard, WATCH_INTERVAL);
            if (table.watcher_stop) return;
        }
        std::vector<std::shared_ptr<output_device>> gone;
        std::vector<long> callback_threads;
        look_at_devices(gone, callback_threads);
        for (const auto& device : gone) end_lost_device(device);
        // A request may wait seconds for the system bus: never in the way of noticing a loss.
        for (long thread : callback_threads) std::thread([thread] { request_realtime_scheduling(thread); }).detach();
    }
}

// Ends the watcher (exit, tests between cases). Not under the tables' lock.
void stop_watcher() {
    engine_tables& table = tables();
    std::thread watcher;
    {
        std::lock_guard guard(table.lock);
        table.watcher_stop = true;
        watcher = std::move(table.watcher);
    }
    table.watcher_wake.notify_all();
    if (watcher.joinable()) watcher.join();
}

// FFmpeg's objects of one decode, freed together.
// Input frames are converted at most this many at a time, so that the conversion buffer
// and each wait for room stay small whatever a frame holds (the first frame of a 1 kHz WAV
// is two seconds, 96,000 frames at the device's rate; a FLAC block up to 32,768 frames).
constexpr int CONVERT_FRAMES = 1024;
// No decoder frame of a real file is longer (Monkey's Audio's largest is 1,179,648): a
// damaged header cannot make one frame take gigabytes.
constexpr int MOST_FRAME_SAMPLES = 1 << 21;

// The input a filter graph or a converter was built for.
struct frame_format {
    int sample_format = -1;
    int rate = 0;
    AVChannelLayout layout{};
    frame_format() = default;
    frame_format(const frame_format&) = delete;
    frame_format& operator=(const frame_format&) = delete;
    ~frame_format() { av_channel_layout_uninit(&layout); }
    bool matches(const AVFrame& frame) const {
        return frame.format == sample_format && frame.sample_rate == rate &&
               av_channel_layout_compare(&frame.ch_layout, &layout) == 0;
    }
    bool take(const AVFrame& frame) {
        sample_format = frame.format;
        rate = frame.sample_rate;
        av_channel_layout_uninit(&layout);
        return av_channel_layout_copy(&layout, &frame.ch_layout) >= 0;
    }
};

// FFmpeg's objects of one decode, freed together, and where the decode stands.
struct decode_context {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    SwrContext* resampler = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* filtered = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    frame_format graph_input;
    frame_format resampler_input;
    std::vector<float> converted;               // one converted piece, reused
    std::vector<const uint8_t*> input_planes;   // the planes of one piece

    voice_core* voice = nullptr;
    const std::atomic<bool>* cancel = nullptr;   // a decode without a device: its caller's stop
    // Called once, when the voice has enough to go on air (or its ring is full).
    std::function<void()> on_start_ready;
    bool start_signalled = false;
    // Waits for the consumer to make room in the ring; false gives the decode up.
    std::function<bool()> wait_for_room;

    decode_bounds bounds;
    bool opened = false;
    bool read_error = false;
    int damaged_packets = 0;
    int64_t next_pts = 0;        // of the next frame handed to the graph, in its time base
    double fed_seconds = 0.0;    // sound handed to the graph, from the start point
    double expected_time = -1;   // where the next decoded frame lies when it carries no time

    ~decode_context() {
        av_packet_free(&packet);
        av_frame_free(&filtered);
        av_frame_free(&frame);
        swr_free(&resampler);
        avfilter_graph_free(&graph);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

bool stopping(const decode_context& context) {
    const voice_core& voice = *context.voice;
    return voice.stop_requested.load() || voice.done.load() || (context.cancel && context.cancel->load()) ||
           context.bounds.gave_up;
}

int interrupt_decode(void* opaque) {
    auto& context = *static_cast<decode_context*>(opaque);
    return stopping(context) || context.bounds.exceeded() ? 1 : 0;
}

bool open_decoder(decode_context& context, const std::string& path) {
    context.format = avformat_alloc_context();
    if (!context.format) return false;
    context.format->interrupt_callback = {interrupt_decode, &context};
    // A local file only: a playlist or reference file may not make a voice reach the
    // network or another protocol.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&context.format, media_path_argument(path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    context.bounds.arm(context.format);
    if (avformat_find_stream_info(context.format, nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    context.stream = av_find_best_stream(context.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (context.stream < 0 || !decoder) return false;
    context.bounds.limit_to_stated(get_stated_sound_seconds(*context.format, context.stream));
    context.codec = avcodec_alloc_context3(decoder);
    if (!context.codec) return false;
    if (avcodec_parameters_to_context(context.codec, context.format->streams[context.stream]->codecpar) < 0)
        return false;
    context.codec->max_samples = MOST_FRAME_SAMPLES;
    if (avcodec_open2(context.codec, decoder, nullptr) < 0) return false;
    for (unsigned i = 0; i < context.format->nb_streams; ++i)
        if (static_cast<int>(i) != context.stream) context.format->streams[i]->discard = AVDISCARD_ALL;
    context.frame = av_frame_alloc();
    context.filtered = av_frame_alloc();
    context.packet = av_packet_alloc();
    return context.frame && context.filtered && context.packet;
}

// The graph: abuffer, the "-af" text, abuffersink; built for the first decoded frame, and
// again for the first frame after the stream changes its format.
bool build_filter_graph(decode_context& context, const AVFrame& first, const std::optional<std::string>& filter) {
    context.graph = avfilter_graph_alloc();
    if (!context.graph || !context.graph_input.take(first)) return false;
    context.graph->nb_threads = 1;
    // The layout itself, not its name: a layout without channel names ("32 channels") has
    // no name that the source reads back.
    context.source = avfilter_graph_alloc_filter(context.graph, avfilter_get_by_name("abuffer"), "in");
    AVBufferSrcParameters* parameters = av_buffersrc_parameters_alloc();
    if (!context.source || !parameters) {
        av_free(parameters);
        return false;
    }
    parameters->format = first.format;
    parameters->sample_rate = first.sample_rate;
    parameters->time_base = AVRational{1, first.sample_rate};
    const bool described = av_channel_layout_copy(&parameters->ch_layout, &first.ch_layout) >= 0 &&
                           av_buffersrc_parameters_set(context.source, parameters) >= 0;
    av_channel_layout_uninit(&parameters->ch_layout);
    av_free(parameters);
    if (!described || avfilter_init_str(context.source, nullptr) < 0) return false;
    // The sink takes any channel count, also one without channel names; the converter
    // after it brings every count to the device's two.
    context.sink = avfilter_graph_alloc_filter(context.graph, avfilter_get_by_name("abuffersink"), "out");
    if (!context.sink || av_opt_set_int(context.sink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN) < 0 ||
        avfilter_init_str(context.sink, nullptr) < 0)
        return false;
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    bool built = outputs && inputs;
    if (built) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = context.source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = context.sink;
        const std::string text = filter.value_or("anull");
        built = avfilter_graph_parse_ptr(context.graph, text.c_str(), &inputs, &outputs, nullptr) >= 0 &&
                avfilter_graph_config(context.graph, nullptr) >= 0;
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    return built;
}

void signal_start(decode_context& context) {
    if (context.start_signalled) return;
    context.start_signalled = true;
    if (context.on_start_ready) context.on_start_ready();
}

// Copies interleaved samples into the ring as room comes. The voice goes on air once it
// holds enough, and at the latest before the first wait: only the callback makes room, so
// a voice that waited off the air for room would wait for ever. False when the decode ends
// meanwhile.
bool push_samples(decode_context& context, const float* samples, size_t total) {
    voice_core& voice = *context.voice;
    constexpr uint64_t SIZE = RING_FRAMES * DIRECT_CHANNELS;
    size_t at = 0;
    while (at < total) {
        if (stopping(context)) return false;
        const uint64_t written = voice.written.load(std::memory_order_relaxed);
        const uint64_t room = SIZE - (written - voice.read.load(std::memory_order_acquire));
        if (room == 0) {
            signal_start(context);
            if (!context.wait_for_room()) return false;
            continue;
        }
        const size_t take = std::min<uint64_t>(room, total - at);
        const size_t start = static_cast<size_t>(written % SIZE);
        const size_t first = std::min<size_t>(take, SIZE - start);
        std::copy_n(samples + at, first, voice.ring.get() + start);
        std::copy_n(samples + at + first, take - first, voice.ring.get());
        voice.written.store(written + take, std::memory_order_release);
        at += take;
        if ((written + take - voice.read.load(std::memory_order_acquire)) / DIRECT_CHANNELS >= START_FRAMES)
            signal_start(context);
    }
    return true;
}

// Converts `count` input frames (none: the converter's held-back last samples) and pushes
// them.
bool convert_and_push(decode_context& context, const uint8_t* const* input, int count) {
    const int most = swr_get_out_samples(context.resampler, count);
    if (most <= 0) return true;
    const size_t floats = static_cast<size_t>(most) * DIRECT_CHANNELS;
    if (context.converted.size() < floats) context.converted.resize(floats);
    auto* target = reinterpret_cast<uint8_t*>(context.converted.data());
    const int made = swr_convert(context.resampler, &target, most, const_cast<const uint8_t**>(input), count);
    if (made < 0) return false;
    return push_samples(context, context.converted.data(), static_cast<size_t>(made) * DIRECT_CHANNELS);
}

// A converter from `frame`'s format to the device's. A mono sound goes to both sides at its
// own level, as SDL spreads ffplay's mono output; with `first_two`, the first two channels
// become left and right and the others are left out (for channels whose places are not
// known, a downmix has nothing to go by).
SwrContext* make_resampler(const AVFrame& frame, bool first_two) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout source{};
    if (av_channel_layout_copy(&source, &frame.ch_layout) < 0) return nullptr;
    SwrContext* resampler = nullptr;
    const int made = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLT, DIRECT_SAMPLE_RATE, &source,
                                         static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&source);
    if (made < 0) return nullptr;
    const int channels = frame.ch_layout.nb_channels;
    std::vector<double> matrix;
    if (channels == 1) {
        matrix = {1.0, 1.0};
    } else if (first_two) {
        matrix.assign(static_cast<size_t>(DIRECT_CHANNELS) * channels, 0.0);
        matrix[0] = 1.0;
        matrix[static_cast<size_t>(channels) + 1] = 1.0;
    }
    if ((!matrix.empty() && swr_set_matrix(resampler, matrix.data(), channels) < 0) || swr_init(resampler) < 0)
        swr_free(&resampler);
    return resampler;
}

// The converter for `frame`, rebuilt when the format changes part way (after the old one
// has given up its last samples).
bool ensure_resampler(decode_context& context, const AVFrame& frame) {
    if (context.resampler && context.resampler_input.matches(frame)) return true;
    if (context.resampler && !convert_and_push(context, nullptr, 0)) return false;
    swr_free(&context.resampler);
    const int channels = frame.ch_layout.nb_channels;
    if (channels <= 0 || frame.sample_rate <= 0) return false;
    // More channels than the device: the libraries' downmix where the channels are named,
    // else (or when it has no matrix for them) the first two.
    if (frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC || channels <= DIRECT_CHANNELS)
        context.resampler = make_resampler(frame, false);
    if (!context.resampler && channels > 1) context.resampler = make_resampler(frame, true);
    return context.resampler && context.resampler_input.take(frame);
}

// Converts a filtered frame to the device's format and pushes it into the ring, a bounded
// piece at a time. False when the decode ends meanwhile.
bool push_frame(decode_context& context, const AVFrame& frame) {
    if (!ensure_resampler(context, frame)) return false;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int channels = frame.ch_layout.nb_channels;
    const size_t step = static_cast<size_t>(av_get_bytes_per_sample(format)) * (planar ? 1 : channels);
    context.input_planes.resize(planar ? static_cast<size_t>(channels) : 1);
    for (int done = 0; done < frame.nb_samples; done += CONVERT_FRAMES) {
        for (size_t plane = 0; plane < context.input_planes.size(); ++plane)
            context.input_planes[plane] = frame.extended_data[plane] + step * static_cast<size_t>(done);
        if (!convert_and_push(context, context.input_planes.data(), std::min(CONVERT_FRAMES, frame.nb_samples - done)))
            return false;
    }
    return true;
}

// Pulls everything the graph has ready and pushes it. False when the decode ends.
bool drain_graph(decode_context& context) {
    while (true) {
        const int got = av_buffersink_get_frame(context.sink, context.filtered);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) return false;
        const bool pushed = push_frame(context, *context.filtered);
        av_frame_unref(context.filtered);
        if (!pushed) return false;
    }
}

// Cuts off the samples of `frame` (lying at `time`) before the start point, as "-ss"
// does. False when nothing is left of it (or it cannot be cut).
bool cut_before_start(AVFrame& frame, double time, double offset) {
    const int rate = frame.sample_rate;
    const auto skip = static_cast<int64_t>(std::llround((offset - time) * rate));
    if (skip >= frame.nb_samples) return false;
    if (skip <= 0) return true;
    AVFrame* cut = av_frame_alloc();
    if (!cut) return false;
    cut->format = frame.format;
    cut->sample_rate = frame.sample_rate;
    av_channel_layout_copy(&cut->ch_layout, &frame.ch_layout);
    cut->nb_samples = frame.nb_samples - static_cast<int>(skip);
    const bool made = av_frame_get_buffer(cut, 0) >= 0 &&
                      av_samples_copy(cut->extended_data, frame.extended_data, 0, static_cast<int>(skip),
                                      cut->nb_samples, frame.ch_layout.nb_channels,
                                      static_cast<AVSampleFormat>(frame.format)) >= 0;
    if (made) {
        av_frame_unref(&frame);
        av_frame_move_ref(&frame, cut);
    }
    av_frame_free(&cut);
    return made;
}

// Hands a decoded frame (null: the end) to the graph, building or rebuilding it, and
// pushes what comes out. False when the decode ends.
bool feed(decode_context& context, AVFrame* frame, double offset, const std::optional<std::string>& filter) {
    if (frame) {
        if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) {
            av_frame_unref(frame);
            return true;
        }
        set_default_channel_order(*frame);
        const int rate = frame->sample_rate;
        const AVStream* stream = context.format->streams[context.stream];
        const double time_base = av_q2d(stream->time_base);
        const double stream_start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * time_base : 0.0;
        double time = context.expected_time;
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
            time = frame->best_effort_timestamp * time_base - stream_start;
        if (time < 0 && context.expected_time < 0) time = offset > 0 ? offset : 0.0;
        context.expected_time = time + static_cast<double>(frame->nb_samples) / rate;
        context.bounds.note_sound(static_cast<double>(frame->nb_samples) / rate);
        if (offset > 0 && time < offset && !cut_before_start(*frame, time, offset)) {
            av_frame_unref(frame);
            return true;
        }
        if (context.graph && !context.graph_input.matches(*frame)) {
            // The stream changed its rate, channels or layout part way: what the old graph
            // has made is played, then a graph for the new format takes over. Nothing is
            // flushed: an end would make an echo ring out in the middle of the sound.
            if (!drain_graph(context)) return false;
            avfilter_graph_free(&context.graph);
            context.next_pts = std::llround(context.fed_seconds * rate);
        }
        if (!context.graph && !build_filter_graph(context, *frame, filter)) return false;
        frame->pts = context.next_pts;
        context.next_pts += frame->nb_samples;
        context.fed_seconds += static_cast<double>(frame->nb_samples) / rate;
    } else if (!context.graph) {
        return true;   // nothing was decoded at all
    }
    if (av_buffersrc_add_frame_flags(context.source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
    if (frame) av_frame_unref(frame);
    return drain_graph(context);
}

// Takes every frame the decoder has ready. A frame the decoder refuses is passed over, as
// a player does. False when the decode ends.
bool receive_all(decode_context& context, double offset, const std::optional<std::string>& filter) {
    while (true) {
        const int got = avcodec_receive_frame(context.codec, context.frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) {
            ++context.damaged_packets;
            return true;
        }
        if (!feed(context, context.frame, offset, filter)) return false;
    }
}

// Decodes `path` from `offset` through `filter` into the voice's ring, until the end of the
// media, a stop, a bound of the decode, or an error (which ends the voice where it is).
void run_decode(decode_context& context, const std::string& path, double offset,
                const std::optional<std::string>& filter) {
    if (!open_decoder(context, path)) return;
    context.opened = true;
    if (offset > 0) {
        const auto target = static_cast<int64_t>(offset * AV_TIME_BASE);
        avformat_seek_file(context.format, -1, INT64_MIN, target, target, 0);
        avcodec_flush_buffers(context.codec);
    }
    bool ok = true;
    while (ok && !stopping(context)) {
        const int read = av_read_frame(context.format, context.packet);
        if (read < 0) {
            context.read_error = read != AVERROR_EOF && !stopping(context) && !context.bounds.exceeded();
            break;
        }
        if (context.packet->stream_index == context.stream) {
            // The demuxer marks a packet that the file ended in the middle of.
            if (context.packet->flags & AV_PKT_FLAG_CORRUPT) ++context.damaged_packets;
            // A damaged packet is passed over, as a player does.
            if (avcodec_send_packet(context.codec, context.packet) < 0) ++context.damaged_packets;
            ok = receive_all(context, offset, filter);
        }
        av_packet_unref(context.packet);
        if (context.bounds.exceeded()) break;
    }
    if (!ok || stopping(context)) return;
    avcodec_send_packet(context.codec, nullptr);
    if (receive_all(context, offset, filter) && feed(context, nullptr, offset, filter) && context.resampler)
        convert_and_push(context, nullptr, 0);   // the converter's last samples
}

// The voice's decode: into its ring for the device's callback.
void decode_into(voice_core& voice, const std::string& path, double offset, const std::optional<std::string>& filter,
                 const std::function<void()>& on_start_ready) {
    decode_context context;
    context.voice = &voice;
    context.on_start_ready = on_start_ready;
    context.wait_for_room = [&voice] {
        if (voice.device && voice.device->lost.load()) return false;
        std::this_thread::sleep_for(POLL);
        return true;
    };
    run_decode(context, path, offset, filter);
}

// Hands what the ring holds to `consume` and frees its room.
void drain_ring(voice_core& voice, const std::function<void(const float*, size_t)>& consume) {
    constexpr uint64_t SIZE = RING_FRAMES * DIRECT_CHANNELS;
    const uint64_t read = voice.read.load(std::memory_order_relaxed);
    const uint64_t written = voice.written.load(std::memory_order_acquire);
    if (written == read) return;
    const size_t start = static_cast<size_t>(read % SIZE);
    const size_t count = static_cast<size_t>(written - read);
    const size_t first = std::min<size_t>(count, SIZE - start);
    if (consume) {
        consume(voice.ring.get() + start, first / DIRECT_CHANNELS);
        if (count > first) consume(voice.ring.get(), (count - first) / DIRECT_CHANNELS);
    }
    voice.read.store(written, std::memory_order_release);
}

}  // namespace

namespace {

// libavfilter reads the filter text's numbers with the C library, which follows the
// program's locale (a decimal comma would read "0.500" as 0): the caller's thread reads
// numbers the C way while it decodes.
struct c_numbers_on_this_thread {
    locale_t numbers = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    locale_t previous = numbers ? uselocale(numbers) : static_cast<locale_t>(nullptr);
    c_numbers_on_this_thread() = default;
    c_numbers_on_this_thread(const c_numbers_on_this_thread&) = delete;
    c_numbers_on_this_thread& operator=(const c_numbers_on_this_thread&) = delete;
    ~c_numbers_on_this_thread() {
        if (!numbers) return;
        uselocale(previous);
        freelocale(numbers);
    }
};

}  // namespace

direct_decode_report decode_direct_sound(const std::string& path, const std::optional<std::string>& filter,
                                         const std::atomic<bool>& cancel,
                                         const std::function<void(const float*, size_t)>& consume) {
    const c_numbers_on_this_thread numbers;
    voice_core voice;   // never on a device: the ring is drained here
    decode_context context;
    context.voice = &voice;
    context.cancel = &cancel;
    context.wait_for_room = [&] {
        drain_ring(voice, consume);
        return !cancel.load();
    };
    run_decode(context, path, 0.0, filter);
    if (!cancel.load()) drain_ring(voice, consume);
    direct_decode_report report;
    report.opened = context.opened;
    report.cancelled = cancel.load();
    report.gave_up = context.bounds.gave_up;
    report.read_error = context.read_error;
    report.damaged_packets = context.damaged_packets;
    report.frames = static_cast<long long>(voice.written.load() / DIRECT_CHANNELS);
    if (context.format && context.stream >= 0)
        report.stated_seconds = get_stated_sound_seconds(*context.format, context.stream);
    report.bytes_read = context.bounds.bytes_read();
    return report;
}

namespace {

// The handle the callers hold.
class direct_voice : public child_process {
public:
    explicit direct_voice(std::shared_ptr<voice_core> core) : core_(std::move(core)) {}
    long pid() const override { return 0; }
    bool running() override {
        std::lock_guard guard(core_->lock);
        return !core_->finished;
    }
    std::optional<int> exit_status() override {
        if (running()) return std::nullopt;
        return 0;
    }
    bool wait_for(std::chrono::milliseconds timeout) override {
        std::unique_lock guard(core_->lock);
        return core_->ended_signal.wait_for(guard, timeout, [this] { return core_->finished; });
    }
    void wait() override {
        std::unique_lock guard(core_->lock);
        core_->ended_signal.wait(guard, [this] { return core_->finished; });
    }
    void terminate() override { core_->stop_requested.store(true); }
    void kill() override { core_->stop_requested.store(true); }
    std::string read_all_output(std::chrono::milliseconds) override { return {}; }
    const std::shared_ptr<voice_core>& core() const { return core_; }

private:
    std::shared_ptr<voice_core> core_;
};

voice_core* core_of(const child_handle& sound) {
    auto* voice = dynamic_cast<direct_voice*>(sound.get());
    return voice ? voice->core().get() : nullptr;
}

void mark_finished(voice_core& voice) {
    {
        std::lock_guard guard(voice.lock);
        voice.finished = true;
    }
    voice.ended_signal.notify_all();
}

// Waits until the callback has let go of the voice (or its device is gone or closed).
void wait_until_silent(voice_core& voice) {
    while (!voice.done.load(std::memory_order_acquire)) {
        // A lost device's callback hands back silence without looking at its slots.
        if (voice.device->closed.load() || voice.device->lost.load()) {
            voice.device->remove(&voice);
            voice.done.store(true);
            break;
        }
        std::this_thread::sleep_for(POLL);
    }
    callback_barrier(*voice.device);
}

// A sound that cannot go on air at all: the operator hears about it as about a device that
// cannot be opened; the sound itself ends as one that cannot be decoded.
void report_unplayable_sound() {
    post_to_gui([] {
        get_operator().show_warning(lang_text("timeline_play_error_title"), lang_text("timeline_play_error_message"));
    });
}

// How the voice's thread brings it to the device once enough is decoded.
enum class start_mode { install, follow };

// The voice's thread: decode, go on air (or wait behind `predecessor`), end.
void run_voice(std::shared_ptr<voice_core> voice, direct_sound_request request, start_mode mode,
               std::shared_ptr<voice_core> predecessor) {
    // The filter text's numbers have a decimal point: libavfilter reads them with the C
    // library, which would follow a comma-decimal locale of the program. This thread reads
    // numbers the C way.
    const locale_t numbers = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (numbers) uselocale(numbers);
    bool on_air = false;     // installed in a slot or attached behind the predecessor
    bool refused = false;    // the device's slot table is full
    auto go_on_air = [&] {
        if (on_air || refused || voice->stop_requested.load()) return;
        if (mode == start_mode::follow && predecessor) {
            voice_core* expected = nullptr;
            if (predecessor->successor.compare_exchange_strong(expected, voice.get())) {
                on_air = true;
                return;
            }
            // The one before has ended already (or was stopped): no gap to close any more.
            if (predecessor->stop_requested.load()) return;
        }
        on_air = voice->device->install(voice.get());
        if (!on_air) {
            refused = true;
            voice->done.store(true);   // the decoder stops: nobody would hear it
            report_unplayable_sound();
        }
    };
    decode_into(*voice, request.path, request.offset_seconds, request.filter, go_on_air);
    voice->input_ended.store(true, std::memory_order_release);
    // A short file (or one that could not be read) goes on air with what it has.
    if (!on_air && voice->written.load() > 0) go_on_air();
    if (on_air) {
        wait_until_silent(*voice);
    } else {
        voice->done.store(true);
        // Never heard: a voice that waits behind this one starts now, unless this one was stopped.
        voice_core* next = voice->successor.exchange(HANDED_OVER);
        if (next && (voice->stop_requested.load() || !voice->device->install(next))) next->done.store(true);
    }
    if (numbers) {
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(numbers);
    }
    // A follower still waiting behind a stopped or failed voice would never be heard.
    if (mode == start_mode::follow && predecessor && !on_air) {
        voice_core* self = voice.get();
        predecessor->successor.compare_exchange_strong(self, nullptr);
    }
    mark_finished(*voice);
}

child_handle launch_voice(const direct_sound_request& request, start_mode mode,
                          std::shared_ptr<voice_core> predecessor) {
    engine_tables& table = tables();
    auto voice = std::make_shared<voice_core>();
    const auto level = static_cast<float>(std::isfinite(request.level) ? std::max(0.0, request.level) : 1.0);
    voice->gain_target.store(level);
    voice->gain_now = level;
    voice->offset_seconds = request.offset_seconds;
    // A start inside the sound (a resume) ramps in instead of starting mid-wave with a click.
    if (request.offset_seconds > 0) voice->flow_gain = 0.0f;
    {
        std::lock_guard guard(table.lock);
        // No sound outlives the program: once it closes, nothing starts any more.
        if (app_state.closing.load() || !ensure_sdl_audio(table)) return nullptr;
        voice->device = open_device(table, request.device_number);
        if (!voice->device) return nullptr;
        std::erase_if(table.voices, [](const std::weak_ptr<voice_core>& v) { return v.expired(); });
        table.voices.push_back(voice);
    }
    try {
        std::thread(run_voice, voice, request, mode, std::move(predecessor)).detach();
    } catch (const std::system_error&) {
        return nullptr;   // no thread to be had: the caller warns as for a device that cannot open
    }
    return std::make_shared<direct_voice>(voice);
}

bool same_request(const engine_tables::prepared_sound& prepared, const direct_sound_request& request) {
    return prepared.path == request.path && prepared.filter == request.filter && request.offset_seconds <= 0;
}

}  // namespace

child_handle start_direct_sound(const direct_sound_request& request) {
    return launch_voice(request, start_mode::install, nullptr);
}

void prepare_direct_sound(const child_handle& current, const direct_sound_request& request) {
    voice_core* before = core_of(current);
    if (!before) return;
    std::shared_ptr<voice_core> predecessor;
    {
        engine_tables& table = tables();
        std::lock_guard guard(table.lock);
        for (const auto& weak : table.voices)
            if (auto voice = weak.lock(); voice.get() == before) predecessor = voice;
    }
    if (!predecessor) return;
    drop_prepared_direct_sound();
    child_handle prepared = launch_voice(request, start_mode::follow, predecessor);
    auto* handle = dynamic_cast<direct_voice*>(prepared.get());
    if (!handle) return;
    engine_tables& table = tables();
    std::lock_guard guard(table.lock);
    table.prepared = engine_tables::prepared_sound{handle->core(), request.path, request.filter};
}

child_handle take_prepared_direct_sound(const direct_sound_request& request) {
    std::optional<engine_tables::prepared_sound> prepared;
    {
        engine_tables& table = tables();
        std::lock_guard guard(table.lock);
        prepared.swap(table.prepared);
    }
    if (!prepared) return nullptr;
    if (!same_request(*prepared, request) || prepared->voice->stop_requested.load()) {
        prepared->voice->stop_requested.store(true);
        return nullptr;
    }
    // The level of this moment: a volume changed since the preparation is the level it
    // goes on with (a voice not heard yet takes it from its first sample).
    if (std::isfinite(request.level))
        prepared->voice->gain_target.store(static_cast<float>(std::max(0.0, request.level)));
    return std::make_shared<direct_voice>(prepared->voice);
}

bool set_prepared_direct_sound_level(double level) {
    if (!std::isfinite(level)) return false;
    engine_tables& table = tables();
    std::lock_guard guard(table.lock);
    if (!table.prepared) return false;
    table.prepared->voice->gain_target.store(static_cast<float>(std::max(0.0, level)));
    return true;
}

void drop_prepared_direct_sound() {
    std::optional<engine_tables::prepared_sound> prepared;
    {
        engine_tables& table = tables();
        std::lock_guard guard(table.lock);
        prepared.swap(table.prepared);
    }
    if (prepared) prepared->voice->stop_requested.store(true);
}

bool set_direct_sound_level(const child_handle& sound, double level) {
    voice_core* voice = core_of(sound);
    if (!voice || !std::isfinite(level)) return false;
    voice->gain_target.store(static_cast<float>(std::max(0.0, level)));
    return true;
}

bool fade_out_direct_sound(const child_handle& sound, double seconds) {
    voice_core* voice = core_of(sound);
    if (!voice) return false;
    const double frames = seconds * DIRECT_SAMPLE_RATE;
    if (!(std::isfinite(frames) && frames > RAMP_FRAMES)) {
        voice->stop_requested.store(true, std::memory_order_release);
        return true;
    }
    // The decoder goes on feeding the ring while the fade lasts; the callback turns the
    // fade into a stop when it reaches silence.
    voice->stop_step.store(static_cast<float>(1.0 / frames), std::memory_order_relaxed);
    voice->fade_requested.store(true, std::memory_order_release);
    return true;
}

float take_direct_output_peak() { return take_mixer_output_peak(); }

unsigned long long get_direct_underrun_count() { return get_mixer_underrun_count(); }

unsigned long long get_direct_late_callback_count() { return get_mixer_late_callback_count(); }

std::optional<double> direct_sound_played_seconds(const child_handle& sound) {
    voice_core* voice = core_of(sound);
    if (!voice) return std::nullopt;
    const uint64_t frames = voice->read.load(std::memory_order_acquire) / DIRECT_CHANNELS;
    return voice->offset_seconds + static_cast<double>(frames) / DIRECT_SAMPLE_RATE;
}

void set_direct_device_frames(int frames) {
    if (is_direct_device_frames_choice(frames)) wanted_device_frames.store(frames);
}

int get_direct_device_frames() { return wanted_device_frames.load(); }

bool is_direct_device_frames_choice(int frames) {
    return frames == 256 || frames == 512 || frames == 1024 || frames == 2048;
}

void set_direct_device_loss_observer(std::function<void()> observer) {
    std::lock_guard guard(loss_observer_lock);
    loss_observer() = std::move(observer);
}

std::string get_direct_output_priority_text() {
    const realtime_result result = get_realtime_result();
    switch (result.grant) {
        case realtime_grant::direct:
            return format_text(lang_get("direct_priority_fifo", "リアルタイム (SCHED_FIFO {})"),
                               static_cast<long long>(result.priority));
        case realtime_grant::realtimekit:
            return format_text(lang_get("direct_priority_realtimekit", "リアルタイム (RealtimeKit, SCHED_FIFO {})"),
                               static_cast<long long>(result.priority));
        case realtime_grant::refused:
            return lang_get("direct_priority_refused", "通常 (リアルタイムの権限がありません)");
        case realtime_grant::not_asked: break;
    }
    return lang_get("direct_priority_not_asked", "まだ再生していません");
}

std::optional<int> count_direct_output_devices() {
    engine_tables& table = tables();
    std::lock_guard guard(table.lock);
    if (!ensure_sdl_audio(table)) return std::nullopt;
    return list_device_count();
}

std::vector<std::string> list_direct_output_devices() {
    engine_tables& table = tables();
    std::lock_guard guard(table.lock);
    std::vector<std::string> names;
    if (!ensure_sdl_audio(table)) return names;
    const int count = list_device_count();
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        names.emplace_back(name ? name : "");
    }
    return names;
}

bool direct_output_device_exists(long long number) {
    const int count = listed_device_count.load();
    if (count == UNLISTED) return true;   // not known yet: nothing to say
    return number >= 0 && number < count;
}

std::optional<double> direct_sound_first_sample_at(const child_handle& sound) {
    voice_core* voice = core_of(sound);
    if (!voice) return std::nullopt;
    const double at = voice->first_sample_at.load();
    if (at < 0) return std::nullopt;
    return at;
}

namespace direct_engine_testing {
device_calls& get_device_calls() { return calls(); }
void restore_device_calls() {
    calls().status.store(sdl_device_status);
    calls().pause.store(sdl_pause_device);
    calls().close.store(sdl_close_device);
}
}  // namespace direct_engine_testing

void shutdown_direct_engine() {
    drop_prepared_direct_sound();
    engine_tables& table = tables();
    std::vector<std::shared_ptr<voice_core>> voices;
    {
        std::lock_guard guard(table.lock);
        for (const auto& weak : table.voices)
            if (auto voice = weak.lock()) voices.push_back(voice);
        table.voices.clear();
    }
    for (const auto& voice : voices) voice->stop_requested.store(true);
    for (const auto& voice : voices) {
        std::unique_lock guard(voice->lock);
        voice->ended_signal.wait_for(guard, 2s, [&voice] { return voice->finished; });
    }
    stop_watcher();
    std::lock_guard guard(table.lock);
    for (auto& [number, device] : table.devices) {
        device->closed.store(true);
        close_device(*device);
    }
    table.devices.clear();
    if (table.sdl_started) {
        SDL_DelEventWatch(on_sdl_event, nullptr);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        table.sdl_started = false;
    }
}

}  // namespace marivell
