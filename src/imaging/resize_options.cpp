#include "imaging/resize_options.h"

#include <algorithm>
#include <cmath>

namespace vantilo {
namespace {

constexpr double kMaxU32 = 4294967295.0;
constexpr double kMaxBoxSide = 300000.0;

// Rounds half away from zero and limits the result to 0..2^32-1; NaN becomes 0.
std::uint32_t round_to_u32(double value) {
    double rounded = std::round(value);
    if (!(rounded >= 0.0))
        return 0;
    return std::uint32_t(std::min(rounded, kMaxU32));
}

// One side of an export box: rounded half away from zero, NaN counted as 0,
// then limited to 1..300,000 so that no request can ask for an absurd box.
std::uint32_t box_side(double value) {
    double rounded = std::round(value);
    if (std::isnan(rounded))
        rounded = 0.0;
    return std::uint32_t(std::clamp(rounded, 1.0, kMaxBoxSide));
}

ImageSize box_for_width(double w, double h, double v) { return {box_side(v), box_side((h * v) / w)}; }
ImageSize box_for_height(double w, double h, double v) { return {box_side((w * v) / h), box_side(v)}; }

}  // namespace

ResampleFilter parse_resize_filter(std::string_view name) {
    if (name == "nearest")
        return ResampleFilter::Nearest;
    if (name == "catmull-rom")
        return ResampleFilter::CatmullRom;
    if (name == "lanczos3")
        return ResampleFilter::Lanczos3;
    return ResampleFilter::Triangle;
}

ImageSize fit_size(ImageSize source, ImageSize box) {
    if (source == box)
        return source;
    double w = source.width;
    double h = source.height;
    double ratio = std::min(double(box.width) / w, double(box.height) / h);
    double scaled_w = std::round(w * ratio);
    double scaled_h = std::round(h * ratio);
    // The ratio never lets a side pass the box, which is itself within 32
    // bits, but the product is a floating-point value: keep each side inside
    // the 32-bit range explicitly, scaling the other side with it.
    if (scaled_w > kMaxU32) {
        return {std::uint32_t(kMaxU32), std::max<std::uint32_t>(round_to_u32((kMaxU32 / w) * h), 1)};
    }
    if (scaled_h > kMaxU32) {
        return {std::max<std::uint32_t>(round_to_u32((kMaxU32 / h) * w), 1), std::uint32_t(kMaxU32)};
    }
    return {std::max<std::uint32_t>(round_to_u32(scaled_w), 1), std::max<std::uint32_t>(round_to_u32(scaled_h), 1)};
}

TargetBox option_target_size(ImageSize current, const ResizeOption& option) {
    double w = current.width;
    double h = current.height;
    double v = option.resize_value;
    TargetBox box{current, parse_resize_filter(option.resize_filter)};
    const std::string& mode = option.resize_mode;
    if (mode == "width") {
        box.size = box_for_width(w, h, v);
    } else if (mode == "height") {
        box.size = box_for_height(w, h, v);
    } else if (mode == "percent") {
        box.size = {box_side(w * (v / 100.0)), box_side(h * (v / 100.0))};
    } else if (mode == "longest") {
        box.size = w >= h ? box_for_width(w, h, v) : box_for_height(w, h, v);
    }
    return box;
}

}  // namespace vantilo
