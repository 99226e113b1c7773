#include "imaging/codecs/png_chunks.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vantilo::codecs {
namespace {

// Compressed data leave in IDAT chunks of at most this size.
constexpr std::size_t kIdatChunkSize = 1 << 20;

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

}  // namespace

void put_u32(std::uint8_t* out, std::uint32_t value) {
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}

Result<void> write_chunk(ByteSink& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    put_u32(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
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

Result<void> write_image_data(ByteSink& out, const std::uint8_t* filtered, std::size_t size, int level) {
    Compressor compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (!compressor)
        return Unexpected(Failure{"out of memory"});
    // Left uninitialised: the bound is well above what deflate writes, and
    // pages never written are never faulted in.
    std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size);
    std::unique_ptr<std::uint8_t[]> compressed(new std::uint8_t[bound]);
    std::size_t compressed_size = libdeflate_zlib_compress(compressor.get(), filtered, size, compressed.get(), bound);
    if (compressed_size == 0)
        return Unexpected(Failure{"deflate failed"});
    for (std::size_t at = 0; at < compressed_size; at += kIdatChunkSize)
        if (auto r = write_chunk(out, "IDAT", compressed.get() + at, std::min(kIdatChunkSize, compressed_size - at));
            !r)
            return r;
    return {};
}

}  // namespace vantilo::codecs
