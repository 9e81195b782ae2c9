// Projects: exporting about 1 GiB of media as a bundle against a plain copy of the same
// bytes and against `cp` + `sync` of the same files (side by side, in turns: each export
// between two copies; `export_to_cp` is the export's speed over the copies'), and reading, applying and writing a project of 2000 items (no window, so no
// list rebuild). Generated data lives in a temporary folder that is removed at the end.
#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "platform/atomic_file.h"
#include "project/project_bundle.h"
#include "project/project_file.h"
#include "timeline/project_model.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace marivell;
namespace fs = std::filesystem;

namespace {

constexpr int MEDIA_FILES = 8;
constexpr size_t MEDIA_FILE_BYTES = size_t(128) << 20;   // 8 x 128 MiB = 1 GiB
constexpr int PROJECT_ITEMS = 2000;

struct bench_data {
    std::string folder;
    std::vector<std::string> media;
    std::string project_path;
};

// On Linux ru_maxrss is in KiB and is the highest value since the process began. It never falls,
// so a difference of two readings shows only growth beyond every earlier peak, and is 0 when
// earlier work needed more.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Makes the temporary folder on the first call and returns the same record afterwards. The record
// is never deleted, so main can still ask it for the folder at the end.
bench_data& data() {
    static bench_data* made = [] {
        auto* d = new bench_data();
        // mkdtemp replaces the six X characters in place, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "marivell_bench_XXXXXX").string();
        d->folder = ::mkdtemp(pattern.data());
        return d;
    }();
    return *made;
}

// The media are made on first use, so the project benchmarks alone write none.
bench_data& media_data() {
    // Fills in the media list of the record that data() returns, so both functions give the same
    // object.
    static bench_data* made = [] {
        bench_data* d = &data();
        // The fixed seed gives the same bytes in every run, and random bytes leave a compressor
        // nothing to gain.
        std::mt19937_64 random(42);
        std::vector<uint64_t> block((size_t(1) << 20) / 8);
        for (int n = 0; n < MEDIA_FILES; ++n) {
            const std::string path = d->folder + "/media_" + std::to_string(n) + ".wav";
            std::ofstream out(path, std::ios::binary);
            // Each round writes 1 MiB of new random words, so a file takes 128 rounds.
            for (size_t written = 0; written < MEDIA_FILE_BYTES; written += block.size() * 8) {
                for (auto& word : block) word = random();
                out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
            }
            d->media.push_back(path);
        }
        return d;
    }();
    return *made;
}

void BM_plain_copy(benchmark::State& state) {
    bench_data& d = media_data();
    std::vector<char> buffer(size_t(1) << 20);
    const long rss_before = peak_rss_kib();
    for (auto _ : state) {
        const std::string target = d.folder + "/copy.bin";
        // All media files go one after another into a single temporary file, which becomes
        // copy.bin only at the commit.
        temp_file_beside temp = create_temp_file_beside(target);
        for (const auto& path : d.media) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t n;
            while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) write_all(temp.fd, buffer.data(), size_t(n));
            ::close(fd);
        }
        commit_temp_file(temp, target);
        // Removed inside the loop, so the removal is part of the measured time, as it is in
        // BM_export_bundle.
        fs::remove(target);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * MEDIA_FILES * int64_t(MEDIA_FILE_BYTES));
    state.counters["peak_rss_growth_MiB"] = double(peak_rss_kib() - rss_before) / 1024.0;
}
BENCHMARK(BM_plain_copy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_export_bundle(benchmark::State& state) {
    bench_data& d = media_data();
    const long rss_before = peak_rss_kib();
    for (auto _ : state) {
        bundle_export_job job;
        job.target_path = d.folder + "/bundle.zip";
        job.project_text = "{}";
        // Each pair is the file on disk and its name in the bundle, from media/0.wav to
        // media/7.wav.
        for (int n = 0; n < MEDIA_FILES; ++n) job.media.emplace_back(d.media[n], "media/" + std::to_string(n) + ".wav");
        write_project_bundle(job);
        // The last queued message tells how the export ended; any kind but done marks the
        // benchmark as failed.
        if (job.queue.take_all().back().what != bundle_export_message::kind::done) state.SkipWithError("export failed");
        fs::remove(job.target_path);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * MEDIA_FILES * int64_t(MEDIA_FILE_BYTES));
    state.counters["peak_rss_growth_MiB"] = double(peak_rss_kib() - rss_before) / 1024.0;
}
BENCHMARK(BM_export_bundle)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `cp` of the media into a fresh folder, then `sync`: how fast this machine copies them.
double copy_with_cp(const bench_data& d) {
    const std::string target = d.folder + "/cp_target";
    fs::create_directories(target);
    std::string command = "cp";
    for (const auto& path : d.media) command += " '" + path + "'";
    // The sync is part of the timed command, so the time includes writing the data out and not
    // just filling the page cache. It runs only if cp succeeded.
    command += " '" + target + "/' && sync";
    const double seconds = seconds_of([&] {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cp failed\n");
    });
    fs::remove_all(target);
    return seconds;
}

double export_once(const bench_data& d) {
    bundle_export_job job;
    job.target_path = d.folder + "/bundle.zip";
    job.project_text = "{}";
    for (int n = 0; n < MEDIA_FILES; ++n) job.media.emplace_back(d.media[n], "media/" + std::to_string(n) + ".wav");
    // Only the export itself is timed; building the job, removing the bundle and the sync below
    // are not.
    const double seconds = seconds_of([&] { write_project_bundle(job); });
    fs::remove(job.target_path);
    ::sync();   // the removed bundle's blocks are not left for the next copy to wait for
    return seconds;
}

void BM_export_against_cp(benchmark::State& state) {
    bench_data& d = media_data();
    ::sync();
    double cp_seconds = 0, export_seconds = 0;
    int copies = 0;
    // One copy before the loop and one after each export make four copies for three exports, so
    // slow drift of the disk's speed touches both sides.
    cp_seconds += copy_with_cp(d);
    ++copies;
    for (auto _ : state) {
        const double exported = export_once(d);
        export_seconds += exported;
        state.SetIterationTime(exported);
        cp_seconds += copy_with_cp(d);
        ++copies;
    }
    const double bytes = double(MEDIA_FILES) * double(MEDIA_FILE_BYTES);
    // Both speeds are total bytes over total time. With four copies of 2 s and three exports of 4
    // s, cp reaches 512 MiB/s, the export 256 MiB/s, and export_to_cp is 0.5.
    const double cp_speed = bytes * copies / cp_seconds;
    const double export_speed = bytes * double(state.iterations()) / export_seconds;
    state.counters["cp_sync_MiBps"] = cp_speed / (1 << 20);
    state.counters["export_MiBps"] = export_speed / (1 << 20);
    state.counters["export_to_cp"] = export_speed / cp_speed;
    double load = 0;
    // The first field of this file is the one-minute load average.
    std::ifstream("/proc/loadavg") >> load;
    state.counters["load_average"] = load;
}
BENCHMARK(BM_export_against_cp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// A 2000-item project: a library of 500 files, media clips with every field, control clips,
// display names and all twelve pon buttons.
const std::string& project_path() {
    bench_data& d = data();
    // The empty path marks that the project has not been built yet. Building replaces the global
    // project record, and later calls only return the stored path.
    if (d.project_path.empty()) {
        reset_project_record();
        {
            std::lock_guard guard(project_guard());
            for (int n = 0; n < 500; ++n) {
                const std::string path = "/show/media/曲_" + std::to_string(n) + ".wav";
                project.loaded_files.push_back(path);
                project.media_names[path] = "表示名 " + std::to_string(n);
            }
            for (int n = 0; n < PROJECT_ITEMS; ++n) {
                // Items 3, 7, 11 and so on are waits: 500 of the 2000. The other 1500 are media
                // clips. As 500 is a multiple of 4, the same library indexes are skipped in each
                // round, so 375 files are used four times each.
                json item = n % 4 == 3 ? build_control_clip(item_kind::wait_seconds) : build_media_clip(project.loaded_files[n % 500]);
                if (n % 4 == 3) item["seconds"] = 2.5;
                if (n % 4 == 0) item["fade_in_seconds"] = 1.25;
                project.timeline.edit().push_back(std::move(item));
            }
            for (int n = 0; n < PON_BUTTON_COUNT; ++n) project.pon_buttons[n].path = project.loaded_files[n];
        }
        normalize_timeline_ids();
        d.project_path = d.folder + "/show.mvprj";
        save_project_to_path(d.project_path);
    }
    return d.project_path;
}

void BM_project_read(benchmark::State& state) {
    const std::string& path = project_path();
    // Read after project_path(), so the memory used to build the project is not counted as growth.
    const long rss_before = peak_rss_kib();
    for (auto _ : state) benchmark::DoNotOptimize(read_project_file(path));
    state.counters["peak_rss_growth_MiB"] = double(peak_rss_kib() - rss_before) / 1024.0;
}
BENCHMARK(BM_project_read)->Unit(benchmark::kMillisecond);

void BM_project_apply(benchmark::State& state) {
    // Read and parsed once, outside the loop, so that only applying is measured.
    const json payload = *read_project_file(project_path());
    const long rss_before = peak_rss_kib();
    for (auto _ : state) apply_project_payload(payload, project_path());
    state.counters["peak_rss_growth_MiB"] = double(peak_rss_kib() - rss_before) / 1024.0;
}
BENCHMARK(BM_project_apply)->Unit(benchmark::kMillisecond);

void BM_project_write(benchmark::State& state) {
    // Loads the 2000 items into the project record first, so the result does not depend on which
    // benchmarks ran before.
    apply_project_payload(*read_project_file(project_path()), project_path());
    // A separate target leaves show.mvprj untouched as the input of the other project benchmarks.
    const std::string target = data().folder + "/saved.mvprj";
    const long rss_before = peak_rss_kib();
    for (auto _ : state) benchmark::DoNotOptimize(save_project_to_path(target));
    state.counters["peak_rss_growth_MiB"] = double(peak_rss_kib() - rss_before) / 1024.0;
}
BENCHMARK(BM_project_write)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    select_language(build_builtin_catalogue(), "ja");
    start_media_metadata_worker();   // takes the probes that applying queues
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    // With the error code argument a failed removal does not throw. If no benchmark has asked for
    // the folder, data() creates it here and it is removed at once.
    fs::remove_all(data().folder, error);
    return 0;
}
