/*
 * Defines the FFmpeg and SDL functions the program calls as thin wrappers that open the real
 * libraries on first use. One macro list drives it all: each row is expanded into a pointer slot,
 * a symbol lookup and a wrapper, so the three cannot drift apart. A wrapper calls
 * load_media_libraries(), which runs load_once_now() under a once-flag, then jumps through the
 * shared pointer table. The table is filled in a local copy and published only when complete; the
 * atomic flag set after it tells other threads that it may be read. If loading fails, the flag
 * stays false for the rest of the run and each wrapper returns its row's failure value.
 */
#include "platform/media_libraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <SDL2/SDL.h>
}

#include <QDebug>

#include <dlfcn.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>

namespace marivell {

namespace {

// Builds the versioned file name from a header's major version. AV_STRINGIFY expands its argument
// before quoting it, so the number appears and not the macro's name: with a major of 61, (avcodec,
// LIBAVCODEC_VERSION_MAJOR) gives "libavcodec.so.61". Asking for that major keeps the struct
// layouts compiled into the program in step with the library that is opened.
#define MARIVELL_SONAME(name, major) "lib" #name ".so." AV_STRINGIFY(major)

// The libraries in the order they depend on each other, by the names the build was made
// against (their major versions come from the headers).
enum library { avutil, swresample, avcodec, avformat, avfilter, sdl, library_count };
// Indexed by the library enum, so both must keep the same order. The array's size comes from
// library_count: a new enum value without a name here would still compile and leave a null entry,
// and dlopen of null opens the main program instead of a library.
constexpr const char* LIBRARY_NAMES[library_count] = {
    MARIVELL_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
    MARIVELL_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
    MARIVELL_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    MARIVELL_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
    MARIVELL_SONAME(avfilter, LIBAVFILTER_VERSION_MAJOR),
    "libSDL2-2.0.so.0",
};

// Every function the program uses: its library, its declaration, the arguments it passes
// on and what it answers while the libraries are missing.
#define MARIVELL_MEDIA_FUNCTIONS(X)                                                                                  \
    X(sdl, void, SDL_AddEventWatch, (SDL_EventFilter filter, void* userdata), (filter, userdata), )                  \
    X(sdl, void, SDL_CloseAudioDevice, (SDL_AudioDeviceID dev), (dev), )                                               \
    X(sdl, void, SDL_DelEventWatch, (SDL_EventFilter filter, void* userdata), (filter, userdata), )                  \
    X(sdl, const char*, SDL_GetAudioDeviceName, (int index, int iscapture), (index, iscapture), nullptr)              \
    X(sdl, SDL_AudioStatus, SDL_GetAudioDeviceStatus, (SDL_AudioDeviceID dev), (dev), SDL_AUDIO_STOPPED)              \
    X(sdl, int, SDL_GetNumAudioDevices, (int iscapture), (iscapture), -1)                                             \
    X(sdl, int, SDL_InitSubSystem, (Uint32 flags), (flags), -1)                                                       \
    X(sdl, void, SDL_LockAudioDevice, (SDL_AudioDeviceID dev), (dev), )                                                \
    X(sdl, SDL_AudioDeviceID, SDL_OpenAudioDevice,                                                                    \
      (const char* device, int iscapture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained, int allowed_changes), \
      (device, iscapture, desired, obtained, allowed_changes), 0)                                                     \
    X(sdl, void, SDL_PauseAudioDevice, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on), )                      \
    X(sdl, void, SDL_QuitSubSystem, (Uint32 flags), (flags), )                                                         \
    X(sdl, void, SDL_UnlockAudioDevice, (SDL_AudioDeviceID dev), (dev), )                                              \
    X(avfilter, int, av_buffersink_get_frame, (AVFilterContext * ctx, AVFrame* frame), (ctx, frame), AVERROR(ENOSYS)) \
    X(avfilter, int, av_buffersrc_add_frame_flags, (AVFilterContext * buffer_src, AVFrame* frame, int flags),         \
      (buffer_src, frame, flags), AVERROR(ENOSYS))                                                                    \
    X(avfilter, AVBufferSrcParameters*, av_buffersrc_parameters_alloc, (void), (), nullptr)                           \
    X(avfilter, int, av_buffersrc_parameters_set, (AVFilterContext * ctx, AVBufferSrcParameters* param), (ctx, param), \
      AVERROR(ENOSYS))                                                                                                \
    X(avutil, int, av_channel_layout_compare, (const AVChannelLayout* chl, const AVChannelLayout* chl1), (chl, chl1), \
      -1)                                                                                                             \
    X(avutil, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src),          \
      AVERROR(ENOSYS))                                                                                                \
    X(avutil, void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels), (ch_layout, nb_channels), ) \
    X(avutil, void, av_channel_layout_uninit, (AVChannelLayout * channel_layout), (channel_layout), )                 \
    X(avutil, void, av_dict_free, (AVDictionary * *m), (m), )                                                         \
    X(avutil, AVDictionaryEntry*, av_dict_get,                                                                        \
      (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags), (m, key, prev, flags), nullptr) \
    X(avutil, int, av_dict_set, (AVDictionary * *pm, const char* key, const char* value, int flags),                  \
      (pm, key, value, flags), AVERROR(ENOSYS))                                                                       \
    X(avformat, int, av_find_best_stream,                                                                            \
      (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,                         \
       const AVCodec** decoder_ret, int flags),                                                                       \
      (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags), AVERROR(ENOSYS))                              \
    X(avutil, AVFrame*, av_frame_alloc, (void), (), nullptr)                                                          \
    X(avutil, void, av_frame_free, (AVFrame * *frame), (frame), )                                                     \
    X(avutil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align), AVERROR(ENOSYS))                \
    X(avutil, void, av_frame_move_ref, (AVFrame * dst, AVFrame* src), (dst, src), )                                   \
    X(avutil, void, av_frame_unref, (AVFrame * frame), (frame), )                                                     \
    X(avutil, void, av_free, (void* ptr), (ptr), )                                                                    \
    X(avutil, int, av_get_bytes_per_sample, (enum AVSampleFormat sample_fmt), (sample_fmt), 0)                       \
    X(avutil, void, av_log_set_level, (int level), (level), )                                                         \
    X(avutil, int, av_opt_set_int, (void* obj, const char* name, int64_t val, int search_flags),                      \
      (obj, name, val, search_flags), AVERROR(ENOSYS))                                                                \
    X(avcodec, AVPacket*, av_packet_alloc, (void), (), nullptr)                                                       \
    X(avcodec, void, av_packet_free, (AVPacket * *pkt), (pkt), )                                                      \
    X(avcodec, void, av_packet_unref, (AVPacket * pkt), (pkt), )                                                      \
    X(avutil, int, av_parse_time, (int64_t * timeval, const char* timestr, int duration), (timeval, timestr, duration), \
      AVERROR(ENOSYS))                                                                                                \
    X(avformat, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt), AVERROR(ENOSYS))                  \
    X(avutil, int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt), 0)                       \
    X(avutil, int, av_samples_copy,                                                                                   \
      (uint8_t * *dst, uint8_t* const* src, int dst_offset, int src_offset, int nb_samples, int nb_channels,          \
       enum AVSampleFormat sample_fmt),                                                                               \
      (dst, src, dst_offset, src_offset, nb_samples, nb_channels, sample_fmt), AVERROR(ENOSYS))                       \
    X(avutil, char*, av_strdup, (const char* s), (s), nullptr)                                                        \
    X(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)                     \
    X(avcodec, void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx), )                                      \
    X(avcodec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx), )                                      \
    X(avcodec, int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),            \
      (avctx, codec, options), AVERROR(ENOSYS))                                                                       \
    X(avcodec, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par), (codec, par), \
      AVERROR(ENOSYS))                                                                                                \
    X(avcodec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame), AVERROR(ENOSYS)) \
    X(avcodec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt),            \
      AVERROR(ENOSYS))                                                                                                \
    X(avfilter, const AVFilter*, avfilter_get_by_name, (const char* name), (name), nullptr)                           \
    X(avfilter, AVFilterGraph*, avfilter_graph_alloc, (void), (), nullptr)                                            \
    X(avfilter, AVFilterContext*, avfilter_graph_alloc_filter,                                                        \
      (AVFilterGraph * graph, const AVFilter* filter, const char* name), (graph, filter, name), nullptr)              \
    X(avfilter, int, avfilter_graph_config, (AVFilterGraph * graphctx, void* log_ctx), (graphctx, log_ctx),           \
      AVERROR(ENOSYS))                                                                                                \
    X(avfilter, void, avfilter_graph_free, (AVFilterGraph * *graph), (graph), )                                       \
    X(avfilter, int, avfilter_graph_parse_ptr,                                                                        \
      (AVFilterGraph * graph, const char* filters, AVFilterInOut** inputs, AVFilterInOut** outputs, void* log_ctx),   \
      (graph, filters, inputs, outputs, log_ctx), AVERROR(ENOSYS))                                                    \
    X(avfilter, int, avfilter_init_str, (AVFilterContext * ctx, const char* args), (ctx, args), AVERROR(ENOSYS))      \
    X(avfilter, AVFilterInOut*, avfilter_inout_alloc, (void), (), nullptr)                                            \
    X(avfilter, void, avfilter_inout_free, (AVFilterInOut * *inout), (inout), )                                       \
    X(avformat, AVFormatContext*, avformat_alloc_context, (void), (), nullptr)                                        \
    X(avformat, void, avformat_close_input, (AVFormatContext * *s), (s), )                                            \
    X(avformat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options),        \
      AVERROR(ENOSYS))                                                                                                \
    X(avformat, int, avformat_open_input,                                                                             \
      (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),                     \
      (ps, url, fmt, options), AVERROR(ENOSYS))                                                                       \
    X(avformat, int, avformat_seek_file,                                                                              \
      (AVFormatContext * s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags),                 \
      (s, stream_index, min_ts, ts, max_ts, flags), AVERROR(ENOSYS))                                                  \
    X(swresample, int, swr_alloc_set_opts2,                                                                           \
      (struct SwrContext * *ps, AVChannelLayout * out_ch_layout, enum AVSampleFormat out_sample_fmt,                  \
       int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate,    \
       int log_offset, void* log_ctx),                                                                                \
      (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset,   \
       log_ctx),                                                                                                      \
      AVERROR(ENOSYS))                                                                                                \
    X(swresample, int, swr_convert,                                                                                   \
      (struct SwrContext * s, uint8_t * *out, int out_count, const uint8_t** in, int in_count),                      \
      (s, out, out_count, in, in_count), AVERROR(ENOSYS))                                                             \
    X(swresample, int, swr_convert_frame, (SwrContext * swr, AVFrame * output, const AVFrame* input),                 \
      (swr, output, input), AVERROR(ENOSYS))                                                                          \
    X(swresample, void, swr_free, (struct SwrContext * *s), (s), )                                                    \
    X(swresample, int, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples), AVERROR(ENOSYS)) \
    X(swresample, int, swr_init, (struct SwrContext * s), (s), AVERROR(ENOSYS))                                       \
    X(swresample, int, swr_set_matrix, (struct SwrContext * s, const double* matrix, int stride), (s, matrix, stride), \
      AVERROR(ENOSYS))

// One typed pointer per row of the list, named like the function it points to. A wrapper reads its
// slot only after load_media_libraries() returned true, so the null defaults are never called.
struct function_table {
// The type is taken from the library header's own declaration, so a slot always has the exact
// signature the program was compiled with. The leading :: is needed because the member has the
// same name as the global function. Nothing is called or linked here, as decltype does not
// evaluate its operand.
#define MARIVELL_SLOT(library, result, name, parameters, arguments, failure) decltype(&::name) name = nullptr;
    // The swr_init row, for example, becomes decltype(&::swr_init) swr_init = nullptr;
    MARIVELL_MEDIA_FUNCTIONS(MARIVELL_SLOT)
#undef MARIVELL_SLOT
};

// Plain data without a lock: it is written once, inside the once-flag, before loaded becomes true,
// and is not changed afterwards. Reading it is valid only after loaded was seen as true.
function_table functions;
// Goes from false to true at most once and never back. False alone does not say whether loading
// has yet to run or has failed; load_once tells these apart by running the attempt only the first
// time.
std::atomic<bool> loaded{false};
// Makes racing first callers wait for a single attempt, and remembers that the attempt was made
// even when it failed.
std::once_flag load_once;

// Fills one handle per library and stops at the first that cannot be opened. The parameter is a
// reference to an array of exactly library_count entries, so an array of another size does not
// compile.
bool open_libraries(void* (&handles)[library_count]) {
    // Going in dependency order makes the warning name the real culprit: a missing avutil is
    // reported as itself, not as a failed dependency of avcodec.
    for (int index = 0; index < library_count; ++index) {
        // RTLD_NOW resolves the library's undefined symbols here, so an incomplete installation
        // fails at this point and not in the middle of a later call. RTLD_LOCAL keeps its symbols
        // out of the global scope; the program reaches them through the handle.
        handles[index] = ::dlopen(LIBRARY_NAMES[index], RTLD_NOW | RTLD_LOCAL);
        if (!handles[index]) {
            // dlerror() describes the latest failure and clears it when read, so it has to be read
            // here, before any other dl call.
            qWarning("cannot load %s: %s; nothing is decoded in the program", LIBRARY_NAMES[index], ::dlerror());
            return false;
        }
    }
    return true;
}

// Looks up each listed function in the library its row names and stores the address in the given
// table. False means the table may be partly filled and must be thrown away, which load_once_now()
// does by passing a local one.
bool find_functions(void* const (&handles)[library_count], function_table& table) {
// The lookup goes through the library's own handle, which covers that library and its
// dependencies. A search of the whole process could find the program's wrapper of the same name,
// which would then call itself without end. The return leaves find_functions() itself, so the
// first missing name ends the search.
#define MARIVELL_FIND(library, result, name, parameters, arguments, failure)                            \
    table.name = reinterpret_cast<decltype(table.name)>(::dlsym(handles[library], #name));              \
    if (!table.name) {                                                                                  \
        qWarning("%s lacks %s; nothing is decoded in the program", LIBRARY_NAMES[library], #name);    \
        return false;                                                                                   \
    }
    // Expands to one lookup and check per row; the swr_init row asks handles[swresample] for
    // "swr_init".
    MARIVELL_MEDIA_FUNCTIONS(MARIVELL_FIND)
#undef MARIVELL_FIND
    return true;
}

// The single loading attempt, run through load_once. It returns normally on failure too, which
// completes the once-flag: a library installed while the program runs is not noticed until the
// next start.
void load_once_now() {
    void* handles[library_count] = {};
    // Filled locally first, so that a failed lookup leaves the shared table untouched.
    function_table table;
    // The order matters: symbols are looked up only when all handles are open, since a null handle
    // has a special meaning to dlsym and would not report a missing library. On success the
    // handles stay open, because the stored addresses are valid only while the libraries are
    // mapped.
    if (!open_libraries(handles) || !find_functions(handles, table)) return;
    // Must come before the next call, which goes through the table on purpose. The wrapper
    // av_log_set_level() would find loaded still false and enter the same once-flag from within
    // its own callback, which deadlocks.
    functions = table;
    // The libraries' own messages would only reach the terminal; failures are told in the window.
    functions.av_log_set_level(AV_LOG_QUIET);
    // Comes last: the release store pairs with the acquire loads in load_media_libraries(), so a
    // thread that sees true also sees the whole table and the log level already set.
    loaded.store(true, std::memory_order_release);
}

}  // namespace

// Each wrapper passes through here on every call, so the order is cheapest first: one atomic read
// once loaded, the once-flag otherwise. After a failed attempt the once-flag returns at once, and
// nothing is opened or logged again.
bool load_media_libraries() {
    if (loaded.load(std::memory_order_acquire)) return true;
    std::call_once(load_once, load_once_now);
    // Read again because call_once gives no result; false here means that the attempt has finished
    // and failed.
    return loaded.load(std::memory_order_acquire);
}

// Copies the names in dependency order without loading anything, so it also works when the
// libraries are absent.
std::vector<std::string> get_media_library_names() {
    return {std::begin(LIBRARY_NAMES), std::end(LIBRARY_NAMES)};
}

void preload_media_libraries() {
    // Nothing waits for this thread and its result is dropped, since any later call asks
    // load_media_libraries() again. A wrapper called meanwhile waits on the once-flag until this
    // load has ended, rather than starting its own.
    std::thread([] { load_media_libraries(); }).detach();
}

}  // namespace marivell

// The stand-ins, under the libraries' own names.
#define MARIVELL_STAND_IN(library, result, name, parameters, arguments, failure) \
    extern "C" result name parameters {                                          \
        if (!marivell::load_media_libraries()) return failure;                   \
        return marivell::functions.name arguments;                               \
    }
// Defines the functions with C linkage in the global namespace, which is where the program's
// ordinary calls are bound. Without the libraries, avformat_open_input() returns AVERROR(ENOSYS)
// and SDL_OpenAudioDevice() returns 0. Rows for void functions end with an empty argument, which
// leaves a bare return; a row with a result must give a value there. A void function may also
// return the call's void expression, so one macro serves both kinds. A row whose signature differs
// from the header's conflicts with that declaration and does not compile.
MARIVELL_MEDIA_FUNCTIONS(MARIVELL_STAND_IN)
#undef MARIVELL_STAND_IN
