#include "imaging/image.h"

#include <sys/mman.h>

#include <system_error>
#include <thread>

namespace vantilo {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif
// Below this the faults are cheap and the advice would split the heap.
constexpr std::size_t kHugePageThreshold = std::size_t(16) << 20;

}  // namespace

void prepare_pixel_memory(void* memory, std::size_t bytes) noexcept {
    if (bytes < kHugePageThreshold)
        return;
    // Only whole, aligned huge pages inside the block. Both calls are hints
    // the kernel may decline (huge pages off, none free, a kernel before
    // 5.14 without the populate advice); the pages then fault in on first
    // touch as usual.
    auto start = (reinterpret_cast<std::uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(kHugePage - 1);
    if (end <= start)
        return;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    // Populated up front, two halves at once: on a virtual machine, fresh
    // huge pages can cost the host a good deal of work, and the work runs in
    // parallel; faulted in one by one they would stall the decoder instead.
    auto populate = [](std::uintptr_t from, std::uintptr_t to) {
        ::madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
    };
    std::uintptr_t middle = start + (((end - start) / 2) & ~(kHugePage - 1));
    try {
        std::thread other(populate, middle, end);
        populate(start, middle);
        other.join();
    } catch (const std::system_error&) {
        populate(start, end);  // no thread to be had: all on this one
    }
}

}  // namespace vantilo
