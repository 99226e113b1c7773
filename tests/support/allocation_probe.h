#pragma once
// Watches the sizes of operator new requests while a probe is alive, to show
// that a step refuses an oversized image before it allocates for it. The
// test program replaces the global operator new to make this possible.

#include <cstddef>

namespace vantilo::testing_support {

class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    // The largest single request seen since the probe started.
    std::size_t largest_request() const;
};

}  // namespace vantilo::testing_support
