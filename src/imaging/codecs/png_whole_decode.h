#pragma once
// A fast path for well-formed, non-interlaced 8- and 16-bit PNG files
// without palette or transparency key; see png_whole_decode.cpp.

#include <cstdint>
#include <optional>
#include <span>

#include "imaging/image.h"

namespace vantilo::codecs::png {

// The decoded image in `layout` (what libpng would give for this file), or
// nothing when the file is not one this path takes exactly; the caller then
// decodes it with libpng. The caller has checked the size against the budget.
std::optional<DecodedImage> decode_whole(std::span<const std::uint8_t> file, PixelLayout layout);

}  // namespace vantilo::codecs::png
