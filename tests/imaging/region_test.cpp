/*
 * Checks cropping to 8-bit RGBA against a full conversion of the same image, and the test for a
 * rectangle lying inside an image. The crop tests run once per pixel layout, so 8-bit, 16-bit and
 * float sources go through the same comparison: to_rgba8 gives the expected pixels and the copied
 * region must hold the same bytes.
 */
#include "imaging/region.h"

#include <gtest/gtest.h>

#include "imaging/convert.h"
#include "support/images.h"

namespace vantilo {
namespace {

using testing_support::sample_image;

class RegionCopy : public testing::TestWithParam<PixelLayout> {};

TEST_P(RegionCopy, WholeImageIsToRgba8) {
    DecodedImage source = sample_image(GetParam(), 5, 4);
    DecodedImage copy = copy_region_rgba8(source, CropRect{0, 0, 5, 4});
    DecodedImage expected = to_rgba8(source);
    EXPECT_EQ(copy.layout, PixelLayout::Rgba8);
    EXPECT_EQ(copy.pixels, expected.pixels);
}

TEST_P(RegionCopy, PicksThePixelsOfTheRectangle) {
    DecodedImage source = sample_image(GetParam(), 6, 5);
    DecodedImage before = source;
    // The four numbers differ, so swapped axes or offsets show up: copy pixel (0, 0) must equal
    // full pixel (2, 1), which is pixel 1 * 6 + 2 = 8 of the source.
    CropRect region{2, 1, 3, 4};
    DecodedImage copy = copy_region_rgba8(source, region);
    DecodedImage full = to_rgba8(source);
    ASSERT_EQ(copy.width, 3u);
    ASSERT_EQ(copy.height, 4u);
    for (std::uint32_t j = 0; j < region.height; ++j)
        for (std::uint32_t i = 0; i < region.width; ++i)
            for (unsigned c = 0; c < 4; ++c)
                ASSERT_EQ(copy.u8()[(j * region.width + i) * 4 + c],
                          full.u8()[((region.y + j) * source.width + region.x + i) * 4 + c]);
    EXPECT_EQ(source.pixels, before.pixels);  // the source is not changed
}

INSTANTIATE_TEST_SUITE_P(Layouts, RegionCopy,
                         testing::Values(PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8,
                                         PixelLayout::Rgba8, PixelLayout::Grey16, PixelLayout::GreyAlpha16,
                                         PixelLayout::Rgb16, PixelLayout::Rgba16, PixelLayout::RgbF32,
                                         PixelLayout::RgbaF32));

TEST(RegionInside, EdgesAndOverflow) {
    DecodedImage image = DecodedImage::blank(10, 8, PixelLayout::Rgba8);
    // The far edge is exclusive: 9 + 1 = 10 still fits a width of 10, while 9 + 2 = 11 does not. A
    // rectangle without width counts as outside.
    EXPECT_TRUE(region_inside(image, {0, 0, 10, 8}));
    EXPECT_TRUE(region_inside(image, {9, 7, 1, 1}));
    EXPECT_FALSE(region_inside(image, {9, 7, 2, 1}));
    EXPECT_FALSE(region_inside(image, {0, 0, 0, 1}));
    EXPECT_FALSE(region_inside(image, {1, 0, 4294967295u, 1}));  // x + width wraps in 32 bits
}

}  // namespace
}  // namespace vantilo
