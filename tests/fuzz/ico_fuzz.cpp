// The ICO decoder: the directory, and the BMP and PNG images it points to.

#include <span>

#include "fuzz/fuzz_support.h"
#include "imaging/codecs/decoders.h"

namespace vantilo::fuzz::ico_target {

// Limits the decoded pixels, not the input: 4 MiB, or 1024 x 1024 pixels at four bytes each.
inline constexpr std::uint64_t kBudget = 4 * 1024 * 1024;

}  // namespace vantilo::fuzz::ico_target

VANTILO_FUZZ_TARGET(ico) {
    using namespace vantilo;
    using namespace vantilo::fuzz::ico_target;
    std::span<const std::uint8_t> bytes(data, size);

    codecs::MemorySource source(bytes);
    // Read apart from the decode and judged only afterwards, since arbitrary bytes may fail both.
    auto header = codecs::ico::read_size(source);
    auto image = codecs::ico::decode(bytes, kBudget);
    // A refused input is a normal result; the checks apply only to images that decode.
    if (image) {
        fuzz::check(image->width > 0 && image->height > 0, "a decoded icon has pixels");
        fuzz::check(image_byte_size(image->width, image->height, image->layout) <= kBudget,
                    "a decoded icon fits the budget");
        fuzz::check(header.has_value(), "an icon that decodes has a readable directory");
    }
    return 0;
}
