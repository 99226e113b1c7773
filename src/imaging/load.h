#pragma once
// The shared load step: a file path in, a decoded image out.

#include <cstdint>
#include <optional>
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

// The same decode for showing: `image` holds load_image_file's pixels, or,
// for a grey or colour JPEG, their 8-bit RGBA form (to_rgba8's samples),
// which the JPEG library writes in the same pass; `layout` is always
// load_image_file's layout. Fails exactly as load_image_file does.
struct ViewLoad {
    DecodedImage image;
    PixelLayout layout = PixelLayout::Rgba8;
};
Result<ViewLoad> load_image_for_view(const std::string& path);

// A rough first look at a large JPEG, to show while the whole decode runs:
// the image reduced by quick_look_denominator in 8-bit RGBA, and the file's
// own size.
struct QuickLook {
    DecodedImage image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The denominator (8 or 4) of the smallest reduced decode that still has a
// pixel for every two screen pixels along a side when a width x height image
// is fitted into a fit_width x fit_height area: a first look may be a little
// soft, and then comes in a quarter of the pixels. 1 when neither does (the
// image is less than about twice the area) or a side is 0.
std::uint32_t quick_look_denominator(std::uint32_t width, std::uint32_t height, std::uint32_t fit_width,
                                     std::uint32_t fit_height);

// Nothing when the file is no JPEG by its signature, or when its
// quick_look_denominator is 1. Fails with the texts of load_image_file.
Result<std::optional<QuickLook>> load_quick_look(const std::string& path, std::uint32_t fit_width,
                                                 std::uint32_t fit_height);

}  // namespace vantilo
