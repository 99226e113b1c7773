#pragma once
#include <string_view>

namespace vantilo {

// Ends the process at once for a broken invariant: writes `text` to standard
// error and aborts, without unwinding. Never used for bad input or bad files.
[[noreturn]] void fatal(std::string_view text);

}  // namespace vantilo
