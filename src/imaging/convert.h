#pragma once
// Pixel-layout conversions. Every conversion returns a new image; the source
// is never changed. All of them share one per-sample rule for reaching 8 bits:
//
// - a 16-bit sample v becomes (v + 128) / 257 in integer arithmetic, which is
//   v / 257 rounded to the nearest integer;
// - a float sample s becomes 255 when s >= 1, otherwise round(max(s, 0) * 255)
//   with halves rounded away from zero. NaN counts as 0.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "imaging/image.h"

namespace vantilo {

constexpr std::uint8_t sample_to_u8(std::uint16_t value) { return std::uint8_t((std::uint32_t(value) + 128) / 257); }

inline std::uint8_t sample_to_u8(float value) {
    if (value >= 1.0f)
        return 255;
    // fmax picks 0 for NaN, so a NaN sample ends up black rather than as an
    // undefined float-to-integer conversion.
    return std::uint8_t(std::lround(std::fmax(value, 0.0f) * 255.0f));
}

// Converts `count` pixels of `image`, starting at pixel index `first_pixel`
// (row-major), to 8-bit RGBA at `out` (4 * count bytes): grey is copied into
// red, green and blue, a missing alpha becomes 255. The caller keeps the range
// inside the image.
void convert_pixels_to_rgba8(const DecodedImage& image, std::size_t first_pixel, std::size_t count, std::uint8_t* out);

// The same image in the 8-bit RGBA layout; an 8-bit RGBA image is copied.
DecodedImage to_rgba8(const DecodedImage& image);

// The 8-bit layout with the same channels: 16-bit grey -> 8-bit grey, float
// RGBA -> 8-bit RGBA, and so on. An 8-bit image is copied.
PixelLayout eight_bit_layout(PixelLayout layout);
DecodedImage to_eight_bit(const DecodedImage& image);

// The 8-bit layout without alpha: grey layouts become 8-bit grey, colour
// layouts 8-bit RGB. Alpha is dropped, never blended, so a transparent pixel
// keeps its stored colour.
PixelLayout opaque_eight_bit_layout(PixelLayout layout);
DecodedImage to_opaque_eight_bit(const DecodedImage& image);

// A short English name of a layout for failure causes: "8-bit grey with alpha".
const char* layout_description(PixelLayout layout);

}  // namespace vantilo
