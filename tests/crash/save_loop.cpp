// The program as it starts on a stage (core start-up, main window, offscreen), saving a
// project and the settings over and over from its own timer, so that a test can kill it
// at any moment. A test executable only: the shipped program has no such mode.
//
// Usage: marivell_save_loop <folder>
//   <folder>/settings/app_settings.json  the settings file (the folder stands in for the
//                                        executable's own)
//   <folder>/show.mvprj                  the project file
//   <folder>/{project,settings}_{a,b}    the two contents each file alternates between,
//                                        written before the loop starts
// Prints "ready" on its own line once the loop runs.
#include "project/project_file.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/startup.h"
#include "timeline/project_model.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace marivell;

// Variant b makes the project file many times larger, so a kill often lands mid-write.
void set_variant(bool b) {
    {
        std::lock_guard guard(project_guard());
        project.loaded_files.clear();
        project.master_volume_percent = b ? 150 : 100;
        if (b)
            for (int i = 0; i < 400; ++i)
                project.loaded_files.push_back("/stage/media/cue_" + std::to_string(i) + "_オープニング.wav");
    }
    ui_state.append_to_timeline_end->set(b);   // its observer saves the settings
}

void save_both(const std::string& project_path) {
    if (!save_project_to_path(project_path)) std::exit(3);
    if (!persist_app_settings(false)) std::exit(4);
}

void copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream(to, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: marivell_save_loop <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string project_path = folder + "/show.mvprj";
    QApplication application(argc, argv);
    init_gui_poster();
    start_core({argv[0]}, folder);
    main_window* window = open_main_window();
    window->show();

    for (const bool b : {false, true}) {
        set_variant(b);
        save_both(project_path);
        const std::string suffix = b ? "_b" : "_a";
        copy_file(project_path, folder + "/project" + suffix);
        copy_file(APP_SETTINGS_FILE_PATH, folder + "/settings" + suffix);
    }

    bool next = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        set_variant(next);
        save_both(project_path);
        next = !next;
    });
    timer.start(0);
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}
