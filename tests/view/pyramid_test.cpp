/*
 * Checks the arithmetic and the pixel work behind the zoom levels: level sizes, the tile grid, the
 * 2 x 2 reduction, the source rectangle of a reduced part, and the packing of tiles into PNG or
 * JPEG. The tables hold results worked out by hand, with odd sides, exact fits and coordinates
 * near 2^32 among the edge cases. Larger images are checked against a second calculation: a
 * plainly written reduction, the reduction of the whole image, or copy_rect_bytes of the source
 * beside a packed tile decoded again.
 */
#include "view/pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/images.h"
#include "imaging/codecs/decoders.h"
#include "support/unpack_tile.h"

namespace vantilo::view {
namespace {

using testing_support::sample_image;
using testing_support::solid_image;

// --- Level sizes -------------------------------------------------------------

struct LevelSizesCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<LevelSize> expected;
    std::uint32_t tile_size = kTileSize;
};

// Each side becomes half, rounded up, and halving stops as soon as both sides fit the tile: 375 x
// 250 still needs 188 x 125, since 375 is over 256. A side of 1 stays 1, as in the 2 x 600 row.
const LevelSizesCase kLevelSizesCases[] = {
    {"OnePixel", 1, 1, {{1, 1}}},
    {"ExactlyOneTile", 256, 256, {{256, 256}}},
    {"OnePixelWiderThanATile", 257, 1, {{257, 1}, {129, 1}}},
    {"OddSidesRoundUp", 513, 101, {{513, 101}, {257, 51}, {129, 26}}},
    {"OnlyTheLongSideCounts", 1000, 3, {{1000, 3}, {500, 2}, {250, 1}}},
    {"TallAndNarrow", 2, 600, {{2, 600}, {1, 300}, {1, 150}}},
    {"Photo", 6000, 4000, {{6000, 4000}, {3000, 2000}, {1500, 1000}, {750, 500}, {375, 250}, {188, 125}}},
    {"PowerOfTwo", 8192, 8192, {{8192, 8192}, {4096, 4096}, {2048, 2048}, {1024, 1024}, {512, 512}, {256, 256}}},
    // A quick look's larger tiles end its levels sooner.
    {"QuickLookOfAPhoto", 1500, 1000, {{1500, 1000}, {750, 500}, {375, 250}}, kQuickLookTileSize},
    {"QuickLookWithinOneTile", 512, 300, {{512, 300}}, kQuickLookTileSize},
};

class LevelSizes : public testing::TestWithParam<LevelSizesCase> {};

TEST_P(LevelSizes, HalveUntilBothSidesFitATile) {
    const auto& param = GetParam();
    EXPECT_EQ(level_sizes(param.width, param.height, param.tile_size), param.expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LevelSizes, testing::ValuesIn(kLevelSizesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LevelSizes, TheWidestImageEndsWithoutOverflow) {
    // Rounding up as (n + 1) / 2 would wrap in 32 bits, since 2^32 - 1 plus 1 is 0. The count is
    // the image itself plus 24 powers of two, 2^31 to 2^8.
    auto sizes = level_sizes(UINT32_MAX, 1);
    // 2^32 - 1, then 2^31, 2^30, ... 2^8.
    ASSERT_EQ(sizes.size(), 25u);
    EXPECT_EQ(sizes[1], (LevelSize{2147483648u, 1}));
    EXPECT_EQ(sizes.back(), (LevelSize{256, 1}));
}

// --- Tiles -------------------------------------------------------------------

struct TileCase {
    const char* name;
    LevelSize level;
    // The size of the whole grid; column and row below name the tile asked for.
    std::uint32_t columns;
    std::uint32_t rows;
    std::uint32_t column;
    std::uint32_t row;
    std::optional<CropRect> expected;
    std::uint32_t tile_size = kTileSize;
};

// A last tile is what remains: 600 wide leaves 600 - 512 = 88 in column 2, and 300 high leaves 300
// - 256 = 44 in row 1. On the widest level (width + 255) / 256 would wrap to 0 in 32 bits, while
// the right count is 2^24. Its last tile starts at 16777215 * 256 = 4294967040 and is 255 wide.
const TileCase kTileCases[] = {
    {"OnePixelImage", {1, 1}, 1, 1, 0, 0, CropRect{0, 0, 1, 1}},
    {"OnePixelImageHasNoSecondTile", {1, 1}, 1, 1, 1, 0, std::nullopt},
    {"FullTile", {256, 256}, 1, 1, 0, 0, CropRect{0, 0, 256, 256}},
    {"NoTileBelowAnExactFit", {256, 256}, 1, 1, 0, 1, std::nullopt},
    {"FirstOfTwoAcross", {257, 1}, 2, 1, 0, 0, CropRect{0, 0, 256, 1}},
    {"LastColumnIsOnePixelWide", {257, 1}, 2, 1, 1, 0, CropRect{256, 0, 1, 1}},
    {"NoThirdColumn", {257, 1}, 2, 1, 2, 0, std::nullopt},
    {"NoSecondRow", {257, 1}, 2, 1, 0, 1, std::nullopt},
    {"InteriorTile", {600, 700}, 3, 3, 1, 1, CropRect{256, 256, 256, 256}},
    {"LastPartialTileInBothDirections", {600, 300}, 3, 2, 2, 1, CropRect{512, 256, 88, 44}},
    {"LastColumnOfTheWidestLevel", {UINT32_MAX, 1}, 16777216, 1, 16777215, 0, CropRect{4294967040u, 0, 255, 1}},
    // 16777216 x 256 is 2^32: the check must come before the product.
    {"ColumnWhoseOffsetOverflows", {UINT32_MAX, 1}, 16777216, 1, 16777216, 0, std::nullopt},
    {"HugeRowNumber", {600, 300}, 3, 2, 0, UINT32_MAX, std::nullopt},
    {"QuickLookInteriorTile", {1500, 1000}, 3, 2, 1, 0, CropRect{512, 0, 512, 512}, kQuickLookTileSize},
    {"QuickLookLastPartialTile", {1500, 1000}, 3, 2, 2, 1, CropRect{1024, 512, 476, 488}, kQuickLookTileSize},
    {"QuickLookNoThirdRow", {1500, 1000}, 3, 2, 0, 2, std::nullopt, kQuickLookTileSize},
};

class Tiles : public testing::TestWithParam<TileCase> {};

TEST_P(Tiles, CutTheLevelIntoSquaresShortenedAtTheEdges) {
    const auto& param = GetParam();
    EXPECT_EQ(tile_columns(param.level, param.tile_size), param.columns);
    EXPECT_EQ(tile_rows(param.level, param.tile_size), param.rows);
    EXPECT_EQ(tile_rect(param.level, param.column, param.row, param.tile_size), param.expected);
}

INSTANTIATE_TEST_SUITE_P(Grid, Tiles, testing::ValuesIn(kTileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The 2 x 2 reduction -----------------------------------------------------

DecodedImage rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> samples) {
    DecodedImage image = DecodedImage::blank(width, height, PixelLayout::Rgba8);
    EXPECT_EQ(samples.size(), image.sample_count());
    std::copy(samples.begin(), samples.end(), image.u8().begin());
    return image;
}

std::vector<std::uint8_t> samples_of(const DecodedImage& image) { return {image.u8().begin(), image.u8().end()}; }

struct ReduceCase {
    const char* name;
    DecodedImage input;
    DecodedImage expected;
};

std::vector<ReduceCase> reduce_cases() {
    // In the opaque block red is 2 / 4 = 0.5, rounded to 1, green 42 / 4 = 10.5, to 11, and blue
    // 1018 / 4 = 254.5, to 255. With alpha as the weight, red is (100 * 255 + 200 * 85) / 340 =
    // 125 and alpha is 340 / 2 = 170. The wholly transparent pair has no weight to divide by, so
    // its red is the plain mean, 41 / 2 = 20.5, to 21.
    return {
        {"OnePixelStaysItself", rgba(1, 1, {1, 2, 3, 4}), rgba(1, 1, {1, 2, 3, 4})},
        {"OpaqueBlockIsThePlainMeanRoundedHalfUp",
         rgba(2, 2, {0, 10, 255, 255, /**/ 1, 10, 255, 255, /**/ 0, 11, 254, 255, /**/ 1, 11, 254, 255}),
         rgba(1, 1, {1, 11, 255, 255})},
        // 3 x 3: the right column and the bottom row average the pixels that
        // exist, the corner is copied.
        {"OddSidesAverageWhatExists", rgba(3, 3, {10, 0,  0, 255, 20, 0,  0, 255, 7,   1,   2,   255,  //
                                                  30, 0,  0, 255, 40, 0,  0, 255, 9,   3,   4,   255,  //
                                                  50, 60, 0, 255, 70, 80, 0, 255, 100, 101, 102, 255}),
         rgba(2, 2,
              {25, 0, 0, 255, 8, 2, 3, 255,  //
               60, 70, 0, 255, 100, 101, 102, 255})},
        // A transparent black pixel beside an opaque white one: white at half
        // cover, not a grey fringe.
        {"TransparentPixelsGiveNoColour", rgba(2, 1, {0, 0, 0, 0, 255, 255, 255, 255}),
         rgba(1, 1, {255, 255, 255, 128})},
        {"ColourWeightedByAlpha", rgba(2, 1, {100, 0, 40, 255, 200, 0, 80, 85}), rgba(1, 1, {125, 0, 50, 170})},
        {"WhollyTransparentBlockKeepsItsMeanColour", rgba(1, 2, {10, 20, 30, 0, 31, 41, 51, 0}),
         rgba(1, 1, {21, 31, 41, 0})},
    };
}

class Reduce : public testing::TestWithParam<ReduceCase> {};

TEST_P(Reduce, AveragesEachBlock) {
    const auto& param = GetParam();
    DecodedImage reduced = reduce_by_half(param.input);
    EXPECT_EQ(reduced.width, param.expected.width);
    EXPECT_EQ(reduced.height, param.expected.height);
    EXPECT_EQ(reduced.layout, PixelLayout::Rgba8);
    EXPECT_EQ(samples_of(reduced), samples_of(param.expected));
}

INSTANTIATE_TEST_SUITE_P(Blocks, Reduce, testing::ValuesIn(reduce_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reduce, AConstantImageStaysConstantDownToTheLastLevel) {
    // An alpha of 78 sends the colour through the weighted mean: n * 12 * 78 divided by n * 78 has
    // to give 12 back, for blocks of one, two or four pixels.
    DecodedImage image = solid_image(PixelLayout::Rgba8, 777, 301, {12, 34, 56, 78});
    for (std::size_t level = 1; level < level_sizes(777, 301).size(); ++level) {
        image = reduce_by_half(image);
        EXPECT_EQ(samples_of(image),
                  samples_of(solid_image(PixelLayout::Rgba8, image.width, image.height, {12, 34, 56, 78})))
            << "level " << level;
    }
    EXPECT_EQ(image.width, 195u);
    EXPECT_EQ(image.height, 76u);
}

// The rule written out with no shortcuts, in 64-bit rationals: the mean of the
// alpha-weighted colours, and the mean alpha, each rounded half up.
std::vector<std::uint8_t> reference_reduction(const DecodedImage& image) {
    const std::uint32_t width = half_rounded_up(image.width);
    const std::uint32_t height = half_rounded_up(image.height);
    std::vector<std::uint8_t> out;
    auto at = [&](std::uint32_t x, std::uint32_t y, unsigned c) {
        return std::uint64_t(image.u8()[(std::size_t(y) * image.width + x) * 4 + c]);
    };
    // Adds one half before the truncating division, with both terms doubled to stay in integers:
    // 41 / 2 gives (82 + 2) / 4 = 21, where plain division gives 20.
    auto round_half_up = [](std::uint64_t numerator, std::uint64_t denominator) {
        return std::uint8_t((2 * numerator + denominator) / (2 * denominator));
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // count is how many source pixels the block really has: 4 inside, 2 on an odd edge, 1
            // in the corner where both sides are odd.
            std::uint64_t count = 0, alpha = 0, colour[3] = {}, weighted[3] = {};
            // The bound cuts the block at the image's edge: with a height of 197, y = 98 covers
            // row 196 alone.
            for (std::uint32_t sy = 2 * y; sy < std::min(2 * y + 2, image.height); ++sy) {
                for (std::uint32_t sx = 2 * x; sx < std::min(2 * x + 2, image.width); ++sx) {
                    ++count;
                    alpha += at(sx, sy, 3);
                    for (unsigned c = 0; c < 3; ++c) {
                        colour[c] += at(sx, sy, c);
                        weighted[c] += at(sx, sy, c) * at(sx, sy, 3);
                    }
                }
            }
            // The weighted sums are divided by the alpha sum, not by count. When that sum is 0
            // there is nothing to divide by, and the unweighted mean takes its place.
            for (unsigned c = 0; c < 3; ++c)
                out.push_back(alpha == 0 ? round_half_up(colour[c], count) : round_half_up(weighted[c], alpha));
            out.push_back(round_half_up(alpha, count));
        }
    }
    return out;
}

TEST(Reduce, MatchesTheWrittenOutRuleOnANoisyImageSplitIntoManyBands) {
    // Odd sides and more rows than one band, with alpha mostly 0 or 255 as in
    // sprite sheets and every value in between now and then.
    DecodedImage image = DecodedImage::blank(203, 197, PixelLayout::Rgba8);
    // The fixed seed repeats the image on the same standard library. The distribution may give
    // other numbers elsewhere, which does not matter, since the reference is computed from the
    // same pixels.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(0, 255);
    for (std::size_t i = 0; i < image.u8().size(); ++i) {
        int value = sample(random);
        // Every fourth sample is an alpha: values below 100 become 0, 100 to 199 become 255, and
        // 200 to 255 stay as they are.
        if (i % 4 == 3)
            value = value < 100 ? 0 : value < 200 ? 255 : value;
        image.u8()[i] = std::uint8_t(value);
    }
    EXPECT_EQ(samples_of(reduce_by_half(image)), reference_reduction(image));
}

// --- The rectangle a level's part comes from ---------------------------------

struct RegionBelowCase {
    const char* name;
    LevelSize below;
    // A part of the next smaller level, in that level's own pixels.
    CropRect rect;
    CropRect expected;
};

// 1001 x 603 halves to 501 x 302, so a rectangle that ends at 501 doubles to 1002 and is cut to
// 1001, leaving 1001 - 512 = 489. On the widest level x doubles to 4294967294 and the doubled end,
// 2^32, does not fit in 32 bits; the cut has to leave a width of 1.
const RegionBelowCase kRegionBelowCases[] = {
    {"Inside", {1024, 1024}, {256, 0, 256, 256}, {512, 0, 512, 512}},
    {"OddRightAndBottomEdges", {1001, 603}, {256, 256, 245, 46}, {512, 512, 489, 91}},
    {"EvenEdges", {1000, 600}, {256, 256, 244, 44}, {512, 512, 488, 88}},
    {"OnePixelBelow", {1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}},
    {"WidestLevel", {UINT32_MAX, 1}, {2147483647u, 0, 1, 1}, {4294967294u, 0, 1, 1}},
};

class RegionBelow : public testing::TestWithParam<RegionBelowCase> {};

TEST_P(RegionBelow, DoublesAndCutsAtTheLowerLevelsEdge) {
    EXPECT_EQ(region_below(GetParam().below, GetParam().rect), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rects, RegionBelow, testing::ValuesIn(kRegionBelowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reduce, ARegionReducesToThatPartOfTheNextLevel) {
    // Odd sides, transparent and opaque pixels, and regions at every edge.
    DecodedImage image = DecodedImage::for_overwrite(301, 97, PixelLayout::Rgba8);
    std::uint32_t seed = 7;
    for (std::uint8_t& sample : image.u8()) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of a generator of this kind repeat after short
        // cycles.
        sample = std::uint8_t(seed >> 24);
    }
    const DecodedImage next = reduce_by_half(image);
    const LevelSize below{image.width, image.height};
    // The next level is 151 x 49. In turn these are the whole of it, an inner part, one that ends
    // at the bottom right corner, the corner pixel alone, and the bottom row. The corner comes
    // from the single source pixel (300, 96).
    for (const CropRect rect : {CropRect{0, 0, 151, 49}, CropRect{16, 8, 16, 8}, CropRect{144, 40, 7, 9},
                                CropRect{150, 48, 1, 1}, CropRect{0, 48, 151, 1}}) {
        SCOPED_TRACE(testing::Message() << rect.x << ", " << rect.y << ", " << rect.width << " x " << rect.height);
        const DecodedImage part = reduce_region_by_half(image, region_below(below, rect));
        ASSERT_EQ(part.width, rect.width);
        ASSERT_EQ(part.height, rect.height);
        // part starts at its own (0, 0), while the same pixels lie at rect in next.
        EXPECT_EQ(copy_rect_bytes(part, CropRect{0, 0, rect.width, rect.height}), copy_rect_bytes(next, rect));
    }
}

// --- Copying rectangles ------------------------------------------------------

TEST(CopyRectBytes, PacksTheRowsOfTheRectangle) {
    DecodedImage image = sample_image(PixelLayout::Rgba8, 5, 4);
    // Columns 1 to 3 of rows 2 and 3 make 2 * 3 * 4 = 24 bytes; the other 8 bytes of each 20-byte
    // source row have to be skipped.
    std::string bytes = copy_rect_bytes(image, CropRect{1, 2, 3, 2});
    std::string expected;
    for (std::uint32_t y = 2; y < 4; ++y)
        for (std::uint32_t x = 1; x < 4; ++x)
            for (unsigned c = 0; c < 4; ++c)
                expected += char(image.u8()[(y * 5 + x) * 4 + c]);
    EXPECT_EQ(bytes, expected);
}

TEST(CopyRectBytes, TheWholeImageIsItsPixelBuffer) {
    DecodedImage image = sample_image(PixelLayout::Rgba8, 5, 4);
    std::string bytes = copy_rect_bytes(image, CropRect{0, 0, 5, 4});
    EXPECT_EQ(bytes, std::string(image.u8().begin(), image.u8().end()));
}

// --- Packing tiles for the page -----------------------------------------------

// A rectangle of `image` packed and unpacked again: the same samples, in the
// form the rectangle's alpha calls for.
TEST(PackTile, UnpacksToTheSamplesOfTheRectangle) {
    DecodedImage opaque = sample_image(PixelLayout::Rgba8, 7, 5);
    for (std::size_t i = 3; i < opaque.u8().size(); i += 4)
        opaque.u8()[i] = 255;
    DecodedImage noisy = DecodedImage::blank(300, 270, PixelLayout::Rgba8);
    std::mt19937 random(11);
    for (auto& sample : noisy.u8())
        sample = std::uint8_t(random());
    DecodedImage one_hole = opaque;
    // The alpha of pixel (4, 3). 254 is the value nearest to opaque, and a rectangle that contains
    // it must still keep its alpha channel.
    one_hole.u8()[(3 * 7 + 4) * 4 + 3] = 254;
    struct Case {
        const char* name;
        const DecodedImage& image;
        CropRect rect;
        unsigned channels;
    };
    // Alpha is judged within the rectangle, not the image: columns 0 to 3 miss the pixel at x = 4,
    // so that tile goes as RGB.
    const Case cases[] = {
        {"opaque, inside the image", opaque, {1, 2, 3, 2}, 3},
        {"opaque, whole image", opaque, {0, 0, 7, 5}, 3},
        {"one pixel", opaque, {6, 4, 1, 1}, 3},
        {"one pixel not quite opaque", one_hole, {0, 0, 7, 5}, 4},
        {"the hole left outside", one_hole, {0, 0, 4, 5}, 3},
        {"noise with alpha, a last partial tile", noisy, {256, 256, 44, 14}, 4},
        {"noise with alpha, a full tile", noisy, {0, 0, 256, 256}, 4},
    };
    for (const auto& c : cases) {
        PackedTile packed = pack_tile(c.image, c.rect);
        EXPECT_EQ(packed.kind, PackedTile::Kind::Png) << c.name;
        auto tile = testing_support::unpack_tile(packed.bytes, c.rect.width, c.rect.height);
        ASSERT_TRUE(tile) << c.name;
        EXPECT_EQ(tile->channels, c.channels) << c.name;
        // unpack_tile fills alpha with 255 when the PNG is RGB, so the comparison holds for three
        // channels too. EXPECT_TRUE keeps a failure from printing up to 262,144 bytes.
        EXPECT_TRUE(tile->rgba == copy_rect_bytes(c.image, c.rect)) << c.name;
    }
}

TEST(PackTile, AFlatTileIsSmall) {
    DecodedImage flat = solid_image(PixelLayout::Rgba8, 256, 256, {10, 20, 30, 255});
    EXPECT_LT(pack_tile(flat, CropRect{0, 0, 256, 256}).bytes.size(), 2000u);
}

// A reduced tile goes as a JPEG only where that pays and shows nothing: an
// opaque, detailed (photograph-like) rectangle. Flat drawings and anything
// with transparency stay exact.
TEST(PackTile, AReducedTileIsAJpegOnlyWhenOpaqueAndDetailed) {
    // A smooth gradient with grain, as a camera gives it.
    DecodedImage photo = DecodedImage::blank(300, 260, PixelLayout::Rgba8);
    std::mt19937 random(5);
    for (std::uint32_t y = 0; y < photo.height; ++y)
        for (std::uint32_t x = 0; x < photo.width; ++x) {
            std::uint8_t* p = photo.u8().data() + (std::size_t(y) * photo.width + x) * 4;
            // From -8 to 8, the same for the three colours of a pixel. The cast comes before the
            // subtraction, which would wrap in the generator's unsigned type.
            const int grain = int(random() % 17) - 8;
            // The clamp matters at the dark edge: at x = 0 a grain of -8 would otherwise be stored
            // as 248.
            p[0] = std::uint8_t(std::clamp(int(x / 2) + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(int(y / 2) + grain, 0, 255));
            p[2] = std::uint8_t(std::clamp(200 - int(x + y) / 4 + grain, 0, 255));
            p[3] = 255;
        }
    DecodedImage see_through = photo;
    see_through.u8()[3] = 0;
    const DecodedImage flat = solid_image(PixelLayout::Rgba8, 300, 260, {10, 20, 30, 255});
    struct Case {
        const char* name;
        const DecodedImage& image;
        CropRect rect;
        TileFidelity fidelity;
        PackedTile::Kind kind;
    };
    // The same rectangle of the photograph goes as a JPEG when Reduced and as a PNG when Exact.
    // The other PNG rows ask for Reduced too, but are too small, not opaque or flat.
    const Case cases[] = {
        {"photograph, reduced", photo, {0, 0, 256, 256}, TileFidelity::Reduced, PackedTile::Kind::Jpeg},
        {"photograph, a last partial tile", photo, {256, 0, 44, 256}, TileFidelity::Reduced, PackedTile::Kind::Jpeg},
        {"a sliver, where a JPEG's tables outweigh it",
         photo,
         {256, 256, 44, 4},
         TileFidelity::Reduced,
         PackedTile::Kind::Png},
        {"photograph, exact", photo, {0, 0, 256, 256}, TileFidelity::Exact, PackedTile::Kind::Png},
        {"one transparent pixel", see_through, {0, 0, 256, 256}, TileFidelity::Reduced, PackedTile::Kind::Png},
        {"flat", flat, {0, 0, 256, 256}, TileFidelity::Reduced, PackedTile::Kind::Png},
    };
    for (const auto& c : cases) {
        PackedTile tile = pack_tile(c.image, c.rect, c.fidelity);
        // Stops on a wrong kind, since the bytes would otherwise go to the wrong decoder.
        ASSERT_EQ(tile.kind, c.kind) << c.name;
        const std::string expected = copy_rect_bytes(c.image, c.rect);
        if (c.kind == PackedTile::Kind::Png) {
            auto unpacked = testing_support::unpack_tile(tile.bytes, c.rect.width, c.rect.height);
            ASSERT_TRUE(unpacked) << c.name;
            EXPECT_TRUE(unpacked->rgba == expected) << c.name;
            continue;
        }
        auto decoded = codecs::jpeg::decode(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(tile.bytes.data()), tile.bytes.size()));
        ASSERT_TRUE(decoded) << c.name;
        ASSERT_EQ(decoded->width, c.rect.width) << c.name;
        ASSERT_EQ(decoded->height, c.rect.height) << c.name;
        ASSERT_EQ(decoded->layout, PixelLayout::Rgb8) << c.name;
        // Close to the samples: within a couple of levels on average.
        double error = 0;
        // Sums the absolute differences, to be averaged per colour sample. expected has four
        // samples per pixel and decoded has three, hence the two strides. The cast through
        // std::uint8_t keeps 200 from reading as -56 where char is signed.
        for (std::size_t pixel = 0; pixel < std::size_t(c.rect.width) * c.rect.height; ++pixel)
            for (unsigned channel = 0; channel < 3; ++channel)
                error += std::abs(int(decoded->u8()[pixel * 3 + channel]) -
                                  int(std::uint8_t(expected[pixel * 4 + channel])));
        EXPECT_LT(error / (double(c.rect.width) * c.rect.height * 3), 2.5) << c.name;
        // The JPEG has to be less than half the size of the exact PNG, which the call without a
        // fidelity gives.
        EXPECT_LT(tile.bytes.size() * 2, pack_tile(c.image, c.rect).bytes.size()) << c.name;
    }
}

}  // namespace
}  // namespace vantilo::view
