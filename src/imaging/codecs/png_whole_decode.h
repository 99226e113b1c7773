#pragma once
// A fast path for well-formed, non-interlaced 8- and 16-bit PNG files
// without palette or transparency key; see png_whole_decode.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "imaging/image.h"

namespace vantilo::codecs::png {

// The decoded image in `layout` (what libpng would give for this file), or
// nothing when the file is not one this path takes exactly; the caller then
// decodes it with libpng. The caller has checked the size against the budget.
std::optional<DecodedImage> decode_whole(std::span<const std::uint8_t> file, PixelLayout layout);

// What the chunk walk of a file this path takes found; nothing when the
// file's chunks rule it out (the image data itself is not looked at).
struct PlainImageData {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned bit_depth = 0;
    const std::uint8_t* idat_first = nullptr;  // the first IDAT chunk's header; the others follow it
    std::size_t idat_bytes = 0;                // the zlib stream's length over all of them
};
std::optional<PlainImageData> scan_plain(std::span<const std::uint8_t> file);

// The same file's rows one after another, inflated as they are asked for
// (zlib's streaming inflate; the rows are the bytes decode_whole gives).
// Where decode_whole would decline the file, read_row or finish_exactly
// says false, and libpng has the last word on the rest of the file.
class PlainRowReader {
public:
    PlainRowReader(const PlainImageData& data, PixelLayout layout);
    ~PlainRowReader();
    PlainRowReader(const PlainRowReader&) = delete;
    PlainRowReader& operator=(const PlainRowReader&) = delete;

    bool valid() const;
    // The next row into `out` (width * bytes per pixel), in native order.
    bool read_row(std::uint8_t* out);
    // After the last row: the stream ends with its checksum exactly where
    // the image data does.
    bool finish_exactly();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vantilo::codecs::png
