// The program's own share of start latency: from play_timeline to the player's start,
// from one player's exit to the next one's start while the timeline advances, and from a
// pon button's press to its player's start. Then both engines side by side with real sound:
// GO to the first sample handed to the audio device, the silence between two timeline
// clips, and the CPU used while one clip and twelve pon sounds play.
#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "platform/child_process.h"
#include "playback/direct_engine.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/sound_engine.h"
#include "pon/pon_state.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "timeline/project_model.h"

#include <QCoreApplication>
#include <QThread>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace marivell;

namespace {

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::vector<std::pair<std::string, long long>> read_stamps(const std::string& path) {
    std::vector<std::pair<std::string, long long>> stamps;
    std::ifstream in(path);
    std::string what;
    long long ns;
    while (in >> what >> ns) stamps.emplace_back(what, ns);
    return stamps;
}

// Delivers posted calls until `done` or ten seconds have passed.
template <typename Done>
void pump_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
}

void wait_for_stamps(const std::string& path, size_t count) {
    pump_until([&] { return read_stamps(path).size() >= count; });
}

void wait_until_idle() {
    pump_until([] { return !is_timeline_active() && get_running_playback_worker_count() == 0; });
}

struct bench_setup {
    std::string folder;
    std::string stamp_file;
    bench_setup() {
        char pattern[] = "/tmp/marivell_bench_XXXXXX";
        folder = ::mkdtemp(pattern);
        stamp_file = folder + "/stamps.txt";
        ::setenv("STAMP_FILE", stamp_file.c_str(), 1);
        FFPLAY_PATH = STAMP_TOOL_PATH;
        std::ofstream(folder + "/a.wav") << "x";
    }
    void timeline(size_t clips) {
        std::lock_guard guard(project_guard());
        project.timeline.edit().clear();
        for (size_t i = 0; i < clips; ++i) project.timeline.edit().push_back(build_media_clip(folder + "/a.wav"));
        normalize_timeline_ids();
        playback_state.current_index = 0;
    }
};

double max_of(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// play_timeline() until the player process has begun to run.
void BM_play_to_player_start(benchmark::State& state) {
    bench_setup setup;
    setup.timeline(1);
    ::setenv("STAMP_SLEEP_MS", "0", 1);
    for (auto _ : state) {
        std::remove(setup.stamp_file.c_str());
        const long long before = now_ns();
        play_timeline(0, 0.0);
        wait_for_stamps(setup.stamp_file, 1);
        auto stamps = read_stamps(setup.stamp_file);
        state.SetIterationTime(stamps.empty() ? 0 : (stamps[0].second - before) / 1e9);
        wait_until_idle();
    }
}
// Each run is one start; median and max over 50 runs.
void latency_runs(benchmark::internal::Benchmark* b) {
    b->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(50)
        ->ComputeStatistics("max", max_of)
        ->ReportAggregatesOnly(true);
}
BENCHMARK(BM_play_to_player_start)->Apply(latency_runs);

// One player's exit until the next player has begun (auto-advance).
void BM_player_exit_to_next_start(benchmark::State& state) {
    bench_setup setup;
    setup.timeline(2);
    ::setenv("STAMP_SLEEP_MS", "20", 1);
    for (auto _ : state) {
        std::remove(setup.stamp_file.c_str());
        play_timeline(0, 0.0);
        wait_for_stamps(setup.stamp_file, 3);
        auto stamps = read_stamps(setup.stamp_file);
        double seconds = 0;
        if (stamps.size() >= 3 && stamps[1].first == "exit" && stamps[2].first == "start")
            seconds = (stamps[2].second - stamps[1].second) / 1e9;
        state.SetIterationTime(seconds);
        wait_until_idle();
    }
}
BENCHMARK(BM_player_exit_to_next_start)->Apply(latency_runs);

// A pon button's press until its player has begun to run.
void BM_pon_press_to_player_start(benchmark::State& state) {
    bench_setup setup;
    {
        std::lock_guard guard(project_guard());
        project.pon_buttons[0].path = setup.folder + "/a.wav";
    }
    ::setenv("STAMP_SLEEP_MS", "0", 1);
    for (auto _ : state) {
        std::remove(setup.stamp_file.c_str());
        const long long before = now_ns();
        trigger_pon_button(1);
        wait_for_stamps(setup.stamp_file, 1);
        auto stamps = read_stamps(setup.stamp_file);
        state.SetIterationTime(stamps.empty() ? 0 : (stamps[0].second - before) / 1e9);
        stop_pon_audio();
    }
}
BENCHMARK(BM_pon_press_to_player_start)->Apply(latency_runs);

// ---- both engines with real sound --------------------------------------------------------------

constexpr int TONE_RATE = 48000;

bool have_real_players() { return ::access("/usr/bin/ffmpeg", X_OK) == 0 && ::access("/usr/bin/ffplay", X_OK) == 0; }

// A stereo 48 kHz tone file of `seconds`, made once per run.
std::string make_tone(const std::string& folder, const std::string& name, double seconds) {
    const std::string path = folder + "/" + name;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    const std::string wave = "0.5*sin(2*PI*441*t)";
    captured_run run = run_and_capture({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                        "-i", "aevalsrc=" + wave + "|" + wave + ":c=stereo:s=48000:d=" + duration,
                                        "-c:a", "pcm_s16le", path},
                                       std::chrono::seconds(60));
    (void)run;
    return path;
}

// Reads what SDL's disk audio driver writes into a FIFO and notes, on the monotonic clock,
// when sounding samples arrive: the first one, and the gaps between sounding stretches.
class device_listener {
public:
    device_listener(const std::string& fifo, bool float_samples) : fifo_(fifo), float_samples_(float_samples) {
        ::mkfifo(fifo_.c_str(), 0600);
        fd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~device_listener() {
        stop_.store(true);
        thread_.join();
        ::close(fd_);
        ::unlink(fifo_.c_str());
    }
    void reset() {
        std::lock_guard guard(lock_);
        first_sound_ns_ = last_sound_ns_ = 0;
        writer_gone_ = false;
        longest_gap_ns_ = 0;
        silent_samples_ = 0;
        longest_silent_samples_ = 0;
    }
    long long first_sound_ns() {
        std::lock_guard guard(lock_);
        return first_sound_ns_;
    }
    // The longest silence inside the sound so far: silent samples within the stream, plus the
    // time during which no player wrote at all (one ended before the next began).
    double longest_silence_ms() { return longest_stream_gap_ms() + longest_silent_run_ms(); }
    double longest_stream_gap_ms() {
        std::lock_guard guard(lock_);
        return longest_gap_ns_ / 1e6;
    }
    double longest_silent_run_ms() {
        std::lock_guard guard(lock_);
        return longest_silent_samples_ * 1000.0 / TONE_RATE;
    }

private:
    void run() {
        std::vector<char> buffer(1 << 16);
        while (!stop_.load()) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got == 0) {
                std::lock_guard guard(lock_);
                writer_gone_ = true;   // no player holds the device any more
            }
            if (got <= 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const long long now = now_ns();
            const size_t size = float_samples_ ? 4 : 2;
            std::lock_guard guard(lock_);
            for (size_t at = 0; at + size * 2 <= static_cast<size_t>(got); at += size * 2) {   // left channel
                double value;
                if (float_samples_) {
                    float sample;
                    std::memcpy(&sample, buffer.data() + at, 4);
                    value = sample;
                } else {
                    int16_t sample;
                    std::memcpy(&sample, buffer.data() + at, 2);
                    value = sample / 32768.0;
                }
                if (std::fabs(value) < 1e-4) {
                    if (first_sound_ns_) ++silent_samples_;
                    continue;
                }
                if (!first_sound_ns_) first_sound_ns_ = now;
                // While no player held the device (one ended, the next not yet begun) nothing
                // was written: that time counts, beyond the silent samples that did arrive.
                if (last_sound_ns_ && writer_gone_) {
                    const long long streamed_ns = silent_samples_ * 1000000000LL / TONE_RATE;
                    longest_gap_ns_ = std::max(longest_gap_ns_, now - last_sound_ns_ - streamed_ns);
                }
                writer_gone_ = false;
                longest_silent_samples_ = std::max(longest_silent_samples_, silent_samples_);
                silent_samples_ = 0;
                last_sound_ns_ = now;
            }
        }
    }
    std::string fifo_;
    bool float_samples_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    long long first_sound_ns_ = 0;
    long long last_sound_ns_ = 0;
    long long longest_gap_ns_ = 0;
    long long silent_samples_ = 0;
    long long longest_silent_samples_ = 0;
    bool writer_gone_ = false;
};

struct engine_bench_setup {
    bench_setup base;
    sound_engine_kind engine;
    explicit engine_bench_setup(int which) : engine(which ? sound_engine_kind::direct : sound_engine_kind::ffplay) {
        FFPLAY_PATH = "/usr/bin/ffplay";
        set_sound_engine(engine);
    }
    ~engine_bench_setup() {
        stop_timeline_playback(false);
        stop_pon_audio();
        shutdown_sound_engines();
        set_sound_engine(sound_engine_kind::ffplay);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void clips(const std::vector<std::string>& paths) {
        std::lock_guard guard(project_guard());
        project.timeline.edit().clear();
        for (const auto& path : paths) project.timeline.edit().push_back(build_media_clip(path));
        normalize_timeline_ids();
        playback_state.current_index = 0;
    }
    std::unique_ptr<device_listener> listen() {
        const std::string fifo = base.folder + "/device.fifo";
        auto listener = std::make_unique<device_listener>(fifo, engine == sound_engine_kind::direct);
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
        return listener;
    }
};

void engine_runs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"direct"})->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
        ->Repetitions(15)->ComputeStatistics("max", max_of)->ReportAggregatesOnly(true);
}

// GO (play_timeline) until the first sounding sample reaches the audio device.
void BM_engine_go_to_first_sample(benchmark::State& state) {
    if (!have_real_players()) {
        state.SkipWithError("needs ffmpeg and ffplay");
        return;
    }
    engine_bench_setup setup(static_cast<int>(state.range(0)));
    const std::string tone = make_tone(setup.base.folder, "tone.wav", 0.3);
    setup.clips({tone});
    auto listener = setup.listen();
    for (auto _ : state) {
        listener->reset();
        const long long before = now_ns();
        play_timeline(0, 0.0);
        pump_until([&] { return listener->first_sound_ns() != 0; });
        const long long first = listener->first_sound_ns();
        state.SetIterationTime(first ? (first - before) / 1e9 : 0.0);
        // The built-in engine also knows when its mixer handed the first sample over (the disk
        // driver writes that buffer out one buffer later).
        child_handle sound;
        {
            std::lock_guard guard(project_guard());
            sound = playback_state.process;
        }
        if (auto handed = direct_sound_first_sample_at(sound))
            state.counters["mixer_ms"] = (*handed * 1e9 - double(before)) / 1e6;
        wait_until_idle();
    }
    shutdown_sound_engines();   // the device lets go of the FIFO before the listener does
}
BENCHMARK(BM_engine_go_to_first_sample)->Apply(engine_runs);

// The silence between the last sample of one timeline clip and the first of the next.
void BM_engine_cue_to_cue_silence(benchmark::State& state) {
    if (!have_real_players()) {
        state.SkipWithError("needs ffmpeg and ffplay");
        return;
    }
    engine_bench_setup setup(static_cast<int>(state.range(0)));
    const std::string a = make_tone(setup.base.folder, "a.wav", 0.3);
    const std::string b = make_tone(setup.base.folder, "b.wav", 0.3);
    setup.clips({a, b});
    auto listener = setup.listen();
    for (auto _ : state) {
        listener->reset();
        play_timeline(0, 0.0);
        wait_until_idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state.SetIterationTime(listener->longest_silence_ms() / 1000.0);
        state.counters["silent_run_ms"] = listener->longest_silent_run_ms();
        state.counters["stream_gap_ms"] = listener->longest_stream_gap_ms();
    }
    shutdown_sound_engines();
}
BENCHMARK(BM_engine_cue_to_cue_silence)->Apply(engine_runs);

double cpu_seconds_of_child(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// CPU of the whole playback (this process and every player) over two seconds while one
// timeline clip and twelve pon sounds play, in percent of one core (the iteration "time").
void BM_engine_cpu_clip_and_12_pon(benchmark::State& state) {
    if (!have_real_players()) {
        state.SkipWithError("needs ffmpeg and ffplay");
        return;
    }
    engine_bench_setup setup(static_cast<int>(state.range(0)));
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string tone = make_tone(setup.base.folder, "long.wav", 6.0);
    setup.clips({tone});
    {
        std::lock_guard guard(project_guard());
        for (int slot = 0; slot < 12; ++slot) project.pon_buttons[static_cast<size_t>(slot)].path = tone;
    }
    for (auto _ : state) {
        play_timeline(0, 0.0);
        for (int slot = 1; slot <= 12; ++slot) trigger_pon_button(slot);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));   // past every start
        std::vector<long> pids;
        for (const auto& sound : pon_state.processes) pids.push_back(sound->pid());
        {
            std::lock_guard guard(project_guard());
            if (playback_state.process) pids.push_back(playback_state.process->pid());
        }
        auto total = [&pids] {
            timespec own{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
            double seconds = own.tv_sec + own.tv_nsec / 1e9;
            for (long pid : pids)
                if (pid > 0) seconds += cpu_seconds_of_child(pid);
            return seconds;
        };
        const double cpu_before = total();
        const long long wall_before = now_ns();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double cpu = total() - cpu_before;
        const double wall = (now_ns() - wall_before) / 1e9;
        state.SetIterationTime(cpu / wall * 100.0 / 1000.0);   // shown in "ms": percent of one core
        stop_pon_audio();
        stop_timeline_playback(false);
        wait_until_idle();
    }
}
BENCHMARK(BM_engine_cpu_clip_and_12_pon)->ArgNames({"direct"})->Arg(0)->Arg(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// CPU of the built-in engine while 200 pon sounds overlap (the slot table grows past its
// first 64), in percent of one core.
void BM_engine_cpu_200_pon(benchmark::State& state) {
    if (!have_real_players()) {
        state.SkipWithError("needs ffmpeg and ffplay");
        return;
    }
    engine_bench_setup setup(1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string tone = make_tone(setup.base.folder, "long.wav", 8.0);
    {
        std::lock_guard guard(project_guard());
        for (int slot = 0; slot < 12; ++slot) project.pon_buttons[static_cast<size_t>(slot)].path = tone;
    }
    for (auto _ : state) {
        for (int press = 0; press < 200; ++press) trigger_pon_button(press % 12 + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));   // past every start
        timespec before{}, after{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
        const long long wall_before = now_ns();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
        const double cpu = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
        const double wall = (now_ns() - wall_before) / 1e9;
        state.SetIterationTime(cpu / wall * 100.0 / 1000.0);   // shown in "ms": percent of one core
        state.counters["sounds"] = static_cast<double>(pon_state.processes.size());
        stop_pon_audio();
    }
}
BENCHMARK(BM_engine_cpu_200_pon)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)
    ->ReportAggregatesOnly(true);

// Two processes that keep a core busy each while they live; run as a normal user (nobody)
// when the benchmark runs as root, as the busy programs of a show machine do.
struct busy_neighbours {
    std::vector<child_handle> children;
    busy_neighbours() {
        std::vector<std::string> command = {"/bin/sh", "-c", "while :; do :; done"};
        if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0)
            command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        for (int i = 0; i < 2; ++i) children.push_back(launch_child_process(command));
    }
    ~busy_neighbours() {
        for (auto& child : children)
            if (child) stop_audio_process(child);
    }
};

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// Late device callbacks and gaps (underruns) per minute while one clip and twelve pon
// sounds play beside two busy processes, for each device buffer size. The run lasts
// MARIVELL_DROPOUT_SECONDS (60 by default). The counters say the machine's load and whether
// the run was root (whose output thread gets real-time scheduling without asking).
void BM_engine_dropouts(benchmark::State& state) {
    if (!have_real_players()) {
        state.SkipWithError("needs ffmpeg and ffplay");
        return;
    }
    const char* wanted = std::getenv("MARIVELL_DROPOUT_SECONDS");
    const double seconds = wanted ? std::max(5.0, std::atof(wanted)) : 60.0;
    engine_bench_setup setup(1);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    set_direct_device_frames(static_cast<int>(state.range(0)));
    const std::string tone = make_tone(setup.base.folder, "long.wav", seconds + 2);
    setup.clips({tone});
    {
        std::lock_guard guard(project_guard());
        for (int slot = 0; slot < 12; ++slot) project.pon_buttons[static_cast<size_t>(slot)].path = tone;
    }
    for (auto _ : state) {
        busy_neighbours busy;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const unsigned long long late_before = get_direct_late_callback_count();
        const unsigned long long gaps_before = get_direct_underrun_count();
        play_timeline(0, 0.0);
        for (int slot = 1; slot <= 12; ++slot) trigger_pon_button(slot);
        const long long started = now_ns();
        double load = 0;
        while ((now_ns() - started) / 1e9 < seconds) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (load == 0 && (now_ns() - started) / 1e9 > std::min(seconds / 2, 30.0)) load = load_average();
        }
        const double minutes = (now_ns() - started) / 6e10;
        state.SetIterationTime(double(get_direct_late_callback_count() - late_before) / minutes / 1000.0);
        state.counters["late_per_min"] = double(get_direct_late_callback_count() - late_before) / minutes;
        state.counters["underruns_per_min"] = double(get_direct_underrun_count() - gaps_before) / minutes;
        state.counters["load1"] = load;
        state.counters["root"] = ::geteuid() == 0 ? 1 : 0;
        state.SetLabel(get_direct_output_priority_text());
        stop_pon_audio();
        stop_timeline_playback(false);
        wait_until_idle();
    }
    shutdown_sound_engines();
    set_direct_device_frames(DIRECT_DEVICE_FRAMES);
}
BENCHMARK(BM_engine_dropouts)->ArgNames({"frames"})->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    init_gui_poster();
    select_language(build_builtin_catalogue(), "ja");
    reset_project_record();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    std::_Exit(0);
}
