/*
 * Writes one last line to stderr, then aborts.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace vantilo {

void fatal(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    // abort() need not flush open streams.
    std::fflush(stderr);
    std::abort();
}

}  // namespace vantilo
