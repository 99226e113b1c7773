#include "imaging/image.h"

#include <sys/mman.h>

namespace vantilo {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
// Below this the faults are cheap and the advice would split the heap.
constexpr std::size_t kHugePageThreshold = std::size_t(16) << 20;

}  // namespace

void advise_huge_pages(void* memory, std::size_t bytes) noexcept {
    if (bytes < kHugePageThreshold)
        return;
    // Only whole, aligned huge pages inside the block; a hint the kernel may
    // ignore (huge pages off, or none free), never a failure.
    auto start = (reinterpret_cast<std::uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(kHugePage - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace vantilo
