#pragma once
// Reversing PNG's row filters (None, Sub, Up, Average, Paeth) in place, for
// the one-pass decoder; see png_unfilter.cpp.

#include <cstddef>
#include <cstdint>

namespace vantilo::codecs::png {

// Unfilters one row of `size` bytes in place. `prior` is the row above,
// already unfiltered (zeros for the first row); it may lie right before
// `row` but never overlaps it. `bpp` is the bytes per pixel, 1 to 8, and
// `size` a multiple of it; nothing outside the two rows is read or written.
// False for a filter type PNG does not define.
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size, std::size_t bpp);

// The same byte by byte, on any processor: what unfilter_row does where it
// has no vector code.
bool unfilter_row_portable(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
                           std::size_t bpp);

}  // namespace vantilo::codecs::png
