/*
 * Hands the command line to run_application and returns its result as the exit status.
 */
#include "ui/app_main.h"

int main(int argc, char** argv) {
    return marivell::run_application(argc, argv);
}
