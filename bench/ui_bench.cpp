// Costs of the timeline view: a whole rebuild of the list with 50, 200 and 1000 items in
// each view mode, and one run of the 200 ms periodic task during playback with 1000 items.
// Run on the offscreen platform: QT_QPA_PLATFORM=offscreen ./marivell_bench_ui
#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/playback_state.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/operator_seam.h"
#include "timeline/project_model.h"
#include "ui/main_window.h"
#include "ui/views.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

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
    static const char* const kinds[] = {"loop_start", "loop_end", "wait_seconds", "wait_click", "jump_button"};
    std::vector<json> items;
    for (int i = 0; i < count; ++i) {
        json item = json::object();
        if (i % 10 == 9) {
            item = build_control_clip(kinds[(i / 10) % 5]);
            if (item["control_type"] == "wait_seconds") item["seconds"] = 5;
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

void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void rebuild(benchmark::State& state, const char* view_mode) {
    shared_window();
    ui_state.timeline_view_mode->set(view_mode);
    fill_timeline(static_cast<int>(state.range(0)));
    ui::refresh_timeline();
    settle();
    QElapsedTimer clock;
    double build_ms = 0, delete_ms = 0, layout_ms = 0;
    for (auto _ : state) {
        clock.start();
        ui::refresh_timeline();
        build_ms += clock.nsecsElapsed() / 1e6;
        clock.start();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete_ms += clock.nsecsElapsed() / 1e6;
        clock.start();
        settle();   // layout, first paint of the new rows
        layout_ms += clock.nsecsElapsed() / 1e6;
    }
    // Where the time goes: building the rows, deleting the old ones, layout and paint.
    state.counters["build_ms"] = benchmark::Counter(build_ms, benchmark::Counter::kAvgIterations);
    state.counters["delete_ms"] = benchmark::Counter(delete_ms, benchmark::Counter::kAvgIterations);
    state.counters["layout_paint_ms"] = benchmark::Counter(layout_ms, benchmark::Counter::kAvgIterations);
    state.SetLabel(view_mode);
}

void BM_rebuild_detail(benchmark::State& state) { rebuild(state, "detail"); }
void BM_rebuild_overview(benchmark::State& state) { rebuild(state, "overview"); }
BENCHMARK(BM_rebuild_detail)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rebuild_overview)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_periodic_task_while_playing(benchmark::State& state) {
    shared_window();
    ui_state.timeline_view_mode->set("detail");
    fill_timeline(static_cast<int>(state.range(0)));
    ui::refresh_timeline();
    settle();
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

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    marivell::init_gui_poster();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    std::_Exit(0);
}
