#pragma once
// The one memory budget for pixel buffers whose size a request chooses: crop
// copies, pad canvases, resample results. On Linux an oversized allocation
// often succeeds (memory is overcommitted) and the process is killed later,
// when it touches the pages; so every such buffer is measured against this
// budget before it is allocated, and refused with a failure text instead.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "imaging/image.h"

namespace vantilo {

// The fixed ceiling of the budget, whatever the machine.
inline constexpr std::uint64_t kPixelBudgetCap = 8ull * 1024 * 1024 * 1024;

// The budget in bytes: the smaller of half the physical memory and
// kPixelBudgetCap (or the value of a live ScopedPixelBudget).
std::uint64_t pixel_budget();

// width x height x channels x bytes per sample, or no value when the product
// does not fit in 64 bits.
std::optional<std::uint64_t> pixel_bytes(std::uint64_t width, std::uint64_t height, PixelLayout layout);

// The cause of a refusal: the size asked for, the bytes it needs (no value
// when they overflow) and the budget it exceeds, for example
// "40000 × 40000 像素需要 6400000000 字节，超过内存上限 4294967296 字节", or
// "… 像素所需的字节数超出 64 位整数范围" when the product overflows.
std::string over_budget_cause(std::uint64_t width, std::uint64_t height, std::optional<std::uint64_t> bytes);

// True when `bytes` fit the budget.
bool fits_pixel_budget(std::uint64_t bytes);

// Succeeds when a width x height image of `layout` fits the budget; fails
// with "图片尺寸过大: {}" otherwise (an overflowing product included).
Result<void> check_pixel_budget(std::uint64_t width, std::uint64_t height, PixelLayout layout);

// Replaces the budget while it lives, so that tests can refuse small images.
// Not thread-safe against concurrent steps; tests only.
class ScopedPixelBudget {
public:
    explicit ScopedPixelBudget(std::uint64_t bytes);
    ~ScopedPixelBudget();
    ScopedPixelBudget(const ScopedPixelBudget&) = delete;
    ScopedPixelBudget& operator=(const ScopedPixelBudget&) = delete;

private:
    std::uint64_t m_previous;
};

}  // namespace vantilo
