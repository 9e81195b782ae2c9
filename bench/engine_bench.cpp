// The program's own share of start latency: from play_timeline to the player's start,
// from one player's exit to the next one's start while the timeline advances, and from a
// pon button's press to its player's start.
#include "catalogue/catalogue.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "pon/pon_state.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "timeline/project_model.h"

#include <QCoreApplication>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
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
