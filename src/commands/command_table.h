#pragma once
// The program's commands by name: the one table that the window, the CLI and
// the tests hand to a Dispatcher.

#include <span>

#include "bridge/dispatcher.h"

namespace vantilo {

// Every command the program has, each with its handler; the entries live as
// long as the program.
std::span<const CommandEntry> command_table();

}  // namespace vantilo
