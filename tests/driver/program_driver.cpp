// The program as it starts for real (start-up, window, workers, recovery offer), driven by
// a script instead of an operator, so that tests can kill it and start it again.
//
//   program_driver edit <app folder>     makes a few edits, prints "edited", then runs on
//   program_driver restore <app folder>  answers "Restore" to the recovery offer, prints
//                                        the window title, the path and the project, exits
//   program_driver write-loop <folder>   writes recovery files of changing size without end
//   program_driver play <app folder>     opens a bundle folder, plays a long clip with the
//                                        fake player, prints "playing <player pid> <bundle
//                                        folder>", then runs on
//   program_driver first-paint <folder>  prints whether FFmpeg or SDL was mapped at the
//                                        window's first paint, then "loaded" once the rest
//                                        of the start-up has brought them in, and exits
//   program_driver decode <wav file>     decodes the file as the built-in engine would and
//                                        prints "opened 0|1 frames N"
#include "catalogue/catalogue.h"
#include "playback/direct_decode.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "platform/json_dialect.h"
#include "project/project_bundle.h"
#include "project/project_file.h"
#include "project/project_recovery.h"
#include "project/project_state.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/shutdown.h"
#include "shell/startup.h"
#include "support/test_support.h"
#include "timeline/project_model.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace marivell;

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int write_loop(const std::string& folder) {
    init_app_paths(folder);
    say("writing");
    for (unsigned n = 0;; ++n) {
        // Sizes from a few bytes to a few megabytes, so a kill often lands inside a write.
        const std::string filler((n * 7919u) % (4u << 20), 'x');
        const std::string project = R"({"name": "v)" + std::to_string(n) + R"(", "filler": ")" + filler + "\"}";
        write_project_recovery_file(build_project_recovery_text(project, std::nullopt));
    }
}

// Whether this process has FFmpeg's or SDL's libraries mapped.
bool media_libraries_mapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libavformat.so") != std::string::npos || line.find("/libSDL2") != std::string::npos) return true;
    return false;
}

int decode(const std::string& path) {
    std::atomic<bool> cancel{false};
    const direct_decode_report report = decode_direct_sound(path, std::nullopt, cancel, {});
    say("opened " + std::to_string(report.opened ? 1 : 0) + " frames " + std::to_string(report.frames));
    return 0;
}

void report_first_paint(main_window* window) {
    run_after_first_paint(window, [] {
        say(media_libraries_mapped() ? "painted with media libraries" : "painted without media libraries");
        finish_start_up();
        auto* poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, [] {
            if (!media_libraries_mapped()) return;
            say("loaded");
            std::_Exit(0);
        });
        poll->start(10);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1], folder = argv[2];
    if (mode == "write-loop") return write_loop(folder);
    if (mode == "decode") return decode(folder);

    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    init_gui_poster();
    install_termination_signal_handlers();
    start_core({"marivell"}, folder);
    main_window* window = open_main_window();
    if (mode == "first-paint") report_first_paint(window);
    window->show();
    test::scripted_operator op;
    set_operator(&op);
    if (mode == "restore") op.choice_answers.push_back(0);
    offer_project_recovery();

    if (mode == "restore") {
        json report = json::object();
        report["title"] = window->windowTitle().toStdString();
        report["current_path"] = project_state.current_project_path ? json(*project_state.current_project_path) : json();
        report["project"] = build_project_payload();
        report["questions"] = op.messages.size();
        say(dump_json_text(report));
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (mode == "first-paint") return QApplication::exec();
    if (mode == "play") {
        replace_project_bundle_temp_dir(create_bundle_temp_dir());
        FFPLAY_PATH = test::fake_tool_path();
        set_ffplay_supports_audio_device_option(false);
        const std::string clip = folder + "/long.wav";
        std::FILE* media = std::fopen(clip.c_str(), "w");
        if (!media) return 2;
        std::fputs("duration=60\n", media);
        std::fclose(media);
        {
            std::lock_guard guard(project_guard());
            project.timeline.edit().push_back(build_media_clip(clip));
            normalize_timeline_ids();
        }
        play_timeline();
        auto* poll = new QTimer(&application);
        QObject::connect(poll, &QTimer::timeout, [poll] {
            child_handle player;
            {
                std::lock_guard guard(project_guard());
                player = playback_state.process;
            }
            if (!player) return;
            poll->stop();
            say("playing " + std::to_string(player->pid()) + " " + *project_state.bundle_temp_dir);
        });
        poll->start(10);
        const int result = QApplication::exec();
        say("ended");
        std::fflush(nullptr);
        std::_Exit(result);
    }
    if (mode != "edit") return 2;
    ui_state.append_to_timeline_end->set(true);
    add_control_wait_click();
    add_control_loop_start();
    add_control_wait_click();
    toggle_timeline_locked();
    project_state.current_project_path = folder + "/show.mvprj";
    say("edited");
    return QApplication::exec();
}
