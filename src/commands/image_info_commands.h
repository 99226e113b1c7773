#pragma once
// open_image and read_image_bytes: what the page learns about a file before
// it works on it. Neither decodes pixels or writes anything.

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "common/result.h"
#include "imaging/output_format.h"

namespace vantilo {

// Field order is the key order of the reply.
struct ImageMetadata {
    std::string path;
    std::string file_name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    OutputFormat format = OutputFormat::Png;
    std::uint64_t file_size = 0;
};

Json to_json(const ImageMetadata& metadata);

// The file's name, size, pixel size (from the header only) and format, or
// the failure text of the first step that fails.
Result<ImageMetadata> open_image(const std::string& path);

// The final component of `path`, as the file system's path rules see it;
// empty when there is none (a root, or a path ending in "..").
std::string final_component(const std::string& path);

// The whole file, or "读取文件失败: {}".
Result<std::vector<std::uint8_t>> read_image_bytes(const std::string& path);

// The bytes as a compact JSON array of integers, written straight into text.
std::string byte_array_json(const std::vector<std::uint8_t>& bytes);

}  // namespace vantilo
