// The main window.
#pragma once

#include <QMainWindow>

namespace marivell {

class main_window : public QMainWindow {
    Q_OBJECT
public:
    explicit main_window(QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Creates the window, installs the view hooks and the operator. The window is not shown.
main_window* create_main_window();

}  // namespace marivell
