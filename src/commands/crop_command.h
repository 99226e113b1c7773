#pragma once
// crop_image: cuts a rectangle out of a source image into a working PNG.

#include <cstdint>
#include <filesystem>
#include <string>

#include "bridge/json.h"
#include "common/result.h"

namespace vantilo {

// Field order is the key order of the reply.
struct CropResult {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Json to_json(const CropResult& result);

// Cuts x, y, width, height out of the image at `source_path` and writes it
// as an 8-bit RGBA PNG with a new random name into `temp_dir`. The rectangle
// is clipped at the right and bottom edges. Fails with "裁剪区域宽高必须大于 0"
// (before the source is opened), the load step's texts, "裁剪区域超出图片边界"
// when the origin lies outside the image, or the write step's texts.
Result<CropResult> crop_image(const std::filesystem::path& temp_dir, const std::string& source_path, std::uint32_t x,
                              std::uint32_t y, std::uint32_t width, std::uint32_t height);

}  // namespace vantilo
