#include "imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "common/cpu_dispatch.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/parallel.h"
#include "imaging/budget.h"

namespace vantilo {
namespace {

// ---------------------------------------------------------------------------
// Kernels

// Half-width of each kernel, in source pixels, before it is widened for a
// reduction.
double kernel_support(ResampleFilter filter) {
    switch (filter) {
    case ResampleFilter::Nearest: return 0.5;
    case ResampleFilter::Triangle: return 1.0;
    case ResampleFilter::CatmullRom: return 2.0;
    case ResampleFilter::Lanczos3: return 3.0;
    }
    return 1.0;
}

double sinc(double x) {
    if (x == 0.0)
        return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double kernel_value(ResampleFilter filter, double x) {
    x = std::fabs(x);
    switch (filter) {
    case ResampleFilter::Nearest: return x < 0.5 ? 1.0 : 0.0;
    case ResampleFilter::Triangle: return x < 1.0 ? 1.0 - x : 0.0;
    case ResampleFilter::CatmullRom:
        // The cubic convolution kernel with B = 0 and C = 0.5 (Keys' a = -0.5).
        if (x < 1.0)
            return (1.5 * x - 2.5) * x * x + 1.0;
        if (x < 2.0)
            return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
        return 0.0;
    case ResampleFilter::Lanczos3: return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
    }
    return 0.0;
}

// ---------------------------------------------------------------------------
// Weights

// The contributions of the source pixels to each output position along one
// axis, computed once per resample. Output position o takes `count[o]`
// source pixels starting at `first[o]`, with the weights at o * taps; the
// unused tail of each group of `taps` weights is zero.
struct AxisPlan {
    std::uint32_t taps = 1;
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<double> weights;
    double max_abs_sum = 1.0;  // the largest sum of |weight| over the positions
};

// Upper bound of the number of taps per position, for the memory estimate.
std::uint64_t estimated_taps(std::uint32_t in, std::uint32_t out, ResampleFilter filter) {
    if (in == out || filter == ResampleFilter::Nearest)
        return 1;
    double scale = std::max(double(in) / out, 1.0);
    double taps = 2.0 * std::ceil(kernel_support(filter) * scale) + 1.0;
    return std::uint64_t(std::min(taps, double(in)));
}

AxisPlan identity_plan(std::uint32_t size) {
    AxisPlan plan;
    plan.first.resize(size);
    plan.count.assign(size, 1);
    plan.weights.assign(size, 1.0);
    for (std::uint32_t o = 0; o < size; ++o)
        plan.first[o] = o;
    return plan;
}

// Pixel centres sit at half-integer coordinates: output position o covers
// the source around (o + 0.5) * in / out. When the axis shrinks, the kernel
// is stretched by the reduction factor so that it spans every source pixel
// that the output pixel covers; near the edges the window is cut at the
// image and the remaining weights are normalised again.
AxisPlan plan_axis(std::uint32_t in, std::uint32_t out, ResampleFilter filter) {
    if (in == out)
        return identity_plan(out);
    AxisPlan plan;
    double scale = double(in) / double(out);
    double filter_scale = std::max(scale, 1.0);
    double support = kernel_support(filter) * filter_scale;
    double inverse = 1.0 / filter_scale;

    plan.first.resize(out);
    plan.count.resize(out);
    std::uint32_t taps = 1;
    for (std::uint32_t o = 0; o < out; ++o) {
        double center = (o + 0.5) * scale;
        double lo = std::clamp(std::floor(center - support + 0.5), 0.0, double(in - 1));
        double hi = std::clamp(std::floor(center + support + 0.5), lo + 1.0, double(in));
        plan.first[o] = std::uint32_t(lo);
        plan.count[o] = std::uint32_t(hi - lo);
        taps = std::max(taps, plan.count[o]);
    }
    plan.taps = taps;
    plan.weights.assign(std::size_t(out) * taps, 0.0);
    plan.max_abs_sum = 0.0;
    for (std::uint32_t o = 0; o < out; ++o) {
        double center = (o + 0.5) * scale;
        double* w = plan.weights.data() + std::size_t(o) * taps;
        std::uint32_t n = plan.count[o];
        double sum = 0.0;
        for (std::uint32_t k = 0; k < n; ++k) {
            w[k] = kernel_value(filter, (plan.first[o] + k - center + 0.5) * inverse);
            sum += w[k];
        }
        if (sum != 0.0) {
            for (std::uint32_t k = 0; k < n; ++k)
                w[k] /= sum;
        } else {
            // No kernel has all its weights cancel out inside its window;
            // should rounding ever do it, the nearest pixel stands in.
            std::fill(w, w + n, 0.0);
            double nearest = std::clamp(std::floor(center) - plan.first[o], 0.0, double(n - 1));
            w[std::size_t(nearest)] = 1.0;
        }
        double abs_sum = 0.0;
        for (std::uint32_t k = 0; k < n; ++k)
            abs_sum += std::fabs(w[k]);
        plan.max_abs_sum = std::max(plan.max_abs_sum, abs_sum);
    }
    return plan;
}

// A plan's weights as integers with `precision` fractional bits. Each
// position's integers are made to sum exactly to 1 << precision, so a
// constant image stays exactly constant.
template <class W>
struct FixedWeights {
    std::vector<W> weights;
    double max_error = 0.0;        // largest sum of |quantised - exact| over the positions
    std::int64_t max_abs_sum = 0;  // largest sum of |quantised| over the positions
};

template <class W>
FixedWeights<W> quantise(const AxisPlan& plan, int precision) {
    FixedWeights<W> fixed;
    const double one = double(std::int64_t(1) << precision);
    std::size_t positions = plan.count.size();
    fixed.weights.assign(plan.weights.size(), W(0));
    std::vector<std::int64_t> values(plan.taps);
    for (std::size_t o = 0; o < positions; ++o) {
        const double* w = plan.weights.data() + o * plan.taps;
        W* q = fixed.weights.data() + o * plan.taps;
        std::uint32_t n = plan.count[o];
        std::int64_t sum = 0;
        std::uint32_t largest = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            values[k] = std::llround(w[k] * one);
            sum += values[k];
            if (std::fabs(w[k]) > std::fabs(w[largest]))
                largest = k;
        }
        values[largest] += std::int64_t(one) - sum;
        double error = 0.0;
        std::int64_t abs_sum = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            error += std::fabs(double(values[k]) / one - w[k]);
            abs_sum += values[k] < 0 ? -values[k] : values[k];
            q[k] = W(std::clamp<std::int64_t>(values[k], std::numeric_limits<W>::min(), std::numeric_limits<W>::max()));
        }
        fixed.max_error = std::max(fixed.max_error, error);
        fixed.max_abs_sum = std::max(fixed.max_abs_sum, abs_sum);
    }
    return fixed;
}

// ---------------------------------------------------------------------------
// The two passes

// Where the passes find source row y: at base + (y % ring) * row_bytes. A
// whole image is a ring as tall as itself; a source read from the top holds
// only the last rows read.
struct SourceRows {
    const std::uint8_t* base = nullptr;
    std::size_t row_bytes = 0;
    std::uint32_t ring = 1;

    template <class T>
    const T* row(std::uint32_t y) const {
        return reinterpret_cast<const T*>(base + std::size_t(y % ring) * row_bytes);
    }
};

// The output rows begin to end - 1 of a resample, made in at most
// `max_bands` bands, with `alongside` (when there is one) run at the same
// time on a thread of its own.
struct OutputRows {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t max_bands = 1;
    const std::function<void()>* alongside = nullptr;
};

// Runs task(0) ... task(count - 1) in parallel, and the rows' `alongside`
// work as one more task, the first one taken.
void run_beside(const OutputRows& out, std::size_t count, const std::function<void(std::size_t)>& task) {
    const std::size_t beside = out.alongside != nullptr ? 1 : 0;
    run_parallel(beside + count, [&](std::size_t n) {
        if (n < beside)
            (*out.alongside)();
        else
            task(n - beside);
    });
}

// The most bands a whole image is done in.
constexpr std::size_t kMaxBands = 8;

// Makes the rows of the intermediate (horizontally resampled) image on
// demand and keeps only the last `taps` of them: the vertical windows of
// consecutive output rows only move down, so every intermediate row is made
// exactly once and each output row finds its whole window in the ring. The
// memory this needs is a few rows, far less than an intermediate image.
//
// Large images are done in bands of output rows on several threads, each
// band with its own ring (the few intermediate rows two bands share are
// made by both, identically). make_row(y, row, scratch) gets a zeroed block
// of `scratch_samples` of its band's own.
template <class Inter, class MakeRow, class CombineRows>
void run_passes(const AxisPlan& vertical, OutputRows out, std::size_t row_stride, std::size_t scratch_samples,
                MakeRow make_row, CombineRows combine_rows) {
    const std::uint32_t taps = vertical.taps;
    const std::size_t out_rows = out.end - out.begin;
    constexpr std::size_t kBandWork = std::size_t(1) << 20;  // output samples worth a band of their own
    std::size_t bands =
        std::clamp<std::size_t>(out_rows * row_stride / kBandWork, 1, std::min(out.max_bands, out_rows));
    run_beside(out, bands, [&](std::size_t band) {
        std::vector<Inter> ring(std::size_t(taps) * row_stride);
        std::vector<const Inter*> rows(taps);
        std::vector<std::int32_t> scratch(scratch_samples, 0);
        std::uint32_t next = 0;  // the first source row not made yet
        for (std::size_t y = out.begin + out_rows * band / bands; y < out.begin + out_rows * (band + 1) / bands; ++y) {
            std::uint32_t lo = vertical.first[y];
            std::uint32_t n = vertical.count[y];
            next = std::max(next, lo);
            for (; next < lo + n; ++next)
                make_row(next, ring.data() + std::size_t(next % taps) * row_stride, scratch.data());
            for (std::uint32_t k = 0; k < n; ++k)
                rows[k] = ring.data() + std::size_t((lo + k) % taps) * row_stride;
            combine_rows(y, rows.data(), n);
        }
    });
}

// One run of the passes over some output rows, from the source rows given.
using Pass = std::function<void(const SourceRows& source, OutputRows out)>;

// How the passes get their source rows: all at once from a whole image, or
// part after part from a source read from the top. Output row y needs the
// source rows first[y] to first[y] + count[y] - 1; both only grow with y.
class RowSupply {
public:
    virtual ~RowSupply() = default;
    // Runs `pass` over every output row, in one call or several, each with
    // the source rows its output rows need. Fails as the source fails.
    virtual Result<void> run(const std::vector<std::uint32_t>& first, const std::vector<std::uint32_t>& count,
                             const Pass& pass) = 0;
};

// Samples per block of the vertical pass. The ring rows are padded to a
// multiple of it, so that every block runs its full, fixed length and the
// compiler turns it into vector code without a scalar tail.
constexpr std::size_t kBlock = 64;

std::size_t padded_row(std::size_t samples) { return (samples + kBlock - 1) / kBlock * kBlock; }

// --- 8-bit, fixed point --------------------------------------------------
//
// Horizontal pass: 8-bit samples times weights with 22 fractional bits, into
// intermediate samples with 7 fractional bits (0 .. 255 * 128, fits int16).
// Vertical pass: those samples times weights with 14 fractional bits, in
// 32-bit sums. The bounds: 255 * 2^22 * 2 and 255 * 2^7 * 2^14 * 2 stay below
// 2^31 for weights whose absolute values sum to at most 2, which all four
// kernels do with room to spare (checked per resample, see fixed_point_fits).

constexpr int kHorizontalBits = 22;
constexpr int kIntermediateBits = 7;
constexpr int kVerticalBits = 14;
constexpr std::int32_t kIntermediateMax = 255 << kIntermediateBits;

// Eight 32-bit lanes: one AVX2 register, or two SSE2 registers in the
// default build. The horizontal pass works on groups of taps that fill them.
typedef std::int32_t I32x8 __attribute__((vector_size(32)));
typedef std::uint8_t U8x8 __attribute__((vector_size(8)));
constexpr std::uint32_t kVectorLanes = 8;

// The horizontal weights laid out for the vector loop. One vector holds
// the samples of 8 / channels whole pixels (2 for three channels, leaving
// two lanes unused), each weight repeated once per channel; every output
// position has the same number of zero-padded groups.
struct HorizontalU8 {
    std::uint32_t groups = 1;
    const std::uint32_t* first = nullptr;
    const std::uint32_t* count = nullptr;
    std::vector<std::int32_t> weights;
};

constexpr std::uint32_t pixels_per_group(std::uint32_t channels) { return kVectorLanes / channels; }

HorizontalU8 expand_horizontal(const AxisPlan& plan, const FixedWeights<std::int32_t>& fixed, std::uint32_t channels) {
    HorizontalU8 h;
    const std::uint32_t per_group = pixels_per_group(channels);
    h.groups = (plan.taps + per_group - 1) / per_group;
    h.first = plan.first.data();
    h.count = plan.count.data();
    const std::size_t per_position = std::size_t(h.groups) * kVectorLanes;
    h.weights.assign(plan.first.size() * per_position, 0);
    for (std::size_t o = 0; o < plan.first.size(); ++o) {
        const std::int32_t* q = fixed.weights.data() + o * plan.taps;
        std::int32_t* w = h.weights.data() + o * per_position;
        for (std::uint32_t k = 0; k < plan.count[o]; ++k)
            for (std::uint32_t c = 0; c < channels; ++c)
                w[(k / per_group) * kVectorLanes + (k % per_group) * channels + c] = q[k];
    }
    return h;
}

// Samples of zero padding after a widened source row: the last group of a
// window may reach one group of pixels, plus the unused lanes, past the
// image; the weights of those samples are zero.
constexpr std::size_t kRowPadding = 2 * kVectorLanes;

typedef std::int32_t I32x4 __attribute__((vector_size(16)));
typedef std::int16_t I16x4 __attribute__((vector_size(8)));

// Adds up the pixels that share a vector, leaving one pixel's channels in
// the first lanes of the result.
template <int kChannels>
[[gnu::always_inline]] inline I32x4 fold_pixels(const I32x8& acc) {
    if constexpr (kChannels == 4) {
        return __builtin_shufflevector(acc, acc, 0, 1, 2, 3) + __builtin_shufflevector(acc, acc, 4, 5, 6, 7);
    } else if constexpr (kChannels == 3) {
        return __builtin_shufflevector(acc, acc, 0, 1, 2, 6) + __builtin_shufflevector(acc, acc, 3, 4, 5, 7);
    } else if constexpr (kChannels == 2) {
        I32x4 half = __builtin_shufflevector(acc, acc, 0, 1, 2, 3) + __builtin_shufflevector(acc, acc, 4, 5, 6, 7);
        return half + __builtin_shufflevector(half, half, 2, 3, 0, 1);
    } else {
        I32x4 half = __builtin_shufflevector(acc, acc, 0, 1, 2, 3) + __builtin_shufflevector(acc, acc, 4, 5, 6, 7);
        half += __builtin_shufflevector(half, half, 2, 3, 0, 1);
        return half + __builtin_shufflevector(half, half, 1, 0, 3, 2);
    }
}

// Rounds a pixel's sums to intermediate samples (7 fractional bits),
// clamped to the 8-bit range, and stores its channels.
template <int kChannels>
[[gnu::always_inline]] inline void store_intermediate(I32x4 sums, std::int16_t* dst) {
    constexpr int kShift = kHorizontalBits - kIntermediateBits;
    const I32x4 zero = {};
    const I32x4 top = zero + kIntermediateMax;
    I32x4 value = (sums + (1 << (kShift - 1))) >> kShift;
    value = value < zero ? zero : value;
    value = value > top ? top : value;
    I16x4 narrow = __builtin_convertvector(value, I16x4);
    std::memcpy(dst, &narrow, kChannels * sizeof(std::int16_t));
}

// `row` holds the source row as 32-bit samples followed by kRowPadding zeros.
template <int kChannels>
[[gnu::always_inline]] inline void horizontal_u8(const std::int32_t* row, std::int16_t* dst, const HorizontalU8& h,
                                                 std::uint32_t out_width) {
    constexpr std::uint32_t kPerGroup = pixels_per_group(kChannels);
    constexpr std::uint32_t kStep = kPerGroup * kChannels;
    const std::size_t per_position = std::size_t(h.groups) * kVectorLanes;
    for (std::uint32_t o = 0; o < out_width; ++o) {
        const std::int32_t* s = row + std::size_t(h.first[o]) * kChannels;
        const std::int32_t* w = h.weights.data() + o * per_position;
        const std::uint32_t groups = (h.count[o] + kPerGroup - 1) / kPerGroup;
        I32x8 acc = {};
        for (std::uint32_t g = 0; g < groups; ++g) {
            I32x8 pixels;
            I32x8 weights;
            std::memcpy(&pixels, s + g * kStep, sizeof pixels);
            std::memcpy(&weights, w + g * kVectorLanes, sizeof weights);
            acc += pixels * weights;
        }
        store_intermediate<kChannels>(fold_pixels<kChannels>(acc), dst + std::size_t(o) * kChannels);
    }
}

// The hot loops get a second copy compiled for AVX2, picked at load time
// when the processor has it.
[[gnu::always_inline]] inline void horizontal_u8_row_body(const std::int32_t* row, std::int16_t* dst,
                                                          const HorizontalU8& h, std::uint32_t out_width,
                                                          int channels) {
    switch (channels) {
    case 1: horizontal_u8<1>(row, dst, h, out_width); break;
    case 2: horizontal_u8<2>(row, dst, h, out_width); break;
    case 3: horizontal_u8<3>(row, dst, h, out_width); break;
    default: horizontal_u8<4>(row, dst, h, out_width); break;
    }
}
VANTILO_AVX2_VARIANTS(void, horizontal_u8_row,
                      (const std::int32_t* row, std::int16_t* dst, const HorizontalU8& h, std::uint32_t out_width,
                       int channels),
                      (row, dst, h, out_width, channels))

[[gnu::always_inline]] inline void vertical_u8_row_body(const std::int16_t* const* rows, const std::int16_t* weights,
                                                        std::uint32_t n, std::uint8_t* out, std::size_t samples) {
    constexpr int kShift = kVerticalBits + kIntermediateBits;
    for (std::size_t i = 0; i < samples; i += kBlock) {
        std::int32_t acc[kBlock];
        for (std::size_t j = 0; j < kBlock; ++j)
            acc[j] = 1 << (kShift - 1);
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::int16_t* __restrict r = rows[k] + i;
            std::int32_t wk = weights[k];
            for (std::size_t j = 0; j < kBlock; ++j)
                acc[j] += std::int32_t(r[j]) * wk;
        }
        std::uint8_t block[kBlock];
        for (std::size_t j = 0; j < kBlock; ++j)
            block[j] = std::uint8_t(std::clamp(acc[j] >> kShift, 0, 255));
        std::memcpy(out + i, block, std::min(kBlock, samples - i));
    }
}
VANTILO_AVX2_VARIANTS(void, vertical_u8_row,
                      (const std::int16_t* const* rows, const std::int16_t* weights, std::uint32_t n, std::uint8_t* out,
                       std::size_t samples),
                      (rows, weights, n, out, samples))

// Widens one source row to 32-bit samples for the horizontal pass.
[[gnu::always_inline]] inline void widen_row_body(const std::uint8_t* __restrict src, std::int32_t* __restrict dst,
                                                  std::size_t samples) {
    // Whole blocks of a fixed length become vector code; the tail is short.
    std::size_t i = 0;
    for (; i + kBlock <= samples; i += kBlock)
        for (std::size_t j = 0; j < kBlock; ++j)
            dst[i + j] = src[i + j];
    for (; i < samples; ++i)
        dst[i] = src[i];
}
VANTILO_AVX2_VARIANTS(void, widen_row,
                      (const std::uint8_t* __restrict src, std::int32_t* __restrict dst, std::size_t samples),
                      (src, dst, samples))

struct FixedPlans {
    FixedWeights<std::int32_t> horizontal;
    FixedWeights<std::int16_t> vertical;
};

// Whether the fixed-point passes stay within their 32-bit sums and within
// 1 of the double-precision result. The error is bounded per axis from the
// actual quantised weights: a horizontal weight error e moves an 8-bit
// sample by at most 127.5 * e (the errors sum to zero, so only the spread
// of the samples around their middle counts), the intermediate rounding by
// 1/256, and the vertical pass multiplies what arrives by at most the sum of
// its absolute weights. Very strong reductions need so many taps that the
// bound grows past a third; those take the double-precision path.
bool fixed_point_fits(const FixedPlans& plans, const AxisPlan& vertical) {
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
    if (255 * plans.horizontal.max_abs_sum + (std::int64_t(1) << kHorizontalBits) > kLimit)
        return false;
    if (std::int64_t(kIntermediateMax) * plans.vertical.max_abs_sum + (std::int64_t(1) << (kVerticalBits + 7)) > kLimit)
        return false;
    double bound =
        vertical.max_abs_sum * (127.5 * plans.horizontal.max_error + 1.0 / 256.0) + 127.5 * plans.vertical.max_error;
    return bound < 1.0 / 3.0;
}

// The size and layout of a resample's source; its rows come from a RowSupply.
struct SourceShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelLayout layout = PixelLayout::Rgba8;
};

Result<void> resample_u8_fixed(const SourceShape& image, DecodedImage& out, const AxisPlan& horizontal,
                               const AxisPlan& vertical, const FixedPlans& fixed, RowSupply& supply) {
    const std::uint32_t channels = channel_count(image.layout);
    const std::size_t in_samples = std::size_t(image.width) * channels;
    const std::size_t out_samples = std::size_t(out.width) * channels;
    HorizontalU8 h = expand_horizontal(horizontal, fixed.horizontal, channels);
    std::span<std::uint8_t> dst = out.u8();

    return supply.run(vertical.first, vertical.count, [&](const SourceRows& src, OutputRows rows) {
        // `row` holds the source row widened, followed by zeros.
        auto make_row = [&](std::uint32_t y, std::int16_t* inter, std::int32_t* row) {
            widen_row(src.row<std::uint8_t>(y), row, in_samples);
            horizontal_u8_row(row, inter, h, out.width, int(channels));
        };
        auto combine_rows = [&](std::size_t y, const std::int16_t* const* inter, std::uint32_t n) {
            const std::int16_t* w = fixed.vertical.weights.data() + y * vertical.taps;
            vertical_u8_row(inter, w, n, dst.data() + y * out_samples, out_samples);
        };
        run_passes<std::int16_t>(vertical, rows, padded_row(out_samples), in_samples + kRowPadding, make_row,
                                 combine_rows);
    });
}

// --- Floating point (16-bit and float layouts, and the exact yardstick) ---

template <class T>
constexpr double sample_max() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return 255.0;
    else
        return 65535.0;
}

template <class T, class Acc, int kChannels>
[[gnu::always_inline]] inline void horizontal_float(const T* src, Acc* dst, const AxisPlan& plan, const Acc* weights) {
    std::size_t out_width = plan.first.size();
    for (std::size_t o = 0; o < out_width; ++o) {
        const T* s = src + std::size_t(plan.first[o]) * kChannels;
        const Acc* w = weights + o * plan.taps;
        std::uint32_t n = plan.count[o];
        Acc acc[kChannels] = {};
        for (std::uint32_t k = 0; k < n; ++k)
            for (int c = 0; c < kChannels; ++c)
                acc[c] += Acc(s[k * kChannels + c]) * w[k];
        for (int c = 0; c < kChannels; ++c) {
            // Integer samples keep the intermediate inside their range, as
            // an image of that layout would; float samples are kept as they are.
            if constexpr (std::is_floating_point_v<T>)
                dst[o * kChannels + c] = acc[c];
            else
                dst[o * kChannels + c] = std::clamp(acc[c], Acc(0), Acc(sample_max<T>()));
        }
    }
}

template <class T, class Acc>
void horizontal_float_row(const T* src, Acc* dst, const AxisPlan& plan, const Acc* weights, int channels) {
    switch (channels) {
    case 1: horizontal_float<T, Acc, 1>(src, dst, plan, weights); break;
    case 2: horizontal_float<T, Acc, 2>(src, dst, plan, weights); break;
    case 3: horizontal_float<T, Acc, 3>(src, dst, plan, weights); break;
    default: horizontal_float<T, Acc, 4>(src, dst, plan, weights); break;
    }
}

template <class T, class Acc>
[[gnu::always_inline]] inline void vertical_float(const Acc* const* rows, const Acc* weights, std::uint32_t n, T* out,
                                                  std::size_t samples) {
    for (std::size_t i = 0; i < samples; i += kBlock) {
        Acc acc[kBlock] = {};
        for (std::uint32_t k = 0; k < n; ++k) {
            const Acc* __restrict r = rows[k] + i;
            Acc wk = weights[k];
            for (std::size_t j = 0; j < kBlock; ++j)
                acc[j] += r[j] * wk;
        }
        std::size_t m = std::min(kBlock, samples - i);
        for (std::size_t j = 0; j < m; ++j) {
            if constexpr (std::is_floating_point_v<T>)
                out[i + j] = T(acc[j]);
            else
                out[i + j] = T(std::clamp(acc[j], Acc(0), Acc(sample_max<T>())) + Acc(0.5));
        }
    }
}

[[gnu::always_inline]] inline void vertical_f32_row_body(const float* const* rows, const float* weights,
                                                         std::uint32_t n, float* out, std::size_t samples) {
    vertical_float<float, float>(rows, weights, n, out, samples);
}
VANTILO_AVX2_VARIANTS(void, vertical_f32_row,
                      (const float* const* rows, const float* weights, std::uint32_t n, float* out,
                       std::size_t samples),
                      (rows, weights, n, out, samples))

[[gnu::always_inline]] inline void vertical_u16_row_body(const float* const* rows, const float* weights,
                                                         std::uint32_t n, std::uint16_t* out, std::size_t samples) {
    vertical_float<std::uint16_t, float>(rows, weights, n, out, samples);
}
VANTILO_AVX2_VARIANTS(void, vertical_u16_row,
                      (const float* const* rows, const float* weights, std::uint32_t n, std::uint16_t* out,
                       std::size_t samples),
                      (rows, weights, n, out, samples))

template <class T, class Acc>
void vertical_float_row(const Acc* const* rows, const Acc* weights, std::uint32_t n, T* out, std::size_t samples) {
    if constexpr (std::is_same_v<Acc, float> && std::is_same_v<T, float>)
        vertical_f32_row(rows, weights, n, out, samples);
    else if constexpr (std::is_same_v<Acc, float> && std::is_same_v<T, std::uint16_t>)
        vertical_u16_row(rows, weights, n, out, samples);
    else
        vertical_float<T, Acc>(rows, weights, n, out, samples);
}

template <class Acc>
std::vector<Acc> weights_as(const AxisPlan& plan) {
    return std::vector<Acc>(plan.weights.begin(), plan.weights.end());
}

template <class T, class Acc>
Result<void> resample_float(std::span<T> dst, const SourceShape& image, const DecodedImage& out,
                            const AxisPlan& horizontal, const AxisPlan& vertical, RowSupply& supply) {
    const int channels = int(channel_count(image.layout));
    const std::size_t out_samples = std::size_t(out.width) * channels;
    std::vector<Acc> horizontal_weights = weights_as<Acc>(horizontal);
    std::vector<Acc> vertical_weights = weights_as<Acc>(vertical);

    return supply.run(vertical.first, vertical.count, [&](const SourceRows& src, OutputRows rows) {
        auto make_row = [&](std::uint32_t row, Acc* inter, std::int32_t*) {
            horizontal_float_row<T, Acc>(src.row<T>(row), inter, horizontal, horizontal_weights.data(), channels);
        };
        auto combine_rows = [&](std::size_t y, const Acc* const* inter, std::uint32_t n) {
            vertical_float_row<T, Acc>(inter, vertical_weights.data() + y * vertical.taps, n,
                                       dst.data() + y * out_samples, out_samples);
        };
        run_passes<Acc>(vertical, rows, padded_row(out_samples), 0, make_row, combine_rows);
    });
}

// --- Nearest neighbour ----------------------------------------------------

// The source index whose pixel covers the centre of output position o:
// floor((o + 0.5) * in / out), in exact integer arithmetic where the
// product fits in 64 bits, so that a centre that falls exactly on a pixel
// boundary always picks the pixel that starts there.
std::vector<std::uint32_t> nearest_indices(std::uint32_t in, std::uint32_t out) {
    std::vector<std::uint32_t> indices(out);
    const bool exact = in < (1u << 31) && out < (1u << 31);
    const double scale = double(in) / double(out);
    for (std::uint32_t o = 0; o < out; ++o) {
        std::uint64_t index =
            exact ? (2 * std::uint64_t(o) + 1) * in / (2 * std::uint64_t(out)) : std::uint64_t((o + 0.5) * scale);
        indices[o] = std::uint32_t(std::min<std::uint64_t>(index, in - 1));
    }
    return indices;
}

template <std::size_t kPixelBytes>
void copy_nearest_rows(const SourceRows& src, std::uint8_t* dst, const std::vector<std::uint32_t>& xs,
                       const std::vector<std::uint32_t>& ys, OutputRows rows) {
    const std::size_t out_row = xs.size() * kPixelBytes;
    for (std::size_t y = rows.begin; y < rows.end; ++y) {
        const std::uint8_t* s = src.row<std::uint8_t>(ys[y]);
        std::uint8_t* d = dst + y * out_row;
        for (std::size_t x = 0; x < xs.size(); ++x)
            std::memcpy(d + x * kPixelBytes, s + std::size_t(xs[x]) * kPixelBytes, kPixelBytes);
    }
}

std::uint8_t* raw_bytes(DecodedImage& image) {
    std::uint8_t* bytes = nullptr;
    std::visit([&](auto& samples) { bytes = reinterpret_cast<std::uint8_t*>(samples.data()); }, image.pixels);
    return bytes;
}

const std::uint8_t* raw_bytes(const DecodedImage& image) {
    const std::uint8_t* bytes = nullptr;
    std::visit([&](const auto& samples) { bytes = reinterpret_cast<const std::uint8_t*>(samples.data()); },
               image.pixels);
    return bytes;
}

Result<void> resample_nearest(const SourceShape& image, DecodedImage& out, RowSupply& supply) {
    std::uint8_t* dst = raw_bytes(out);
    const std::vector<std::uint32_t> xs = nearest_indices(image.width, out.width);
    const std::vector<std::uint32_t> ys = nearest_indices(image.height, out.height);
    const std::vector<std::uint32_t> one_row(ys.size(), 1);
    return supply.run(ys, one_row, [&](const SourceRows& src, OutputRows rows) {
        run_beside(rows, 1, [&](std::size_t) {
            switch (channel_count(image.layout) * bytes_per_sample(image.layout)) {
            case 1: copy_nearest_rows<1>(src, dst, xs, ys, rows); break;
            case 2: copy_nearest_rows<2>(src, dst, xs, ys, rows); break;
            case 3: copy_nearest_rows<3>(src, dst, xs, ys, rows); break;
            case 4: copy_nearest_rows<4>(src, dst, xs, ys, rows); break;
            case 6: copy_nearest_rows<6>(src, dst, xs, ys, rows); break;
            case 8: copy_nearest_rows<8>(src, dst, xs, ys, rows); break;
            case 12: copy_nearest_rows<12>(src, dst, xs, ys, rows); break;
            default: copy_nearest_rows<16>(src, dst, xs, ys, rows); break;
            }
        });
    });
}

// ---------------------------------------------------------------------------
// Memory

// What a resample to `size` needs besides the source: the result, the
// weights of both axes and the ring of intermediate rows. A request beyond
// the pixel budget is refused up front: the allocation might even succeed on
// an overcommitting system, and the process would then be killed while
// filling it.
bool fits_in_memory(const SourceShape& image, ImageSize size, ResampleFilter filter) {
    std::uint64_t result = image_byte_size(size.width, size.height, image.layout);
    if (result == 0)
        return false;
    constexpr double kPerWeight = sizeof(double) + sizeof(std::int32_t);
    double taps_w = double(estimated_taps(image.width, size.width, filter));
    double taps_h = double(estimated_taps(image.height, size.height, filter));
    double weights = (double(size.width) * taps_w + double(size.height) * taps_h) * kPerWeight +
                     (double(size.width) + double(size.height)) * 2 * sizeof(std::uint32_t);
    double ring = taps_h * double(padded_row(std::size_t(size.width) * channel_count(image.layout))) * sizeof(double);
    double total = double(result) + weights + ring;
    return total <= double(pixel_budget()) && total < double(std::numeric_limits<std::size_t>::max() / 2);
}

Result<DecodedImage> too_large(ImageSize size) {
    return msg::resize_failed(msg::cause_resize_too_large(size.width, size.height));
}

// ---------------------------------------------------------------------------
// Where the source rows come from

std::size_t source_row_bytes(const SourceShape& image) {
    return std::size_t(image.width) * channel_count(image.layout) * bytes_per_sample(image.layout);
}

// A whole image: every row is there, and the passes run once over all of
// the output.
class WholeSupply final : public RowSupply {
public:
    explicit WholeSupply(const DecodedImage& image)
        : m_rows{raw_bytes(image), source_row_bytes(SourceShape{image.width, image.height, image.layout}),
                 std::max<std::uint32_t>(image.height, 1)} {}

    Result<void> run(const std::vector<std::uint32_t>& first, const std::vector<std::uint32_t>&,
                     const Pass& pass) override {
        pass(m_rows, OutputRows{0, first.size(), kMaxBands});
        return {};
    }

private:
    SourceRows m_rows;
};

// The most source rows one part of a streamed resample spans: 4 times the
// rows that are made twice where two bands or two parts meet (so that they
// add at most a quarter to the horizontal pass, and far less when the rows
// are wide) and 8 MiB at least, so that each part is large; at most an
// eighth of the source, so that the ring, two parts tall, holds at most a
// quarter of it even for a strong reduction, whose windows are tall; and
// never fewer than one output row's window.
std::uint32_t part_rows(std::uint32_t widest, std::size_t bands, std::size_t row_bytes, std::uint32_t height) {
    constexpr std::size_t kPartBytes = std::size_t(8) << 20;
    std::uint64_t wanted = std::max<std::uint64_t>(kPartBytes / std::max<std::size_t>(row_bytes, 1),
                                                   std::uint64_t(4) * (bands + 1) * widest);
    std::uint64_t rows = std::min<std::uint64_t>(wanted, height / 8);
    return std::uint32_t(std::clamp<std::uint64_t>(rows, widest, height));
}

// A source read from the top into a ring of its last rows. The output is
// made in parts, each the output rows whose windows span at most part_rows
// source rows; while one part is made, one thread reads the next part's
// rows into the other half of the ring. Every source row is read once, in
// order, down to the last one the output needs; rows no window needs pass
// through the ring all the same.
class StreamSupply final : public RowSupply {
public:
    StreamSupply(const SourceShape& shape, RowSource& source) : m_shape(shape), m_source(source) {}

    Result<void> run(const std::vector<std::uint32_t>& first, const std::vector<std::uint32_t>& count,
                     const Pass& pass) override {
        const std::size_t out_rows = first.size();
        std::uint32_t widest = 1;
        for (std::size_t y = 0; y < out_rows; ++y) {
            if (y > 0 && (first[y] < first[y - 1] || first[y] + count[y] < first[y - 1] + count[y - 1]))
                fatal("resample_rows: an output row's window above the one before it");
            widest = std::max(widest, count[y]);
        }
        // Twice as many bands as workers: the reading, one more task, is
        // taken first, the other workers take the bands meanwhile, and the
        // worker that read takes what bands are left, so that neither a
        // slow decoder nor a fast one leaves a worker idle for long.
        const std::size_t bands = 2 * std::max<std::size_t>(machine_workers(), 1);
        const std::size_t row_bytes = source_row_bytes(m_shape);
        const std::uint32_t span = part_rows(widest, bands, row_bytes, m_shape.height);
        const std::uint32_t window = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(span) * 2, m_shape.height));
        DecodedImage ring = DecodedImage::for_overwrite(m_shape.width, window, m_shape.layout);
        std::uint8_t* base = raw_bytes(ring);
        const SourceRows rows{base, row_bytes, window};

        auto part_end = [&](std::size_t begin) {
            std::size_t end = begin + 1;
            while (end < out_rows && std::uint64_t(first[end]) + count[end] <= std::uint64_t(first[begin]) + span)
                ++end;
            return end;
        };
        auto needed = [&](std::size_t end) { return first[end - 1] + count[end - 1]; };
        std::uint32_t read = 0;
        auto read_to = [&](std::uint32_t end) -> Result<void> {
            while (read < end) {
                const std::uint32_t slot = read % window;
                const std::uint32_t n = std::min(end - read, window - slot);
                if (auto done = m_source.read_rows(base + std::size_t(slot) * row_bytes, n); !done)
                    return done;
                read += n;
            }
            return {};
        };

        for (std::size_t begin = 0; begin < out_rows;) {
            const std::size_t end = part_end(begin);
            if (auto done = read_to(needed(end)); !done)
                return done;
            OutputRows part{begin, end, bands};
            // The next part's rows, as far as they go without reaching the
            // slots of this part's: a row `window` below one of them would.
            Result<void> ahead;
            std::function<void()> read_ahead;
            if (end < out_rows) {
                const std::uint32_t limit =
                    std::uint32_t(std::min<std::uint64_t>(needed(part_end(end)), std::uint64_t(first[begin]) + window));
                read_ahead = [&, limit] { ahead = read_to(limit); };
                part.alongside = &read_ahead;
            }
            pass(rows, part);
            if (!ahead)
                return ahead;
            begin = end;
        }
        return {};
    }

private:
    SourceShape m_shape;
    RowSource& m_source;
};

Result<void> resample_into(const SourceShape& image, DecodedImage& out, ResampleFilter filter,
                           ResampleArithmetic arithmetic, RowSupply& supply) {
    if (filter == ResampleFilter::Nearest)
        return resample_nearest(image, out, supply);
    AxisPlan horizontal = plan_axis(image.width, out.width, filter);
    AxisPlan vertical = plan_axis(image.height, out.height, filter);
    switch (sample_type(image.layout)) {
    case SampleType::U8:
        if (arithmetic == ResampleArithmetic::Fast) {
            FixedPlans fixed{quantise<std::int32_t>(horizontal, kHorizontalBits),
                             quantise<std::int16_t>(vertical, kVerticalBits)};
            if (fixed_point_fits(fixed, vertical))
                return resample_u8_fixed(image, out, horizontal, vertical, fixed, supply);
        }
        return resample_float<std::uint8_t, double>(out.u8(), image, out, horizontal, vertical, supply);
    case SampleType::U16:
        if (arithmetic == ResampleArithmetic::Fast)
            return resample_float<std::uint16_t, float>(out.u16(), image, out, horizontal, vertical, supply);
        return resample_float<std::uint16_t, double>(out.u16(), image, out, horizontal, vertical, supply);
    case SampleType::F32:
        if (arithmetic == ResampleArithmetic::Fast)
            return resample_float<float, float>(out.f32(), image, out, horizontal, vertical, supply);
        return resample_float<float, double>(out.f32(), image, out, horizontal, vertical, supply);
    }
    return {};
}

// The resample of a source of `shape` whose rows `make_supply` hands over.
template <class MakeSupply>
Result<DecodedImage> resample_from(const SourceShape& shape, ImageSize size, ResampleFilter filter,
                                   ResampleArithmetic arithmetic, MakeSupply make_supply) {
    size.width = std::max<std::uint32_t>(size.width, 1);
    size.height = std::max<std::uint32_t>(size.height, 1);
    if (!fits_in_memory(shape, size, filter))
        return too_large(size);
    // The checks above leave the allocator's own refusal as the only way to
    // run out of memory here; it becomes the same failure text.
    try {
        DecodedImage out = DecodedImage::blank(size.width, size.height, shape.layout);
        // An empty source has nothing to sample; its result stays black.
        if (shape.width != 0 && shape.height != 0) {
            auto supply = make_supply();
            if (auto done = resample_into(shape, out, filter, arithmetic, supply); !done)
                return Unexpected(done.error());
        }
        return out;
    } catch (const std::bad_alloc&) {
        return too_large(size);
    }
}

}  // namespace

Result<DecodedImage> resample(const DecodedImage& image, ImageSize size, ResampleFilter filter,
                              ResampleArithmetic arithmetic) {
    return resample_from(SourceShape{image.width, image.height, image.layout}, size, filter, arithmetic,
                         [&] { return WholeSupply(image); });
}

Result<DecodedImage> resample_rows(ImageSize source, PixelLayout layout, RowSource& rows, ImageSize size,
                                   ResampleFilter filter, ResampleArithmetic arithmetic) {
    const SourceShape shape{source.width, source.height, layout};
    return resample_from(shape, size, filter, arithmetic, [&] { return StreamSupply(shape, rows); });
}

Result<DecodedImage> resize_to_fit(const DecodedImage& image, ImageSize box, ResampleFilter filter) {
    ImageSize source{image.width, image.height};
    if (box == source) {
        try {
            return DecodedImage(image);
        } catch (const std::bad_alloc&) {
            return too_large(box);
        }
    }
    return resample(image, fit_size(source, box), filter);
}

}  // namespace vantilo
