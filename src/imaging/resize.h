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

// The rows of an image handed over from the top, for a resample that never
// holds the whole source (resample_rows).
class RowSource {
public:
    virtual ~RowSource() = default;
    // Writes the next `count` rows at `out`, one after another without
    // padding, in the image's layout. Fails with the source's own failure
    // text; no further call is made after a failure.
    virtual Result<void> read_rows(std::uint8_t* out, std::uint32_t count) = 0;
};

// resample() of a `source`-sized image of `layout` whose rows come from
// `rows`: the same pixels, from only the last rows read, held in a ring. The
// rows are read from the top down to the last one the resample needs, the
// rest are left to the caller. Fails as resample does, before any row is
// read, and with the failures of `rows`.
Result<DecodedImage> resample_rows(ImageSize source, PixelLayout layout, RowSource& rows, ImageSize size,
                                   ResampleFilter filter, ResampleArithmetic arithmetic = ResampleArithmetic::Fast);

// The image fitted into `box` keeping its aspect ratio (see fit_size): an
// unchanged copy when the box equals the image's size, whatever the filter,
// otherwise the resample to the fitted size. Fails as resample does.
Result<DecodedImage> resize_to_fit(const DecodedImage& image, ImageSize box, ResampleFilter filter);

}  // namespace vantilo
