#pragma once
// Start-up: the order in which the program is assembled and set up.

#include <string>
#include <vector>

#include "util/result.h"

namespace app {

// Assembles the window shell, builds the context on its own thread and runs
// the event loop until the window closes. Fatal conditions end the process.
void run();

// The setup steps that run once the window exists (also used, without a
// window, by the headless runner).
util::Status setup_app();

// Process-wide preparation shared by the program and the headless runner:
// keeps the command line for the start-up file command and sets the library
// switches that must precede any thread.
void init_process(int argc, char** argv);

}  // namespace app
