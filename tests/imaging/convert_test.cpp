/*
 * Checks the conversions from every pixel layout in the tables to eight bits per sample. A table
 * of hand-computed pixels pins down to_rgba8, and two loops run sample_to_u8 over all 16-bit
 * values and over the 256 float steps. The reductions, which keep fewer channels, are then
 * compared with to_rgba8 as the reference, so a wrong rounding rule shows up in the first tests,
 * while a lost or misplaced channel shows up in the last.
 */
#include "imaging/convert.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "support/images.h"

namespace vantilo {
namespace {

using testing_support::solid_image;
using Rgba = std::array<std::uint8_t, 4>;

// Reads four samples without a check, so the image must already be Rgba8 and hold at least one
// pixel.
Rgba first_pixel(const DecodedImage& image) {
    auto samples = image.u8();
    return {samples[0], samples[1], samples[2], samples[3]};
}

struct ToRgba8Case {
    const char* name;
    PixelLayout layout;
    // One value per channel of the layout, in the layout's own scale. Doubles hold 8-bit, 16-bit
    // and float samples alike, so one table serves all. For example 128 / 257 is about 0.498 and
    // gives 0, 129 / 257 is about 0.502 and gives 1, and 0.5 * 255 = 127.5 gives 128.
    std::vector<double> samples;
    Rgba expected;
};

// The per-sample rules at their edges: 16-bit values around the rounding
// point of 257, float values at the clamps and at exact halves.
const ToRgba8Case kToRgba8Cases[] = {
    {"Grey8", PixelLayout::Grey8, {77}, {77, 77, 77, 255}},
    {"GreyAlpha8", PixelLayout::GreyAlpha8, {77, 0}, {77, 77, 77, 0}},
    {"Rgb8", PixelLayout::Rgb8, {1, 2, 3}, {1, 2, 3, 255}},
    {"Rgba8", PixelLayout::Rgba8, {1, 2, 3, 4}, {1, 2, 3, 4}},
    {"Grey16RoundsDown", PixelLayout::Grey16, {128}, {0, 0, 0, 255}},
    {"Grey16RoundsUp", PixelLayout::Grey16, {129}, {1, 1, 1, 255}},
    {"GreyAlpha16", PixelLayout::GreyAlpha16, {65535, 385}, {255, 255, 255, 1}},
    {"Rgb16", PixelLayout::Rgb16, {0, 32896, 65406}, {0, 128, 254, 255}},
    {"Rgba16", PixelLayout::Rgba16, {257, 514, 771, 1028}, {1, 2, 3, 4}},
    {"RgbF32Clamps", PixelLayout::RgbF32, {-0.5, 1.0, 7.0}, {0, 255, 255, 255}},
    {"RgbF32HalfRoundsAway", PixelLayout::RgbF32, {0.5, 0.25, 0.75}, {128, 64, 191, 255}},
    {"RgbaF32", PixelLayout::RgbaF32, {0.2, 0.4, 0.6, 0.0}, {51, 102, 153, 0}},
    {"RgbaF32NaNIsZero",
     PixelLayout::RgbaF32,
     {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(), 0.999},
     {0, 255, 0, 255}},
};

class ToRgba8 : public testing::TestWithParam<ToRgba8Case> {};

TEST_P(ToRgba8, FollowsTheSampleRules) {
    const ToRgba8Case& c = GetParam();
    // Two pixels of the same colour, so that a conversion which handles only the first is noticed.
    DecodedImage source = solid_image(c.layout, 2, 1, c.samples);
    DecodedImage result = to_rgba8(source);
    EXPECT_EQ(result.layout, PixelLayout::Rgba8);
    EXPECT_EQ(result.width, 2u);
    EXPECT_EQ(result.height, 1u);
    EXPECT_EQ(first_pixel(result), c.expected);
    EXPECT_EQ(result.u8()[4], c.expected[0]);  // the second pixel too
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Layouts, ToRgba8, testing::ValuesIn(kToRgba8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SampleRules, EveryValueOfTheIntegerRule) {
    // The counter is wider than the sample because a 16-bit one would wrap from 65535 to 0 and
    // never end the loop. As 257 is odd, v / 257 never falls exactly on a half, so the way lround
    // treats ties has no influence.
    for (std::uint32_t v = 0; v <= 65535; ++v)
        ASSERT_EQ(sample_to_u8(std::uint16_t(v)), std::lround(v / 257.0)) << v;
}

TEST(SampleRules, FloatsMatchTheirEightBitValues) {
    // Most of these quotients have no exact float value, so a rule that cut off instead of
    // rounding could land on v - 1.
    for (int v = 0; v <= 255; ++v)
        ASSERT_EQ(sample_to_u8(float(v) / 255.0f), v) << v;
}

// A source layout with the two layouts expected from it: eight_bit from to_eight_bit, opaque from
// to_opaque_eight_bit.
struct ReductionCase {
    const char* name;
    PixelLayout from;
    PixelLayout eight_bit;
    PixelLayout opaque;
};

// Grey stays grey in both columns; only the opaque one drops alpha. GreyAlpha16 thus becomes
// GreyAlpha8 and then Grey8.
const ReductionCase kReductionCases[] = {
    {"Grey8", PixelLayout::Grey8, PixelLayout::Grey8, PixelLayout::Grey8},
    {"GreyAlpha8", PixelLayout::GreyAlpha8, PixelLayout::GreyAlpha8, PixelLayout::Grey8},
    {"Rgb8", PixelLayout::Rgb8, PixelLayout::Rgb8, PixelLayout::Rgb8},
    {"Rgba8", PixelLayout::Rgba8, PixelLayout::Rgba8, PixelLayout::Rgb8},
    {"Grey16", PixelLayout::Grey16, PixelLayout::Grey8, PixelLayout::Grey8},
    {"GreyAlpha16", PixelLayout::GreyAlpha16, PixelLayout::GreyAlpha8, PixelLayout::Grey8},
    {"Rgb16", PixelLayout::Rgb16, PixelLayout::Rgb8, PixelLayout::Rgb8},
    {"Rgba16", PixelLayout::Rgba16, PixelLayout::Rgba8, PixelLayout::Rgb8},
    {"RgbF32", PixelLayout::RgbF32, PixelLayout::Rgb8, PixelLayout::Rgb8},
    {"RgbaF32", PixelLayout::RgbaF32, PixelLayout::Rgba8, PixelLayout::Rgb8},
};

class Reductions : public testing::TestWithParam<ReductionCase> {};

// Each reduction must agree, sample for sample, with to_rgba8: the same
// rules, only fewer channels.
TEST_P(Reductions, AgreeWithToRgba8) {
    const ReductionCase& c = GetParam();
    DecodedImage source = testing_support::sample_image(c.from, 7, 3);
    DecodedImage rgba = to_rgba8(source);
    for (bool opaque : {false, true}) {
        DecodedImage reduced = opaque ? to_opaque_eight_bit(source) : to_eight_bit(source);
        ASSERT_EQ(reduced.layout, opaque ? c.opaque : c.eight_bit);
        ASSERT_EQ(reduced.width, source.width);
        ASSERT_EQ(reduced.height, source.height);
        // Widening gives both images four samples per pixel, so they can be compared index by
        // index: 7 x 3 x 4 = 84 samples.
        DecodedImage widened = to_rgba8(reduced);
        for (std::size_t i = 0; i < rgba.u8().size(); ++i) {
            bool alpha_sample = i % 4 == 3;
            // Alpha must be 255 when it was dropped or never existed; otherwise it equals the
            // reference. Colour samples are compared unchanged even in the opaque case, so
            // dropping alpha must not blend the colours with a background.
            std::uint8_t expected = alpha_sample && (opaque || !has_alpha(c.from)) ? 255 : rgba.u8()[i];
            ASSERT_EQ(widened.u8()[i], expected) << "sample " << i << (opaque ? " (opaque)" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Reductions, testing::ValuesIn(kReductionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo
