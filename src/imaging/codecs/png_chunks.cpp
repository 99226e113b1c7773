/*
 * Frames PNG chunks and hands them to a ByteSink, deflating profiles and image data in memory
 * first. Every byte goes out through write_chunk, and a failed write ends the call at once without
 * taking back what was already sent. No state is kept between calls, so chunk order rests with the
 * caller: signature and IHDR before these functions, IEND after them.
 */
#include "imaging/codecs/png_chunks.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/codecs/deflate_parts.h"

namespace vantilo::codecs {
namespace {

// Compressed data leave in IDAT chunks of at most this size.
constexpr std::size_t kIdatChunkSize = 1 << 20;

}  // namespace

int deflate_level(PngPreset preset) {
    switch (preset) {
    case PngPreset::Fast: return 1;
    case PngPreset::Default: return 6;
    case PngPreset::Best: return 9;
    }
    return 6;
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
    // Shifting gives big-endian order on any host: 258 becomes 0, 0, 1, 2.
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}

Result<void> write_chunk(ByteSink& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    // The length field has 32 bits, so callers must keep `size` within them; write_image_data does
    // so by cutting its stream.
    put_u32(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    // IEND comes with null data and size 0. libdeflate_crc32 answers a null buffer with its
    // initial value, which would discard the CRC of the type.
    if (size > 0)
        crc = libdeflate_crc32(crc, data, size);
    std::uint8_t tail[4];
    put_u32(tail, crc);
    if (auto r = out.write(head, sizeof head); !r)
        return r;
    if (size > 0)
        if (auto r = out.write(data, size); !r)
            return r;
    return out.write(tail, sizeof tail);
}

Result<void> write_metadata_chunks(ByteSink& out, MetadataBlocks blocks) {
    if (!blocks.icc.empty()) {
        // The chunk holds a Latin-1 name of 1..79 bytes, a NUL, compression
        // method 0 (deflate) and the zlib stream.
        constexpr char kName[] = "ICC profile";
        std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
            libdeflate_alloc_compressor(9), libdeflate_free_compressor);
        if (!compressor)
            return Unexpected(Failure{"out of memory"});
        // sizeof counts the NUL, so 12 bytes of name and 1 method byte precede the stream, which
        // starts at offset 13.
        std::vector<std::uint8_t> data(sizeof kName + 1 +
                                       libdeflate_zlib_compress_bound(compressor.get(), blocks.icc.size()));
        std::memcpy(data.data(), kName, sizeof kName);  // the name and its NUL
        data[sizeof kName] = 0;                         // compression method
        std::size_t compressed =
            libdeflate_zlib_compress(compressor.get(), blocks.icc.data(), blocks.icc.size(),
                                     data.data() + sizeof kName + 1, data.size() - sizeof kName - 1);
        if (compressed == 0)
            return Unexpected(Failure{"the colour profile could not be compressed"});
        if (auto r = write_chunk(out, "iCCP", data.data(), sizeof kName + 1 + compressed); !r)
            return r;
    }
    // Either block may be empty and is then skipped; encode_png_with_dpi relies on this, calling
    // once per block to place pHYs between them.
    if (!blocks.exif.empty())
        return write_chunk(out, "eXIf", blocks.exif.data(), blocks.exif.size());
    return {};
}

Result<void> write_image_data(ByteSink& out, const std::uint8_t* filtered, std::size_t size, int level) {
    // A single part ending at `size`, with a prepare that does nothing because the bytes are
    // already filtered.
    std::size_t part_ends[1] = {size};
    return write_image_data(out, filtered, part_ends, level, [](std::size_t) {});
}

Result<void> write_image_data(ByteSink& out, const std::uint8_t* filtered, std::span<const std::size_t> part_ends,
                              int level, const std::function<void(std::size_t)>& prepare) {
    std::optional<ZlibStream> stream = zlib_compress_parts(filtered, part_ends, level, prepare);
    if (!stream)
        return Unexpected(Failure{"out of memory"});
    // A stream of 2.5 MiB leaves as chunks of 1, 1 and 0.5 MiB.
    for (std::size_t at = 0; at < stream->size; at += kIdatChunkSize)
        if (auto r = write_chunk(out, "IDAT", stream->bytes.get() + at, std::min(kIdatChunkSize, stream->size - at));
            !r)
            return r;
    return {};
}

}  // namespace vantilo::codecs
