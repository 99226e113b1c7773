#pragma once
// Rectangles in source pixels and the region copy that cuts one out.

#include <cstdint>

#include "imaging/image.h"

namespace vantilo {

// A rectangle in source pixels, origin at the image's top-left corner. It
// carries no invariant: each user fits it into an image by its own rules.
struct CropRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const CropRect&, const CropRect&) = default;
};

// True when `region` is non-empty and lies wholly inside `image`.
bool region_inside(const DecodedImage& image, const CropRect& region);

// A new region.width x region.height image in 8-bit RGBA whose pixel (i, j)
// is the source pixel (region.x + i, region.y + j), converted with the
// per-pixel rule of to_rgba8. The caller fits the region first: one that is
// empty or reaches outside the image is a programming error (fatal).
DecodedImage copy_region_rgba8(const DecodedImage& image, const CropRect& region);

}  // namespace vantilo
