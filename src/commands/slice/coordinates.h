#pragma once
// The coordinates file written beside exported slices: where each written
// file's pixels lie in the source image, keyed by slice name, in the shape
// sprite-sheet tools read; and, on request, a style sheet with one rule per
// slice that shows it from the source image.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"
#include "common/result.h"
#include "imaging/region.h"

namespace vantilo::slice {

inline constexpr std::string_view kCoordinatesFormat = "vantilo-coordinates";
inline constexpr int kCoordinatesFormatVersion = 1;

// One slice as it was written.
struct WrittenFrame {
    std::string name;          // the slice's name
    std::string file;          // the written file, relative to the output folder ("/" separated)
    CropRect drawn;            // the slice as drawn
    std::int64_t frame_x = 0;  // the written pixels' top-left corner in the source image
    std::int64_t frame_y = 0;
    std::uint32_t width = 0;  // the written image's size
    std::uint32_t height = 0;
};

// The file's name from its template: "{name}" becomes the source's stem and
// ".json" is added when missing. Fails with "坐标文件名指向输出目录之外: {}"
// for an empty name, an absolute one or one with a ".." component.
Result<std::string> coordinates_file_name(std::string_view name_template, std::string_view stem);

// The coordinates document. A name that several frames share is replaced by
// each one's file name without its extension.
Json coordinates_json(const std::vector<WrittenFrame>& frames, std::string_view image_name, std::uint32_t image_width,
                      std::uint32_t image_height);

// A CSS class name for a slice name: characters other than letters, digits,
// "-", "_" and non-ASCII ones become "_", and a leading digit gets "_" before it.
std::string css_class_name(std::string_view name);

// One rule per frame: `.NAME { background: url("IMAGE") -Xpx -Ypx; width: Wpx; height: Hpx; }`.
std::string coordinates_css(const std::vector<WrittenFrame>& frames, std::string_view image_name);

}  // namespace vantilo::slice
