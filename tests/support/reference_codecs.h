#pragma once
// Reading files back with the reference libraries themselves (and Pillow as
// an independent reader), so that encoder tests do not depend on our own
// decoders. Failures stop the test with a gtest failure and an empty result.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace vantilo::testing_support {

// PNG at its own depth and channels (16-bit samples made native).
std::optional<DecodedImage> reference_decode_png(const std::filesystem::path& path);
// TIFF at its own depth and channels (float kept).
std::optional<DecodedImage> reference_decode_tiff(const std::filesystem::path& path);
// JPEG as 8-bit grey or RGB, whatever its component count.
std::optional<DecodedImage> reference_decode_jpeg(const std::filesystem::path& path);
// WebP as 8-bit RGBA.
std::optional<DecodedImage> reference_decode_webp(const std::filesystem::path& path);
// The first GIF frame as 8-bit RGBA; the transparent index gives alpha 0.
std::optional<DecodedImage> reference_decode_gif(const std::filesystem::path& path);

// A file's chunks in order (type and data), for PNG files.
struct PngChunk {
    std::string type;
    std::vector<std::uint8_t> data;
};
std::vector<PngChunk> png_chunks(const std::string& file);

// The inflated content of a zlib stream.
std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& compressed);
// The inflated content of a raw deflate stream that ends exactly where
// `compressed` does; nothing when it does not.
std::optional<std::vector<std::uint8_t>> inflate_raw_exactly(const std::vector<std::uint8_t>& compressed);

// What Pillow makes of each file, in one run of the interpreter: one line per
// file, "ok MODE WIDTHxHEIGHT HEX" where HEX is the image converted to RGBA,
// or "error TEXT". Empty when Pillow is unavailable.
std::vector<std::string> pillow_read(const std::vector<std::filesystem::path>& paths);
bool pillow_available();

}  // namespace vantilo::testing_support
