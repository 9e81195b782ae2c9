#include "ui/main_window.h"

#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/setting_default.h"
#include "shell/shutdown.h"
#include "shell/view_hooks.h"

#include <QApplication>
#include <QCloseEvent>

namespace marivell {

main_window::main_window(QWidget* parent) : QMainWindow(parent) {
    resize(setting_default::root_width, setting_default::root_height);
}

void main_window::closeEvent(QCloseEvent* event) {
    close_app();
    event->accept();
}

main_window* create_main_window() {
    auto* window = new main_window();
    view_hooks.set_window_title = [window](const std::string& title) {
        window->setWindowTitle(QString::fromStdString(title));
    };
    view_hooks.quit_event_loop = [] { QCoreApplication::exit(0); };
    return window;
}

}  // namespace marivell
