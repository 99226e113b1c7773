#pragma once
// The shared load step: a file path in, a decoded image out.

#include <string>

#include "common/result.h"
#include "imaging/image.h"

namespace vantilo {

// Decodes the image at `path` whole, in the layout the file implies. The
// format is taken from the content's signature, else from the extension.
// Fails with "无法打开文件: {}" when the file cannot be opened (also a folder
// or another path that is not a regular file), "无法识别图片格式: {}" when its
// leading bytes cannot be read, and "图片解码失败: {}" for everything else: no
// format, an unreadable format, a damaged or truncated file, or an image
// whose pixels would need more than 512 MiB (checked before allocating them).
Result<DecodedImage> load_image_file(const std::string& path);

}  // namespace vantilo
