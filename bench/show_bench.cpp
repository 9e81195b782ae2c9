// How long the window stops answering while a show of real size comes in: a project of
// 1200 timeline items and 300 library files (200 audio, 100 video, made small with
// `ffmpeg -f lavfi` on first use) opened with the real `ffprobe` until every probe and
// level analysis has come in; and a folder of 300 such files added to an empty project.
//
// A turn of the event loop is measured from the side of what the operator presses: a
// thread posts a probe call to the GUI thread, waits until it has run, pauses 2 ms and
// posts the next. A probe waits for at most the turn in progress when it was posted, so
// the longest wait is the longest turn, and each wait over 20 ms is one long turn.
// Run on the offscreen platform: QT_QPA_PLATFORM=offscreen ./marivell_bench_show
// Beside each run, a second process meters a bare QCoreApplication's idle loop the same
// way over the same minutes (`idle_*` counters): what the machine alone costs a turn. Each
// run is made once alone (/0) and once beside two processes that keep a processor busy
// each (/2), started and ended by the benchmark; `load_average` is the one-minute load
// when the run ended.
// MARIVELL_BENCH_PROFILE=1 also prints, after each run, the time spent in each view hook
// and every event from the event loop whose handling took over 20 ms (receiver and event
// type, and how much of it the window had the processor). It adds a few system calls to
// each of those events, so the turns of a run without it are the program's own.
#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "media/media_library.h"
#include "media/media_metadata.h"
#include "platform/media_libraries.h"
#include "platform/memory_allocator.h"
#include "playback/audio_meter.h"
#include "project/project_file.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/operator_seam.h"
#include "shell/startup.h"
#include "shell/view_hooks.h"
#include "timeline/item_fields.h"
#include "timeline/project_model.h"
#include "ui/main_window.h"
#include "ui/qt_operator.h"
#include "ui/views.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace marivell {
namespace {

constexpr int AUDIO_FILES = 200;
constexpr int VIDEO_FILES = 100;
constexpr int TIMELINE_ITEMS = 1200;

std::string bench_folder() {
    static const std::string folder = [] {
        auto path = fs::temp_directory_path() / "marivell_bench_show";
        fs::create_directories(path);
        return path.string();
    }();
    return folder;
}

bool run_ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -v error -y " + arguments + " </dev/null >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// One tone and one small video with sound, copied under many names into `folder`.
std::vector<std::string> make_media_folder(const std::string& folder) {
    const std::string tone = bench_folder() + "/tone.mp3";
    const std::string clip = bench_folder() + "/clip.mp4";
    if (!fs::exists(tone)) run_ffmpeg("-f lavfi -i sine=frequency=440:duration=3 -ac 2 \"" + tone + "\"");
    if (!fs::exists(clip))
        run_ffmpeg("-f lavfi -i testsrc=size=160x120:rate=10:duration=3 -f lavfi -i sine=frequency=660:duration=3 "
                   "-shortest -c:v libx264 -pix_fmt yuv420p -c:a aac \"" + clip + "\"");
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < AUDIO_FILES + VIDEO_FILES; ++i) {
        const bool audio = i % 3 != 2;   // every third a video: 200 and 100
        char name[64];
        std::snprintf(name, sizeof name, "%s_%03d.%s", audio ? "sound" : "video", i, audio ? "mp3" : "mp4");
        const std::string path = folder + "/" + name;
        if (!fs::exists(path)) fs::copy_file(audio ? tone : clip, path);
        paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool profiling();
void note_long_turn(std::chrono::steady_clock::time_point posted, double waited);

// Probe calls posted one after another; see the file's first lines.
class turn_meter {
public:
    void start() {
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        // The last probe may still wait for its turn.
        QElapsedTimer clock;
        clock.start();
        while (!finished_.load() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        thread_.join();
    }
    double longest_ms() const { return longest_ms_; }
    int over_20ms() const { return over_20_; }
    int over_50ms() const { return over_50_; }
    int probes() const { return probes_; }

private:
    void run() {
        finished_ = false;
        while (true) {
            const auto posted = std::chrono::steady_clock::now();
            auto delivered = std::make_shared<std::atomic<bool>>(false);
            post_to_gui([this, posted, delivered] {
                const double waited =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - posted).count();
                longest_ms_ = std::max(longest_ms_, waited);
                over_20_ += waited > 20;
                over_50_ += waited > 50;
                if (waited > 20 && profiling()) note_long_turn(posted, waited);
                ++probes_;
                {
                    std::lock_guard lock(mutex_);
                    delivered->store(true);
                }
                wake_.notify_all();
            });
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return delivered->load() || stop_; });
            if (stop_) break;
            wake_.wait_for(lock, std::chrono::milliseconds(2), [&] { return stop_; });
            if (stop_) break;
        }
        finished_ = true;
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> finished_{true};
    // Written on the GUI thread only.
    double longest_ms_ = 0;
    int over_20_ = 0, over_50_ = 0, probes_ = 0;
};

bool profiling() {
    static const bool on = [] {
        const char* value = std::getenv("MARIVELL_BENCH_PROFILE");
        return value && std::string(value) == "1";
    }();
    return on;
}

// Time per view hook: calls, total and longest.
struct hook_time {
    int calls = 0;
    double total_ms = 0, longest_ms = 0;
};
std::map<std::string, hook_time>& hook_times() {
    static std::map<std::string, hook_time> times;
    return times;
}

template <typename... Args>
void time_hook(std::function<void(Args...)>& hook, const std::string& name) {
    if (!hook) return;
    hook = [inner = hook, name](Args... args) {
        QElapsedTimer clock;
        clock.start();
        inner(args...);
        hook_time& time = hook_times()[name];
        const double ms = clock.nsecsElapsed() / 1e6;
        ++time.calls;
        time.total_ms += ms;
        time.longest_ms = std::max(time.longest_ms, ms);
    };
}

// Every top-level event by kind and receiver class: how many, and the time they took.
std::map<std::string, hook_time>& event_times() {
    static std::map<std::string, hook_time> times;
    return times;
}

// The last top-level events (GUI thread): when each ended, how long it took, what it was.
struct recent_event {
    std::chrono::steady_clock::time_point ended;
    double ms;
    std::string name;
};
std::deque<recent_event>& recent_events() {
    static std::deque<recent_event> events;
    return events;
}

std::vector<std::string>& slow_events();

// A long turn seen by the meter: the events that ran while its call waited, longest first.
void note_long_turn(std::chrono::steady_clock::time_point posted, double waited) {
    std::vector<const recent_event*> during;
    std::map<std::string, std::pair<int, double>> kinds;
    for (auto it = recent_events().rbegin(); it != recent_events().rend() && it->ended >= posted; ++it) {
        during.push_back(&*it);
        auto& kind = kinds[it->name.substr(0, it->name.find(' ', it->name.find(' ') + 1))];
        ++kind.first;
        kind.second += it->ms;
    }
    std::sort(during.begin(), during.end(), [](auto* a, auto* b) { return a->ms > b->ms; });
    double sum = 0;
    for (auto* event : during) sum += event->ms;
    std::string line = "  turn " + std::to_string(static_cast<int>(waited)) + " ms: " + std::to_string(during.size()) +
                       " events, " + std::to_string(static_cast<int>(sum)) + " ms in them;";
    for (size_t i = 0; i < during.size() && i < 3; ++i)
        line += " [" + during[i]->name + " " + std::to_string(static_cast<int>(during[i]->ms)) + "]";
    line += " by kind:";
    for (const auto& [kind, total] : kinds)
        if (total.second >= 1) line += " {" + kind + " x" + std::to_string(total.first) + " " + std::to_string(static_cast<int>(total.second)) + "}";
    slow_events().push_back(line);
}

std::vector<std::string>& slow_events() {
    static std::vector<std::string> events;
    return events;
}

void print_profile(const char* what) {
    if (!profiling()) return;
    std::fprintf(stderr, "---- %s: view hooks (calls, total ms, longest ms)\n", what);
    for (const auto& [name, time] : hook_times())
        std::fprintf(stderr, "%-32s %6d %10.1f %8.1f\n", name.c_str(), time.calls, time.total_ms, time.longest_ms);
    std::fprintf(stderr, "---- %s: top-level events over 50 ms in all (event kind, receiver: calls, total ms, longest ms)\n", what);
    for (const auto& [name, time] : event_times())
        if (time.total_ms > 50)
            std::fprintf(stderr, "%-40s %6d %10.1f %8.1f\n", name.c_str(), time.calls, time.total_ms, time.longest_ms);
    event_times().clear();
    std::fprintf(stderr, "---- %s: events over 20 ms\n", what);
    for (const auto& line : slow_events()) std::fprintf(stderr, "%s\n", line.c_str());
    hook_times().clear();
    slow_events().clear();
}

struct thread_usage {
    double cpu_ms = 0;
    long faults = 0;
    long waits = 0;          // gave the processor up: a lock, a sleep, a read
    long preempted = 0;      // had it taken away
    double queued_ms = 0;    // ready to run, waiting for a processor
};
thread_usage read_thread_usage() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    thread_usage now{0, usage.ru_minflt + usage.ru_majflt, usage.ru_nvcsw, usage.ru_nivcsw};
    // Opened once, by the GUI thread: the time it ran, and the time it was runnable but
    // waited for a processor, in nanoseconds.
    static const int schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[96] = {};
    if (schedstat >= 0 && ::pread(schedstat, text, sizeof text - 1, 0) > 0) {
        unsigned long long run = 0, delay = 0;
        if (std::sscanf(text, "%llu %llu", &run, &delay) == 2) {
            now.cpu_ms = run / 1e6;
            now.queued_ms = delay / 1e6;
        }
    }
    return now;
}

// Times each event handled at the top level (an event handled inside a nested loop is
// timed on its own and is part of the outer one as well).
class timing_application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        const int type = event->type();
        // Only what an event loop delivers is looked at, at the top or in a nested loop. An
        // event sent from inside another (a show, a polish, a paint...) is part of that one's
        // time, and each widget's own small posted events part of the turn's: the usage
        // figures are system calls, and a list's turn sends thousands of such events; taken
        // for each, they tripled the window's work.
        if (!profiling() || depth_ > 1 || !(is_loop_event(type) || event->spontaneous())) {
            ++depth_;
            const bool result = QApplication::notify(receiver, event);
            --depth_;
            return result;
        }
        // The receiver may be gone afterwards (a deferred delete).
        const std::string receiver_class = receiver ? receiver->metaObject()->className() : "-";
        std::string receiver_name = receiver ? std::string(receiver->metaObject()->className()) + " " +
                                                   receiver->objectName().toStdString()
                                             : "-";
        // A widget without a name: the nearest named ancestor tells which part it is.
        for (QObject* up = receiver ? receiver->parent() : nullptr; up && receiver->objectName().isEmpty();
             up = up->parent()) {
            if (up->objectName().isEmpty()) continue;
            receiver_name += "in " + up->objectName().toStdString();
            break;
        }
        QElapsedTimer clock;
        clock.start();
        const thread_usage before = read_thread_usage();
        ++depth_;
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        const double ms = clock.nsecsElapsed() / 1e6;
        if (depth_ == 0) {
            recent_events().push_back({std::chrono::steady_clock::now(), ms, std::to_string(type) + " " + receiver_name});
            if (recent_events().size() > 20000) recent_events().pop_front();
            hook_time& time = event_times()[std::to_string(type) + " " + receiver_class];
            ++time.calls;
            time.total_ms += ms;
            time.longest_ms = std::max(time.longest_ms, ms);
        }
        if (ms > 20 && depth_ <= 1) {
            // Processor time and page faults tell own work from waiting.
            const thread_usage after = read_thread_usage();
            char line[400];
            std::snprintf(line, sizeof line,
                          "%8.1f ms  (cpu %.1f ms, queued %.1f ms, %ld waits, %ld preempted, %ld faults)  depth %d  "
                          "event %d  %s",
                          ms, after.cpu_ms - before.cpu_ms, after.queued_ms - before.queued_ms,
                          after.waits - before.waits, after.preempted - before.preempted,
                          after.faults - before.faults, depth_, type, receiver_name.c_str());
            slow_events().push_back(line);
        }
        return result;
    }

private:
    // What an event loop delivers and may take long, besides the window system's own events.
    static bool is_loop_event(int type) {
        switch (type) {
            case QEvent::Timer:
            case QEvent::MetaCall:
            case QEvent::SockAct:
            case QEvent::DeferredDelete:
            case QEvent::LayoutRequest:
            case QEvent::UpdateRequest:
            case QEvent::Expose:
                return true;
            default:
                return false;
        }
    }

    int depth_ = 0;
};

// The real dialogs, but the choosers answer with the prepared paths.
class bench_operator : public qt_operator {
public:
    std::optional<std::string> open_path;
    std::optional<std::string> folder;
    std::optional<std::string> choose_open_file(const std::string&, const std::vector<file_type_filter>&) override {
        return open_path;
    }
    std::optional<std::string> choose_directory(const std::string&) override { return folder; }
    // The window's choosers open in the folder last used; here they answer all the same.
    std::optional<std::string> choose_open_file_in(const std::string&, const std::string& title,
                                                   const std::vector<file_type_filter>& filters) override {
        return choose_open_file(title, filters);
    }
    std::optional<std::string> choose_directory_in(const std::string&, const std::string& title) override {
        return choose_directory(title);
    }
    size_t ask_choice(const std::string&, const std::string&, const std::vector<std::string>&, size_t) override {
        return 1;   // discard unsaved changes
    }
};

main_window* shared_window() {
    static main_window* window = [] {
        start_core({"marivell_bench_show"}, bench_folder());
        main_window* created = open_main_window();
        created->show();
        // As the program does once its window is seen: FFmpeg and SDL are loaded by a thread
        // of the window's priority, not by the first background worker that decodes.
        preload_media_libraries();
        // The window's first paint (fonts loaded, every panel laid out) belongs to the
        // start of the program, not to what is measured here.
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        if (profiling()) {
            time_hook(view_hooks.refresh_timeline, "refresh_timeline");
            time_hook(view_hooks.update_timeline_tools_state, "update_timeline_tools_state");
            time_hook(view_hooks.refresh_pon_buttons, "refresh_pon_buttons");
            time_hook(view_hooks.refresh_loaded_files, "refresh_loaded_files");
            time_hook(view_hooks.refresh_timeline_detail, "refresh_timeline_detail");
            time_hook(view_hooks.refresh_master_volume_widgets, "refresh_master_volume_widgets");
            time_hook(project_refresh_listener, "project_refresh_listener");
            time_hook(view_hooks.update_media_rows, "update_media_rows");
        }
        return created;
    }();
    return window;
}

bool all_results_in(const std::vector<std::string>& paths) {
    {
        std::lock_guard lock(media_state.lock);
        for (const auto& path : paths)
            if (!media_state.cache.count(path)) return false;
    }
    if (!AUDIO_METER_ANALYSIS_ENABLED) return true;
    std::lock_guard lock(audio_meter_state.lock);
    for (const auto& path : paths)
        if (!audio_meter_state.cache.count(path)) return false;
    return true;
}

// Runs the event loop until `done` holds and the media list is complete.
void wait_until(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() && !ui::is_media_list_build_pending() && !ui::is_timeline_build_pending()) loop.quit();
    });
    check.start(50);
    loop.exec();
}

// Everything from earlier runs goes, so each run probes and analyses anew.
void forget_media_results() {
    {
        std::lock_guard lock(media_state.lock);
        media_state.cache.clear();
        media_state.pending_paths.clear();
    }
    std::lock_guard lock(audio_meter_state.lock);
    audio_meter_state.cache.clear();
    audio_meter_state.pending_paths.clear();
}

double load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Processes that keep one processor busy each, for as long as the object lives: this
// program started anew with --busy (they end with it). A fork of the measured process
// would share its memory copy-on-write, and every page the window wrote next would cost
// it a fault (about a thousand in each whole-window paint), which no other program does.
class busy_processes {
public:
    explicit busy_processes(int count) {
        const std::string program = QCoreApplication::applicationFilePath().toStdString();
        const std::string parent = std::to_string(::getpid());
        for (int i = 0; i < count; ++i) {
            char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--busy"),
                                 const_cast<char*>(parent.c_str()), nullptr};
            pid_t child = 0;
            if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ) == 0)
                children_.push_back(child);
        }
    }
    ~busy_processes() {
        for (pid_t child : children_) ::kill(child, SIGKILL);
        for (pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    busy_processes(const busy_processes&) = delete;
    busy_processes& operator=(const busy_processes&) = delete;

private:
    std::vector<pid_t> children_;
};

// The same meter on a bare QCoreApplication's idle loop, in a process of its own (this
// program started with --idle-loop), for as long as the object lives.
class idle_loop_meter {
public:
    idle_loop_meter() {
        process_.setProgram(QCoreApplication::applicationFilePath());
        process_.setArguments({QStringLiteral("--idle-loop")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        process_.waitForStarted();
    }
    // Ends the meter; its figures: longest turn, turns over 20 and over 50 ms.
    std::vector<double> finish() {
        process_.closeWriteChannel();
        process_.waitForFinished(10000);
        std::vector<double> figures;
        std::istringstream in(process_.readAllStandardOutput().toStdString());
        for (double value; in >> value;) figures.push_back(value);
        figures.resize(3, -1);
        return figures;
    }

private:
    QProcess process_;
};

void report(benchmark::State& state, const turn_meter& meter, double seconds, idle_loop_meter& idle) {
    state.SetIterationTime(seconds);
    state.counters["longest_turn_ms"] = meter.longest_ms();
    state.counters["turns_over_20ms"] = meter.over_20ms();
    state.counters["turns_over_50ms"] = meter.over_50ms();
    state.counters["probes"] = meter.probes();
    const std::vector<double> reference = idle.finish();
    state.counters["idle_longest_turn_ms"] = reference[0];
    state.counters["idle_turns_over_20ms"] = reference[1];
    state.counters["idle_turns_over_50ms"] = reference[2];
    state.counters["load_average"] = load_average();
}

void BM_open_show(benchmark::State& state) {
    main_window* window = shared_window();
    (void)window;
    const std::vector<std::string> media = make_media_folder(bench_folder() + "/library");
    json payload = json::object();
    payload["name"] = "bench show";
    payload["loaded_files"] = media;
    json items = json::array();
    for (int i = 0; i < TIMELINE_ITEMS; ++i) {
        if (i % 10 == 9) {
            items.push_back(build_control_clip(i % 20 == 9 ? item_kind::wait_click : item_kind::wait_seconds));
        } else {
            items.push_back(build_media_clip(media[static_cast<size_t>(i) % media.size()]));
        }
    }
    payload["timeline"] = items;
    const std::string project_path = bench_folder() + "/show.mvprj";
    std::ofstream(project_path) << dump_json_text(payload);
    bench_operator op;
    set_operator(&op);
    for (auto _ : state) {
        forget_media_results();
        op.open_path = project_path;
        busy_processes busy(static_cast<int>(state.range(0)));
        idle_loop_meter idle;
        turn_meter meter;
        QElapsedTimer clock;
        clock.start();
        meter.start();
        // As the menu does it: in a turn of its own.
        QTimer::singleShot(0, [] { open_project(); });
        wait_until([&] { return all_results_in(media); });
        meter.stop();
        report(state, meter, clock.nsecsElapsed() / 1e9, idle);
        print_profile("open");
        // Back to an empty project for the next run.
        QTimer::singleShot(0, [] { new_project(); });
        wait_until([] { return true; });
    }
    set_operator(nullptr);
}
BENCHMARK(BM_open_show)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_add_folder(benchmark::State& state) {
    shared_window();
    const std::string folder = bench_folder() + "/folder";
    const std::vector<std::string> media = make_media_folder(folder);
    bench_operator op;
    set_operator(&op);
    for (auto _ : state) {
        forget_media_results();
        QTimer::singleShot(0, [] { new_project(); });
        wait_until([] { return true; });
        op.folder = folder;
        busy_processes busy(static_cast<int>(state.range(0)));
        idle_loop_meter idle;
        turn_meter meter;
        QElapsedTimer clock;
        clock.start();
        meter.start();
        QTimer::singleShot(0, [] { load_media_dir(); });
        wait_until([&] {
            {
                std::lock_guard guard(project_guard());
                if (project.loaded_files.size() != media.size()) return false;
            }
            return all_results_in(media);
        });
        meter.stop();
        report(state, meter, clock.nsecsElapsed() / 1e9, idle);
        print_profile("add folder");
    }
    set_operator(nullptr);
}
BENCHMARK(BM_add_folder)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The reference process: meters its own idle loop until its standard input closes, then
// prints the longest turn and the turns over 20 and over 50 ms.
int run_idle_loop(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    init_gui_poster();
    turn_meter meter;
    meter.start();
    std::thread([] {
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
        post_to_gui([] { QCoreApplication::quit(); });
    }).detach();
    QCoreApplication::exec();
    meter.stop();
    std::printf("%.3f %d %d\n", meter.longest_ms(), meter.over_20ms(), meter.over_50ms());
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace
}  // namespace marivell

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--busy") {
        // Ends with the benchmark, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (std::to_string(::getppid()) != argv[2]) return 0;
        volatile unsigned long spin = 0;
        while (true) spin = spin + 1;
    }
    if (argc > 1 && std::string(argv[1]) == "--idle-loop") return marivell::run_idle_loop(argc, argv);
    marivell::tune_memory_allocator();   // as the program starts
    marivell::timing_application application(argc, argv);
    marivell::init_gui_poster();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    std::_Exit(0);
}
