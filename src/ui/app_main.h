#pragma once

namespace marivell {

// Start-up, the event loop and the exit of the program.
int run_application(int argc, char** argv);

}  // namespace marivell
