#pragma once

#include <array>

namespace marivell {

// The command line that the toolkit sees: the program's name alone. The program takes only
// "--dev"; Qt's own options ("-reverse", "-style", "-stylesheet", ...) must not act on it.
struct toolkit_command_line {
    int argc = 1;
    std::array<char*, 2> argv{};   // the name and the closing null
};
toolkit_command_line build_toolkit_command_line(int argc, char** argv);

// Start-up, the event loop and the exit of the program.
int run_application(int argc, char** argv);

}  // namespace marivell
