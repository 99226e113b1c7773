/*
 * Turns trim settings to and from JSON and cuts a slice down to the pixels that are visible enough
 * to keep. effective_trim decides which settings apply to a slice, if any; trim_slice then asks
 * content_bounds for the rectangle to keep and copies just that part. The functions share no
 * state, and the returned rectangle is relative to the slice, not to the source image.
 */
#include "commands/slice/trim.h"

#include <algorithm>
#include <utility>

#include "bridge/args.h"
#include "common/fatal.h"

namespace vantilo::slice {

Result<void> read(const Json& value, TrimSettings& out) {
    auto record = wire::RecordReader::open(value, "TrimSettings", 2);
    if (!record)
        return Unexpected(record.error());
    TrimSettings settings;
    // Read in 32 bits and narrowed only after the range check: 256 cast straight to eight bits
    // would pass as 0.
    std::uint32_t threshold = 0;
    if (auto r = record->required("threshold", threshold); !r)
        return r;
    if (threshold > kMaxTrimThreshold)
        return wire::invalid_value(Json(threshold), "a threshold of 0 to 254");
    if (auto r = record->required("margin", settings.margin); !r)
        return r;
    if (settings.margin > kMaxTrimMargin)
        return wire::invalid_value(Json(settings.margin), "a margin of 0 to 4096");
    settings.threshold = std::uint8_t(threshold);
    // Assigned only once both keys have passed, so a failed read leaves `out` as it was.
    out = settings;
    return {};
}

Result<void> read(const Json& value, ItemTrim& out) {
    if (value.is_null()) {
        out = ItemTrim{};
        return {};
    }
    if (value.is_boolean()) {
        // Only false has a meaning here; true would ask for a trim without saying which settings.
        if (value.get<bool>())
            return wire::invalid_value(value, "null, false or trim settings");
        out = ItemTrim{ItemTrim::Choice::Off, {}};
        return {};
    }
    TrimSettings settings;
    if (auto r = read(value, settings); !r)
        return r;
    out = ItemTrim{ItemTrim::Choice::On, settings};
    return {};
}

Json to_json(const TrimSettings& settings) {
    Json json = Json::object();
    json["threshold"] = settings.threshold;
    json["margin"] = settings.margin;
    return json;
}

Json to_json(const ItemTrim& trim) {
    switch (trim.choice) {
    case ItemTrim::Choice::Follow: return Json(nullptr);
    case ItemTrim::Choice::Off: return Json(false);
    case ItemTrim::Choice::On: break;
    }
    return to_json(trim.settings);
}

std::optional<TrimSettings> effective_trim(const ItemTrim& own, const std::optional<TrimSettings>& batch) {
    switch (own.choice) {
    // The batch may have no settings either, in which case the slice is not trimmed.
    case ItemTrim::Choice::Follow: return batch;
    case ItemTrim::Choice::Off: return std::nullopt;
    case ItemTrim::Choice::On: break;
    }
    return own.settings;
}

std::optional<CropRect> content_bounds(const DecodedImage& rgba, const TrimSettings& settings) {
    if (rgba.layout != PixelLayout::Rgba8)
        fatal("content_bounds: the slice must be 8-bit RGBA");
    auto samples = rgba.u8();
    const std::uint32_t width = rgba.width, height = rgba.height;
    // The box starts inside out, so the first kept pixel sets all four sides. `right` and `bottom`
    // are exclusive, hence the + 1 below.
    std::uint32_t left = width, right = 0, top = height, bottom = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = samples.data() + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Byte 3 of a pixel is its alpha. Threshold 0 drops only fully transparent pixels, 254
            // keeps only fully opaque ones.
            if (row[std::size_t(x) * 4 + 3] <= settings.threshold)
                continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
        }
    }
    // Still inside out: no pixel passed, or the image has no pixels.
    if (left >= right || top >= bottom)
        return std::nullopt;
    // The margin grows the box, in 64 bits so that no side can wrap.
    const std::uint64_t margin = settings.margin;
    // With width 100, margin 5 and content from 3 to 98, left becomes 0 and right 100.
    left = std::uint32_t(left > margin ? left - margin : 0);
    top = std::uint32_t(top > margin ? top - margin : 0);
    right = std::uint32_t(std::min<std::uint64_t>(width, right + margin));
    bottom = std::uint32_t(std::min<std::uint64_t>(height, bottom + margin));
    return CropRect{left, top, right - left, bottom - top};
}

TrimmedSlice trim_slice(DecodedImage rgba, const TrimSettings& settings) {
    auto bounds = content_bounds(rgba, settings);
    if (!bounds)
        return TrimmedSlice{DecodedImage::blank(1, 1, PixelLayout::Rgba8), CropRect{0, 0, 1, 1}};
    // Nothing to cut, so the pixels are moved on instead of copied.
    if (bounds->x == 0 && bounds->y == 0 && bounds->width == rgba.width && bounds->height == rgba.height)
        return TrimmedSlice{std::move(rgba), *bounds};
    DecodedImage kept = copy_region_rgba8(rgba, *bounds);
    return TrimmedSlice{std::move(kept), *bounds};
}

}  // namespace vantilo::slice
