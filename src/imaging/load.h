#pragma once
// The shared load step: a file path in, a decoded image out.

#include <string>

#include "common/result.h"
#include "imaging/image.h"
#include "imaging/metadata.h"

namespace vantilo {

// Decodes the image at `path` whole, in the layout the file implies. The
// format is taken from the content's signature, else from the extension.
// Fails with "无法打开文件: {}" when the file cannot be opened (also a folder
// or another path that is not a regular file), "无法识别图片格式: {}" when its
// leading bytes cannot be read, and "图片解码失败: {}" for everything else: no
// format, an unreadable format, a damaged or truncated file, or an image
// whose pixels would need more than 512 MiB (checked before allocating them).
Result<DecodedImage> load_image_file(const std::string& path);

// A decoded image with the blocks its file carries.
struct LoadedImage {
    DecodedImage image;
    EmbeddedMetadata metadata;
};

// The same decode, with the profile and the EXIF block of the file when
// `wanted` asks for them (read_embedded_metadata: a damaged block is left
// out, never a failure). A kept EXIF block has its orientation set upright,
// since the pixels are returned as stored. Fails exactly as above.
Result<LoadedImage> load_image_with_metadata(const std::string& path, MetadataKinds wanted);

}  // namespace vantilo
