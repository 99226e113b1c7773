#include "imaging/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "imaging/resize_reference_data.h"

namespace vantilo {
namespace {

constexpr ResampleFilter kFilters[] = {ResampleFilter::Nearest, ResampleFilter::Triangle, ResampleFilter::CatmullRom,
                                       ResampleFilter::Lanczos3};

constexpr PixelLayout kLayouts[] = {
    PixelLayout::Grey8,       PixelLayout::GreyAlpha8, PixelLayout::Rgb8,   PixelLayout::Rgba8,  PixelLayout::Grey16,
    PixelLayout::GreyAlpha16, PixelLayout::Rgb16,      PixelLayout::Rgba16, PixelLayout::RgbF32, PixelLayout::RgbaF32,
};

// These names become part of gtest case names, which is why catmull_rom has an underscore and not
// a hyphen.
const char* filter_name(ResampleFilter filter) {
    switch (filter) {
    case ResampleFilter::Nearest: return "nearest";
    case ResampleFilter::Triangle: return "triangle";
    case ResampleFilter::CatmullRom: return "catmull_rom";
    case ResampleFilter::Lanczos3: return "lanczos3";
    }
    // Reached just for a value that is no enumerator. The switch has no default label, so a
    // compiler can warn when a new filter is not listed.
    return "?";
}

const char* layout_name(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Grey8: return "grey8";
    case PixelLayout::GreyAlpha8: return "grey_alpha8";
    case PixelLayout::Rgb8: return "rgb8";
    case PixelLayout::Rgba8: return "rgba8";
    case PixelLayout::Grey16: return "grey16";
    case PixelLayout::GreyAlpha16: return "grey_alpha16";
    case PixelLayout::Rgb16: return "rgb16";
    case PixelLayout::Rgba16: return "rgba16";
    case PixelLayout::RgbF32: return "rgb_f32";
    case PixelLayout::RgbaF32: return "rgba_f32";
    }
    return "?";
}

// The 16-bit values of a linear congruential generator; the reference
// generator script makes the same sequence.
std::vector<std::uint32_t> lcg_values(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint32_t> values(count);
    std::uint32_t x = seed;
    for (auto& value : values) {
        // Unsigned arithmetic wraps modulo 2^32, and the sequence depends on that. The upper half
        // is taken as the value because the low bits of such a generator repeat after short
        // periods. Changing either line breaks the match with the stored reference results.
        x = x * 1103515245u + 12345u;
        value = x >> 16;
    }
    return values;
}

// Every sample of `image` as a double, whatever its type.
std::vector<double> samples_of(const DecodedImage& image) {
    std::vector<double> out;
    // The samples sit in a variant with one container per sample type, hence the visit. 8-bit,
    // 16-bit and single-precision values all fit a double exactly, so comparing two of these
    // vectors for equality compares the samples themselves.
    std::visit([&](const auto& samples) { out.assign(samples.begin(), samples.end()); }, image.pixels);
    return out;
}

// An image whose samples are noise over their whole range.
DecodedImage noise_image(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint32_t seed) {
    DecodedImage image = DecodedImage::blank(width, height, layout);
    std::vector<std::uint32_t> values = lcg_values(image.sample_count(), seed);
    // The generated values run from 0 to 65535. 8-bit samples keep the low byte, 16-bit samples
    // the whole value, and float samples are divided by 65535 so that they span 0 to 1 with both
    // ends possible.
    switch (sample_type(layout)) {
    case SampleType::U8:
        for (std::size_t i = 0; i < values.size(); ++i)
            image.u8()[i] = std::uint8_t(values[i] & 255);
        break;
    case SampleType::U16:
        for (std::size_t i = 0; i < values.size(); ++i)
            image.u16()[i] = std::uint16_t(values[i]);
        break;
    case SampleType::F32:
        for (std::size_t i = 0; i < values.size(); ++i)
            image.f32()[i] = float(double(values[i]) / 65535.0);
        break;
    }
    return image;
}

DecodedImage resample_ok(const DecodedImage& image, ImageSize size, ResampleFilter filter,
                         ResampleArithmetic arithmetic = ResampleArithmetic::Fast) {
    auto result = resample(image, size, filter, arithmetic);
    // EXPECT is used because ASSERT can only stand in a function that returns void. After a
    // failure the caller goes on with an empty image, so tests that index the result check its
    // size first.
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
    return result ? std::move(result).value() : DecodedImage{};
}

// ---------------------------------------------------------------------------
// Agreement with Pillow, the independent reference (see
// make_resize_reference.py): every filter, shrinking, enlarging and both at
// once, on 8-bit, 16-bit and float samples.

using resize_reference::Case;
using resize_reference::Kind;

}  // namespace

namespace resize_reference {
// gtest finds PrintTo by the namespace of its argument, so this overload has to live in
// resize_reference. That is why the unnamed namespace is closed above and opened again below.
void PrintTo(const Case& reference, std::ostream* out) { *out << reference.name; }
}  // namespace resize_reference

namespace {

// Has to rebuild the very pixels the stored results were made from, so the size, the seed and the
// mapping from generated value to sample must stay in step with the generator script.
DecodedImage reference_source(Kind kind) {
    using namespace resize_reference;
    std::vector<std::uint32_t> values = lcg_values(std::size_t(kSourceWidth) * kSourceHeight, kSeed);
    PixelLayout layout = kind == Kind::U8    ? PixelLayout::Grey8
                         : kind == Kind::U16 ? PixelLayout::Grey16
                                             : PixelLayout::RgbF32;
    if (kind == Kind::F32) {
        // There is no single-channel float layout: the grey values go into
        // all three channels and the test reads the first.
        DecodedImage image = DecodedImage::blank(kSourceWidth, kSourceHeight, layout);
        for (std::size_t i = 0; i < values.size(); ++i)
            for (std::size_t c = 0; c < 3; ++c)
                image.f32()[i * 3 + c] = float(double(values[i]) / 65535.0);
        return image;
    }
    DecodedImage image = DecodedImage::blank(kSourceWidth, kSourceHeight, layout);
    // 16-bit samples run from 16384 to 16384 + 32767 = 49151. That leaves room on both sides, so
    // an overshoot of a kernel has some way to go before it meets a limit.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (kind == Kind::U8)
            image.u8()[i] = std::uint8_t(values[i] & 255);
        else
            image.u16()[i] = std::uint16_t(16384 + (values[i] & 32767));
    }
    return image;
}

class PillowAgreement : public testing::TestWithParam<Case> {};

TEST_P(PillowAgreement, WithinOneStep) {
    const Case& reference = GetParam();
    DecodedImage source = reference_source(reference.kind);
    DecodedImage result = resample_ok(source, {reference.width, reference.height}, reference.filter);
    ASSERT_EQ(result.width, reference.width);
    ASSERT_EQ(result.height, reference.height);
    std::vector<double> actual = samples_of(result);
    // The expected values hold one channel. A float result has three equal ones, so expected value
    // i is compared with sample i * 3.
    const std::size_t stride = reference.kind == Kind::F32 ? 3 : 1;
    // Nearest neighbour picks source pixels, so it must agree exactly, except
    // where an output centre falls exactly on the border of two source pixels:
    // both are then nearest, we take the one that starts there, and Pillow's
    // running sum of the step lands on either side. The kernels agree to
    // within one step of the integer types (Pillow rounds its intermediate
    // image to integers, we keep more precision) and to single-precision
    // rounding for float samples.
    const bool nearest = reference.filter == ResampleFilter::Nearest;
    double tolerance = nearest ? 1e-7 : reference.kind == Kind::F32 ? 2e-5 : 1.0;
    auto on_border = [](std::uint32_t o, std::uint32_t in, std::uint32_t out) {
        // The centre of output pixel o lies at (2o + 1) * in / (2 * out) source pixels; no
        // remainder means it is on a border. From 4 to 2 pixels, o = 0 gives 4 % 4 = 0, the border
        // at 1. From 3 to 1 it gives 3 % 2 = 1, the middle of a pixel. The products are formed in
        // 64 bits because they can exceed 32.
        return (2 * std::uint64_t(o) + 1) * in % (2 * std::uint64_t(out)) == 0;
    };
    // Checked with ASSERT because the loop below indexes both vectors by the length of the
    // expected one.
    ASSERT_EQ(actual.size(), reference.expected.size() * stride);
    for (std::size_t i = 0; i < reference.expected.size(); ++i) {
        std::uint32_t x = std::uint32_t(i % reference.width);
        std::uint32_t y = std::uint32_t(i / reference.width);
        if (nearest && (on_border(x, source.width, reference.width) || on_border(y, source.height, reference.height)))
            continue;
        ASSERT_NEAR(actual[i * stride], reference.expected[i], tolerance)
            << "sample " << i << " (x " << x << ", y " << y << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Pillow, PillowAgreement, testing::ValuesIn(resize_reference::kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The fixed-point 8-bit path against double precision, on noise (the worst
// case for rounding), for reductions strong enough to need many taps and
// for enlargements.

struct FixedPointCase {
    const char* name;
    ImageSize source;
    ImageSize target;
};

// The two axes often scale differently: "hundredth" takes 3000 to 30 but 20 to 7, and "mixed"
// shrinks 200 to 31 while it enlarges 9 to 40. With "one_pixel" the whole source has to end in a
// single sample, and "from_one_pixel" leaves the kernel nothing but edge pixels to read.
const FixedPointCase kFixedPointCases[] = {
    {"half", {120, 80}, {60, 40}},       {"third", {121, 83}, {40, 27}},     {"tenth", {400, 300}, {40, 30}},
    {"thirtieth", {900, 60}, {30, 2}},   {"hundredth", {3000, 20}, {30, 7}}, {"double", {37, 23}, {74, 46}},
    {"odd_enlarge", {13, 7}, {101, 59}}, {"mixed", {200, 9}, {31, 40}},      {"one_pixel", {57, 33}, {1, 1}},
    {"from_one_pixel", {1, 1}, {5, 3}},
};

// Without this overload gtest would describe a failing case by the raw bytes of the struct.
void PrintTo(const FixedPointCase& c, std::ostream* out) { *out << c.name; }

class FixedPoint : public testing::TestWithParam<FixedPointCase> {};

TEST_P(FixedPoint, WithinOneOfDoublePrecision) {
    const FixedPointCase& c = GetParam();
    for (PixelLayout layout : {PixelLayout::Grey8, PixelLayout::Rgb8, PixelLayout::Rgba8}) {
        DecodedImage source = noise_image(c.source.width, c.source.height, layout, 7);
        for (ResampleFilter filter : kFilters) {
            // Both calls get the same source, size and filter, so a difference can come from the
            // arithmetic alone. One step is allowed because two results that lie close to a half
            // may round to different integers.
            std::vector<double> fast = samples_of(resample_ok(source, c.target, filter));
            std::vector<double> exact = samples_of(resample_ok(source, c.target, filter, ResampleArithmetic::Exact));
            ASSERT_EQ(fast.size(), exact.size());
            for (std::size_t i = 0; i < fast.size(); ++i)
                ASSERT_NEAR(fast[i], exact[i], 1.0)
                    << layout_name(layout) << " " << filter_name(filter) << " sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FixedPoint, testing::ValuesIn(kFixedPointCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Large images are resampled in bands of rows on several threads: the
// result must be the one a single pass gives, sample for sample, on every
// arithmetic path (fixed point, float, double) and when enlarging.
TEST(ResampleBands, SameSamplesAsOnePass) {
    struct Case {
        PixelLayout layout;
        ImageSize source, target;
        ResampleArithmetic arithmetic;
    };
    // The rows cover a reduction and an enlargement in 8 bits, the double-precision path, and
    // 16-bit samples. Sizes are large on purpose, since small images might not be split into bands
    // at all.
    const Case kCases[] = {
        {PixelLayout::Rgba8, {1500, 1100}, {900, 700}, ResampleArithmetic::Fast},
        {PixelLayout::Rgb8, {700, 500}, {1400, 1000}, ResampleArithmetic::Fast},
        {PixelLayout::Rgba8, {1500, 1100}, {900, 700}, ResampleArithmetic::Exact},
        {PixelLayout::Rgb16, {1500, 1100}, {1000, 800}, ResampleArithmetic::Fast},
    };
    for (const Case& c : kCases) {
        DecodedImage source = noise_image(c.source.width, c.source.height, c.layout, 3);
        DecodedImage banded = resample_ok(source, c.target, ResampleFilter::Lanczos3, c.arithmetic);
        // Has to stand between the two runs: it covers the second one and ends with the loop body,
        // so the first run of the next case may use threads again.
        SerialScope one_thread;
        DecodedImage single = resample_ok(source, c.target, ResampleFilter::Lanczos3, c.arithmetic);
        // There is no tolerance here. A band that read its neighbouring source rows wrongly would
        // show small differences along its border, and a tolerance could hide them.
        EXPECT_TRUE(samples_of(banded) == samples_of(single)) << layout_name(c.layout) << " " << c.target.width;
    }
}

// ---------------------------------------------------------------------------
// Invariants over every layout and filter.

struct LayoutFilter {
    PixelLayout layout;
    ResampleFilter filter;
};

// Ten layouts times four filters give 40 cases. A new layout or filter joins the tests below as
// soon as it is added to kLayouts or kFilters and to the name functions, which must give distinct
// names.
std::vector<LayoutFilter> all_layouts_and_filters() {
    std::vector<LayoutFilter> cases;
    for (PixelLayout layout : kLayouts)
        for (ResampleFilter filter : kFilters)
            cases.push_back({layout, filter});
    return cases;
}

void PrintTo(const LayoutFilter& c, std::ostream* out) {
    *out << layout_name(c.layout) << " " << filter_name(c.filter);
}

class EveryLayout : public testing::TestWithParam<LayoutFilter> {};

// Distinct values per channel, the largest value of the type among them,
// so that a channel mix-up or a clamp in the wrong place shows.
DecodedImage constant_image(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    DecodedImage image = DecodedImage::blank(width, height, layout);
    const unsigned channels = channel_count(layout);
    // The level is picked by channel, i % channels. A grey image therefore holds just 0.8, which
    // is 204 in 8 bits; the full value 1.0 comes in with the third channel. lround matters because
    // a cast alone would cut 0.35 * 255 = 89.25 and 0.8 * 255 in the same way but could lose a
    // step to floating-point error.
    const double levels[] = {0.8, 0.1, 1.0, 0.35};
    for (std::size_t i = 0; i < image.sample_count(); ++i) {
        double level = levels[i % channels];
        switch (sample_type(layout)) {
        case SampleType::U8: image.u8()[i] = std::uint8_t(std::lround(level * 255)); break;
        case SampleType::U16: image.u16()[i] = std::uint16_t(std::lround(level * 65535)); break;
        case SampleType::F32: image.f32()[i] = float(level); break;
        }
    }
    return image;
}

TEST_P(EveryLayout, ConstantImageStaysConstant) {
    auto [layout, filter] = GetParam();
    DecodedImage source = constant_image(23, 17, layout);
    // A 1 x 1 image has one sample per channel, so expected[i % expected.size()] below is the
    // value of the channel that sample i belongs to.
    std::vector<double> expected = samples_of(constant_image(1, 1, layout));
    // The sizes shrink both sides, enlarge both, enlarge the width while shrinking the height (23
    // to 50, 17 to 3), and reduce the image to one pixel.
    for (ImageSize size : {ImageSize{7, 5}, ImageSize{61, 40}, ImageSize{50, 3}, ImageSize{1, 1}}) {
        DecodedImage result = resample_ok(source, size, filter);
        ASSERT_EQ(result.layout, layout);
        ASSERT_EQ(result.width, size.width);
        ASSERT_EQ(result.height, size.height);
        std::vector<double> actual = samples_of(result);
        // Integer samples must come back exactly: the weights for each output pixel have to add up
        // to one, or a constant would drift by a step. Float samples get room for single-precision
        // rounding.
        double tolerance = sample_type(layout) == SampleType::F32 ? 1e-6 : 0.0;
        for (std::size_t i = 0; i < actual.size(); ++i)
            ASSERT_NEAR(actual[i], expected[i % expected.size()], tolerance)
                << size.width << " x " << size.height << " sample " << i;
    }
}

TEST_P(EveryLayout, SameSizeIsAnUnchangedCopy) {
    auto [layout, filter] = GetParam();
    DecodedImage source = noise_image(19, 11, layout, 3);
    DecodedImage result = resample_ok(source, {19, 11}, filter);
    EXPECT_EQ(result.layout, layout);
    // Equality without tolerance, float noise included, means that an equal size must give back
    // the samples themselves whichever filter is asked for.
    EXPECT_EQ(samples_of(result), samples_of(source));

    // The box equals the size of the source, so fitting must arrive at the same size and again
    // return the samples unchanged.
    auto fitted = resize_to_fit(source, {19, 11}, filter);
    ASSERT_TRUE(fitted.has_value());
    EXPECT_EQ(samples_of(*fitted), samples_of(source));
}

// Channels never mix: each channel of a multi-channel image comes out as the
// same channel resampled alone would.
TEST_P(EveryLayout, ChannelsAreResampledIndependently) {
    auto [layout, filter] = GetParam();
    const unsigned channels = channel_count(layout);
    const PixelLayout single = sample_type(layout) == SampleType::U8    ? PixelLayout::Grey8
                               : sample_type(layout) == SampleType::U16 ? PixelLayout::Grey16
                                                                        : PixelLayout::RgbF32;
    // Grey8 and Grey16 have one channel, and RgbF32 is itself the layout used for comparison.
    // These three are skipped for each of the four filters, which leaves 28 of the 40 cases to
    // run.
    if (channels == 1 || single == layout)
        GTEST_SKIP() << "nothing to compare with";
    const unsigned single_channels = channel_count(single);
    DecodedImage source = noise_image(29, 13, layout, 11);
    for (ImageSize size : {ImageSize{9, 5}, ImageSize{47, 30}}) {
        std::vector<double> whole = samples_of(resample_ok(source, size, filter));
        for (unsigned c = 0; c < channels; ++c) {
            // The channel on its own, repeated into each channel of a
            // float RGB image where there is no single-channel layout.
            DecodedImage alone = DecodedImage::blank(source.width, source.height, single);
            std::vector<double> source_samples = samples_of(source);
            for (std::size_t p = 0; p < std::size_t(source.width) * source.height; ++p)
                for (unsigned k = 0; k < single_channels; ++k) {
                    // Samples are interleaved: for a layout of grey and alpha, channel 1 of pixel
                    // 3 is sample 3 * 2 + 1 = 7. The casts below lose nothing, because the doubles
                    // were made from samples of the same type.
                    double v = source_samples[p * channels + c];
                    switch (sample_type(single)) {
                    case SampleType::U8: alone.u8()[p * single_channels + k] = std::uint8_t(v); break;
                    case SampleType::U16: alone.u16()[p * single_channels + k] = std::uint16_t(v); break;
                    case SampleType::F32: alone.f32()[p * single_channels + k] = float(v); break;
                    }
                }
            std::vector<double> separate = samples_of(resample_ok(alone, size, filter));
            // The values must be equal to the last bit, floats too. For layouts with alpha this
            // also fixes that colour is resampled without being weighted by alpha; premultiplying
            // inside the resampler would fail here.
            for (std::size_t p = 0; p < std::size_t(size.width) * size.height; ++p)
                ASSERT_EQ(whole[p * channels + c], separate[p * single_channels])
                    << "channel " << c << " pixel " << p << " at " << size.width << " x " << size.height;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LayoutsAndFilters, EveryLayout, testing::ValuesIn(all_layouts_and_filters()),
                         [](const auto& info) {
                             // Gives names such as rgba8_lanczos3, which can be picked with a
                             // gtest filter.
                             return std::string(layout_name(info.param.layout)) + "_" + filter_name(info.param.filter);
                         });

// ---------------------------------------------------------------------------
// A source handed over row by row from the top.

// The rows of an image, handed over as the resample asks for them; fails
// with `failure` once a read would reach row `fail_at`.
class ImageRows final : public RowSource {
public:
    explicit ImageRows(const DecodedImage& image, std::uint32_t fail_at = UINT32_MAX, std::string failure = {})
        : m_image(image), m_fail_at(fail_at), m_failure(std::move(failure)) {}

    Result<void> read_rows(std::uint8_t* out, std::uint32_t count) override {
        EXPECT_FALSE(m_failed) << "read on after a failure";
        EXPECT_LE(std::uint64_t(m_next) + count, m_image.height) << "read past the last row";
        if (m_next + count > m_fail_at) {
            m_failed = true;
            return Unexpected(Failure{m_failure});
        }
        const std::size_t row_bytes =
            std::size_t(m_image.width) * channel_count(m_image.layout) * bytes_per_sample(m_image.layout);
        std::visit(
            [&](const auto& samples) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
                std::copy_n(bytes + m_next * row_bytes, count * row_bytes, out);
            },
            m_image.pixels);
        m_next += count;
        return {};
    }

    std::uint32_t rows_read() const { return m_next; }

private:
    const DecodedImage& m_image;
    std::uint32_t m_fail_at;
    std::string m_failure;
    std::uint32_t m_next = 0;
    bool m_failed = false;
};

// Shrinking, enlarging, both at once, a strong reduction whose windows are
// most of the image, one output row, and one axis left as it is: the ring
// of source rows is cut into parts in every way, and the samples must be
// those of the whole image, on the fixed-point, float and double paths.
TEST_P(EveryLayout, RowsFromTheTopGiveTheWholeImagesSamples) {
    auto [layout, filter] = GetParam();
    struct Sizes {
        ImageSize source, target;
    };
    const Sizes kSizes[] = {
        {{61, 97}, {30, 48}}, {{23, 31}, {50, 70}}, {{40, 90}, {70, 20}}, {{40, 300}, {9, 7}},
        {{40, 300}, {40, 1}}, {{40, 50}, {20, 50}}, {{13, 1}, {5, 3}},
    };
    for (const Sizes& sizes : kSizes)
        for (ResampleArithmetic arithmetic : {ResampleArithmetic::Fast, ResampleArithmetic::Exact}) {
            SCOPED_TRACE(std::to_string(sizes.source.width) + " x " + std::to_string(sizes.source.height) + " to " +
                         std::to_string(sizes.target.width) + " x " + std::to_string(sizes.target.height) +
                         (arithmetic == ResampleArithmetic::Exact ? ", exact" : ""));
            DecodedImage source = noise_image(sizes.source.width, sizes.source.height, layout, 7);
            ImageRows rows(source);
            auto streamed = resample_rows(sizes.source, layout, rows, sizes.target, filter, arithmetic);
            ASSERT_TRUE(streamed.has_value()) << streamed.error().text;
            EXPECT_EQ(streamed->layout, layout);
            EXPECT_EQ(streamed->width, sizes.target.width);
            EXPECT_EQ(streamed->height, sizes.target.height);
            EXPECT_TRUE(samples_of(*streamed) == samples_of(resample_ok(source, sizes.target, filter, arithmetic)));
        }
}

// A large image, whose parts are done in bands on several threads while
// the next part's rows are read, and the same on one thread.
TEST(ResampleRows, LargeImageInBandsGivesTheWholeImagesSamples) {
    DecodedImage source = noise_image(1500, 1100, PixelLayout::Rgba8, 3);
    for (bool one_thread : {false, true})
        for (ImageSize target : {ImageSize{900, 700}, ImageSize{1800, 1300}, ImageSize{150, 110}}) {
            std::vector<double> whole = samples_of(resample_ok(source, target, ResampleFilter::Lanczos3));
            std::optional<SerialScope> serial;
            if (one_thread)
                serial.emplace();
            ImageRows rows(source);
            auto streamed = resample_rows({1500, 1100}, PixelLayout::Rgba8, rows, target, ResampleFilter::Lanczos3);
            ASSERT_TRUE(streamed.has_value());
            EXPECT_TRUE(samples_of(*streamed) == whole) << target.width << (one_thread ? ", one thread" : "");
        }
}

TEST(ResampleRows, FailuresOfTheSourceAndTheBudget) {
    DecodedImage source = noise_image(30, 40, PixelLayout::Rgb8, 9);
    ImageRows damaged(source, 25, "图片解码失败: 第 25 行损坏");
    auto failed = resample_rows({30, 40}, PixelLayout::Rgb8, damaged, {15, 20}, ResampleFilter::Triangle);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, "图片解码失败: 第 25 行损坏");

    // Refused before a row is read, with resample's own text.
    ImageRows untouched(source);
    auto refused = resample_rows({30, 40}, PixelLayout::Rgb8, untouched, {300000, 300000}, ResampleFilter::Nearest);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "图片缩放失败: 结果尺寸 300000 × 300000 过大，内存不足");
    EXPECT_EQ(untouched.rows_read(), 0u);
}

// ---------------------------------------------------------------------------
// Ringing at a hard edge: integer samples clamp at their limits instead of
// wrapping around (an undershoot of -3 must not become 253), float samples
// keep the overshoot.

TEST(ResampleEdges, IntegerSamplesClampAtTheirLimits) {
    for (PixelLayout layout : {PixelLayout::Grey8, PixelLayout::Grey16}) {
        const double top = layout == PixelLayout::Grey8 ? 255 : 65535;
        // Columns 8 to 15 are set to the largest value below, and the other half keeps what blank
        // gives, which the checks take to be 0. The rows are equal, so the edge is purely
        // vertical.
        DecodedImage step = DecodedImage::blank(16, 4, layout);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 8; x < 16; ++x) {
                if (layout == PixelLayout::Grey8)
                    step.u8()[y * 16 + x] = 255;
                else
                    step.u16()[y * 16 + x] = 65535;
            }
        for (ResampleFilter filter : {ResampleFilter::CatmullRom, ResampleFilter::Lanczos3}) {
            // Enlarged four times, the edge lies between output columns 31 and 32.
            std::vector<double> result = samples_of(resample_ok(step, {64, 4}, filter));
            // The height does not change and the rows are alike, so reading the first 64 samples,
            // one row, is enough. Columns 30 to 33 are left out as too near the edge. An
            // undershoot that wrapped around would appear here as a value near the top of the
            // range.
            for (std::uint32_t x = 0; x < 30; ++x)
                EXPECT_LT(result[x], top / 2) << layout_name(layout) << " " << filter_name(filter) << " x " << x;
            for (std::uint32_t x = 34; x < 64; ++x)
                EXPECT_GT(result[x], top / 2) << layout_name(layout) << " " << filter_name(filter) << " x " << x;
            EXPECT_EQ(*std::min_element(result.begin(), result.end()), 0.0);
            EXPECT_EQ(*std::max_element(result.begin(), result.end()), top);
        }
    }
}

TEST(ResampleEdges, FloatSamplesKeepTheOvershoot) {
    DecodedImage step = DecodedImage::blank(16, 2, PixelLayout::RgbF32);
    // i / 3 is the pixel and % 16 its column: sample 24 is pixel 8, the first bright one of row 0,
    // and sample 72 is pixel 24, column 8 of row 1.
    for (std::size_t i = 0; i < step.sample_count(); ++i)
        step.f32()[i] = (i / 3) % 16 >= 8 ? 1.0f : 0.0f;
    std::vector<double> result = samples_of(resample_ok(step, {64, 2}, ResampleFilter::Lanczos3));
    double low = *std::min_element(result.begin(), result.end());
    double high = *std::max_element(result.begin(), result.end());
    // The margins of 0.01 ask for real ringing on both sides of the edge; rounding error alone
    // would not reach them. A clamp to the range 0 to 1 would fail both lines.
    EXPECT_LT(low, -0.01);
    EXPECT_GT(high, 1.01);
}

// ---------------------------------------------------------------------------
// Sizes and limits.

TEST(ResizeToFit, KeepsTheAspectRatio) {
    DecodedImage source = noise_image(1000, 500, PixelLayout::Grey8, 5);
    // The width limits: 300 / 1000 = 0.3, and 500 * 0.3 = 150. The box is an upper bound, so the
    // result does not fill its height.
    auto smaller = resize_to_fit(source, {300, 300}, ResampleFilter::Lanczos3);
    ASSERT_TRUE(smaller.has_value());
    EXPECT_EQ(smaller->width, 300u);
    EXPECT_EQ(smaller->height, 150u);
    auto larger = resize_to_fit(source, {2000, 2000}, ResampleFilter::Triangle);
    ASSERT_TRUE(larger.has_value());
    EXPECT_EQ(larger->width, 2000u);
    EXPECT_EQ(larger->height, 1000u);
    EXPECT_EQ(larger->layout, PixelLayout::Grey8);
}

TEST(ResizeToFit, ResultTooLargeForMemoryFailsCleanly) {
    DecodedImage source = noise_image(1000, 500, PixelLayout::Rgba8, 5);
    // The text must name the fitted size and not the box: the height is 4294967295 / 2 =
    // 2147483647.5, rounded up to 2147483648.
    auto result = resize_to_fit(source, {4294967295u, 4294967295u}, ResampleFilter::Lanczos3);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "图片缩放失败: 结果尺寸 4294967295 × 2147483648 过大，内存不足");

    // resample takes the size as given, so both sides stay at 300000 here. At four bytes per pixel
    // that is 360 GB, and the refusal has to come back as a result and not as an exception.
    auto direct = resample(source, {300000, 300000}, ResampleFilter::Nearest);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().text, "图片缩放失败: 结果尺寸 300000 × 300000 过大，内存不足");
}

}  // namespace
}  // namespace vantilo
