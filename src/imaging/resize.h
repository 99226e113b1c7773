#pragma once
// The resampler: scales a decoded image to a new size with one of four
// kernels, keeping its pixel layout.

#include <cstdint>

#include "common/result.h"
#include "imaging/image.h"
#include "imaging/resize_options.h"

namespace vantilo {

// The arithmetic of a resample. Fast uses fixed-point integers for the 8-bit
// layouts (within 1 of Exact in every sample) and single precision for the
// others; Exact uses double precision throughout and exists as the yardstick
// for Fast.
enum class ResampleArithmetic { Fast, Exact };

// A new image of exactly `size` in the same layout as `image`, resampled
// separably (one pass per axis). When an axis shrinks, the kernel is widened
// by the reduction factor so that every source pixel contributes; the weights
// of each output pixel are normalised to sum to one. 8-bit and 16-bit samples
// are rounded to the nearest value and clamped to their range, float samples
// are kept as computed. Fails with "图片缩放失败: {}" when the result is too
// large to be held in memory. `size` must be at least 1 x 1.
Result<DecodedImage> resample(const DecodedImage& image, ImageSize size, ResampleFilter filter,
                              ResampleArithmetic arithmetic = ResampleArithmetic::Fast);

// The image fitted into `box` keeping its aspect ratio (see fit_size): an
// unchanged copy when the box equals the image's size, whatever the filter,
// otherwise the resample to the fitted size. Fails as resample does.
Result<DecodedImage> resize_to_fit(const DecodedImage& image, ImageSize box, ResampleFilter filter);

}  // namespace vantilo
