#pragma once
// The shared encode-and-write step: one decoded image to one file in one of
// the six output formats.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "imaging/image.h"
#include "imaging/output_format.h"

namespace vantilo {

// What the caller asks of the encoder. Never a source of errors: quality and
// compression are clamped or bucketed, DPI is clamped.
struct EncoderSettings {
    std::optional<std::uint8_t> quality;          // jpeg only; 85 when absent, clamped to 1..100
    std::optional<std::uint8_t> png_compression;  // png without DPI only; 6 when absent
    std::optional<double> dpi;                    // png only: 8-bit RGBA with a pHYs chunk
};

// Encodes `image` as `format` and puts the file at `path`, replacing any file
// there. The layout is adapted to what the format takes first (or refused).
// Fails with "创建文件失败: {}" when the target cannot be written (nothing is
// created, an existing file is untouched), or with the format's "... 编码失败: {}"
// when the encoder or the write fails. The file is written beside the target
// under a temporary name and renamed over it only when complete, so a failure
// never leaves a partial file and never damages the previous one.
Result<void> write_image_file(const DecodedImage& image, const std::string& path, OutputFormat format,
                              const EncoderSettings& settings);

}  // namespace vantilo
