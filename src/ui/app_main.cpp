#include "ui/app_main.h"

#include "platform/memory_allocator.h"
#include "project/project_recovery.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/shutdown.h"
#include "shell/startup.h"
#include "remote/remote_control.h"
#include "ui/main_window.h"
#include "ui/views.h"
#include "ui/remote_settings.h"
#include "ui/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace marivell {

toolkit_command_line build_toolkit_command_line(int argc, char** argv) {
    static char fallback_name[] = "marivell";
    toolkit_command_line line;
    line.argv[0] = argc > 0 && argv && argv[0] ? argv[0] : fallback_name;
    return line;
}

int run_application(int argc, char** argv) {
    tune_memory_allocator();
    std::vector<std::string> arguments(argv, argv + argc);
    // QApplication keeps references to these: they live as long as the application.
    toolkit_command_line toolkit = build_toolkit_command_line(argc, argv);
    QApplication application(toolkit.argc, toolkit.argv.data());
    // Ties the window to the installed menu entry (marivell.desktop) and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("marivell"));
    // Qt's own dialog buttons (OK, Cancel, Yes, No) in the catalogue's language. Without
    // the translation file they stay in English.
    auto* qt_translator = new QTranslator(&application);
    if (qt_translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(qt_translator);
    init_gui_poster();
    // One program at a time: a second start gives its file to the first and ends here,
    // before it touches the settings folder that the first one owns.
    const ui::start_request request = ui::read_start_request(arguments, QDir::currentPath().toStdString());
    init_app_paths(QCoreApplication::applicationDirPath().toStdString());
    const std::string instance_socket = ui::get_instance_socket_path(SETTINGS_DIR);
    if (!request.new_instance && ui::hand_over_to_running_program(instance_socket, request.file)) std::_Exit(0);
    install_termination_signal_handlers();
    start_core(arguments, QCoreApplication::applicationDirPath().toStdString());
    main_window* window = open_main_window();
    window->show();
    // Listening before the recovery question: a start meanwhile waits for its answer.
    ui::listen_for_later_starts(instance_socket, ui::take_later_start);
    run_after_first_paint(window, [request] {
        finish_start_up();
        if (app_state.closing.load()) return;
        // A show started in show mode is checked at once, in the background.
        if (ui::is_show_mode_on()) ui::run_pre_show_check_for_window();
        ui::install_remote_window_hooks();
        apply_remote_settings();
        ui::open_start_file(request.file);
    });
    // A termination request during the start-up question has shut down already; the
    // event loop that it ended was the question's own.
    const int result = app_state.closing.load() ? 0 : QApplication::exec();
    // The socket file goes with the program (one left by a kill is replaced at the next start).
    ui::stop_listening_for_later_starts();
    std::fflush(nullptr);
    // Background threads are not waited for: leave without running static destructors
    // that they might still touch.
    std::_Exit(result);
}

}  // namespace marivell
