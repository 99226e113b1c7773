// The decoders one by one: each file variant lands in the layout it implies
// with the pixels it holds; damaged files fail with a cause and never crash.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imaging/codecs/decoders.h"
#include "support/images.h"

namespace vantilo {
namespace {

using namespace testing_support;
using codecs::CodecResult;

// Gives a view into the string's own bytes without copying them, so the Bytes must outlive the
// span and whatever reads through it.
std::span<const std::uint8_t> as_span(const Bytes& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Leaves out the third argument that FlippedBytesNeverCrash passes to codecs::decode, so these
// tests run with the default budget. A temporary Bytes is fine as the argument, because it lives
// until the calling expression ends.
CodecResult<DecodedImage> decode_as(ImageFormat format, const Bytes& bytes) {
    return codecs::decode(format, as_span(bytes));
}

std::string layout_name(PixelLayout layout) {
    // The table is indexed by the enumerator's number, so its order must match PixelLayout and a
    // new layout needs an entry here, or the lookup runs past the end. The names also become parts
    // of gtest case names, which allow only letters, digits and underscores.
    static const char* const kNames[] = {"Grey8",       "GreyAlpha8", "Rgb8",   "Rgba8",  "Grey16",
                                         "GreyAlpha16", "Rgb16",      "Rgba16", "RgbF32", "RgbaF32"};
    return kNames[int(layout)];
}

// Same size, layout and samples. In 8-bit RGBA, the colour of a fully
// transparent pixel is not compared when `ignore_hidden_colour` is set
// (lossless WebP may change it).
void expect_same(const DecodedImage& actual, const DecodedImage& expected, bool ignore_hidden_colour = false) {
    // Comparing names rather than enumerators makes a failure readable. A failed ASSERT leaves
    // only this helper, not the calling test; the size checks must come first because the loop
    // below indexes both images by the expected size.
    ASSERT_EQ(layout_name(actual.layout), layout_name(expected.layout));
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    if (ignore_hidden_colour && expected.layout == PixelLayout::Rgba8) {
        // Steps one RGBA pixel, four bytes, at a time. A pixel expected to be transparent must
        // still have alpha 0, while any other pixel must match in all four samples.
        for (std::size_t i = 0; i < expected.u8().size(); i += 4) {
            if (expected.u8()[i + 3] == 0)
                EXPECT_EQ(actual.u8()[i + 3], 0) << "pixel " << i / 4;
            else
                EXPECT_TRUE(std::equal(&actual.u8()[i], &actual.u8()[i] + 4, &expected.u8()[i])) << "pixel " << i / 4;
        }
        return;
    }
    // Compares all samples at once, so a mismatch says only that the images differ, not where.
    EXPECT_TRUE(actual.pixels == expected.pixels);
}

// Returns as many values as the layout has channels, so one for Grey8 and four for Rgba8, despite
// the name. It reads through u8() and therefore suits 8-bit layouts only.
std::vector<std::uint8_t> rgb_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    unsigned channels = channel_count(image.layout);
    // Pixel (4, 2) of a 5-pixel-wide Rgba8 image starts at byte (2 * 5 + 4) * 4 = 56. The cast
    // makes the multiplication by the width happen in std::size_t.
    const std::uint8_t* p = image.u8().data() + (std::size_t(y) * image.width + x) * channels;
    return std::vector<std::uint8_t>(p, p + channels);
}

// --- Exact round trips: a fixture made by the reference encoder decodes to
// the image it was made from, in the same layout.

struct RoundTrip {
    // Becomes the gtest case name, so it must be unique within the list.
    std::string name;
    ImageFormat format;
    // Runs inside the test body, not while the list is built, so a failing encoder shows up under
    // the case it belongs to.
    std::function<Bytes(const DecodedImage&)> encode;
    DecodedImage image;
    bool ignore_hidden_colour = false;
};

std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> cases;
    // The float layouts are missing because PNG has no floating-point samples; the TIFF loop below
    // covers them.
    const PixelLayout kIntegerLayouts[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8,
                                           PixelLayout::Rgba8, PixelLayout::Grey16,     PixelLayout::GreyAlpha16,
                                           PixelLayout::Rgb16, PixelLayout::Rgba16};
    for (PixelLayout layout : kIntegerLayouts) {
        cases.push_back({"Png" + layout_name(layout), ImageFormat::Png,
                         [](const DecodedImage& i) { return encode_png(i); }, sample_image(layout)});
        // 11 x 9 is larger than the 8 x 8 pattern of PNG interlacing in both directions, so each
        // of the seven passes holds at least one pixel.
        cases.push_back({"PngInterlaced" + layout_name(layout), ImageFormat::Png,
                         [](const DecodedImage& i) { return encode_png(i, true); }, sample_image(layout, 11, 9)});
    }
    // Counts through the enumerators by number, so it relies on them running from 0 to 9 without
    // gaps, as layout_name does.
    for (int l = 0; l < 10; ++l) {
        auto layout = PixelLayout(l);
        cases.push_back({"Tiff" + layout_name(layout), ImageFormat::Tiff,
                         [](const DecodedImage& i) { return encode_tiff(i); }, sample_image(layout)});
    }
    // TIFF tile sides are multiples of 16, so a 20 x 18 image cannot fill its tiles: the decoder
    // has to drop the padding at the right and bottom edges.
    cases.push_back({"TiffTiledRgb16", ImageFormat::Tiff, [](const DecodedImage& i) { return encode_tiff(i, true); },
                     sample_image(PixelLayout::Rgb16, 20, 18)});
    // In a planar file each channel is stored apart, so the decoder must weave the four planes
    // back into RGBA pixels.
    cases.push_back({"TiffPlanarRgba8", ImageFormat::Tiff,
                     [](const DecodedImage& i) { return encode_tiff(i, false, true); },
                     sample_image(PixelLayout::Rgba8, 5, 4)});
    // Joins both difficulties: separate planes and partly filled tiles, since neither 17 nor 3 is
    // a multiple of 16.
    cases.push_back({"TiffTiledPlanarRgbaF32", ImageFormat::Tiff,
                     [](const DecodedImage& i) { return encode_tiff(i, true, true); },
                     sample_image(PixelLayout::RgbaF32, 17, 3)});
    cases.push_back({"WebpRgb8", ImageFormat::Webp, [](const DecodedImage& i) { return encode_webp(i); },
                     sample_image(PixelLayout::Rgb8, 5, 3)});
    // The last argument sets ignore_hidden_colour, which no other case in this list needs.
    cases.push_back({"WebpRgba8", ImageFormat::Webp, [](const DecodedImage& i) { return encode_webp(i); },
                     sample_image(PixelLayout::Rgba8, 5, 3), true});
    // Five 24-bit pixels take 15 bytes and BMP rows are padded to a multiple of 4, so each row
    // ends in one byte the decoder must skip.
    cases.push_back({"Bmp24BottomUp", ImageFormat::Bmp, [](const DecodedImage& i) { return encode_bmp24(i); },
                     sample_image(PixelLayout::Rgb8, 5, 3)});
    // Same image with the rows stored from the top, so a decoder that flips every BMP fails here
    // and one that never flips fails in the case above.
    cases.push_back({"Bmp24TopDown", ImageFormat::Bmp, [](const DecodedImage& i) { return encode_bmp24(i, true); },
                     sample_image(PixelLayout::Rgb8, 5, 3)});
    cases.push_back({"Bmp32V5Alpha", ImageFormat::Bmp, [](const DecodedImage& i) { return encode_bmp32_v5_alpha(i); },
                     sample_image(PixelLayout::Rgba8, 4, 3)});
    cases.push_back({"IcoDib32", ImageFormat::Ico,
                     [](const DecodedImage& i) {
                         return encode_ico({IcoEntry{icon_dib32(i), 4, 3, 32}});
                     },
                     sample_image(PixelLayout::Rgba8, 4, 3)});
    cases.push_back({"IcoPngEntry", ImageFormat::Ico,
                     [](const DecodedImage& i) {
                         // In an ICO directory a size of 0 stands for 256, but the picture is 3 x
                         // 2: the size has to come from the PNG inside. The 16-bit layout must
                         // survive too, whatever bit count the directory states.
                         return encode_ico({IcoEntry{encode_png(i), 0, 0, 32}});
                     },
                     sample_image(PixelLayout::Rgba16, 3, 2)});
    return cases;
}

class DecodeRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(DecodeRoundTrip, GivesBackTheEncodedPixelsInTheirLayout) {
    const RoundTrip& c = GetParam();
    // The file is made from the very image it is compared with, so no expected pixels are written
    // down by hand.
    auto decoded = decode_as(c.format, c.encode(c.image));
    // Must stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, c.image, c.ignore_hidden_colour);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeRoundTrip, ::testing::ValuesIn(round_trips()),
                         [](const auto& info) { return info.param.name; });

// --- PNG variants that change layout on the way in.

TEST(PngDecode, PaletteWithTransparencyExpandsToRgba8) {
    // The palette has two entries but only one alpha value. Entry 0 takes 128, and entry 1, which
    // has none, must come out opaque.
    PngFixture fixture{2, 1, 8, 3, false, {0, 1}, {10, 20, 30, 40, 50, 60}, {128}};
    auto decoded = decode_as(ImageFormat::Png, encode_png(fixture));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded,
                DecodedImage{2, 1, PixelLayout::Rgba8, PixelVector<std::uint8_t>{10, 20, 30, 128, 40, 50, 60, 255}});
}

TEST(PngDecode, PaletteWithoutTransparencyIsRgb8) {
    // Two 4-bit indices share the byte, high half first: 0x10 is index 1, then index 0, so the
    // second palette colour comes first.
    PngFixture fixture{2, 1, 4, 3, false, {0x10}, {10, 20, 30, 40, 50, 60}, {}};
    auto decoded = decode_as(ImageFormat::Png, encode_png(fixture));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, DecodedImage{2, 1, PixelLayout::Rgb8, PixelVector<std::uint8_t>{40, 50, 60, 10, 20, 30}});
}

TEST(PngDecode, OneBitGreyWidensToGrey8) {
    // The top three bits 1, 0, 1 are the pixels and the other five are padding. A set bit must
    // widen to 255, not stay 1.
    PngFixture fixture{3, 1, 1, 0, false, {0b10100000}, {}, {}};
    auto decoded = decode_as(ImageFormat::Png, encode_png(fixture));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, DecodedImage{3, 1, PixelLayout::Grey8, PixelVector<std::uint8_t>{255, 0, 255}});
}

TEST(PngDecode, GreyColourKeyBecomesAlpha) {
    // The key is one 16-bit big-endian sample, so {0, 7} means grey 7. That pixel gets alpha 0 but
    // keeps its value 7, and grey 9 becomes opaque.
    PngFixture fixture{2, 1, 8, 0, false, {7, 9}, {}, {0, 7}};
    auto decoded = decode_as(ImageFormat::Png, encode_png(fixture));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, DecodedImage{2, 1, PixelLayout::GreyAlpha8, PixelVector<std::uint8_t>{7, 0, 9, 255}});
}

// --- JPEG: lossy, so compared within a tolerance.

void expect_near_rgb(const std::vector<std::uint8_t>& actual, std::vector<int> expected, int tolerance = 3) {
    // Catches a wrong channel count and keeps the loop below from indexing past the shorter
    // vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(int(actual[i]), expected[i], tolerance) << "sample " << i;
}

TEST(JpegDecode, GreyStaysGrey8AndColourIsRgb8) {
    // A solid colour at quality 100 loses next to nothing in JPEG, so the default tolerance of 3
    // is enough for rounding.
    auto grey = decode_as(ImageFormat::Jpeg, encode_jpeg(solid_image(PixelLayout::Grey8, 8, 8, {77}), 100));
    ASSERT_TRUE(grey) << grey.error().cause;
    EXPECT_EQ(grey->layout, PixelLayout::Grey8);
    expect_near_rgb(rgb_at(*grey, 3, 3), {77});

    // 9 x 7 is no multiple of JPEG's 8 x 8 blocks, so the decoder must crop the padded blocks. The
    // sample taken at (8, 6) is the last pixel, which lies in the second block across.
    auto colour = decode_as(ImageFormat::Jpeg, encode_jpeg(solid_image(PixelLayout::Rgb8, 9, 7, {200, 40, 90}), 100));
    ASSERT_TRUE(colour) << colour.error().cause;
    EXPECT_EQ(colour->layout, PixelLayout::Rgb8);
    EXPECT_EQ(colour->width, 9u);
    EXPECT_EQ(colour->height, 7u);
    expect_near_rgb(rgb_at(*colour, 8, 6), {200, 40, 90});
}

TEST(JpegDecode, AdobeCmykConvertsToRgb8) {
    // Adobe CMYK is stored inverted: 255 means no ink. Cyan 0 %, magenta
    // 100 %, yellow 0 %, black 0 % is magenta.
    std::vector<std::uint8_t> inks;
    // Four ink bytes for each of the 8 x 8 = 64 pixels.
    for (int i = 0; i < 64; ++i)
        inks.insert(inks.end(), {255, 0, 255, 255});
    auto decoded = decode_as(ImageFormat::Jpeg, encode_jpeg_cmyk(8, 8, inks));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    EXPECT_EQ(decoded->layout, PixelLayout::Rgb8);
    // Read without the inversion, the same bytes would mean full cyan, yellow and black, which is
    // close to black, so this check tells the two readings apart.
    expect_near_rgb(rgb_at(*decoded, 4, 4), {255, 0, 255});
}

TEST(JpegDecode, ExifOrientationIsNotApplied) {
    // A 16 x 8 image, left half red and right half blue, tagged "rotate 90".
    DecodedImage image = solid_image(PixelLayout::Rgb8, 16, 8, {0, 0, 255});
    // Turns the left 8 columns from blue to red. The colour edge at x = 8 falls on a block
    // boundary, which keeps it sharp in the brightness data.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            std::uint8_t* p = image.u8().data() + (y * 16 + x) * 3;
            p[0] = 255;
            p[2] = 0;
        }
    auto decoded = decode_as(ImageFormat::Jpeg, encode_jpeg_with_orientation(image, 6));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    // Applying the tag would swap the sides to 8 x 16, so the size alone already shows whether the
    // orientation was left for others to handle.
    EXPECT_EQ(decoded->width, 16u);
    EXPECT_EQ(decoded->height, 8u);
    // Columns 2 and 13 lie well away from the edge at x = 8, where lossy colour bleeds most; the
    // wider tolerance of 8 covers what still reaches them.
    expect_near_rgb(rgb_at(*decoded, 2, 4), {255, 0, 0}, 8);
    expect_near_rgb(rgb_at(*decoded, 13, 4), {0, 0, 255}, 8);
}

// --- GIF: the first frame on its logical screen.

DecodedImage gif_frame_image() {
    // 8-bit RGBA with one transparent pixel (stored as 0, 0, 0, 0).
    DecodedImage image = solid_image(PixelLayout::Rgba8, 3, 2, {0, 0, 0, 255});
    // The first and last pixels share a colour, which lets the placement test find both corners of
    // the frame by one value. Few distinct colours also mean that a GIF palette holds them
    // exactly.
    const std::uint8_t colours[6][4] = {{10, 20, 30, 255}, {0, 0, 0, 0},       {200, 100, 50, 255},
                                        {1, 2, 3, 255},    {250, 250, 0, 255}, {10, 20, 30, 255}};
    for (int i = 0; i < 6; ++i)
        std::copy(colours[i], colours[i] + 4, image.u8().data() + i * 4);
    return image;
}

TEST(GifDecode, FirstFrameWithTransparencyIsRgba8) {
    // The frame gives no position or screen size here, so the result is expected to be just the
    // frame.
    auto decoded = decode_as(ImageFormat::Gif, encode_gif({GifFrame{gif_frame_image()}}));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, gif_frame_image());
}

TEST(GifDecode, FrameIsPlacedOnTheScreenAndLaterFramesAreIgnored) {
    DecodedImage second = solid_image(PixelLayout::Rgb8, 5, 4, {9, 9, 9});
    // The 3 x 2 frame placed at (2, 1) covers columns 2 to 4 and rows 1 to 2 of a 5 x 4 screen.
    // The second frame covers the whole screen, so drawing it as well would turn the pixels
    // checked below to 9, 9, 9.
    Bytes file = encode_gif({GifFrame{gif_frame_image(), 2, 1}, GifFrame{std::move(second)}}, 5, 4);
    auto decoded = decode_as(ImageFormat::Gif, file);
    ASSERT_TRUE(decoded) << decoded.error().cause;
    ASSERT_EQ(decoded->width, 5u);
    ASSERT_EQ(decoded->height, 4u);
    // Outside the first frame the screen must be fully transparent, not filled with a palette
    // colour.
    EXPECT_EQ(rgb_at(*decoded, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(rgb_at(*decoded, 2, 1), (std::vector<std::uint8_t>{10, 20, 30, 255}));
    // The frame's last pixel; the check after it looks one row lower, just outside the frame, so a
    // shift by one row or column is noticed.
    EXPECT_EQ(rgb_at(*decoded, 4, 2), (std::vector<std::uint8_t>{10, 20, 30, 255}));
    EXPECT_EQ(rgb_at(*decoded, 4, 3), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(GifDecode, InterlacedRowsLandInPlace) {
    // GIF stores interlaced rows as 0, 8, then 4, then 2, 6, 10, then the odd rows. With 11 rows
    // all four passes hold something.
    DecodedImage image = solid_image(PixelLayout::Rgba8, 2, 11, {0, 0, 0, 255});
    for (std::uint32_t y = 0; y < 11; ++y)
        for (std::uint32_t x = 0; x < 2; ++x)
            image.u8()[(y * 2 + x) * 4] = std::uint8_t(y * 20 + x);
    auto decoded = decode_as(ImageFormat::Gif, encode_gif({GifFrame{image, 0, 0, true}}));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, image);
}

// --- WebP animation: the first frame on a transparent canvas.

TEST(WebpDecode, AnimationGivesItsFirstFrameOnTheCanvas) {
    DecodedImage frame = solid_image(PixelLayout::Rgba8, 2, 2, {10, 200, 30, 255});
    // Places the 2 x 2 frame at (2, 2) on a 6 x 4 canvas, so it covers columns and rows 2 to 3.
    // WebP stores frame offsets halved, so only even positions can be expressed.
    Bytes file = webp_animation(encode_webp(frame), 6, 4, 2, 2);
    auto decoded = decode_as(ImageFormat::Webp, file);
    ASSERT_TRUE(decoded) << decoded.error().cause;
    ASSERT_EQ(decoded->layout, PixelLayout::Rgba8);
    ASSERT_EQ(decoded->width, 6u);
    ASSERT_EQ(decoded->height, 4u);
    EXPECT_EQ(rgb_at(*decoded, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(rgb_at(*decoded, 2, 2), (std::vector<std::uint8_t>{10, 200, 30, 255}));
    EXPECT_EQ(rgb_at(*decoded, 3, 3), (std::vector<std::uint8_t>{10, 200, 30, 255}));
    // One column to the right of the frame, where the canvas must still be transparent.
    EXPECT_EQ(rgb_at(*decoded, 4, 3), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// --- TIFF variants read through libtiff's general reader.

TEST(TiffDecode, PaletteBecomesRgb8) {
    TiffFixture fixture;
    fixture.width = 2;
    fixture.height = 1;
    fixture.photometric = 3;  // PHOTOMETRIC_PALETTE
    // The samples are palette indices in reverse order, so entry 1, green, has to come out first.
    fixture.samples = {1, 0};
    // A TIFF colour map holds 256 reds, then 256 greens, then 256 blues, each 16 bits wide. Green
    // of entry 1 is therefore at 256 + 1, and 0xffff must narrow to 255.
    fixture.colour_map.assign(3 * 256, 0);
    fixture.colour_map[0] = 0xffff;        // entry 0: red
    fixture.colour_map[256 + 1] = 0xffff;  // entry 1: green
    auto decoded = decode_as(ImageFormat::Tiff, encode_tiff(fixture));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, DecodedImage{2, 1, PixelLayout::Rgb8, PixelVector<std::uint8_t>{0, 255, 0, 255, 0, 0}});
}

TEST(TiffDecode, BilevelBecomesGrey8) {
    TiffFixture fixture;
    fixture.width = 3;
    fixture.height = 1;
    fixture.bits_per_sample = 1;
    // Only the top three bits are pixels: 0, 1, 0 must widen to 0, 255, 0.
    fixture.samples = {0b01000000};
    auto decoded = decode_as(ImageFormat::Tiff, encode_tiff(fixture));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, DecodedImage{3, 1, PixelLayout::Grey8, PixelVector<std::uint8_t>{0, 255, 0}});
}

TEST(TiffDecode, FloatGreyWidensToFloatRgb) {
    TiffFixture fixture;
    fixture.width = 2;
    fixture.height = 1;
    fixture.bits_per_sample = 32;
    fixture.sample_format = 3;  // SAMPLEFORMAT_IEEEFP
    // 1.5 lies above the usual white of 1, so the test also shows that float samples are not
    // clamped.
    float values[2] = {0.25f, 1.5f};
    // Copies the two floats as eight raw bytes, in the byte order of the machine running the test.
    fixture.samples.assign(reinterpret_cast<std::uint8_t*>(values), reinterpret_cast<std::uint8_t*>(values) + 8);
    auto decoded = decode_as(ImageFormat::Tiff, encode_tiff(fixture));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    // Among the layouts layout_name lists there is no grey float, so the value is repeated in all
    // three channels.
    expect_same(*decoded,
                DecodedImage{2, 1, PixelLayout::RgbF32, PixelVector<float>{0.25f, 0.25f, 0.25f, 1.5f, 1.5f, 1.5f}});
}

TEST(TiffDecode, MinIsWhiteIsInverted) {
    TiffFixture fixture;
    fixture.width = 2;
    fixture.height = 1;
    fixture.photometric = 0;  // PHOTOMETRIC_MINISWHITE
    // In this photometric 0 is white, so each sample becomes 255 minus itself: 0 gives 255 and 200
    // gives 55.
    fixture.samples = {0, 200};
    auto decoded = decode_as(ImageFormat::Tiff, encode_tiff(fixture));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, DecodedImage{2, 1, PixelLayout::Grey8, PixelVector<std::uint8_t>{255, 55}});
}

// --- BMP variants built byte by byte.

const Bytes kPalette4 = std::string(
    "\x00\x00\xff\x00"   // index 0: red (stored B, G, R, 0)
    "\x00\xff\x00\x00"   // index 1: green
    "\xff\x00\x00\x00"   // index 2: blue
    "\xff\xff\xff\x00",  // index 3: white
    16);

struct BmpCase {
    std::string name;
    // Holds the whole file, headers and padding included, while expected lists the pixels from the
    // top row down, whatever order the file stores.
    Bytes file;
    DecodedImage expected;
};

// Each case pairs a small stored bitmap with pixels worked out by hand. Stored rows are padded to
// 4 bytes, so three 8-bit indices are followed by one zero. In Rle4Delta index 0 is red, so the
// black pixels prove that skipped positions are not filled with palette entry 0.
std::vector<BmpCase> bmp_cases() {
    using V = PixelVector<std::uint8_t>;
    std::vector<BmpCase> cases;
    // 8-bit palette, 3 x 2, bottom-up: the first stored row is the bottom one.
    cases.push_back({"Palette8",
                     bmp_file(bmp_info_header(3, 2, 8, 0, 0, 4), kPalette4,
                              std::string("\x02\x03\x00\x00"
                                          "\x00\x01\x02\x00",
                                          8)),
                     DecodedImage{3, 2, PixelLayout::Rgb8,
                                  V{255, 0, 0, 0, 255, 0, 0, 0, 255,  //
                                    0, 0, 255, 255, 255, 255, 255, 0, 0}}});
    // 4-bit palette: two pixels per byte, high nibble first.
    cases.push_back({"Palette4",
                     bmp_file(bmp_info_header(3, 1, 4, 0, 0, 4), kPalette4, std::string("\x12\x30\x00\x00", 4)),
                     DecodedImage{3, 1, PixelLayout::Rgb8, V{0, 255, 0, 0, 0, 255, 255, 255, 255}}});
    // 1-bit with a two-entry table; a full colour table is assumed when biClrUsed is 0.
    cases.push_back({"Palette1",
                     bmp_file(bmp_info_header(3, 1, 1, 0), kPalette4.substr(0, 8), std::string("\xa0\0\0\0", 4)),
                     DecodedImage{3, 1, PixelLayout::Rgb8, V{0, 255, 0, 255, 0, 0, 0, 255, 0}}});
    // 16-bit without bit fields: 5-5-5. 0x7c00 is full red, 0x001f full blue.
    cases.push_back({"Rgb555", bmp_file(bmp_info_header(2, 1, 16, 0), {}, std::string("\x00\x7c\x1f\x00", 4)),
                     DecodedImage{2, 1, PixelLayout::Rgb8, V{255, 0, 0, 0, 0, 255}}});
    // 16-bit with 5-6-5 bit fields after a BITMAPINFOHEADER: 0x07e0 is full green.
    cases.push_back({"Bitfields565",
                     bmp_file(bmp_info_header(2, 1, 16, 3),
                              std::string("\x00\xf8\0\0"
                                          "\xe0\x07\0\0"
                                          "\x1f\0\0\0",
                                          12),
                              std::string("\xe0\x07\x00\xf8", 4)),
                     DecodedImage{2, 1, PixelLayout::Rgb8, V{0, 255, 0, 255, 0, 0}}});
    // RLE8: a run of three index-1 pixels, end of line, an absolute run of
    // three indices (padded), end of bitmap. Bottom-up, so the run is row 1.
    cases.push_back({"Rle8",
                     bmp_file(bmp_info_header(3, 2, 8, 1, 0, 4), kPalette4,
                              std::string("\x03\x01"
                                          "\x00\x00"
                                          "\x00\x03\x02\x00\x03\x00"
                                          "\x00\x01",
                                          12)),
                     DecodedImage{3, 2, PixelLayout::Rgb8,
                                  V{0, 0, 255, 255, 0, 0, 255, 255, 255,  //
                                    0, 255, 0, 0, 255, 0, 0, 255, 0}}});
    // RLE4: a run of four pixels alternating indices 2 and 3, then a delta
    // that skips the rest: the skipped pixels stay black.
    cases.push_back({"Rle4Delta",
                     bmp_file(bmp_info_header(4, 2, 4, 2, 0, 4), kPalette4,
                              std::string("\x04\x23"
                                          "\x00\x02\x00\x01"
                                          "\x00\x01",
                                          8)),
                     DecodedImage{4, 2, PixelLayout::Rgb8, V{0, 0, 0,   0,   0,   0,   0, 0, 0,   0,   0,   0,  //
                                                             0, 0, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255}}});
    return cases;
}

class BmpDecode : public ::testing::TestWithParam<BmpCase> {};

// The expected pixels are literals, not another encoder's output, so a mistake shared by an
// encoder and the decoder cannot hide here.
TEST_P(BmpDecode, Pixels) {
    auto decoded = decode_as(ImageFormat::Bmp, GetParam().file);
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Variants, BmpDecode, ::testing::ValuesIn(bmp_cases()),
                         [](const auto& info) { return info.param.name; });

// --- ICO.

TEST(IcoDecode, AndMaskMakesTransparentPixels) {
    DecodedImage rgb = sample_image(PixelLayout::Rgb8, 3, 2);
    // One flag per pixel from the top left, row by row: indices 1 and 5 are pixels (1, 0) and (2,
    // 1).
    std::vector<bool> transparent = {false, true, false, false, false, true};
    auto decoded = decode_as(ImageFormat::Ico, encode_ico({IcoEntry{icon_dib24(rgb, transparent), 3, 2, 24}}));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    ASSERT_EQ(decoded->layout, PixelLayout::Rgba8);
    for (std::uint32_t i = 0; i < 6; ++i) {
        // Turns the running index into a position in the 3-pixel-wide image: index 5 is column 2,
        // row 1.
        auto pixel = rgb_at(*decoded, i % 3, i / 3);
        EXPECT_EQ(pixel[3], transparent[i] ? 0 : 255) << i;
        // Red is compared for masked pixels as well, so the mask may change only the alpha and
        // must not clear the colour.
        EXPECT_EQ(pixel[0], rgb.u8()[i * 3]) << i;
    }
}

TEST(IcoDecode, LargestEntryIsChosen) {
    DecodedImage small = solid_image(PixelLayout::Rgba8, 2, 2, {1, 1, 1, 255});
    DecodedImage large = solid_image(PixelLayout::Rgba8, 4, 3, {9, 9, 9, 255});
    // The largest entry stands between two small ones, so taking simply the first or the last one
    // fails. All three state 32 bits, which leaves the size as the only difference to choose by.
    Bytes file = encode_ico({IcoEntry{icon_dib32(small), 2, 2, 32}, IcoEntry{encode_png(large), 4, 3, 32},
                             IcoEntry{icon_dib32(small), 2, 2, 32}});
    auto decoded = decode_as(ImageFormat::Ico, file);
    ASSERT_TRUE(decoded) << decoded.error().cause;
    expect_same(*decoded, large);
}

// --- Header reads report the stated size without decoding.

struct SizeCase {
    std::string name;
    ImageFormat format;
    Bytes file;
    // The size the header must report, which for GIF and animated WebP is the screen or canvas,
    // not the frame.
    std::uint32_t width, height;
};

std::vector<SizeCase> size_cases() {
    // The sides differ, so a reader that swaps width and height is caught.
    DecodedImage rgb = sample_image(PixelLayout::Rgb8, 7, 5);
    DecodedImage rgba = sample_image(PixelLayout::Rgba8, 7, 5);
    // The GIF screen of 9 x 6 and the WebP canvas of 12 x 10 are larger than their 7 x 5 frames,
    // so reading the frame's size fails. IcoPng states 0 x 0 in its directory and must take 7 x 5
    // from the PNG.
    return {
        {"Png", ImageFormat::Png, encode_png(rgb), 7, 5},
        {"Jpeg", ImageFormat::Jpeg, encode_jpeg(rgb), 7, 5},
        {"Gif", ImageFormat::Gif, encode_gif({GifFrame{rgb}}, 9, 6), 9, 6},
        {"Webp", ImageFormat::Webp, encode_webp(rgba), 7, 5},
        {"WebpAnimation", ImageFormat::Webp, webp_animation(encode_webp(rgba), 12, 10, 0, 0), 12, 10},
        {"Tiff", ImageFormat::Tiff, encode_tiff(rgb), 7, 5},
        {"Bmp", ImageFormat::Bmp, encode_bmp24(rgb), 7, 5},
        {"IcoDib", ImageFormat::Ico, encode_ico({IcoEntry{icon_dib32(rgba), 7, 5, 32}}), 7, 5},
        {"IcoPng", ImageFormat::Ico, encode_ico({IcoEntry{encode_png(rgba), 0, 0, 32}}), 7, 5},
    };
}

class ReadSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ReadSize, MatchesTheHeader) {
    // read_size takes a source instead of a span. This one reads from the test parameter's bytes,
    // which stay alive for the whole test.
    codecs::MemorySource source(as_span(GetParam().file));
    auto size = codecs::read_size(GetParam().format, source);
    ASSERT_TRUE(size) << size.error().cause;
    EXPECT_EQ(size->width, GetParam().width);
    EXPECT_EQ(size->height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadSize, ::testing::ValuesIn(size_cases()),
                         [](const auto& info) { return info.param.name; });

// --- Damaged files: every prefix of a valid file and a few bit flips fail
// or decode, and nothing reads out of bounds (the sanitizer build checks).

struct DamageCase {
    std::string name;
    ImageFormat format;
    Bytes file;
    std::size_t trailer = 0;  // bytes at the end that no decode needs (PNG's IEND, GIF's trailer, ...)
};

std::vector<DamageCase> damage_cases() {
    DecodedImage rgb = sample_image(PixelLayout::Rgb8, 9, 7);
    DecodedImage rgba = sample_image(PixelLayout::Rgba8, 9, 7);
    // rfind locates the last frame chunk; everything from there to the end counts as trailer,
    // since decoding only needs the first frame.
    Bytes animation = webp_animation(encode_webp(rgba), 12, 10, 2, 2);  // the second frame is the trailer
    // PNG's 12 bytes are the IEND chunk: length, type and checksum of 4 bytes each. GIF's single
    // byte ends the file. Cases without a number have trailer 0, so losing even their last byte
    // must make the decode fail.
    return {
        {"Png", ImageFormat::Png, encode_png(rgba, true), 12},
        {"Jpeg", ImageFormat::Jpeg, encode_jpeg(rgb)},
        {"Gif", ImageFormat::Gif, encode_gif({GifFrame{rgb}}), 1},
        {"Webp", ImageFormat::Webp, encode_webp(rgba)},
        {"WebpAnimation", ImageFormat::Webp, animation, animation.size() - animation.rfind("ANMF")},
        {"Tiff", ImageFormat::Tiff, encode_tiff(sample_image(PixelLayout::Rgb16, 9, 7))},
        {"Bmp", ImageFormat::Bmp, encode_bmp24(rgb)},
        {"BmpRle8", ImageFormat::Bmp,
         bmp_file(bmp_info_header(3, 2, 8, 1, 0, 4), kPalette4,
                  std::string("\x03\x01"
                              "\x00\x00"
                              "\x00\x03\x02\x00\x03\x00"
                              "\x00\x01",
                              12))},
        {"IcoDib", ImageFormat::Ico, encode_ico({IcoEntry{icon_dib24(rgb, {}), 9, 7, 24}})},
        {"IcoPng", ImageFormat::Ico, encode_ico({IcoEntry{encode_png(rgba), 9, 7, 32}})},
    };
}

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, TruncatedFilesFail) {
    const Bytes& file = GetParam().file;
    // Every cut before the end of the pixel data must fail, not pad the image.
    for (std::size_t length = 0; length < file.size() - GetParam().trailer; ++length) {
        auto decoded = decode_as(GetParam().format, truncated(file, length));
        EXPECT_FALSE(decoded) << "a cut at " << length << " of " << file.size() << " bytes decoded";
        // EXPECT_FALSE lets the loop go on after a failure, and an error can be read only from a
        // result that has none of the image.
        if (!decoded) {
            EXPECT_FALSE(decoded.error().cause.empty());
        }
    }
}

TEST_P(Damaged, FlippedBytesNeverCrash) {
    Bytes file = GetParam().file;
    for (std::size_t at = 0; at < file.size(); ++at) {
        // Inverts the whole byte, its top bit or its lowest bit: 0x07 becomes 0xf8, 0x87 or 0x06.
        // Large jumps and off-by-one values stress different checks. Each byte costs three decodes
        // and three header reads, so the case files should stay small.
        for (std::uint8_t flip : {std::uint8_t(0xff), std::uint8_t(0x80), std::uint8_t(0x01)}) {
            // Starts from the intact file each time, so just one byte is ever damaged.
            Bytes damaged = file;
            damaged[at] = char(std::uint8_t(damaged[at]) ^ flip);
            // A small budget keeps a flipped size field from costing a large
            // allocation: the test is about parsing, not about memory.
            auto decoded = codecs::decode(GetParam().format, as_span(damaged), 1 << 20);
            codecs::MemorySource source(as_span(damaged));
            auto size = codecs::read_size(GetParam().format, source);
            // Success and failure are both accepted, as a flip in pixel data may leave a valid
            // file; a decoded image must merely not be empty.
            if (decoded) {
                EXPECT_GT(decoded->sample_count(), 0u);
            }
            (void)size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Damaged, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.name; });

// --- PNG files built byte by byte, for the one-pass decoder ----------------

namespace png_bytes {

// Writes the big-endian order that PNG uses for lengths, sizes and checksums: 64 becomes 00 00 00
// 40. The shift must be signed, because the loop ends when it drops below 0.
void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char(value >> shift));
}

void put_chunk(Bytes& out, const char* type, const Bytes& data, bool good_crc = true) {
    // The length counts the data only, while the checksum below covers the type and the data
    // together.
    put_u32(out, std::uint32_t(data.size()));
    Bytes body = std::string(type, 4) + data;
    out += body;
    std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    // Flipping one bit guarantees a checksum that differs from the right one, with the chunk's
    // contents left intact.
    put_u32(out, good_crc ? crc : crc ^ 1);
}

int paeth(int a, int b, int c) {
    // Works in int because p can be negative or exceed 255. With a = 9, b = 12, c = 10, p is 11
    // and the distances are 2, 1 and 1.
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // Ties go to a, then b, then c, as PNG demands; in the example above b and c are equally near,
    // so the result is 12. Another order would produce rows that a decoder restores wrongly.
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Row r filtered with type r % 5, so every filter meets every other as the
// row above it.
Bytes filtered_rows(const std::vector<std::uint8_t>& raw, std::size_t stride, std::size_t bpp) {
    Bytes out;
    // Expects raw to hold whole rows; the output is one byte per row longer, for the filter type.
    std::size_t rows = raw.size() / stride;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* x = raw.data() + r * stride;
        const std::uint8_t* up = r == 0 ? nullptr : x - stride;
        int type = int(r % 5);
        out.push_back(char(type));
        for (std::size_t i = 0; i < stride; ++i) {
            // a is the same byte one whole pixel to the left, b the one above and c the one above
            // a; beyond the image's edge each counts as 0. All come from the unfiltered samples,
            // which are what a decoder has restored by then.
            int a = i >= bpp ? x[i - bpp] : 0, b = up ? up[i] : 0, c = up && i >= bpp ? up[i - bpp] : 0;
            // The average is taken in int, so a sum of up to 510 does not wrap before it is halved
            // and rounded down.
            int predictor = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
            // The difference is kept modulo 256: 5 - 9 is stored as 252, and adding 9 again gives
            // 5.
            out.push_back(char(std::uint8_t(x[i] - predictor)));
        }
    }
    return out;
}

}  // namespace png_bytes

struct PngLayoutCase {
    PixelLayout layout;
    // PNG's own code: 0 is grey, 2 RGB, 4 grey with alpha and 6 RGBA. It must agree with the
    // layout, from which the test works out the size of a pixel.
    int colour_type;
    int bit_depth;
};

// Samples with a fixed pseudo-random spread.
std::vector<std::uint8_t> spread_samples(std::size_t count, std::uint32_t state) {
    std::vector<std::uint8_t> samples(count);
    for (auto& byte : samples) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so a given seed yields the same
        // samples on every platform.
        state = state * 1103515245u + 12345u;
        // Uses bits 16 to 23, since the lowest bits of such a generator repeat after very few
        // steps.
        byte = std::uint8_t(state >> 16);
    }
    return samples;
}

// `data` as one zlib stream at level 6; empty if zlib refuses.
Bytes zlib_stream(const Bytes& data) {
    // compressBound is the largest size the result can have, so compress2 cannot run out of room.
    Bytes compressed(compressBound(uLong(data.size())), '\0');
    // Passes the capacity in and receives the real length, to which the string is cut afterwards.
    uLongf size = uLongf(compressed.size());
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  uLong(data.size()), 6) != Z_OK)
        return {};
    compressed.resize(size);
    return compressed;
}

class PngByteForByte : public testing::TestWithParam<PngLayoutCase> {};

// Every filter type, the image data cut into three IDAT chunks and an
// ancillary chunk before them; samples with a fixed pseudo-random spread,
// so that Paeth takes each of its three branches.
TEST_P(PngByteForByte, EveryFilterAndSplitImageData) {
    const PngLayoutCase& c = GetParam();
    const std::uint32_t width = 64, height = 61;
    std::size_t bytes_per_sample = c.bit_depth / 8;
    // The distance back to the left neighbour in bytes, from 1 for Grey8 to 8 for Rgba16.
    std::size_t bpp = channel_count(c.layout) * bytes_per_sample;
    const std::vector<std::uint8_t> raw = spread_samples(width * height * bpp, 12345);
    const Bytes compressed = zlib_stream(png_bytes::filtered_rows(raw, width * bpp, bpp));
    ASSERT_FALSE(compressed.empty());

    // Builds the same file twice. With false only the middle IDAT chunk's checksum is wrong; the
    // compressed data itself stays intact, so nothing but that checksum can reveal the damage.
    auto build = [&](bool good_idat_crc) {
        Bytes file("\x89PNG\r\n\x1a\n", 8);
        Bytes header;
        png_bytes::put_u32(header, width);
        png_bytes::put_u32(header, height);
        header += Bytes{char(c.bit_depth), char(c.colour_type), 0, 0, 0};
        png_bytes::put_chunk(file, "IHDR", header);
        // The length is given because the text contains a NUL: 7 letters, the NUL and 4 more
        // letters make 12.
        png_bytes::put_chunk(file, "tEXt", Bytes("Comment\0test", 12));
        // The division rounds down and the last chunk takes the rest: 100 bytes are cut into 33,
        // 33 and 34.
        std::size_t third = compressed.size() / 3;
        png_bytes::put_chunk(file, "IDAT", compressed.substr(0, third));
        png_bytes::put_chunk(file, "IDAT", compressed.substr(third, third), good_idat_crc);
        png_bytes::put_chunk(file, "IDAT", compressed.substr(2 * third));
        png_bytes::put_chunk(file, "IEND", {});
        return file;
    };

    auto decoded = decode_as(ImageFormat::Png, build(true));
    ASSERT_TRUE(decoded) << decoded.error().cause;
    DecodedImage expected = DecodedImage::blank(width, height, c.layout);
    if (c.bit_depth == 16) {
        // PNG stores 16-bit samples high byte first, so 0x12, 0x34 must become the number 0x1234
        // in the machine's own order.
        for (std::size_t i = 0; i < expected.u16().size(); ++i)
            expected.u16()[i] = std::uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]);
    } else {
        std::copy(raw.begin(), raw.end(), expected.u8().begin());
    }
    expect_same(*decoded, expected);

    // A damaged image-data chunk is left to libpng, which refuses it.
    auto damaged = decode_as(ImageFormat::Png, build(false));
    ASSERT_FALSE(damaged);
    // Looks for the reason as well, so that a refusal on some other ground does not pass.
    EXPECT_NE(damaged.error().cause.find("CRC"), std::string::npos) << damaged.error().cause;
}

// The row decoder reads the image data through zlib with zlib's own
// checksum off, and compares the stream's checksum itself. With the
// checksum split over chunks, a wrong one, or data after the stream's end,
// it gives the whole decode's answer (libpng's, for the last three, which
// accepts some of them).
TEST(PngRows, EndOfTheImageDataAsTheWholeDecode) {
    const std::uint32_t width = 40, height = 30;
    const std::size_t stride = width * 3;
    const std::vector<std::uint8_t> raw = spread_samples(stride * height, 777);
    const Bytes compressed = zlib_stream(png_bytes::filtered_rows(raw, stride, 3));
    ASSERT_FALSE(compressed.empty());
    Bytes wrong_checksum = compressed;
    // The last byte belongs to the four-byte checksum at the end of the zlib stream. The
    // compressed data before it is untouched, so all rows can still be unpacked.
    wrong_checksum.back() = char(wrong_checksum.back() ^ 1);

    struct Case {
        const char* name;
        Bytes stream;
        // Offsets into the stream in rising order; an empty list gives a single chunk.
        std::vector<std::size_t> cuts;  // where one IDAT chunk ends and the next begins
    };
    const std::size_t n = compressed.size();
    // The checksum is the last four bytes, so cuts at n - 3 and n - 1 spread it over three chunks
    // as 1, 2 and 1 bytes. The cut at n - 2 splits it in half.
    const Case cases[] = {
        {"checksum_over_three_chunks", compressed, {n - 3, n - 1}},
        {"wrong_checksum", wrong_checksum, {}},
        {"wrong_checksum_over_two_chunks", wrong_checksum, {n / 2, n - 2}},
        {"data_after_the_stream", compressed + Bytes(2, '\0'), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file("\x89PNG\r\n\x1a\n", 8);
        Bytes header;
        png_bytes::put_u32(header, width);
        png_bytes::put_u32(header, height);
        header += Bytes{8, 2, 0, 0, 0};
        png_bytes::put_chunk(file, "IHDR", header);
        std::size_t from = 0;
        for (std::size_t cut : c.cuts) {
            // put_chunk computes a right CRC over whatever bytes it gets, so the chunks are valid
            // even when the stream inside them is not, and the fault shows only at zlib's level.
            png_bytes::put_chunk(file, "IDAT", c.stream.substr(from, cut - from));
            from = cut;
        }
        png_bytes::put_chunk(file, "IDAT", c.stream.substr(from));
        png_bytes::put_chunk(file, "IEND", {});

        auto whole = decode_as(ImageFormat::Png, file);
        // The span refers to file, which is declared before the decoder and so is destroyed after
        // it.
        auto decoder = codecs::open_rows(ImageFormat::Png, as_span(file));
        ASSERT_NE(decoder, nullptr);
        DecodedImage rows = DecodedImage::blank(width, height, PixelLayout::Rgb8);
        // Asks for all rows in one call, into a buffer that has exactly the size of the image.
        auto read = decoder->read_rows(rows.u8().data(), height);
        // The whole decode serves as the reference instead of a fixed outcome, so both ways must
        // accept or refuse a file together, then agree on the pixels or on the cause.
        ASSERT_EQ(read.has_value(), whole.has_value());
        if (whole)
            EXPECT_EQ(rows.pixels, whole->pixels);
        else
            EXPECT_EQ(read.error().cause, whole.error().cause);
    }
}

// Each layout appears once and names its case, so a second entry with the same layout would need
// another naming scheme.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PngByteForByte,
    testing::Values(PngLayoutCase{PixelLayout::Grey8, 0, 8}, PngLayoutCase{PixelLayout::Rgb8, 2, 8},
                    PngLayoutCase{PixelLayout::GreyAlpha8, 4, 8}, PngLayoutCase{PixelLayout::Rgba8, 6, 8},
                    PngLayoutCase{PixelLayout::Grey16, 0, 16}, PngLayoutCase{PixelLayout::Rgb16, 2, 16},
                    PngLayoutCase{PixelLayout::GreyAlpha16, 4, 16}, PngLayoutCase{PixelLayout::Rgba16, 6, 16}),
    [](const auto& info) { return layout_name(info.param.layout); });

}  // namespace
}  // namespace vantilo
