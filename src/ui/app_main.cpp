#include "ui/app_main.h"

#include "shell/gui_post.h"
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

int run_application(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    QApplication application(argc, argv);
    // Ties the window to the installed menu entry (marivell.desktop) and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("marivell"));
    // Qt's own dialog buttons (OK, Cancel, Yes, No) in the catalogue's language. Without
    // the translation file they stay in English.
    auto* qt_translator = new QTranslator(&application);
    if (qt_translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(qt_translator);
    init_gui_poster();
    start_core(arguments, QCoreApplication::applicationDirPath().toStdString());
    main_window* window = open_main_window();
    window->show();
    int result = QApplication::exec();
    std::fflush(nullptr);
    // Background threads are not waited for: leave without running static destructors
    // that they might still touch.
    std::_Exit(result);
}

}  // namespace marivell
