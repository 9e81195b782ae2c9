// Test runner with a Qt application object, so posted calls can be delivered.
#include "shell/gui_post.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    marivell::init_gui_poster();
    int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    // Detached workers may still run: leave without running static destructors.
    std::_Exit(result);
}
