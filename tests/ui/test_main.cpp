// Test runner of the window: a widget application on the offscreen platform, so posted
// calls are delivered and widgets can be built and drawn.
#include "shell/gui_post.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // No test plays on a real sound card: SDL (the built-in engine, the device list, and
    // ffplay started from here) takes the silent driver unless a test chooses another.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The file dialogs remember their folders in the XDG state folder: not the user's own.
    char state_home[] = "/tmp/marivell-test-state-XXXXXX";
    if (mkdtemp(state_home)) setenv("XDG_STATE_HOME", state_home, 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    marivell::init_gui_poster();
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(state_home, ignored);
    std::fflush(nullptr);
    // Detached workers may still run: leave without running static destructors.
    std::_Exit(result);
}
