#pragma once
// Where an encoder puts its bytes: a file being written, or a counter that
// only measures what a file would hold.

#include <cstddef>

#include "common/result.h"

namespace vantilo {

// A failed write carries the cause only (the operating system's words); the
// encoder wraps it in its format's text.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Result<void> write(const void* data, std::size_t size) = 0;
};

}  // namespace vantilo
