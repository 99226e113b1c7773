#pragma once
// The PNG container as both of our PNG writers emit it: signature, chunks
// with their CRC, the image data deflated into one zlib stream and cut into
// IDAT chunks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "common/result.h"
#include "imaging/codecs/encoders.h"

namespace vantilo::codecs {

inline constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
inline constexpr std::uint32_t kPngMaxDimension = 0x7fffffff;  // PNG's limit on width and height
// Up to this many filtered bytes an image is filtered whole and deflated in
// one call; larger ones stream, so the filtered copy never doubles a large
// image in memory.
inline constexpr std::size_t kWholeImageLimit = std::size_t(128) << 20;

// libdeflate's levels for the presets, which also give the zlib header's
// FLEVEL field its meaning: 1 is "fastest", 6 "default", 9 "maximum".
int deflate_level(PngPreset preset);

void put_u32(std::uint8_t* out, std::uint32_t value);

// One chunk: length, type, data, CRC of type and data. Fails with the sink's
// own text.
Result<void> write_chunk(ByteSink& out, const char (&type)[5], const std::uint8_t* data, std::size_t size);

// iCCP (the profile deflated, named "ICC profile") when there is a profile,
// then eXIf when there is an EXIF block; both must come before the image
// data. Fails with the sink's own text.
Result<void> write_metadata_chunks(ByteSink& out, MetadataBlocks blocks);

// Deflates `filtered` (a zlib stream at libdeflate's `level`) and writes it
// as IDAT chunks of at most 1 MiB. Fails with a bare cause.
Result<void> write_image_data(ByteSink& out, const std::uint8_t* filtered, std::size_t size, int level);

// The same for filtered data made and deflated in parts on several threads
// (see deflate_parts.h): prepare(k) fills part k, which ends at
// part_ends[k].
Result<void> write_image_data(ByteSink& out, const std::uint8_t* filtered, std::span<const std::size_t> part_ends,
                              int level, const std::function<void(std::size_t)>& prepare);

}  // namespace vantilo::codecs
