#pragma once

namespace vantilo {

// The program's start-up: builds the shell, the application state and the
// command dispatcher, then runs the window until it closes. Never returns:
// the process ends with status 0 when the window has closed, or by a fatal
// stop.
[[noreturn]] void run();

}  // namespace vantilo
