/*
 * Replaces the global operator new and delete so that tests can learn the largest single request
 * made while an AllocationProbe lives. The constructor clears the maximum before it turns watching
 * on, and the destructor turns watching off. Both values are process-wide, so requests from all
 * threads count and probes must not overlap.
 */
#include "support/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vantilo::testing_support {
namespace {

std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};

// Runs inside operator new, so it must not allocate.
void note(std::size_t size) {
    if (!g_watching.load(std::memory_order_relaxed))
        return;
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once this size is stored or a larger one
    // is found.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

}  // namespace

AllocationProbe::AllocationProbe() {
    g_largest.store(0);
    g_watching.store(true);
}

AllocationProbe::~AllocationProbe() { g_watching.store(false); }

std::size_t AllocationProbe::largest_request() const { return g_largest.load(); }

}  // namespace vantilo::testing_support

// Plain operator new and its matching deletes, on malloc and free. The array
// forms of the standard library call these.
void* operator new(std::size_t size) {
    vantilo::testing_support::note(size);
    // Zero bytes become one, because malloc(0) may return null, which would look like a failure.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    vantilo::testing_support::note(size);
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
