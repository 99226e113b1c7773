/*
 * Writes images through write_image_file and checks the files from outside: with reference
 * decoders, with Pillow, and with small parsers that walk JPEG segments, PNG chunks and GIF blocks
 * to read settings that decoded pixels do not show. Expected pixels are made from the same source
 * by the conversions of convert.h and the rules of the format. The later tests are about failure:
 * targets that cannot be opened, a full disk, an image the encoder refuses, and a sink that stops
 * taking bytes must give the exact error text, and a file that was there before must keep its
 * contents.
 */
#include "imaging/write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "imaging/codecs/decoders.h"
#include "imaging/codecs/encoders.h"
#include "imaging/convert.h"
#include "support/images.h"
#include "support/reference_codecs.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr PixelLayout kAllLayouts[] = {
    PixelLayout::Grey8,       PixelLayout::GreyAlpha8, PixelLayout::Rgb8,   PixelLayout::Rgba8,  PixelLayout::Grey16,
    PixelLayout::GreyAlpha16, PixelLayout::Rgb16,      PixelLayout::Rgba16, PixelLayout::RgbF32, PixelLayout::RgbaF32,
};
constexpr OutputFormat kAllFormats[] = {OutputFormat::Png, OutputFormat::Jpeg, OutputFormat::Webp,
                                        OutputFormat::Gif, OutputFormat::Bmp,  OutputFormat::Tiff};

// Tests compare whole error texts with this prefix in front, so it must match the encoders
// character for character, the blank after the colon included.
std::string format_prefix(OutputFormat format) {
    switch (format) {
    case OutputFormat::Png: return "PNG 编码失败: ";
    case OutputFormat::Jpeg: return "JPEG 编码失败: ";
    case OutputFormat::Webp: return "WebP 编码失败: ";
    case OutputFormat::Gif: return "GIF 编码失败: ";
    case OutputFormat::Bmp: return "BMP 编码失败: ";
    case OutputFormat::Tiff: return "TIFF 编码失败: ";
    }
    return {};
}

bool is_float(PixelLayout layout) { return sample_type(layout) == SampleType::F32; }

// What each format does with each layout, written out independently of the
// code under test.
bool refused(OutputFormat format, PixelLayout layout) {
    // Formats under default take every layout by converting it first. Of the 60 pairs of format
    // and layout, 12 are refused: two for PNG, eight for GIF and two for TIFF.
    switch (format) {
    case OutputFormat::Png: return is_float(layout);
    case OutputFormat::Gif: return layout != PixelLayout::Rgb8 && layout != PixelLayout::Rgba8;
    case OutputFormat::Tiff: return layout == PixelLayout::GreyAlpha8 || layout == PixelLayout::GreyAlpha16;
    default: return false;
    }
}

// Returns bare names in whatever order the directory iterator gives, which is not specified. The
// comparisons in these tests hold because their folders have at most one entry.
std::vector<fs::path> folder_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path().filename());
    return entries;
}

// Two lower-case digits per byte, high half first, so 10 becomes "0a". The text has to have the
// same form as the pixel dump that pillow_read returns.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// An image no compressor can shrink much.
DecodedImage noise_image(PixelLayout layout, std::uint32_t width, std::uint32_t height, unsigned seed = 1) {
    DecodedImage image = DecodedImage::blank(width, height, layout);
    // A fixed seed gives the same sequence with every standard library, so runs can be repeated.
    // The loop goes through u8(), so the layout passed in must have 8-bit samples.
    std::mt19937 random(seed);
    for (auto& sample : image.u8())
        sample = std::uint8_t(random());
    return image;
}

// GIF keeps colour where alpha >= 128 and is fully transparent elsewhere.
DecodedImage gif_expectation(const DecodedImage& image) {
    DecodedImage rgba = to_rgba8(image);
    auto samples = rgba.u8();
    // Alpha is the fourth byte of a pixel. With alpha 127 all four bytes become 0; with 128 the
    // colour stays and alpha becomes 255. The colour is cleared as well because tests compare
    // whole pixels with the decoded file.
    for (std::size_t i = 0; i < samples.size(); i += 4) {
        if (samples[i + 3] < 128)
            samples[i] = samples[i + 1] = samples[i + 2] = samples[i + 3] = 0;
        else
            samples[i + 3] = 255;
    }
    return rgba;
}

// --- Every layout through every format --------------------------------------

struct LayoutFormat {
    OutputFormat format;
    PixelLayout layout;
};

// Six formats times ten layouts give 60 cases, refused pairs included, so the refusals are tested
// by the same test as the writes.
std::vector<LayoutFormat> all_layout_formats() {
    std::vector<LayoutFormat> cases;
    for (OutputFormat format : kAllFormats)
        for (PixelLayout layout : kAllLayouts)
            cases.push_back({format, layout});
    return cases;
}

std::string case_name(const LayoutFormat& c) {
    std::string name(output_format_name(c.format));
    name += '_';
    // gtest accepts just letters, digits and underscores in case names, so blanks and signs in the
    // description are dropped. The cast to unsigned char is needed because isalnum is undefined
    // for negative values.
    for (char ch : std::string(layout_description(c.layout)))
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name += ch;
    return name;
}

class RoundTrip : public testing::TestWithParam<LayoutFormat> {};

TEST_P(RoundTrip, WritesConvertsOrRefusesAsTheFormatTakesIt) {
    const auto [format, layout] = GetParam();
    TempDir dir;
    fs::path path = dir / "image";
    DecodedImage source = sample_image(layout, 7, 5);
    // Quality 100 keeps the JPEG comparison below tight. No DPI is given, since a PNG with one is
    // written as 8-bit RGBA and 16-bit samples could not come back unchanged.
    auto written = write_image_file(source, path.string(), format, EncoderSettings{100, std::nullopt, std::nullopt});

    if (refused(format, layout)) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text,
                  format_prefix(format) + "unsupported pixel layout: " + layout_description(layout));
        EXPECT_TRUE(folder_entries(dir.path()).empty()) << "a refused write leaves nothing behind";
        return;
    }
    ASSERT_TRUE(written) << written.error().text;
    // The exact list also shows that no temporary file stays beside the image after a successful
    // write.
    ASSERT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"image"});

    switch (format) {
    case OutputFormat::Png:
    case OutputFormat::Tiff: {
        // Stored as they are: 16-bit stays 16-bit, float stays float.
        auto decoded = format == OutputFormat::Png ? reference_decode_png(path) : reference_decode_tiff(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->layout, layout);
        EXPECT_EQ(decoded->width, source.width);
        EXPECT_EQ(decoded->height, source.height);
        EXPECT_EQ(decoded->pixels, source.pixels);
        break;
    }
    // WebP holds 8-bit samples, so 16-bit and float sources are reduced first and then widened to
    // RGBA to match what the decoder returns.
    case OutputFormat::Webp: {
        auto decoded = reference_decode_webp(path);
        ASSERT_TRUE(decoded);
        // Lossless and exact: even fully transparent pixels keep their colour.
        EXPECT_EQ(decoded->pixels, to_rgba8(to_eight_bit(source)).pixels);
        break;
    }
    case OutputFormat::Gif: {
        // The source has 7 * 5 = 35 pixels and so at most 35 colours. They fit a palette of 256,
        // which is why the colours can be compared exactly here.
        auto decoded = reference_decode_gif(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->pixels, gif_expectation(source).pixels);
        break;
    }
    case OutputFormat::Bmp: {
        // Our own reader here; the independent reader test below has Pillow.
        std::string file = read_file(path);
        // The span points into the string, so file has to outlive the decode call. Both sides are
        // converted to RGBA for the comparison, as the layout stored in the file may differ from
        // that of the source.
        auto decoded = codecs::bmp::decode(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
        ASSERT_TRUE(decoded) << decoded.error().cause;
        EXPECT_EQ(to_rgba8(*decoded).pixels, to_rgba8(to_eight_bit(source)).pixels);
        break;
    }
    case OutputFormat::Jpeg: {
        auto decoded = reference_decode_jpeg(path);
        ASSERT_TRUE(decoded);
        // Alpha is dropped, never blended: compare with the stored colours.
        DecodedImage expected = to_opaque_eight_bit(source);
        ASSERT_EQ(decoded->layout, expected.layout);
        // JPEG loses a little even at quality 100, so the test bounds the largest difference of a
        // single sample; a mean could hide one bad block.
        int worst = 0;
        for (std::size_t i = 0; i < expected.u8().size(); ++i)
            worst = std::max(worst, std::abs(int(decoded->u8()[i]) - int(expected.u8()[i])));
        EXPECT_LE(worst, 6) << "quality 100 without subsampling stays close";
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, RoundTrip, testing::ValuesIn(all_layout_formats()),
                         [](const auto& info) { return case_name(info.param); });

// --- An independent reader ---------------------------------------------------

TEST(IndependentReader, PillowOpensEveryFormat) {
    if (!pillow_available())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    TempDir dir;
    struct Expectation {
        OutputFormat format;
        PixelLayout layout;
        const char* mode;
        bool lossless;
    };
    // The mode is Pillow's name for the stored form: L is grey and P a palette. Grey with alpha is
    // expected as RGBA in a BMP. GIF is not marked lossless because its alpha is reduced to on or
    // off; it has its own comparison below.
    const Expectation kExpectations[] = {
        {OutputFormat::Png, PixelLayout::Rgba8, "RGBA", true},
        {OutputFormat::Jpeg, PixelLayout::Rgb8, "RGB", false},
        {OutputFormat::Jpeg, PixelLayout::Grey8, "L", false},
        {OutputFormat::Webp, PixelLayout::Rgba8, "RGBA", true},
        {OutputFormat::Gif, PixelLayout::Rgba8, "P", false},
        {OutputFormat::Bmp, PixelLayout::Rgba8, "RGBA", true},
        {OutputFormat::Bmp, PixelLayout::GreyAlpha8, "RGBA", true},
        {OutputFormat::Bmp, PixelLayout::Rgb8, "RGB", true},
        {OutputFormat::Bmp, PixelLayout::Grey8, "L", true},
        {OutputFormat::Tiff, PixelLayout::Rgba8, "RGBA", true},
        {OutputFormat::Tiff, PixelLayout::Grey8, "L", true},
    };
    std::vector<fs::path> paths;
    for (const Expectation& e : kExpectations) {
        // The count is taken before the new path is added, so file number i belongs to row i of
        // kExpectations. The loop further down relies on this to pair results with expectations.
        paths.push_back(dir /
                        ("image" + std::to_string(paths.size()) + "." + std::string(output_format_name(e.format))));
        ASSERT_TRUE(write_image_file(sample_image(e.layout, 9, 4), paths.back().string(), e.format, {}));
    }
    std::vector<std::string> reads = pillow_read(paths);
    ASSERT_EQ(reads.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Expectation& e = kExpectations[i];
        const std::string& read = reads[i];
        SCOPED_TRACE(paths[i].filename().string());
        // A good result reads "ok", the mode, the size and the pixels, separated by blanks. rfind
        // with position 0 can match just at the start of the text, so this is a test for a prefix.
        ASSERT_EQ(read.rfind("ok " + std::string(e.mode) + " 9x4 ", 0), 0u) << read;
        // The pixels follow the last blank: 9 * 4 pixels of four bytes make 288 hex digits.
        std::string pixels = read.substr(read.rfind(' ') + 1);
        DecodedImage source = sample_image(e.layout, 9, 4);
        if (e.lossless) {
            EXPECT_EQ(pixels, hex(to_rgba8(source).u8()));
        }
        if (e.format == OutputFormat::Gif) {
            EXPECT_EQ(pixels, hex(gif_expectation(source).u8()));
        }
    }
}

// --- JPEG settings, read from the file ---------------------------------------

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural (row-major) order.
constexpr std::array<int, 64> kAnnexKLuminance = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<int, 64> kAnnexKChrominance = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                                    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// The natural position of the k-th coefficient in the zig-zag order DQT uses.
constexpr std::array<int, 64> kZigZag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

std::array<int, 64> scaled_table(const std::array<int, 64>& base, int quality) {
    // Quality must be at least 1, as 0 would divide by zero. Quality 85 gives scale 30, so the
    // entry 16 becomes (480 + 50) / 100 = 5. Quality 1 gives scale 5000 and 800, which is cut to
    // 255. Quality 100 gives scale 0 and an entry of 0, which is raised to 1 since a decoder
    // cannot use a step of 0.
    int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> zigzag{};
    for (int k = 0; k < 64; ++k)
        zigzag[std::size_t(k)] = std::clamp((base[std::size_t(kZigZag[std::size_t(k)])] * scale + 50) / 100, 1, 255);
    return zigzag;
}

struct JpegFacts {
    std::vector<std::array<int, 64>> tables;         // by table id, zig-zag order
    std::vector<std::uint8_t> sampling;              // one byte per component (H << 4 | V)
    std::optional<std::array<int, 3>> jfif_density;  // unit, x, y
    int app_segments = 0;
};

JpegFacts read_jpeg_facts(const std::string& file) {
    JpegFacts facts;
    auto byte = [&](std::size_t i) { return int(std::uint8_t(file[i])); };
    std::size_t at = 2;  // after SOI
    // A segment is 0xFF, a marker byte and a big-endian length that counts its own two bytes but
    // not the marker. With length 16 the next segment therefore starts 18 bytes on. The at + 4
    // test keeps the header reads inside the file.
    while (at + 4 <= file.size() && byte(at) == 0xFF) {
        int marker = byte(at + 1);
        std::size_t length = std::size_t(byte(at + 2) << 8 | byte(at + 3));
        std::size_t body = at + 4;
        if (marker == 0xDB) {
            // One segment can hold several tables, each an id byte followed by 64 entries, hence
            // the step of 65. The high half of the id byte tells the entry size and the low half
            // is the table number.
            for (std::size_t p = body; p < at + 2 + length; p += 65) {
                EXPECT_EQ(byte(p) >> 4, 0) << "8-bit (baseline) entries";
                std::size_t id = std::size_t(byte(p) & 15);
                if (facts.tables.size() <= id)
                    facts.tables.resize(id + 1);
                for (std::size_t k = 0; k < 64; ++k)
                    facts.tables[id][k] = byte(p + 1 + k);
            }
        } else if (marker == 0xC0) {
            // The frame header starts with one byte of precision and two each for height and
            // width, so the component count is at offset 5. Three bytes per component follow, and
            // the middle one holds the sampling factors.
            int components = byte(body + 5);
            for (int c = 0; c < components; ++c)
                facts.sampling.push_back(std::uint8_t(byte(body + 6 + std::size_t(c) * 3 + 1)));
        } else if (marker >= 0xE0 && marker <= 0xEF) {
            ++facts.app_segments;
            // The length 5 is given because the signature ends in a zero byte, where a plain C
            // string would stop. After the signature come two version bytes, then the unit at
            // offset 7 and the two densities, big-endian, at 8 and 10.
            if (marker == 0xE0 && file.compare(body, 5, std::string("JFIF\0", 5)) == 0)
                facts.jfif_density = {byte(body + 7), byte(body + 8) << 8 | byte(body + 9),
                                      byte(body + 10) << 8 | byte(body + 11)};
        } else if (marker == 0xDA) {
            // Compressed data follows the scan header and does not come in segments with lengths,
            // so the walk has to end here.
            break;
        }
        at += 2 + length;
    }
    return facts;
}

struct JpegQualityCase {
    const char* name;
    std::optional<std::uint8_t> given;
    int effective;
};

// One and Ten use the 5000 / quality branch of the scale. Fifty is the first value of the other
// branch and gives scale 100, which leaves the base tables as they are. Zero and 200 are out of
// range and clamped.
const JpegQualityCase kJpegQualityCases[] = {
    {"AbsentIs85", std::nullopt, 85},
    {"ZeroIs1", 0, 1},
    {"One", 1, 1},
    {"Ten", 10, 10},
    {"Fifty", 50, 50},
    {"SixtyOne", 61, 61},
    {"Hundred", 100, 100},
    {"TwoHundredIs100", 200, 100},
};

class JpegQuality : public testing::TestWithParam<JpegQualityCase> {};

TEST_P(JpegQuality, ClampsAndScalesTheAnnexKTables) {
    const JpegQualityCase& c = GetParam();
    EXPECT_EQ(codecs::jpeg_quality(c.given), c.effective);
    TempDir dir;
    for (PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Grey8}) {
        SCOPED_TRACE(layout_description(layout));
        fs::path path = dir / "q.jpg";
        // A DPI is passed on purpose: JPEG must never state one.
        ASSERT_TRUE(write_image_file(sample_image(layout, 16, 16), path.string(), OutputFormat::Jpeg,
                                     EncoderSettings{c.given, 9, 300.0}));
        JpegFacts facts = read_jpeg_facts(read_file(path));
        bool colour = layout == PixelLayout::Rgb8;
        // A grey image has one component and needs just the luminance table; colour adds the
        // chrominance table as number 1. The sampling byte 0x11 below means one horizontally and
        // one vertically, so colour is stored at full resolution.
        ASSERT_EQ(facts.tables.size(), colour ? 2u : 1u);
        EXPECT_EQ(facts.tables[0], scaled_table(kAnnexKLuminance, c.effective));
        if (colour) {
            EXPECT_EQ(facts.tables[1], scaled_table(kAnnexKChrominance, c.effective));
        }
        EXPECT_EQ(facts.sampling, std::vector<std::uint8_t>(colour ? 3 : 1, 0x11)) << "every component 1x1";
        ASSERT_TRUE(facts.jfif_density);
        EXPECT_EQ(*facts.jfif_density, (std::array<int, 3>{0, 1, 1})) << "aspect 1:1, no unit";
        EXPECT_EQ(facts.app_segments, 1) << "JFIF only";
    }
}

INSTANTIATE_TEST_SUITE_P(Qualities, JpegQuality, testing::ValuesIn(kJpegQualityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- PNG presets -------------------------------------------------------------

TEST(PngPreset, BucketsTheCompressionSetting) {
    using codecs::PngPreset;
    // The cases sit on both sides of the two boundaries, 2 and 3, and 6 and 7. An absent setting
    // joins the middle group, and values above 9 stay in the top one.
    const std::pair<std::optional<std::uint8_t>, PngPreset> kCases[] = {
        {std::nullopt, PngPreset::Default},
        {0, PngPreset::Fast},
        {2, PngPreset::Fast},
        {3, PngPreset::Default},
        {6, PngPreset::Default},
        {7, PngPreset::Best},
        {9, PngPreset::Best},
        {255, PngPreset::Best},
    };
    for (const auto& [setting, preset] : kCases)
        EXPECT_EQ(codecs::png_preset(setting), preset) << (setting ? int(*setting) : -1);
}

// The zlib header's FLEVEL field (0 fastest, 2 default, 3 best) records the
// deflate level the file was written with.
int zlib_level_field(const std::vector<PngChunk>& chunks) {
    // The second byte of a zlib stream holds the level in its top two bits: 0x9C >> 6 = 2. The
    // stream starts in the first IDAT chunk, so later ones are not looked at. -1 means there was
    // no data chunk.
    for (const PngChunk& chunk : chunks)
        if (chunk.type == "IDAT")
            return chunk.data.at(1) >> 6;
    return -1;
}

TEST(PngPreset, FilesShowTheDeflateLevelAndNoResolution) {
    TempDir dir;
    DecodedImage image = noise_image(PixelLayout::Rgb8, 64, 64);
    std::vector<std::string> files;
    const std::optional<std::uint8_t> kSettings[] = {std::nullopt, 0, 2, 3, 6, 7, 9};
    for (auto setting : kSettings) {
        // The same path is written again for each setting; the bytes are kept in memory for the
        // comparisons below.
        fs::path path = dir / "p.png";
        ASSERT_TRUE(write_image_file(image, path.string(), OutputFormat::Png, EncoderSettings{50, setting, {}}));
        files.push_back(read_file(path));
    }
    // Runs in step with kSettings: absent gives 2, 0 and 2 give 0, 3 and 6 give 2, 7 and 9 give 3.
    // A change to one array needs the same change in the other.
    const int kLevelField[] = {2, 0, 0, 2, 2, 3, 3};
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto chunks = png_chunks(files[i]);
        EXPECT_EQ(zlib_level_field(chunks), kLevelField[i]) << "setting #" << i;
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.back().type, "IEND");
        // Without a DPI no pHYs chunk may appear, so the file states no resolution.
        for (const PngChunk& chunk : chunks)
            EXPECT_TRUE(chunk.type == "IHDR" || chunk.type == "IDAT" || chunk.type == "IEND") << chunk.type;
    }
    // The indexes are positions in kSettings, not settings: 0 is the absent one, 4 is setting 6
    // and 5 is setting 7, while 2 and 3 happen to be settings 2 and 3. The noise image is what
    // makes different presets give different bytes.
    EXPECT_EQ(files[0], files[4]) << "absent means 6";
    EXPECT_NE(files[2], files[3]) << "2 and 3 are different presets";
    EXPECT_NE(files[4], files[5]) << "6 and 7 are different presets";
}

TEST(PngPreset, SixteenBitSamplesAreStoredBigEndian) {
    TempDir dir;
    DecodedImage image = solid_image(PixelLayout::Grey16, 1, 1, {0x1234});
    fs::path path = dir / "g16.png";
    ASSERT_TRUE(write_image_file(image, path.string(), OutputFormat::Png, {}));
    // The data chunks are pieces of one compressed stream, so they are joined before inflating.
    std::vector<std::uint8_t> idat;
    for (const PngChunk& chunk : png_chunks(read_file(path)))
        if (chunk.type == "IDAT")
            idat.insert(idat.end(), chunk.data.begin(), chunk.data.end());
    std::vector<std::uint8_t> raw = inflate_all(idat);
    ASSERT_EQ(raw.size(), 3u);  // filter byte, then the sample
    EXPECT_EQ(raw[0], 0);       // the filter of a one-pixel row cannot gain anything over None
    EXPECT_EQ(raw[1], 0x12);
    EXPECT_EQ(raw[2], 0x34);
}

// --- PNG with a resolution ---------------------------------------------------

TEST(PixelsPerMetre, FollowsTheRoundingAndClampRules) {
    const double kInfinity = std::numeric_limits<double>::infinity();
    // An inch is 0.0254 m, so the result is dpi / 0.0254, rounded and kept within 1 and
    // 4294967295: 72 / 0.0254 = 2834.6 gives 2835. Zero, negative values and NaN become 1, so the
    // file cannot state a density of 0.
    const std::pair<double, std::uint32_t> kCases[] = {
        {72, 2835},
        {96, 3780},
        {150, 5906},
        {300, 11811},
        {0, 1},
        {0.01, 1},
        {-5, 1},
        {-kInfinity, 1},
        {0.0254, 1},
        {0.0508, 2},
        {0.0381, 2},  // 1.5 rounds away from zero
        {1e12, 4294967295u},
        {kInfinity, 4294967295u},
        {std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const auto& [dpi, expected] : kCases)
        EXPECT_EQ(codecs::pixels_per_metre(dpi), expected) << dpi;
}

std::uint32_t be32(const std::vector<std::uint8_t>& data, std::size_t at) {
    // Each of the upper bytes is widened before its shift; as a plain int, a byte of 128 or more
    // shifted by 24 would not fit.
    return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 | std::uint32_t(data[at + 2]) << 8 |
           data[at + 3];
}

TEST(PngWithDpi, WritesExactlyTheFourChunksWithSubFiltersFromAnyLayout) {
    TempDir dir;
    DecodedImage source = sample_image(PixelLayout::RgbF32, 7, 5);
    fs::path fast = dir / "fast.png";
    fs::path best = dir / "best.png";
    // A float source is refused by the ordinary PNG path but accepted here, because with a DPI the
    // image is converted to 8-bit RGBA first. The two files differ in the compression setting
    // alone, 0 against 9.
    ASSERT_TRUE(write_image_file(source, fast.string(), OutputFormat::Png, EncoderSettings{{}, 0, 72.0}));
    ASSERT_TRUE(write_image_file(source, best.string(), OutputFormat::Png, EncoderSettings{{}, 9, 72.0}));
    std::string file = read_file(fast);
    EXPECT_EQ(file, read_file(best)) << "the compression setting is not used on this path";

    auto chunks = png_chunks(file);
    std::vector<std::string> types;
    for (const PngChunk& chunk : chunks)
        types.push_back(chunk.type);
    ASSERT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));
    // Width 7 and height 5 as four bytes each, then 8 bits per sample, colour type 6 for RGBA, and
    // the default compression, filter and interlace methods.
    EXPECT_EQ(chunks[0].data, (std::vector<std::uint8_t>{0, 0, 0, 7, 0, 0, 0, 5, 8, 6, 0, 0, 0}));
    EXPECT_EQ(chunks[1].data, (std::vector<std::uint8_t>{0, 0, 0x0b, 0x13, 0, 0, 0x0b, 0x13, 1}));  // 2835, metre
    EXPECT_EQ(zlib_level_field(chunks), 0) << "fast deflate";
    std::vector<std::uint8_t> raw = inflate_all(chunks[2].data);
    // A row is one filter byte and 7 pixels of four bytes, 29 bytes in all, so five rows make 145.
    // Byte row * 29 is the filter byte of that row.
    ASSERT_EQ(raw.size(), 5u * (1 + 7 * 4));
    for (std::size_t row = 0; row < 5; ++row)
        EXPECT_EQ(raw[row * 29], 1) << "row " << row << " filtered with Sub";

    auto decoded = reference_decode_png(fast);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->layout, PixelLayout::Rgba8);
    EXPECT_EQ(decoded->pixels, to_rgba8(source).pixels);
}

TEST(PngWithDpi, LargeImagesSpreadOverSeveralDataChunks) {
    TempDir dir;
    DecodedImage source = noise_image(PixelLayout::Rgba8, 700, 500);  // 1.4 MB that deflate cannot shrink
    fs::path path = dir / "big.png";
    ASSERT_TRUE(write_image_file(source, path.string(), OutputFormat::Png, EncoderSettings{{}, {}, 300.0}));
    auto chunks = png_chunks(read_file(path));
    // IHDR, pHYs, one IDAT and IEND would be four chunks, so more than four means that the data
    // was split.
    EXPECT_GT(chunks.size(), 4u);
    EXPECT_EQ(be32(chunks[1].data, 0), 11811u);
    auto decoded = reference_decode_png(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, source.pixels);
}

TEST(Dpi, OtherFormatsIgnoreIt) {
    TempDir dir;
    DecodedImage source = sample_image(PixelLayout::Rgba8, 5, 3);
    // JPEG is covered by JpegQuality, which passes a DPI and expects a density without a unit. PNG
    // is left out because it does store the value.
    for (OutputFormat format : {OutputFormat::Webp, OutputFormat::Gif, OutputFormat::Bmp, OutputFormat::Tiff}) {
        SCOPED_TRACE(std::string(output_format_name(format)));
        ASSERT_TRUE(write_image_file(source, (dir / "a").string(), format, {}));
        ASSERT_TRUE(write_image_file(source, (dir / "b").string(), format, EncoderSettings{{}, {}, 300.0}));
        EXPECT_EQ(read_file(dir / "a"), read_file(dir / "b"));
    }
}

// --- WebP ---------------------------------------------------------------------

TEST(Webp, QualityDoesNotMatter) {
    TempDir dir;
    DecodedImage source = noise_image(PixelLayout::Rgba8, 32, 32);
    // The pixels are noise, where a lossy encoder would give clearly different files for quality
    // 10 and 100. Equal bytes show that the setting has no influence.
    ASSERT_TRUE(write_image_file(source, (dir / "a").string(), OutputFormat::Webp, EncoderSettings{10, {}, {}}));
    ASSERT_TRUE(write_image_file(source, (dir / "b").string(), OutputFormat::Webp, EncoderSettings{100, {}, {}}));
    EXPECT_EQ(read_file(dir / "a"), read_file(dir / "b"));
}

// --- GIF ------------------------------------------------------------------------

struct GifBlocks {
    std::string version;
    int images = 0;
    std::vector<int> extensions;     // labels in order
    std::optional<int> transparent;  // from the graphic control extension
    int global_table_entries = 0;
};

GifBlocks read_gif_blocks(const std::string& file) {
    GifBlocks blocks;
    // at() throws past the end, so a file that is cut short fails the test and does not lead to
    // reads outside the string.
    auto byte = [&](std::size_t i) { return int(std::uint8_t(file.at(i))); };
    blocks.version = file.substr(0, 6);
    // The header and screen description take 13 bytes, with the flags at offset 10. The top bit
    // announces a global palette and the low three bits its size: 7 gives 2 << 7 = 256 entries, so
    // 768 bytes to step over.
    int flags = byte(10);
    std::size_t at = 13;
    if (flags & 0x80) {
        blocks.global_table_entries = 2 << (flags & 7);
        at += std::size_t(3 * blocks.global_table_entries);
    }
    auto skip_sub_blocks = [&] {
        // Data comes in runs that start with their length, and a length of 0 ends them. A run of 4
        // bytes moves the position by 5, and the last increment steps over the closing zero.
        while (byte(at) != 0)
            at += std::size_t(byte(at)) + 1;
        ++at;
    };
    while (at < file.size()) {
        int kind = byte(at);
        if (kind == 0x3B)
            break;
        if (kind == 0x21) {
            int label = byte(at + 1);
            blocks.extensions.push_back(label);
            // In a graphic control extension offset 3 holds the flags, whose lowest bit says that
            // a transparent index is set. The index itself follows the two delay bytes, at offset
            // 6.
            if (label == 0xF9 && (byte(at + 3) & 1))
                blocks.transparent = byte(at + 6);
            at += 2;
            skip_sub_blocks();
        } else if (kind == 0x2C) {
            ++blocks.images;
            // The image description is 10 bytes long with its flags last. A palette of its own, if
            // the top bit is set, lies between it and the compressed data and has to be skipped
            // too.
            int image_flags = byte(at + 9);
            at += 10;
            if (image_flags & 0x80)
                at += std::size_t(3 * (2 << (image_flags & 7)));
            ++at;  // LZW minimum code size
            skip_sub_blocks();
        } else {
            ADD_FAILURE() << "unexpected block " << kind;
            // The length of an unknown block cannot be told, so the walk stops after recording the
            // failure.
            break;
        }
    }
    return blocks;
}

TEST(Gif, OneFrameNoLoopingAndATransparentIndexOnlyWhenNeeded) {
    TempDir dir;
    ASSERT_TRUE(
        write_image_file(sample_image(PixelLayout::Rgb8, 7, 5), (dir / "o.gif").string(), OutputFormat::Gif, {}));
    GifBlocks opaque = read_gif_blocks(read_file(dir / "o.gif"));
    // GIF87a has no extensions. An opaque image must therefore have none, and the version rises to
    // GIF89a when transparency needs a graphic control block. Looping would show as an application
    // block.
    EXPECT_EQ(opaque.version, "GIF87a");
    EXPECT_EQ(opaque.images, 1);
    EXPECT_TRUE(opaque.extensions.empty());

    ASSERT_TRUE(
        write_image_file(sample_image(PixelLayout::Rgba8, 7, 5), (dir / "t.gif").string(), OutputFormat::Gif, {}));
    GifBlocks transparent = read_gif_blocks(read_file(dir / "t.gif"));
    EXPECT_EQ(transparent.version, "GIF89a");
    EXPECT_EQ(transparent.images, 1);
    EXPECT_EQ(transparent.extensions, std::vector<int>{0xF9}) << "a graphic control block, no application block";
    EXPECT_TRUE(transparent.transparent.has_value());
}

// 256 opaque colours (or 255 and transparency) fit a palette exactly.
TEST(Gif, FewColoursAreKeptExactly) {
    TempDir dir;
    DecodedImage full = DecodedImage::blank(16, 16, PixelLayout::Rgb8);
    for (std::size_t p = 0; p < 256; ++p) {
        // Red takes each value from 0 to 255 once, so the 256 pixels all differ whatever the other
        // channels do. Blue wraps: p = 40 gives 280, stored as 24.
        full.u8()[p * 3] = std::uint8_t(p);
        full.u8()[p * 3 + 1] = std::uint8_t(255 - p);
        full.u8()[p * 3 + 2] = std::uint8_t(p * 7);
    }
    DecodedImage with_hole = to_rgba8(full);
    with_hole.u8()[3] = 0;  // pixel 0 transparent leaves 255 opaque colours
    for (const DecodedImage* image : {&full, &with_hole}) {
        fs::path path = dir / "exact.gif";
        ASSERT_TRUE(write_image_file(*image, path.string(), OutputFormat::Gif, {}));
        auto decoded = reference_decode_gif(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->pixels, gif_expectation(*image).pixels);
        // Both images need the full palette: 256 colours in one case, 255 and the transparent
        // entry in the other. An encoder that always set one entry aside would lose a colour of
        // the opaque image.
        EXPECT_EQ(read_gif_blocks(read_file(path)).global_table_entries, 256);
    }
}

TEST(Gif, ManyColoursAreQuantisedClosely) {
    TempDir dir;
    // A smooth two-way gradient with 4096 colours.
    DecodedImage image = DecodedImage::blank(64, 64, PixelLayout::Rgba8);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            std::uint8_t* p = image.u8().data() + (y * 64 + x) * 4;
            p[0] = std::uint8_t(x * 4);
            p[1] = std::uint8_t(y * 4);
            p[2] = std::uint8_t(128 + (x + y) / 2);
            // Four columns of 64 rows make 256 transparent pixels, so one palette entry is taken
            // by transparency and 255 are left for the colours.
            p[3] = x < 4 ? 0 : 255;  // some transparency as well
        }
    fs::path path = dir / "q.gif";
    ASSERT_TRUE(write_image_file(image, path.string(), OutputFormat::Gif, {}));
    auto decoded = reference_decode_gif(path);
    ASSERT_TRUE(decoded);
    DecodedImage expected = gif_expectation(image);
    double total = 0;
    int worst = 0;
    for (std::size_t i = 0; i < expected.u8().size(); ++i) {
        // Alpha is on or off after the conversion and has to match exactly. It is left out of the
        // sum, which is why the mean below divides by three samples per pixel.
        if (i % 4 == 3) {
            ASSERT_EQ(decoded->u8()[i], expected.u8()[i]) << "transparency is exact";
            continue;
        }
        int error = std::abs(int(decoded->u8()[i]) - int(expected.u8()[i]));
        total += error;
        worst = std::max(worst, error);
    }
    // The mean limits the error over the whole gradient, and the worst value catches a single
    // colour mapped to a distant palette entry, which the mean would hide.
    EXPECT_LT(total / (64 * 64 * 3), 4.0);
    EXPECT_LT(worst, 32);
}

TEST(Gif, RefusesSidesAbove65535) {
    TempDir dir;
    // GIF stores each side in 16 bits, so 65535 is the last width that fits; 65536 would be stored
    // as 0. The first write shows that the limit itself is accepted.
    EXPECT_TRUE(write_image_file(DecodedImage::blank(65535, 1, PixelLayout::Rgb8), (dir / "ok.gif").string(),
                                 OutputFormat::Gif, {}));
    auto wide = write_image_file(DecodedImage::blank(65536, 1, PixelLayout::Rgb8), (dir / "wide.gif").string(),
                                 OutputFormat::Gif, {});
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().text, "GIF 编码失败: image dimensions exceed 65535 pixels");
    EXPECT_FALSE(fs::exists(dir / "wide.gif"));
}

// --- Opening the target ------------------------------------------------------------

enum class Target { MissingFolder, FolderAtPath, ReadOnlyFile, DeniedFolder };

struct OpenFailureCase {
    const char* name;
    Target target;
    int expected_errno;
};

// The expected code is part of the message, so each target must fail for its own reason. In
// FolderAtPath the output path itself is a folder, and in DeniedFolder the folder may be read and
// entered but not written to.
const OpenFailureCase kOpenFailureCases[] = {
    {"MissingFolder", Target::MissingFolder, ENOENT},
    {"FolderAtPath", Target::FolderAtPath, EISDIR},
    {"ReadOnlyFile", Target::ReadOnlyFile, EACCES},
    {"DeniedFolder", Target::DeniedFolder, EACCES},
};

// Runs the write as an unprivileged user when the tests run as root, because
// root may write read-only files and denied folders. The child reports the
// outcome through a pipe: "ok" or the failure text.
std::string write_as_unprivileged(const DecodedImage& image, const fs::path& path) {
    if (::geteuid() != 0) {
        auto written = write_image_file(image, path.string(), OutputFormat::Png, {});
        return written ? "ok" : written.error().text;
    }
    int channel[2];
    if (::pipe(channel) != 0)
        return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string outcome = "setuid failed";
        // The order matters: groups and group id have to be given up while the process is still
        // root, since after setuid it may no longer change them. If one call fails, the write is
        // not tried and the text "setuid failed" fails the comparison in the test.
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            auto written = write_image_file(image, path.string(), OutputFormat::Png, {});
            outcome = written ? "ok" : written.error().text;
        }
        // The child then leaves by _exit, so it neither goes on with the remaining tests nor runs
        // the exit handlers copied from the parent. The result of the write can be ignored,
        // because a missing or cut text fails in the parent.
        [[maybe_unused]] auto ignored = ::write(channel[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string outcome;
    char buffer[512];
    ssize_t got;
    // read returns 0 once no write end is open. The parent has to close its own copy first, as it
    // does above, or this loop would wait forever after the child has ended.
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        outcome.append(buffer, std::size_t(got));
    ::close(channel[0]);
    // Waiting collects the ended child, which would otherwise stay in the process table until the
    // tests finish.
    int status = 0;
    ::waitpid(child, &status, 0);
    return outcome;
}

class OpenFailure : public testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailure, FailsBeforeAnythingIsWritten) {
    const OpenFailureCase& c = GetParam();
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // reachable by the unprivileged child
    fs::path path;
    switch (c.target) {
    case Target::MissingFolder: path = dir / "missing" / "out.png"; break;
    case Target::FolderAtPath:
        path = dir / "out.png";
        fs::create_directory(path);
        break;
    case Target::ReadOnlyFile:
        path = dir / "out.png";
        write_file(path, "previous");
        // The folder around it stays writable, so putting a new file in its place by renaming
        // would succeed. The case therefore requires that the permissions of the existing file are
        // respected too.
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
    case Target::DeniedFolder:
        fs::create_directory(dir / "denied");
        fs::permissions(dir / "denied", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        path = dir / "denied" / "out.png";
        break;
    }
    // Listed after the setup, so the file or folder that a case creates for itself is part of the
    // expected state.
    std::vector<fs::path> before = folder_entries(dir.path());

    std::string outcome = write_as_unprivileged(sample_image(PixelLayout::Rgb8), path);
    EXPECT_EQ(outcome, "创建文件失败: " + os_error_text(c.expected_errno));
    EXPECT_EQ(folder_entries(dir.path()), before);
    if (c.target == Target::ReadOnlyFile) {
        EXPECT_EQ(read_file(path), "previous");
    }
    if (c.target == Target::DeniedFolder) {
        EXPECT_TRUE(folder_entries(dir / "denied").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, OpenFailure, testing::ValuesIn(kOpenFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A failed write keeps the previous file -------------------------------------------

TEST(SafeWrite, ReplacesAnExistingFileWhole) {
    TempDir dir;
    fs::path path = dir / "out.png";
    write_file(path, std::string(100000, 'x'));  // longer than the new file
    ASSERT_TRUE(write_image_file(sample_image(PixelLayout::Rgba8), path.string(), OutputFormat::Png, {}));
    auto decoded = reference_decode_png(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, sample_image(PixelLayout::Rgba8).pixels);
    // One name in the folder means the new file took the place of the old one and nothing else was
    // left beside it.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"out.png"});
}

TEST(SafeWrite, AnEncoderFailureLeavesThePreviousFile) {
    TempDir dir;
    fs::path path = dir / "out.gif";
    write_file(path, "previous");
    auto written =
        write_image_file(DecodedImage::blank(70000, 1, PixelLayout::Rgb8), path.string(), OutputFormat::Gif, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(read_file(path), "previous");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"out.gif"}) << "no temporary file left";
}

// A real full disk: a tiny tmpfs. Mounting needs root; elsewhere the injected
// failures below cover the same code paths.
TEST(SafeWrite, AFullDiskLeavesThePreviousFile) {
    TempDir dir;
    fs::create_directory(dir / "small");
    // Declared after the temporary folder and so destroyed before it, while the folder it is
    // mounted on still exists.
    SmallDisk disk(dir / "small", 64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.refusal();
    fs::path path = dir / "small" / "out.png";
    write_file(path, "previous");
    // 256 * 256 * 4 = 262144 bytes, four times the size of the disk, so the write has to run out
    // of space on the way.
    DecodedImage big = noise_image(PixelLayout::Rgba8, 256, 256);  // about 256 KiB after deflate
    // The two settings take the two PNG paths, without and with a DPI. Both must report the
    // system's text for a full disk behind the PNG prefix.
    for (auto settings : {EncoderSettings{}, EncoderSettings{{}, {}, 96.0}}) {
        auto written = write_image_file(big, path.string(), OutputFormat::Png, settings);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text, "PNG 编码失败: " + os_error_text(ENOSPC));
        EXPECT_EQ(read_file(path), "previous");
        EXPECT_EQ(folder_entries(dir / "small"), std::vector<fs::path>{"out.png"});
    }
    auto tiff = write_image_file(big, path.string(), OutputFormat::Tiff, {});
    ASSERT_FALSE(tiff);
    EXPECT_EQ(tiff.error().text, "TIFF 编码失败: " + os_error_text(ENOSPC));
    EXPECT_EQ(read_file(path), "previous");
}

// A sink that takes `budget` bytes and then fails, to drive every encoder's
// write-error path (libjpeg and libpng leave by longjmp there).
class FailingSink final : public codecs::ByteSink {
public:
    explicit FailingSink(std::size_t budget) : m_budget(budget) {}
    Result<void> write(const void*, std::size_t size) override {
        // The budget goes down with each write, and a write larger than the rest is refused whole:
        // with 10 bytes, a write of 8 passes and a second one fails. The rest is not used up by
        // that, so a smaller write could still pass later; an encoder has to remember its first
        // failure.
        if (size > m_budget)
            return Unexpected(Failure{"injected write error"});
        m_budget -= size;
        return {};
    }

private:
    std::size_t m_budget;
};

struct SinkFailureCase {
    const char* name;
    std::string prefix;
    // A plain function pointer is enough because the lambdas below capture nothing. It gives
    // encoders with different extra arguments one common form.
    Result<void> (*encode)(const DecodedImage&, codecs::ByteSink&);
};

// These call the encoders directly, without write_image_file, so each prefix must come from the
// encoder itself. JPEG gets the image without its alpha, and PNG appears twice for its two paths.
const SinkFailureCase kSinkFailureCases[] = {
    {"Png", "PNG 编码失败: ",
     [](const DecodedImage& i, codecs::ByteSink& s) { return codecs::encode_png(i, s, codecs::PngPreset::Default); }},
    {"PngWithDpi", "PNG 编码失败: ",
     [](const DecodedImage& i, codecs::ByteSink& s) { return codecs::encode_png_with_dpi(i, s, 72); }},
    {"Jpeg", "JPEG 编码失败: ",
     [](const DecodedImage& i, codecs::ByteSink& s) { return codecs::encode_jpeg(to_opaque_eight_bit(i), s, 90); }},
    {"Webp", "WebP 编码失败: ", [](const DecodedImage& i, codecs::ByteSink& s) { return codecs::encode_webp(i, s); }},
    {"Gif", "GIF 编码失败: ", [](const DecodedImage& i, codecs::ByteSink& s) { return codecs::encode_gif(i, s); }},
    {"Bmp", "BMP 编码失败: ", [](const DecodedImage& i, codecs::ByteSink& s) { return codecs::encode_bmp(i, s); }},
    {"Tiff", "TIFF 编码失败: ", [](const DecodedImage& i, codecs::ByteSink& s) { return codecs::encode_tiff(i, s); }},
};

class SinkFailure : public testing::TestWithParam<SinkFailureCase> {};

TEST_P(SinkFailure, ReportsTheWriteErrorInTheFormatsText) {
    // 96 * 96 * 4 = 36864 bytes of noise, which leaves little to compress, so that even a budget
    // of 5000 runs out before the file is complete.
    DecodedImage image = noise_image(PixelLayout::Rgba8, 96, 96);
    // A budget of 0 refuses the first byte, 10 lets at most the start of a header through, and
    // 5000 is meant to fail later, when pixel data is being written and the encoder holds more
    // state.
    for (std::size_t budget : {std::size_t(0), std::size_t(10), std::size_t(5000)}) {
        FailingSink sink(budget);
        auto encoded = GetParam().encode(image, sink);
        ASSERT_FALSE(encoded) << "budget " << budget;
        EXPECT_EQ(encoded.error().text, GetParam().prefix + "injected write error") << "budget " << budget;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, SinkFailure, testing::ValuesIn(kSinkFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// RGBA reaches the JPEG encoder without a copy; the file must be the one the
// RGB image without its alpha gives, byte for byte, translucent pixels too.
TEST(JpegFromRgba, IsTheFileOfTheImageWithoutItsAlpha) {
    TempDir dir;
    // Neither 37 nor 23 is a multiple of 8, so the blocks at the right and lower edges are
    // incomplete. The padding the encoder adds there must also be the same for both inputs.
    DecodedImage rgba = noise_image(PixelLayout::Rgba8, 37, 23);
    ASSERT_TRUE(write_image_file(rgba, (dir / "rgba.jpg").string(), OutputFormat::Jpeg, {}));
    ASSERT_TRUE(write_image_file(to_opaque_eight_bit(rgba), (dir / "rgb.jpg").string(), OutputFormat::Jpeg, {}));
    EXPECT_TRUE(read_file(dir / "rgba.jpg") == read_file(dir / "rgb.jpg"));
}

}  // namespace
}  // namespace vantilo
