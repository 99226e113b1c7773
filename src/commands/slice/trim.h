#pragma once
// Trimming a slice to its content: the transparent border around what is
// drawn is cut away after the slice is cut and before it is encoded.

#include <cstdint>
#include <optional>

#include "bridge/json.h"
#include "common/result.h"
#include "imaging/image.h"
#include "imaging/region.h"

namespace vantilo::slice {

inline constexpr std::uint8_t kMaxTrimThreshold = 254;
inline constexpr std::uint32_t kMaxTrimMargin = 4096;

struct TrimSettings {
    // A pixel whose alpha is at most this counts as transparent.
    std::uint8_t threshold = 0;
    // Pixels kept around the content, never beyond the slice.
    std::uint32_t margin = 0;

    friend bool operator==(const TrimSettings&, const TrimSettings&) = default;
};

// A slice's own choice: follow the batch (or the template), no trim, or
// these settings.
struct ItemTrim {
    enum class Choice { Follow, Off, On };
    Choice choice = Choice::Follow;
    TrimSettings settings;

    friend bool operator==(const ItemTrim&, const ItemTrim&) = default;
};

// { "threshold": 0..254, "margin": 0..4096 }, both required.
Result<void> read(const Json& value, TrimSettings& out);
// null (follow), false (off) or the settings.
Result<void> read(const Json& value, ItemTrim& out);
Json to_json(const TrimSettings& settings);
Json to_json(const ItemTrim& trim);

// The settings a slice is cut with: its own, or the batch's when it follows.
std::optional<TrimSettings> effective_trim(const ItemTrim& own, const std::optional<TrimSettings>& batch);

// The part of an 8-bit RGBA image to keep: the smallest rectangle holding
// every pixel whose alpha is above the threshold, grown by the margin and
// kept inside the image. Nothing when every pixel is transparent.
std::optional<CropRect> content_bounds(const DecodedImage& rgba, const TrimSettings& settings);

// The trimmed pixels and where they lie inside the untrimmed slice. A slice
// with no content becomes one transparent pixel at its top-left corner.
struct TrimmedSlice {
    DecodedImage image;
    CropRect within;  // inside the untrimmed slice
};
TrimmedSlice trim_slice(DecodedImage rgba, const TrimSettings& settings);

}  // namespace vantilo::slice
