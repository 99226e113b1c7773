// The encoder settings beyond quality and compression: lossy WebP, JPEG
// chroma sampling and progressive scans, palette PNG, and the source's
// profile and EXIF block written again. Files are checked with the
// reference libraries or by walking their containers.
#include <gtest/gtest.h>

#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "imaging/convert.h"
#include "imaging/load.h"
#include "imaging/write.h"
#include "support/images.h"
#include "support/metadata_fixtures.h"
#include "support/reference_codecs.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

using namespace testing_support;

// A photograph-like picture: gradients with grain, optionally with an alpha
// that runs from transparent to opaque across it.
DecodedImage photo(std::uint32_t width, std::uint32_t height, bool alpha = false) {
    DecodedImage image = DecodedImage::blank(width, height, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    // Pixels are addressed by hand, so the channel count has to agree with the layout chosen just
    // above: three bytes per pixel for Rgb8, four for Rgba8.
    unsigned channels = alpha ? 4 : 3;
    // A fixed seed makes the grain repeatable, so the size comparisons and error limits in the
    // tests see the same pixels on each run.
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top four bits of the generator give 0 to 15, so the grain runs from -8 to 7.
            // High bits are taken because the low bits of such a generator repeat after short
            // periods.
            int grain = int(state >> 28) - 8;
            std::uint8_t* p = image.u8().data() + (std::size_t(y) * width + x) * channels;
            // Red rises from left to right and green from top to bottom. The clamp matters near
            // the dark and bright edges, where for example 0 - 8 would wrap round to 248 when cast
            // to a byte.
            p[0] = std::uint8_t(std::clamp(int(x * 255 / width) + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(int(y * 255 / height) + grain, 0, 255));
            p[2] = std::uint8_t(std::clamp(int((x * y) % 256) / 2 + 60 + grain, 0, 255));
            // Dividing by width - 1 lets the last column reach 255 exactly: for width 64, x = 63
            // gives 63 * 255 / 63. A picture with alpha must therefore be at least 2 pixels wide.
            if (alpha)
                p[3] = std::uint8_t(x * 255 / (width - 1));
        }
    return image;
}

// An image of exactly `count` colours (count <= 256 * 256), in vertical bars.
DecodedImage bars(std::uint32_t count, bool alpha = false) {
    // One column per colour is the minimum that shows them all; below eight colours the picture
    // stays 8 wide and some bars are wider than one pixel.
    std::uint32_t width = std::max<std::uint32_t>(count, 8), height = 5;
    DecodedImage image = DecodedImage::blank(width, height, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    unsigned channels = alpha ? 4 : 3;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Scaling spreads the colours over the width without losing one. With count 5 and
            // width 8 the columns get 0, 0, 1, 1, 2, 3, 3, 4; from eight colours on, the colour
            // number is simply x.
            std::uint32_t colour = x * count / width;
            std::uint8_t* p = image.u8().data() + (std::size_t(y) * width + x) * channels;
            // Red and green hold the low and high byte of the colour number, which is what keeps
            // colours above 255 apart: number 300 becomes red 44, green 1. Blue mirrors red and
            // adds no distinction of its own.
            p[0] = std::uint8_t(colour);
            p[1] = std::uint8_t(colour >> 8);
            p[2] = std::uint8_t(255 - colour);
            // Because 37 is odd, the product modulo 256 differs for up to 256 colours. Among the
            // 40 colours of the palette case none comes out as 255, so that whole palette has some
            // transparency.
            if (alpha)
                p[3] = std::uint8_t(colour * 37);  // 0 for the first colour, partly transparent for most
        }
    return image;
}

// Average absolute difference per sample, on the 0 to 255 scale, after both pictures are brought
// to 8-bit RGBA. Alpha counts as a fourth sample, so for two opaque pictures the colour error is
// spread over four samples rather than three.
double mean_difference(const DecodedImage& a, const DecodedImage& b) {
    DecodedImage x = to_rgba8(a), y = to_rgba8(b);
    EXPECT_EQ(x.width, y.width);
    EXPECT_EQ(x.height, y.height);
    // The size expectations above record a failure but do not stop the function. Returning a huge
    // value keeps the loop from reading past the shorter buffer and also breaks whatever limit the
    // caller applies.
    if (x.u8().size() != y.u8().size())
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < x.u8().size(); ++i)
        sum += std::abs(int(x.u8()[i]) - int(y.u8()[i]));
    return sum / double(x.u8().size());
}

// Shared base of the tests here, including the parameterised ones. A test writes a picture through
// write(), inspects the returned bytes, and goes back to the file through m_last when a decoder
// wants a path.
class EncoderOptions : public testing::Test {
protected:
    // Writes `image` and returns the file's bytes (empty on failure).
    Bytes write(const DecodedImage& image, OutputFormat format, const EncoderSettings& settings) {
        // Each call takes a new number, so earlier files stay on disk and can be compared later:
        // the first is out-0, the second out-1.
        std::filesystem::path path = m_dir / ("out-" + std::to_string(m_count++));
        auto written = write_image_file(image, path.string(), format, settings);
        EXPECT_TRUE(written.has_value()) << written.error().text;
        // Set on every call, even a failed one. Whoever needs an earlier file must copy the path
        // before writing again.
        m_last = path;
        return written ? read_file(path) : Bytes{};
    }

    // Owned by the fixture, so each test gets its own directory and its numbering starts again at
    // out-0.
    TempDir m_dir;
    std::filesystem::path m_last;
    // Number of the next file. After two writes it is 2, and the file before the latest one is
    // out-(m_count - 2).
    int m_count = 0;
};

// --- JPEG ------------------------------------------------------------------

struct JpegCase {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters, digits and underscores; the test library rejects anything else.
    const char* name;
    PixelLayout layout;
    JpegChroma chroma;
    bool progressive;
    // Second byte of the frame header marker: 0xC0 is a baseline frame, 0xC2 a progressive one.
    int frame_marker;
    // One byte per component, horizontal factor in the high half and vertical factor in the low
    // half. With 0x22 for luma and 0x11 for both chroma components, chroma has half the width and
    // half the height, a quarter of the samples.
    std::vector<std::uint8_t> sampling;
};

// The grey row asks for quarter chroma and still expects a single 0x11, since a picture without
// chroma has nothing to subsample.
const JpegCase kJpegCases[] = {
    {"rgb_444_baseline", PixelLayout::Rgb8, JpegChroma::Full, false, 0xC0, {0x11, 0x11, 0x11}},
    {"rgb_420_baseline", PixelLayout::Rgb8, JpegChroma::Quarter, false, 0xC0, {0x22, 0x11, 0x11}},
    {"rgb_444_progressive", PixelLayout::Rgb8, JpegChroma::Full, true, 0xC2, {0x11, 0x11, 0x11}},
    {"rgba_420_progressive", PixelLayout::Rgba8, JpegChroma::Quarter, true, 0xC2, {0x22, 0x11, 0x11}},
    {"grey_420_has_one_component", PixelLayout::Grey8, JpegChroma::Quarter, false, 0xC0, {0x11}},
};

class JpegFrame : public EncoderOptions, public testing::WithParamInterface<JpegCase> {};

TEST_P(JpegFrame, StatesTheSamplingAndTheScanMode) {
    const auto& c = GetParam();
    // 37 x 21 is no multiple of 8 or 16 in either direction, so the right and bottom blocks are
    // only partly filled with both kinds of sampling.
    DecodedImage image = c.layout == PixelLayout::Grey8 ? sample_image(PixelLayout::Grey8, 37, 21)
                                                        : photo(37, 21, c.layout == PixelLayout::Rgba8);
    EncoderSettings settings;
    settings.quality = 92;
    settings.jpeg_chroma = c.chroma;
    settings.jpeg_progressive = c.progressive;
    Bytes file = write(image, OutputFormat::Jpeg, settings);
    // The header is read straight from the bytes, because a decoder would deliver similar pixels
    // whichever sampling or scan mode had been used.
    JpegInfo info = jpeg_info(file);
    EXPECT_EQ(info.frame_marker, c.frame_marker);
    EXPECT_EQ(info.sampling, c.sampling);
    auto decoded = reference_decode_jpeg(m_last);
    ASSERT_TRUE(decoded.has_value());
    // JPEG stores no alpha, so the decoded file is compared with the flattened picture. Comparing
    // with the RGBA source would count the missing transparency as coding error.
    DecodedImage opaque = to_opaque_eight_bit(image);
    // The allowance covers quantisation at quality 92 and, in the quarter rows, the chroma detail
    // lost to averaging; swapped channels or a shifted picture would go well beyond it.
    EXPECT_LT(mean_difference(*decoded, opaque), 6.0);
}

// The lambda names each instance after its row, for example
// Settings/JpegFrame.StatesTheSamplingAndTheScanMode/rgb_444_baseline, so one row can be picked
// out with a test filter.
INSTANTIATE_TEST_SUITE_P(Settings, JpegFrame, testing::ValuesIn(kJpegCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncoderOptions, QuarterChromaAndProgressiveScansMakeSmallerPhotographs) {
    DecodedImage image = photo(256, 192);
    EncoderSettings full;
    EncoderSettings quarter;
    quarter.jpeg_chroma = JpegChroma::Quarter;
    // Copied from the quarter settings, so the two files differ in the scan mode alone and the
    // second comparison measures nothing else.
    EncoderSettings progressive = quarter;
    progressive.jpeg_progressive = true;
    std::size_t full_size = write(image, OutputFormat::Jpeg, full).size();
    std::size_t quarter_size = write(image, OutputFormat::Jpeg, quarter).size();
    std::size_t progressive_size = write(image, OutputFormat::Jpeg, progressive).size();
    EXPECT_LT(quarter_size, full_size);
    // Progressive files get optimised Huffman tables.
    EXPECT_LT(progressive_size, quarter_size);
}

// --- WebP ------------------------------------------------------------------

std::vector<std::string> chunk_types(const Bytes& webp) {
    // The order of the file is kept, so comparing the result with a list checks the sequence of
    // chunks as well as their presence.
    std::vector<std::string> types;
    for (const auto& chunk : webp_chunks(webp))
        types.push_back(chunk.type);
    return types;
}

TEST_F(EncoderOptions, LossyWebpUsesTheQuality) {
    DecodedImage image = photo(128, 96);
    // Left at the defaults on purpose: the VP8L expectation below also pins that WebP is lossless
    // unless asked otherwise.
    EncoderSettings lossless;
    EncoderSettings high;
    high.webp_lossless = false;
    high.quality = 90;
    EncoderSettings low = high;
    low.quality = 10;

    Bytes lossless_file = write(image, OutputFormat::Webp, lossless);
    EXPECT_EQ(chunk_types(lossless_file), std::vector<std::string>{"VP8L"});
    Bytes high_file = write(image, OutputFormat::Webp, high);
    // Chunk names are four characters long, so the lossy one ends in a space.
    EXPECT_EQ(chunk_types(high_file), std::vector<std::string>{"VP8 "});
    // This has to come before the low quality file is written, because m_last would then point at
    // that one.
    auto decoded = reference_decode_webp(m_last);
    ASSERT_TRUE(decoded.has_value());
    // The picture's grain is what lossy coding smooths away first.
    EXPECT_LT(mean_difference(*decoded, image), 10.0);
    // Sizes are compared from the least to the most faithful file. If the quality were ignored,
    // high and low would be equal and the strict comparison would fail.
    Bytes low_file = write(image, OutputFormat::Webp, low);
    EXPECT_LT(low_file.size(), high_file.size());
    EXPECT_LT(high_file.size(), lossless_file.size());
}

TEST_F(EncoderOptions, LossyWebpKeepsAlphaAndTakesEveryQuality) {
    DecodedImage image = photo(64, 48, true);
    // The range ends are included, and 255 lies above the usual scale of 100: the byte-sized
    // setting can hold it, and writing must still succeed.
    for (int quality : {0, 50, 100, 255}) {
        EncoderSettings settings;
        settings.webp_lossless = false;
        settings.quality = std::uint8_t(quality);
        Bytes file = write(image, OutputFormat::Webp, settings);
        // A lossy picture with alpha needs the extended container: the VP8X header first, then the
        // alpha plane, then the colour data.
        EXPECT_EQ(chunk_types(file), (std::vector<std::string>{"VP8X", "ALPH", "VP8 "})) << quality;
        auto decoded = reference_decode_webp(m_last);
        ASSERT_TRUE(decoded.has_value());
        // Alpha is coded without loss by default.
        for (std::size_t i = 3; i < decoded->u8().size(); i += 4)
            ASSERT_EQ(decoded->u8()[i], image.u8()[i]) << "pixel " << i / 4;
    }
}

// --- Palette PNG ------------------------------------------------------------

struct PaletteCase {
    const char* name;
    std::function<DecodedImage()> image;
    // The smallest depth PNG offers for that many colours. There is no 3-bit depth, so five
    // colours already take 4 bits, and seventeen exceed the sixteen that 4 bits can index.
    int bit_depth;
    // True when the colours fit into 256 entries and the pixels must come back unchanged; false
    // when the palette has to approximate them.
    bool exact;
    bool transparency;  // a tRNS chunk
};

// The pictures are given as functions so that they are built when a case runs, not at program
// start. The 16-bit grey 0x8080 is 0x80 * 257, so it reduces to the 8-bit value 0x80 without
// rounding.
const PaletteCase kPaletteCases[] = {
    {"two_colours_one_bit", [] { return bars(2); }, 1, true, false},
    {"four_colours_two_bits", [] { return bars(4); }, 2, true, false},
    {"five_colours_four_bits", [] { return bars(5); }, 4, true, false},
    {"sixteen_colours_four_bits", [] { return bars(16); }, 4, true, false},
    {"seventeen_colours_eight_bits", [] { return bars(17); }, 8, true, false},
    {"256_colours_exact", [] { return bars(256); }, 8, true, false},
    {"translucent_colours_exact", [] { return bars(40, true); }, 8, true, true},
    {"grey_sixteen_bit_exact", [] { return solid_image(PixelLayout::Grey16, 9, 4, {0x8080}); }, 1, true, false},
    {"photograph_quantised", [] { return photo(96, 64); }, 8, false, false},
    {"translucent_photograph_quantised", [] { return photo(96, 64, true); }, 8, false, true},
};

class PalettePng : public EncoderOptions, public testing::WithParamInterface<PaletteCase> {};

TEST_P(PalettePng, WritesAPaletteAtTheSmallestDepth) {
    const auto& c = GetParam();
    DecodedImage image = c.image();
    EncoderSettings settings;
    settings.png_palette = true;
    Bytes file = write(image, OutputFormat::Png, settings);

    // Collected over the whole file, so an unexpected extra chunk fails the comparison just as a
    // missing one does.
    std::vector<std::string> types;
    std::size_t palette_entries = 0;
    for (const auto& chunk : png_chunks(file)) {
        types.push_back(chunk.type);
        if (chunk.type == "IHDR") {
            // The header data starts with four bytes each of width and height, which puts the bit
            // depth at offset 8 and the colour type at offset 9.
            EXPECT_EQ(chunk.data[8], c.bit_depth);
            EXPECT_EQ(chunk.data[9], 3);  // colour type: palette
        }
        if (chunk.type == "PLTE") {
            // Each entry is three bytes, red, green and blue; a remainder would mean a damaged
            // palette.
            EXPECT_EQ(chunk.data.size() % 3, 0u);
            palette_entries = chunk.data.size() / 3;
        }
        if (chunk.type == "tRNS") {
            // tRNS holds one alpha per entry and may be shorter than the palette, the rest
            // counting as opaque. As palette_entries is filled in by PLTE, a tRNS chunk placed
            // before it would be held against 0.
            EXPECT_LE(chunk.data.size(), palette_entries);
        }
    }
    std::vector<std::string> expected = {"IHDR", "PLTE"};
    if (c.transparency)
        expected.push_back("tRNS");
    expected.insert(expected.end(), {"IDAT", "IEND"});
    EXPECT_EQ(types, expected);
    // An index of bit_depth bits can name 2 to that power entries, for example 16 at depth 4.
    EXPECT_LE(palette_entries, std::size_t(1) << c.bit_depth);

    // Loaded here, ahead of the GIF below, whose write moves m_last on.
    auto decoded = load_image_file(m_last.string());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    if (c.exact) {
        // Zero is exact at 8 bits per sample, the depth at which mean_difference compares.
        EXPECT_EQ(mean_difference(*decoded, image), 0.0);
    } else {
        // As close as the GIF writer, which learns its palette with the same
        // network (but can only keep alpha on or off).
        Bytes gif = write(to_rgba8(image), OutputFormat::Gif, {});
        auto gif_decoded = reference_decode_gif(m_last);
        ASSERT_TRUE(gif_decoded.has_value());
        // Both errors are measured against the same source. The margin of 0.25 per sample lets the
        // PNG be slightly worse; the fixed limit in the next line stops both from being poor
        // together.
        EXPECT_LE(mean_difference(*decoded, image), mean_difference(*gif_decoded, image) + 0.25);
        EXPECT_LT(mean_difference(*decoded, image), 12.0);
    }
    auto pillow = pillow_read({m_last});
    if (!pillow.empty()) {
        EXPECT_EQ(pillow[0].substr(0, 3), "ok ") << pillow[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Images, PalettePng, testing::ValuesIn(kPaletteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncoderOptions, PalettePngKeepsTheResolution) {
    EncoderSettings settings;
    settings.png_palette = true;
    settings.dpi = 300;
    Bytes file = write(bars(3), OutputFormat::Png, settings);
    // Without this flag a file that has no pHYs chunk at all would pass, because the comparison in
    // the loop would never run.
    bool found = false;
    for (const auto& chunk : png_chunks(file))
        if (chunk.type == "pHYs") {
            found = true;
            // 300 dots per inch / 0.0254 metres per inch = 11811.02, rounded to 11811, or 0x2E23.
            // It is stored big-endian for x and again for y, and the closing 1 names the metre as
            // unit.
            EXPECT_EQ(chunk.data,
                      (std::vector<std::uint8_t>{0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1}));  // 11811 per metre
        }
    EXPECT_TRUE(found);
}

TEST_F(EncoderOptions, PaletteOfAFewColouredPictureIsSmallerThanFullColour) {
    // Pixels drawn at random from twelve colours, like the text and edges
    // of an interface: full colour spends a byte per sample on them.
    DecodedImage few = bars(12);
    DecodedImage image = DecodedImage::blank(200, 100, PixelLayout::Rgb8);
    std::uint32_t state = 99;
    for (std::size_t pixel = 0; pixel < 200 * 100; ++pixel) {
        state = state * 1664525u + 1013904223u;
        // The first row of `few` serves as a colour table: its twelve columns are the twelve
        // colours, three bytes each. A draw of 5 copies the bytes at offset 15.
        std::copy_n(few.u8().data() + (state >> 16) % 12 * 3, 3, image.u8().data() + pixel * 3);
    }
    EncoderSettings palette;
    palette.png_palette = true;
    // Twelve colours need 4 bits per pixel, so a row of 200 takes 100 bytes before compression
    // against 600 in full colour. The compiler may run the two writes in either order, which is
    // harmless as just their sizes are used.
    EXPECT_LT(write(image, OutputFormat::Png, palette).size(), write(image, OutputFormat::Png, {}).size());
}

// --- Profiles and EXIF ------------------------------------------------------

const ByteVector kRgbProfile = icc_profile(3000, "RGB ", 3);
const ByteVector kLargeRgbProfile = icc_profile(150000, "RGB ", 5);  // three APP2 markers in a JPEG
const ByteVector kGreyProfile = icc_profile(500, "GRAY", 9);
const ByteVector kCmykProfile = icc_profile(700, "CMYK", 11);
const ByteVector kExif = exif_block(1);

// The profile a written file carries, read without our own reader.
std::optional<ByteVector> profile_in(const Bytes& file, OutputFormat format) {
    // GIF and BMP fall to the default and give nullopt without a look at the bytes. For them the
    // test's comparison of the whole file with the plain one does the checking.
    switch (format) {
    case OutputFormat::Png: return png_icc(file);
    case OutputFormat::Jpeg: return jpeg_info(file).icc;
    case OutputFormat::Webp:
        for (const auto& chunk : webp_chunks(file))
            if (chunk.type == "ICCP")
                return chunk.data;
        return std::nullopt;
    case OutputFormat::Tiff: return tiff_icc(file);
    default: return std::nullopt;
    }
}

std::optional<ByteVector> exif_in(const Bytes& file, OutputFormat format) {
    // TIFF has no case here, so a TIFF row of the table must have exif_kept false.
    switch (format) {
    case OutputFormat::Png: return png_exif(file);
    case OutputFormat::Jpeg: return jpeg_info(file).exif;
    case OutputFormat::Webp:
        for (const auto& chunk : webp_chunks(file))
            if (chunk.type == "EXIF")
                return chunk.data;
        return std::nullopt;
    default: return std::nullopt;
    }
}

struct KeptCase {
    const char* name;
    OutputFormat format;
    std::function<DecodedImage()> image;
    // Applied before the settings are copied, so the file with metadata and the file without it
    // share the same options.
    std::function<void(EncoderSettings&)> adjust;
    // The profile handed to the writer, which is not always one the file can carry.
    ByteVector profile;
    // False where the profile must be left out, as for a CMYK profile on an RGB PNG. It is
    // separate from exif_kept because dropping the profile must not drop the EXIF block too.
    bool profile_kept;
    bool exif_kept;
};

// Stands in for "no adjustment". An empty std::function would throw when the test calls it.
void none(EncoderSettings&) {}

// Rows differ in layout, container and settings because these decide how the blocks are stored: a
// lossless WebP, for instance, needs an extended container once it carries a profile.
const KeptCase kKeptCases[] = {
    {"png_rgba", OutputFormat::Png, [] { return photo(20, 10, true); }, none, kRgbProfile, true, true},
    {"png_sixteen_bit", OutputFormat::Png, [] { return sample_image(PixelLayout::Rgb16, 7, 5); }, none, kRgbProfile,
     true, true},
    {"png_grey_with_grey_profile", OutputFormat::Png, [] { return sample_image(PixelLayout::Grey8, 7, 5); }, none,
     kGreyProfile, true, true},
    {"png_grey_with_rgb_profile", OutputFormat::Png, [] { return sample_image(PixelLayout::Grey8, 7, 5); }, none,
     kRgbProfile, false, true},
    {"png_rgb_with_grey_profile", OutputFormat::Png, [] { return photo(7, 5); }, none, kGreyProfile, false, true},
    {"png_with_dpi", OutputFormat::Png, [] { return sample_image(PixelLayout::Grey8, 7, 5); },
     [](EncoderSettings& s) { s.dpi = 72; }, kRgbProfile, true, true},
    {"png_palette", OutputFormat::Png, [] { return bars(6); }, [](EncoderSettings& s) { s.png_palette = true; },
     kRgbProfile, true, true},
    {"png_cmyk_profile", OutputFormat::Png, [] { return photo(7, 5); }, none, kCmykProfile, false, true},
    {"jpeg_rgb", OutputFormat::Jpeg, [] { return photo(30, 20); }, none, kRgbProfile, true, true},
    {"jpeg_large_profile", OutputFormat::Jpeg, [] { return photo(30, 20, true); },
     [](EncoderSettings& s) { s.jpeg_progressive = true; }, kLargeRgbProfile, true, true},
    {"jpeg_grey", OutputFormat::Jpeg, [] { return sample_image(PixelLayout::Grey8, 9, 9); }, none, kGreyProfile, true,
     true},
    {"webp_lossless", OutputFormat::Webp, [] { return photo(30, 20); }, none, kRgbProfile, true, true},
    {"webp_lossless_alpha", OutputFormat::Webp, [] { return photo(30, 20, true); }, none, kRgbProfile, true, true},
    {"webp_lossy", OutputFormat::Webp, [] { return photo(30, 20); },
     [](EncoderSettings& s) { s.webp_lossless = false; }, kRgbProfile, true, true},
    {"webp_lossy_alpha", OutputFormat::Webp, [] { return photo(30, 20, true); },
     [](EncoderSettings& s) { s.webp_lossless = false; }, kLargeRgbProfile, true, true},
    {"webp_grey_widened_to_rgb", OutputFormat::Webp, [] { return sample_image(PixelLayout::Grey8, 9, 9); }, none,
     kGreyProfile, false, true},
    {"tiff_rgb", OutputFormat::Tiff, [] { return photo(30, 20); }, none, kRgbProfile, true, false},
    {"tiff_grey", OutputFormat::Tiff, [] { return sample_image(PixelLayout::Grey8, 9, 9); }, none, kGreyProfile, true,
     false},
    {"gif", OutputFormat::Gif, [] { return photo(30, 20); }, none, kRgbProfile, false, false},
    {"bmp", OutputFormat::Bmp, [] { return photo(30, 20); }, none, kRgbProfile, false, false},
};

class KeptMetadata : public EncoderOptions, public testing::WithParamInterface<KeptCase> {};

TEST_P(KeptMetadata, TheFileCarriesTheBlocksByteForByte) {
    const auto& c = GetParam();
    DecodedImage image = c.image();
    EncoderSettings plain;
    c.adjust(plain);
    // The settings hold a pointer to this object, so it has to stay alive until the last write
    // with `keeping` is done.
    EmbeddedMetadata metadata{c.profile, kExif};
    EncoderSettings keeping = plain;
    keeping.metadata = &metadata;

    // The order of the two writes matters: the file with metadata must come second, so that m_last
    // names it and m_count - 2 names the plain one.
    Bytes without = write(image, c.format, plain);
    Bytes with = write(image, c.format, keeping);
    std::filesystem::path kept_path = m_last;

    auto profile = profile_in(with, c.format);
    if (c.profile_kept) {
        ASSERT_TRUE(profile.has_value());
        EXPECT_EQ(*profile, c.profile);
    } else {
        EXPECT_FALSE(profile.has_value());
    }
    auto exif = exif_in(with, c.format);
    if (c.exif_kept) {
        ASSERT_TRUE(exif.has_value());
        EXPECT_EQ(*exif, kExif);
    } else {
        EXPECT_FALSE(exif.has_value());
    }
    if (!c.profile_kept && !c.exif_kept) {
        // Equality of all bytes also rules out an empty container or a changed header being
        // written when neither block can be stored.
        EXPECT_EQ(with, without);  // nothing to carry: the very same file
    }

    // The pixels do not change, and every reader still opens the file.
    auto reread = load_image_file(kept_path.string());
    ASSERT_TRUE(reread.has_value()) << reread.error().text;
    // With two writes m_count is 2, so this opens out-0, the plain file. Another write added
    // between would make the number point elsewhere.
    auto plain_read = load_image_file((m_dir / ("out-" + std::to_string(m_count - 2))).string());
    ASSERT_TRUE(plain_read.has_value());
    // The comparison is with the plain file, not the source picture, because JPEG, lossy WebP and
    // GIF change pixels on their own; between these two files the difference must be exactly zero.
    EXPECT_EQ(mean_difference(*reread, *plain_read), 0.0);
    if (c.format == OutputFormat::Webp) {
        WebPBitstreamFeatures features;
        ASSERT_EQ(WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(with.data()), with.size(), &features),
                  VP8_STATUS_OK);
        // An extended WebP states alpha in a header flag of its own, so adding metadata must
        // neither announce alpha on an opaque picture nor lose it on a translucent one.
        EXPECT_EQ(features.has_alpha != 0, has_alpha(image.layout));
    }
    auto pillow = pillow_read({kept_path});
    // An empty answer skips the check instead of failing the test.
    if (!pillow.empty()) {
        EXPECT_EQ(pillow[0].substr(0, 3), "ok ") << pillow[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, KeptMetadata, testing::ValuesIn(kKeptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncoderOptions, ALargeProfileIsSplitOverSeveralJpegMarkers) {
    // The EXIF block is left empty so that the profile alone is under test.
    EmbeddedMetadata metadata{kLargeRgbProfile, {}};
    EncoderSettings settings;
    settings.metadata = &metadata;
    JpegInfo info = jpeg_info(write(photo(16, 16), OutputFormat::Jpeg, settings));
    // 65,519 profile bytes per marker at most.
    EXPECT_EQ(info.app2_markers, 3);
    ASSERT_TRUE(info.icc.has_value());
    // Equality shows that the three pieces were numbered and joined in the right order, which the
    // marker count alone cannot.
    EXPECT_EQ(*info.icc, kLargeRgbProfile);
}

TEST_F(EncoderOptions, MetadataChunksComeBeforeTheImageData) {
    EmbeddedMetadata metadata{kRgbProfile, kExif};
    EncoderSettings settings;
    settings.metadata = &metadata;
    settings.png_palette = true;
    settings.dpi = 96;
    std::vector<std::string> types;
    for (const auto& chunk : png_chunks(write(bars(3), OutputFormat::Png, settings)))
        types.push_back(chunk.type);
    // PNG requires iCCP ahead of PLTE, and both iCCP and pHYs ahead of IDAT. The list pins the
    // full sequence, so moving a chunk within these rules also needs a change here.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "iCCP", "eXIf", "pHYs", "PLTE", "IDAT", "IEND"}));

    // Metadata and resolution stay set; just the palette goes. Here pHYs comes before eXIf, the
    // reverse of the palette file, and PNG allows either order.
    settings.png_palette = false;
    // Needed because the loop appends: without it the second list would begin with the seven names
    // of the first.
    types.clear();
    for (const auto& chunk : png_chunks(write(bars(3), OutputFormat::Png, settings)))
        types.push_back(chunk.type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "iCCP", "pHYs", "eXIf", "IDAT", "IEND"}));
}

}  // namespace
}  // namespace vantilo
