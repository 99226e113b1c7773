#include "imaging/image.h"

#include <system_error>
#include <thread>

#include "common/platform.h"

namespace vantilo {
namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
// Blocks from this size are populated in one call rather than faulted in
// page by page: on a virtual machine every fault is an exit to the host.
constexpr std::size_t kPopulateThreshold = std::size_t(1) << 20;
// From this size they also ask for huge pages (fewer faults and TLB misses);
// below it the advice would split the heap for little gain.
constexpr std::size_t kHugePageThreshold = std::size_t(16) << 20;
// From this size the populating is shared with a second thread: fresh huge
// pages can cost the host a good deal of work, and it runs in parallel.
constexpr std::size_t kSharedPopulateThreshold = std::size_t(64) << 20;

void populate(std::uintptr_t from, std::uintptr_t to) noexcept {
    platform::populate_pages(reinterpret_cast<void*>(from), to - from);
}

}  // namespace

void prepare_pixel_memory(void* memory, std::size_t bytes) noexcept {
    if (bytes < kPopulateThreshold)
        return;
    // Every call is a hint the kernel may decline (huge pages off, none
    // free, a kernel before 5.14 without the populate advice); the pages
    // then fault in on first touch as usual. Only whole pages inside the
    // block are touched: its edges may share a page with other data.
    auto first = reinterpret_cast<std::uintptr_t>(memory);
    auto start = (first + kPage - 1) & ~(kPage - 1);
    auto end = (first + bytes) & ~(kPage - 1);
    if (bytes >= kHugePageThreshold) {
        auto huge_start = (first + kHugePage - 1) & ~(kHugePage - 1);
        auto huge_end = (first + bytes) & ~(kHugePage - 1);
        if (huge_end > huge_start)
            platform::advise_huge_pages(reinterpret_cast<void*>(huge_start), huge_end - huge_start);
    }
    if (end <= start)
        return;
    if (bytes < kSharedPopulateThreshold) {
        populate(start, end);
        return;
    }
    std::uintptr_t middle = (start + (end - start) / 2) & ~(kHugePage - 1);
    try {
        std::thread other(populate, middle, end);
        populate(start, middle);
        other.join();
    } catch (const std::system_error&) {
        populate(start, end);  // no thread to be had: all on this one
    }
}

}  // namespace vantilo
