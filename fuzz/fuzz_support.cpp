/*
 * Gives the fuzz targets one process-wide set-up: core records, a Qt application whose event loop
 * is not run here, and a scratch folder. Background threads discard queued paths. Targets pass
 * input through scratch files and run posted calls on request.
 */
#include "fuzz_support.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/audio_meter.h"
#include "shell/gui_post.h"
#include "timeline/project_model.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace marivell::fuzz {

namespace {

void drain_forever(path_queue& queue) {
    // The detached thread keeps a reference, so the queue must outlive it.
    std::thread([&queue] {
        while (true) queue.take();
    }).detach();
}

std::string make_scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marivell_fuzz_XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
    return pattern;
}

void remove_scratch_folder() {
    std::error_code error;
    std::filesystem::remove_all(scratch_folder(), error);
}

}  // namespace

void init_core_records() {
    static bool done = false;
    if (done) return;
    done = true;
    // QCoreApplication keeps a reference to argc, so it must live as long as the application.
    static int argc = 1;
    static char name[] = "marivell_fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);   // lives as long as the process
    init_gui_poster();
    select_language(build_builtin_catalogue(), "ja");
    reset_project_record();
    drain_forever(media_state.queue);
    drain_forever(audio_meter_state.queue);
    // Made before atexit registers the removal, so at exit the folder goes before the static
    // string naming it is destroyed.
    scratch_folder();
    std::atexit(remove_scratch_folder);
}

void deliver_posted_calls() { QCoreApplication::sendPostedEvents(); }

const std::string& scratch_folder() {
    static const std::string folder = make_scratch_folder();
    return folder;
}

std::string write_scratch_file(const std::string& name, std::string_view bytes) {
    const std::string path = scratch_folder() + "/" + name;
    // Truncating keeps a longer earlier input's tail out of this one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace marivell::fuzz

// Every target starts from the records a real start-up makes.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    marivell::fuzz::init_core_records();
    return 0;
}
