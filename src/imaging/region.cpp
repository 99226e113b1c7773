/*
 * Tests a rectangle against an image's bounds and copies the pixels under it out as RGBA, row by
 * row; the copy runs that test first because its own index arithmetic checks nothing.
 */
#include "imaging/region.h"

#include "common/fatal.h"
#include "imaging/convert.h"

namespace vantilo {

// With x = 4294967295 and width = 2, a 32-bit sum would wrap to 1 and pass.
bool region_inside(const DecodedImage& image, const CropRect& region) {
    // 64-bit sums: x + width may pass 2^32 for rectangles straight off the wire.
    return region.width > 0 && region.height > 0 && std::uint64_t(region.x) + region.width <= image.width &&
           std::uint64_t(region.y) + region.height <= image.height;
}

DecodedImage copy_region_rgba8(const DecodedImage& image, const CropRect& region) {
    if (!region_inside(image, region))
        fatal("copy_region_rgba8: region outside the image");
    DecodedImage result = DecodedImage::blank(region.width, region.height, PixelLayout::Rgba8);
    std::uint8_t* out = result.u8().data();
    std::size_t row_bytes = std::size_t(region.width) * 4;
    for (std::uint32_t row = 0; row < region.height; ++row) {
        // Counted in pixels, not bytes: in an image 100 wide, a region at (10, 2) starts its
        // second row at (2 + 1) * 100 + 10 = 310.
        std::size_t first = (std::size_t(region.y) + row) * image.width + region.x;
        convert_pixels_to_rgba8(image, first, region.width, out + row * row_bytes);
    }
    return result;
}

}  // namespace vantilo
