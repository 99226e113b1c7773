// The BMP decoder, whole files and the bitmaps that icons embed.

#include <span>

#include "fuzz/fuzz_support.h"
#include "imaging/codecs/decoders.h"

namespace vantilo::fuzz::bmp_target {

// Large enough for every header shape, small enough that declared sizes are
// refused before they cost time.
inline constexpr std::uint64_t kBudget = 4 * 1024 * 1024;

inline void check_image(const DecodedImage& image) {
    fuzz::check(image.width > 0 && image.height > 0, "a decoded BMP has pixels");
    fuzz::check(image_byte_size(image.width, image.height, image.layout) <= kBudget, "a decoded BMP fits the budget");
    fuzz::check(std::get<0>(image.pixels).size() == image.sample_count(), "a decoded BMP's buffer matches its size");
}

}  // namespace vantilo::fuzz::bmp_target

VANTILO_FUZZ_TARGET(bmp) {
    using namespace vantilo;
    using namespace vantilo::fuzz::bmp_target;
    std::span<const std::uint8_t> bytes(data, size);

    codecs::MemorySource source(bytes);
    auto header = codecs::bmp::read_size(source);
    auto image = codecs::bmp::decode(bytes, kBudget);
    if (image) {
        check_image(*image);
        fuzz::check(header.has_value(), "a BMP that decodes has a readable header");
        fuzz::check(header->width == image->width && header->height == image->height,
                    "a BMP decodes to the size its header states");
    }

    // The same bytes as an icon's embedded bitmap, which starts at the info
    // header and carries an AND mask.
    auto dib_size = codecs::bmp::read_icon_dib_size(bytes);
    auto dib = codecs::bmp::decode_icon_dib(bytes, kBudget);
    if (dib) {
        check_image(*dib);
        fuzz::check(dib->layout == PixelLayout::Rgba8, "an icon bitmap decodes to 8-bit RGBA");
    }
    (void)dib_size;
    return 0;
}
