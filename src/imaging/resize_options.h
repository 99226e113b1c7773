#pragma once
// How an export's scaling request and a resize box become a pixel size: the
// filter names, the fit of an image into a box, and the box that an export's
// resize option asks for.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantilo {

// The four resampling kernels.
enum class ResampleFilter { Nearest, Triangle, CatmullRom, Lanczos3 };

// The optional scaling of an export, as the page sends it.
struct ResizeOption {
    bool resize_enabled = false;
    std::string resize_mode;  // "width", "height", "percent", "longest"; anything else keeps the size
    double resize_value = 0.0;
    std::string resize_filter;
};

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The box an export scales into, and the filter it scales with.
struct TargetBox {
    ImageSize size;
    ResampleFilter filter = ResampleFilter::Triangle;
};

// The filter a name picks: "nearest", "triangle", "catmull-rom" and
// "lanczos3", compared exactly. Every other text, the empty one included,
// picks the triangle filter. Never fails.
ResampleFilter parse_resize_filter(std::string_view name);

// The size an image of `source` ends up with when it is fitted into `box`
// keeping its aspect ratio: the box itself when it equals the source size,
// otherwise the larger size that fits, each side rounded half away from zero
// and at least 1. Both sizes are at least 1 x 1.
ImageSize fit_size(ImageSize source, ImageSize box);

// The box that `option` asks for an image of `current` size, each side limited
// to 1..300,000. Only meaningful when option.resize_enabled is true; an
// unknown mode gives the current size.
TargetBox option_target_size(ImageSize current, const ResizeOption& option);

}  // namespace vantilo
