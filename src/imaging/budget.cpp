#include "imaging/budget.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "common/messages.h"
#include "common/platform.h"

namespace vantilo {
namespace {

// 0 means "no override": the machine's budget applies.
std::atomic<std::uint64_t> g_override{0};

std::uint64_t machine_budget() {
    std::optional<std::uint64_t> physical = platform::physical_memory();
    if (!physical)
        return kPixelBudgetCap;
    // Half of it: the source image, the encoder and the rest of the system
    // need the other half.
    return std::min(*physical / 2, kPixelBudgetCap);
}

}  // namespace

std::uint64_t pixel_budget() {
    if (std::uint64_t value = g_override.load(std::memory_order_relaxed); value != 0)
        return value;
    // The physical memory does not change while the program runs.
    static const std::uint64_t budget = machine_budget();
    return budget;
}

std::optional<std::uint64_t> pixel_bytes(std::uint64_t width, std::uint64_t height, PixelLayout layout) {
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &pixels) ||
        __builtin_mul_overflow(pixels, std::uint64_t(channel_count(layout) * bytes_per_sample(layout)), &bytes))
        return std::nullopt;
    return bytes;
}

std::string over_budget_cause(std::uint64_t width, std::uint64_t height, std::optional<std::uint64_t> bytes) {
    return msg::cause_over_pixel_budget(width, height, bytes, pixel_budget());
}

bool fits_pixel_budget(std::uint64_t bytes) { return bytes <= pixel_budget(); }

Result<void> check_pixel_budget(std::uint64_t width, std::uint64_t height, PixelLayout layout) {
    auto bytes = pixel_bytes(width, height, layout);
    if (!bytes || !fits_pixel_budget(*bytes))
        return msg::image_too_large(over_budget_cause(width, height, bytes));
    return {};
}

ScopedPixelBudget::ScopedPixelBudget(std::uint64_t bytes) : m_previous(g_override.exchange(bytes)) {}

ScopedPixelBudget::~ScopedPixelBudget() { g_override.store(m_previous); }

}  // namespace vantilo
