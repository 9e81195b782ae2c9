// Costs of the timeline view with 50 to 3000 items in each view mode: the refresh after
// each kind of change (in place), a new list (its first turn, its longest turn and the
// whole), and one run of the 200 ms periodic task during playback with 1000 items.
// Run on the offscreen platform: QT_QPA_PLATFORM=offscreen ./marivell_bench_ui
// Start-up is measured side by side with a bare Qt Widgets window (QApplication,
// QMainWindow, QLabel; marivell_bench_bare_window): this program started anew as the
// program starts, and the bare window, alternately, each from the start of its process to
// the first paint of its window, on the same platform (`first_window_ms`, `bare_window_ms` and their ratio;
// medians of 7). `load_average` is the one-minute load when they were measured.
#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "platform/memory_allocator.h"
#include "playback/playback_state.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/operator_seam.h"
#include "shell/startup.h"
#include "timeline/project_model.h"
#include "ui/main_window.h"
#include "ui/views.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QProcess>
#include <QTranslator>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <ctime>
#include <functional>
#include <fstream>
#include <string_view>

namespace marivell {
namespace {

std::string bench_folder() {
    static const std::string folder = [] {
        auto path = std::filesystem::temp_directory_path() / "marivell_bench_ui";
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

// A timeline of `count` items: mostly media clips with known metadata, every tenth a
// control clip of one of the five kinds.
void fill_timeline(int count) {
    static const item_kind kinds[] = {item_kind::loop_start, item_kind::loop_end, item_kind::wait_seconds,
                                      item_kind::wait_click, item_kind::jump_button};
    std::vector<json> items;
    for (int i = 0; i < count; ++i) {
        json item = json::object();
        if (i % 10 == 9) {
            item = build_control_clip(kinds[(i / 10) % 5]);
            if (get_item_kind(item) == item_kind::wait_seconds) set_item_wait_seconds(item, 5);
        } else {
            const std::string path = bench_folder() + "/clip_" + std::to_string(i % 40) + ".mp3";
            if (!std::filesystem::exists(path)) std::ofstream(path) << "x";
            item = build_media_clip(path);
            media_metadata record;
            record.name = get_path_file_name(path);
            record.path = path;
            record.type = "音声";
            record.size = "1 KB";
            record.duration_seconds = 30;
            record.codec = "mp3";
            std::lock_guard lock(media_state.lock);
            media_state.cache[path] = record;
        }
        items.push_back(item);
    }
    std::lock_guard guard(project_guard());
    project.timeline = std::move(items);
    normalize_timeline_ids();
    playback_state.current_index = count / 2;
}

main_window* shared_window() {
    static main_window* window = [] {
        init_app_paths(bench_folder());
        select_language(build_builtin_catalogue(), "ja");
        reset_project_record();
        THEME = select_theme();
        main_window* created = open_main_window();
        set_operator(nullptr);
        created->show();
        return created;
    }();
    return window;
}

// Drains the posted events the way the event loop does: a layout request handled in one
// pass may post another (the rows' holders, the list's content) for the next.
void settle() {
    for (int pass = 0; pass < 8; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the event loop until the list is complete, turn by turn; returns the longest turn
// in milliseconds and adds up the time in `total_ms`.
double finish_in_turns(double& total_ms) {
    double longest = 0;
    QElapsedTimer clock;
    while (ui::is_timeline_build_pending()) {
        clock.start();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        const double turn = clock.nsecsElapsed() / 1e6;
        longest = std::max(longest, turn);
        total_ms += turn;
    }
    clock.start();
    settle();
    total_ms += clock.nsecsElapsed() / 1e6;
    return longest;
}

const char* view_mode_name(list_view_mode view_mode) {
    return view_mode == list_view_mode::overview ? "overview" : "detail";
}

// The list of `count` items in `view_mode`, complete and laid out.
void prepare_list(list_view_mode view_mode, int count) {
    static std::optional<list_view_mode> prepared_mode;
    static int prepared_count = -1;
    shared_window();
    if (prepared_mode == view_mode && prepared_count == count) return;
    ui_state.timeline_view_mode->set(view_mode);
    fill_timeline(count);
    ui::refresh_timeline();
    ui::finish_timeline_build();
    settle();
    prepared_mode = view_mode;
    prepared_count = count;
}

// A new list: opening another project of the same size (every row is built anew). The
// first turn is the refresh itself; the rest run over the event loop's turns.
void new_list(benchmark::State& state, list_view_mode view_mode) {
    const int count = static_cast<int>(state.range(0));
    prepare_list(view_mode, count);
    std::vector<double> first, longest, total;
    QElapsedTimer clock;
    bool reversed = false;
    for (auto _ : state) {
        {
            std::lock_guard guard(project_guard());
            std::reverse(project.timeline.edit().begin(), project.timeline.edit().end());
            normalize_timeline_ids();
        }
        reversed = !reversed;
        clock.start();
        ui::refresh_timeline();
        QCoreApplication::processEvents();   // the first turn ends with its layout and paint
        const double first_turn = clock.nsecsElapsed() / 1e6;
        double all = first_turn;
        const double longest_turn = std::max(first_turn, finish_in_turns(all));
        first.push_back(first_turn);
        longest.push_back(longest_turn);
        total.push_back(all);
        state.SetIterationTime(all / 1000);
    }
    if (reversed) {
        std::lock_guard guard(project_guard());
        std::reverse(project.timeline.edit().begin(), project.timeline.edit().end());
        normalize_timeline_ids();
    }
    state.counters["first_turn_ms"] = median_of(first);
    state.counters["longest_turn_ms"] = *std::max_element(longest.begin(), longest.end());
    state.counters["total_ms"] = median_of(total);
    state.SetLabel(view_mode_name(view_mode));
}

// The changes after which the list is refreshed. Each leaves the list as long as it was
// (an insert is timed, the removal that follows is not, and the other way round).
enum class change_kind { nothing, transport, cursor, loop_add_one, insert, remove, move };

const char* change_name(change_kind kind) {
    switch (kind) {
        case change_kind::nothing: return "nothing";
        case change_kind::transport: return "play_pause_stop";
        case change_kind::cursor: return "cursor";
        case change_kind::loop_add_one: return "loop_add_one";
        case change_kind::insert: return "insert";
        case change_kind::remove: return "remove";
        case change_kind::move: return "move";
    }
    return "";
}

// Play, pause and stop in turn, as the engine leaves the records before it refreshes.
void step_transport(int step, int count) {
    std::lock_guard guard(project_guard());
    switch (step % 3) {
        case 0:
            playback_state.current_index = count / 3;
            playback_state.clip_started_at = monotonic_seconds() - 2;
            for (const json& item : project.timeline)
                if (get_item_kind(item) == item_kind::loop_start)
                    playback_state.loop_remaining_by_id[*get_item_id(item)] = get_item_loop_count(item);
            break;
        case 1:
            playback_state.clip_offset_seconds = 2;
            playback_state.clip_started_at.reset();
            playback_state.paused = true;
            break;
        default:
            playback_state.clip_offset_seconds = 0;
            playback_state.paused = false;
            playback_state.loop_remaining_by_id.clear();
            break;
    }
}

void edit_items(const std::function<void(std::vector<json>&)>& change) {
    std::lock_guard guard(project_guard());
    change(project.timeline.edit());
    normalize_timeline_ids();
}

void refresh_after_change(benchmark::State& state, list_view_mode view_mode, change_kind kind) {
    const int count = static_cast<int>(state.range(0));
    prepare_list(view_mode, count);
    const size_t middle = static_cast<size_t>(count / 2);
    json spare = build_media_clip(bench_folder() + "/clip_0.mp3");
    std::vector<double> times, later_times;
    double longest_later = 0, untimed_ms = 0;
    QElapsedTimer clock;
    int step = 0;
    for (auto _ : state) {
        // The opposite edit first, untimed, so that the list keeps its length.
        if (kind == change_kind::remove) {
            edit_items([&](auto& items) { items.insert(items.begin() + middle, spare); });
            ui::refresh_timeline();
            settle();
            finish_in_turns(untimed_ms);
        }
        switch (kind) {
            case change_kind::nothing: break;
            case change_kind::transport: step_transport(step, count); break;
            case change_kind::cursor: {
                std::lock_guard guard(project_guard());
                playback_state.current_index = (step * 7 + 1) % count;
                break;
            }
            case change_kind::loop_add_one:
                edit_items([](auto& items) {
                    for (json& item : items)
                        if (get_item_kind(item) == item_kind::loop_start) {
                            set_item_loop_count(item, get_item_loop_count(item).value_or(0) + 1);
                            break;
                        }
                });
                break;
            case change_kind::insert:
                edit_items([&](auto& items) { items.insert(items.begin() + middle, spare); });
                break;
            case change_kind::remove: edit_items([&](auto& items) { items.erase(items.begin() + middle); }); break;
            case change_kind::move:
                edit_items([&](auto& items) {
                    const size_t from = step % 2 ? middle + 10 : middle - 10;
                    const size_t to = step % 2 ? middle - 10 : middle + 10;
                    json moved = items[from];
                    items.erase(items.begin() + from);
                    items.insert(items.begin() + to, moved);
                });
                break;
        }
        ++step;
        clock.start();
        ui::refresh_timeline();
        settle();   // layout and paint of what changed
        const double ms = clock.nsecsElapsed() / 1e6;
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
        // Rows out of view follow over later turns.
        double later_ms = 0;
        longest_later = std::max(longest_later, finish_in_turns(later_ms));
        later_times.push_back(later_ms);
        if (kind == change_kind::insert) {
            edit_items([&](auto& items) { items.erase(items.begin() + middle); });
            ui::refresh_timeline();
            settle();
            finish_in_turns(untimed_ms);
        }
    }
    if (kind == change_kind::transport) {
        std::lock_guard guard(project_guard());
        playback_state.clip_started_at.reset();
        playback_state.clip_offset_seconds = 0;
        playback_state.paused = false;
        playback_state.loop_remaining_by_id.clear();
        playback_state.current_index = count / 2;
    }
    state.counters["median_ms"] = median_of(times);
    // The work left to later turns (rows out of view): its longest turn and its median sum.
    state.counters["later_longest_turn_ms"] = longest_later;
    state.counters["later_median_ms"] = median_of(later_times);
    state.SetLabel(std::string(view_mode_name(view_mode)) + " " + change_name(kind));
}

void register_list_benchmarks() {
    const change_kind kinds[] = {change_kind::nothing, change_kind::transport, change_kind::cursor,
                                 change_kind::loop_add_one, change_kind::insert, change_kind::remove,
                                 change_kind::move};
    // Grouped by view mode and size, so each list is built once.
    for (list_view_mode mode : {list_view_mode::detail, list_view_mode::overview}) {
        for (int count : {50, 200, 1000, 3000}) {
            for (change_kind kind : kinds) {
                const std::string name = std::string("BM_refresh/") + view_mode_name(mode) + "/" + change_name(kind);
                benchmark::RegisterBenchmark(name.c_str(),
                                             [mode, kind](benchmark::State& state) {
                                                 refresh_after_change(state, mode, kind);
                                             })
                    ->Arg(count)
                    ->Iterations(count >= 3000 ? 9 : 21)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
            const std::string name = std::string("BM_new_list/") + view_mode_name(mode);
            benchmark::RegisterBenchmark(name.c_str(), [mode](benchmark::State& state) { new_list(state, mode); })
                ->Arg(count)
                ->Iterations(3)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

void BM_periodic_task_while_playing(benchmark::State& state) {
    shared_window();
    prepare_list(list_view_mode::detail, static_cast<int>(state.range(0)));
    {
        std::lock_guard guard(project_guard());
        playback_state.clip_started_at = monotonic_seconds() - 3;
        playback_state.clip_offset_seconds = 0;
    }
    for (auto _ : state) {
        ui::schedule_timeline_status_update();
        settle();   // the repaint of what changed
    }
    {
        std::lock_guard guard(project_guard());
        playback_state.clip_started_at.reset();
    }
}
BENCHMARK(BM_periodic_task_while_playing)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace marivell

namespace marivell {
namespace {

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Reports the monotonic time of the first paint of any widget and ends the process.
class first_paint_reporter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            std::printf("%lld\n", monotonic_ns());
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return false;
    }
};

// The program's side of the start-up comparison (the bare window is a program of its own,
// which loads Qt alone): started as run_application starts it, with the same libraries.
int run_first_window(int argc, char** argv) {
    QApplication application(argc, argv);
    first_paint_reporter reporter;
    application.installEventFilter(&reporter);
    // As run_application starts the program.
    QGuiApplication::setDesktopFileName(QStringLiteral("marivell"));
    auto* qt_translator = new QTranslator(&application);
    if (qt_translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(qt_translator);
    init_gui_poster();
    start_core({"marivell"}, bench_folder() + "/first_window");
    main_window* window = open_main_window();
    window->show();
    run_after_first_paint(window, [] { finish_start_up(); });
    return QApplication::exec();
}

double median_first_window_ms(const char* kind, std::vector<double>& runs) {
    QProcess child;
    if (std::string_view(kind) == "bare") {
        child.setProgram(QStringLiteral(BARE_WINDOW_PATH));
    } else {
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--first-window=") + QString::fromLatin1(kind)});
    }
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long started = monotonic_ns();
    child.start();
    child.waitForFinished(60000);
    const long long painted = child.readAllStandardOutput().trimmed().toLongLong();
    runs.push_back(painted > started ? (painted - started) / 1e6 : -1);
    return median_of(runs);
}

void measure_first_window() {
    std::vector<double> program, bare;
    for (int run = 0; run < 7; ++run) {
        median_first_window_ms("bare", bare);
        median_first_window_ms("program", program);
    }
    const double program_ms = median_of(program), bare_ms = median_of(bare);
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    benchmark::AddCustomContext("first_window_ms", std::to_string(program_ms));
    benchmark::AddCustomContext("bare_window_ms", std::to_string(bare_ms));
    benchmark::AddCustomContext("first_window_ratio", std::to_string(bare_ms > 0 ? program_ms / bare_ms : -1));
    benchmark::AddCustomContext("first_window_load_average", std::to_string(load));
    std::fprintf(stderr, "first window: program %.1f ms, bare Qt window %.1f ms, ratio %.2f, load %.2f\n", program_ms,
                 bare_ms, bare_ms > 0 ? program_ms / bare_ms : -1, load);
}

}  // namespace
}  // namespace marivell

int main(int argc, char** argv) {
    // The same platform for this run and the start-up children.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::string_view(argv[1]).substr(0, 15) == "--first-window=")
        return marivell::run_first_window(argc, argv);
    marivell::tune_memory_allocator();   // as the program starts
    QApplication app(argc, argv);
    marivell::init_gui_poster();
    if (!qEnvironmentVariableIsSet("MARIVELL_BENCH_NO_START_UP")) marivell::measure_first_window();
    // MARIVELL_BENCH_ACCESSIBILITY=1: as with an assistive tool listening (every
    // accessibility event of the widgets is produced and handed to a handler).
    if (qEnvironmentVariableIntValue("MARIVELL_BENCH_ACCESSIBILITY") == 1) {
        QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            static long long events = 0;
            ++events;
            if (QAccessibleInterface* target = event->accessibleInterface()) (void)target->text(QAccessible::Name);
        });
        QAccessible::setActive(true);
    }
    marivell::register_list_benchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    std::_Exit(0);
}
