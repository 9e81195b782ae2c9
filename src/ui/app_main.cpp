#include "ui/app_main.h"

#include "project/project_recovery.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/shutdown.h"
#include "shell/startup.h"
#include "ui/main_window.h"

#include <QApplication>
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
    install_termination_signal_handlers();
    start_core(arguments, QCoreApplication::applicationDirPath().toStdString());
    main_window* window = open_main_window();
    window->show();
    run_after_first_paint(window, [] { finish_start_up(); });
    // A termination request during the start-up question has shut down already; the
    // event loop that it ended was the question's own.
    const int result = app_state.closing.load() ? 0 : QApplication::exec();
    std::fflush(nullptr);
    // Background threads are not waited for: leave without running static destructors
    // that they might still touch.
    std::_Exit(result);
}

}  // namespace marivell
