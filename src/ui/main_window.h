// The main window.
#pragma once

#include <QMainWindow>

#include <functional>

namespace marivell {

class main_window : public QMainWindow {
    Q_OBJECT
public:
    explicit main_window(QWidget* parent = nullptr);
    ~main_window() override;
    // The frame of the fixed 1840 x 980 editing layout (inside its scroll area, which is the
    // central widget but while the run view of show mode shows).
    QWidget* root_frame() const;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The root window: styled for the theme, sized, coloured, with its icon and title, the
// real dialogs installed as the operator. Its contents are not built yet.
main_window* create_main_window();
// The menu bar and every frame and control of the window; installs the view hooks.
void build_main_window(main_window* window);
// Root window, the bound variables, the contents and the first refreshes (which start
// the periodic status task), in the order of start-up. The window is not shown.
main_window* open_main_window();
// Runs `call` from the event loop once the window has painted for the first time (or,
// should it never paint, after a few seconds): what start-up leaves for after the first
// paint goes there.
void run_after_first_paint(QWidget* window, std::function<void()> call);

}  // namespace marivell
