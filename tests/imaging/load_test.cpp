// Format detection and the three stages of load_image_file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "imaging/detect.h"
#include "imaging/convert.h"
#include "imaging/load.h"
#include "imaging/write.h"
#include "support/allocation_probe.h"
#include "support/bytes.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

using namespace testing_support;

std::span<const std::uint8_t> as_span(const std::string& bytes) {
    // The span borrows the string's memory, so the string must outlive it. The cast is needed
    // because the detector takes unsigned bytes while the tables hold char.
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// --- Detection.

struct SignatureCase {
    const char* name;
    // Start of a file. Entries with zero bytes pass an explicit length, since a string made from a
    // bare literal ends at its first zero: the ICO entry would be empty.
    std::string leading;
    // nullopt means that the bytes alone settle nothing.
    std::optional<ImageFormat> expected;
};

// RIFF is shared by several formats, so the WAVE row proves that the name at offset 8 is read too.
// Icons and cursors differ in the third byte and both give Ico. The AVIF literal is split because
// the f of ftyp would otherwise be read as one more hex digit of \x1c.
const SignatureCase kSignatureCases[] = {
    {"Png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), ImageFormat::Png},
    {"Jpeg", "\xff\xd8\xff\xe0", ImageFormat::Jpeg},
    {"Gif87", "GIF87a", ImageFormat::Gif},
    {"Gif89", "GIF89a", ImageFormat::Gif},
    {"Webp", std::string("RIFF\x10\x20\x30\x00WEBPVP8L", 16), ImageFormat::Webp},
    {"RiffWave", std::string("RIFF\x10\x20\x30\x00WAVEfmt ", 16), std::nullopt},
    {"TiffLittle", std::string("II*\0", 4), ImageFormat::Tiff},
    {"TiffBig", std::string("MM\0*", 4), ImageFormat::Tiff},
    {"Bmp", "BM", ImageFormat::Bmp},
    {"Ico", std::string("\0\0\1\0\1\0", 6), ImageFormat::Ico},
    {"Cur", std::string("\0\0\2\0\1\0", 6), ImageFormat::Ico},
    {"Pnm", "P6\n3 2\n255\n", ImageFormat::Pnm},
    {"Dds", "DDS |", ImageFormat::Dds},
    {"Hdr", "#?RADIANCE\n", ImageFormat::Hdr},
    {"OpenExr", "\x76\x2f\x31\x01", ImageFormat::OpenExr},
    {"Farbfeld", "farbfeld", ImageFormat::Farbfeld},
    {"Avif",
     std::string("\0\0\0\x1c"
                 "ftypavif",
                 12),
     ImageFormat::Avif},
    {"Qoi", "qoif", ImageFormat::Qoi},
    {"Text", "hello, world", std::nullopt},
    {"Empty", "", std::nullopt},
    {"CutSignature", "\x89PN", std::nullopt},
};

class Signature : public ::testing::TestWithParam<SignatureCase> {};

// The empty and the cut entry also require the detector to respect the length of the span, as they
// are shorter than the signatures they are held against.
TEST_P(Signature, Detects) { EXPECT_EQ(format_from_signature(as_span(GetParam().leading)), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Formats, Signature, ::testing::ValuesIn(kSignatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Extension, ListsCompareWithoutAsciiCase) {
    struct Case {
        const char* path;
        std::optional<ImageFormat> expected;
    };
    // Only the last extension of the last path component counts: a.png.txt is not a PNG, and
    // dir.png/file has no extension. A name that is nothing but .png is a hidden file without an
    // extension.
    const Case cases[] = {
        {"a.png", ImageFormat::Png},     {"a.APNG", ImageFormat::Png},  {"a.jpg", ImageFormat::Jpeg},
        {"a.JPEG", ImageFormat::Jpeg},   {"a.Jfif", ImageFormat::Jpeg}, {"a.tif", ImageFormat::Tiff},
        {"a.TIFF", ImageFormat::Tiff},   {"a.gif", ImageFormat::Gif},   {"a.WebP", ImageFormat::Webp},
        {"a.bmp", ImageFormat::Bmp},     {"a.ico", ImageFormat::Ico},   {"a.qoi", ImageFormat::Qoi},
        {"a.exr", ImageFormat::OpenExr}, {"a.ppm", ImageFormat::Pnm},   {"a.avif", ImageFormat::Avif},
        {"dir.png/file", std::nullopt},  {"a.txt", std::nullopt},       {"noext", std::nullopt},
        {".png", std::nullopt},          {"a.png.txt", std::nullopt},   {"a.pNg", ImageFormat::Png},
    };
    // The expectation does not stop at a failure, and the path in the message tells which of the
    // entries went wrong.
    for (const Case& c : cases)
        EXPECT_EQ(format_from_extension(c.path), c.expected) << c.path;
}

// --- load_image_file.

class Load : public ::testing::Test {
protected:
    // Writes the bytes under the given name in the test's own directory and returns the full path,
    // so it can be used directly as the argument of a loader.
    std::string put(const std::string& name, const std::string& bytes) {
        write_file(m_dir / name, bytes);
        return (m_dir / name).string();
    }
    TempDir m_dir;
};

TEST_F(Load, ContentBeatsTheExtension) {
    DecodedImage image = solid_image(PixelLayout::Rgb8, 8, 8, {30, 60, 90});
    // The same JPEG bytes appear under two misleading names and one without an extension; all
    // three must reach the JPEG decoder.
    for (const char* name : {"x.png", "x.gif", "no_extension"}) {
        auto loaded = load_image_file(put(name, encode_jpeg(image)));
        ASSERT_TRUE(loaded) << name << ": " << loaded.error().text;
        EXPECT_EQ(loaded->layout, PixelLayout::Rgb8);
        EXPECT_EQ(loaded->width, 8u);
    }
}

TEST_F(Load, ExtensionNamesTheDecoderWhenNoSignatureMatches) {
    // A TGA-like file without a signature is detected by its extension and
    // fails as unsupported; a text file named .png reaches the PNG decoder.
    EXPECT_EQ(load_image_file(put("x.tga", "not really a targa")).error().text,
              "图片解码失败: The image format TGA is not supported");
    EXPECT_EQ(load_image_file(put("x.png", "hello, this is text")).error().text, "图片解码失败: Not a PNG file");
}

TEST_F(Load, FailureTexts) {
    // The messages are compared whole because they are shown to the user. The first prefix means
    // that the file could not be opened, the second that decoding failed, so they also tell which
    // stage gave up.
    EXPECT_EQ(load_image_file((m_dir / "missing.png").string()).error().text,
              "无法打开文件: No such file or directory (os error 2)");
    // A directory must be turned away in the open stage, with the system's own error text, before
    // any format detection.
    EXPECT_EQ(load_image_file(m_dir.path().string()).error().text, "无法打开文件: Is a directory (os error 21)");
    // Neither the content nor .txt names a format, so this fails before a decoder is chosen.
    EXPECT_EQ(load_image_file(put("x.txt", "hello")).error().text,
              "图片解码失败: The image format could not be determined");
    // The leading bytes qoif identify the format although .bin does not, and the message then
    // names QOI as recognised but not supported.
    EXPECT_EQ(load_image_file(put("x.bin", "qoif\0\0\0\1")).error().text,
              "图片解码失败: The image format QOI is not supported");
    // An empty file matches no signature, so .png picks the decoder, which then runs out of input
    // at once.
    EXPECT_EQ(load_image_file(put("empty.png", "")).error().text, "图片解码失败: unexpected end of file");
}

TEST_F(Load, FifoFailsAtTheOpenStepWithoutBlocking) {
    std::string path = (m_dir / "pipe.png").string();
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
    // here, so a loader that opened it plainly would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(load_image_file(path).error().text, "无法打开文件: not a regular file");
    // A device that never ends: reading it to the end of file would go on until memory ran out, so
    // the file type must be checked first.
    EXPECT_EQ(load_image_file("/dev/zero").error().text, "无法打开文件: not a regular file");
}

// --- The memory limit: a tiny file that declares 60000 x 60000 pixels.

std::string huge_png() {
    // IHDR: width, height (big-endian), bit depth 8, colour type 6 (RGBA),
    // compression, filter and interlace methods 0.
    std::string ihdr("\0\0\xea\x60\0\0\xea\x60\x08\x06\0\0\0", 13);
    // The image data is empty, so the header alone must lead to the refusal. The picture would
    // need 60000 * 60000 * 4 = 14,400,000,000 bytes.
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", "") +
           png_chunk("IEND", "");
}

// 24 bits per pixel make 10,800,000,000 bytes of colour, while the file holds just 64 bytes of
// pixel data.
std::string huge_bmp() { return bmp_file(bmp_info_header(60000, 60000, 24, 0), {}, std::string(64, '\0')); }

std::string huge_tiff() {
    // A little-endian TIFF with one IFD of eight entries (tag, type, count,
    // value): 3 is SHORT, 4 is LONG.
    ByteWriter tiff;
    // The directory offset is 8, so the directory follows directly after the 8-byte header.
    tiff.text("II").u16(42).u32(8);
    tiff.u16(8);
    // Entries must be in ascending order of their tags. Each takes 12 bytes, and a SHORT can be
    // written as a 32-bit value because in little-endian order its two bytes come first, where a
    // reader expects them.
    tiff.u16(256).u16(4).u32(1).u32(60000);  // ImageWidth
    tiff.u16(257).u16(4).u32(1).u32(60000);  // ImageLength
    tiff.u16(258).u16(3).u32(1).u32(8);      // BitsPerSample
    tiff.u16(259).u16(3).u32(1).u32(1);      // Compression: none
    tiff.u16(262).u16(3).u32(1).u32(1);      // Photometric: min-is-black
    // The strip points back at the directory itself and is 16 bytes long. Its content is
    // meaningless, but it lies within the file, so the declared size is what stands out.
    tiff.u16(273).u16(4).u32(1).u32(8);      // StripOffsets
    tiff.u16(278).u16(4).u32(1).u32(60000);  // RowsPerStrip
    tiff.u16(279).u16(4).u32(1).u32(16);     // StripByteCounts
    // Offset 0 ends the chain: there is no further directory.
    tiff.u32(0);
    return tiff.result();
}

std::string huge_gif() {
    // Header, logical screen of 60000 x 60000 without a colour table, trailer.
    ByteWriter gif;
    // There is no image block, so the size of the logical screen alone has to trigger the limit.
    // Even at one byte per pixel it would take 3,600,000,000 bytes.
    gif.text("GIF89a").u16(60000).u16(60000).u8(0).u8(0).u8(0).text(";");
    return gif.result();
}

std::string huge_jpeg() {
    std::string jpeg = encode_jpeg(solid_image(PixelLayout::Rgb8, 8, 8, {1, 2, 3}));
    // SOF0: marker, length (2), precision (1), height (2), width (2).
    auto sof = jpeg.find("\xff\xc0");
    // Counted from the marker, height is at offsets 5 and 6 and width at 7 and 8, high byte first.
    // Both become 0xEA60, while the rest of the 8 x 8 file stays valid.
    jpeg[sof + 5] = jpeg[sof + 7] = char(0xea);
    jpeg[sof + 6] = jpeg[sof + 8] = char(0x60);
    return jpeg;
}

// A bitmap inside an icon declares twice its height, because a mask follows the colour rows:
// 120000 stands for 60000 rows.
std::string huge_ico() { return encode_ico({IcoEntry{bmp_info_header(60000, 120000, 32, 0), 0, 0, 32}}); }

TEST_F(Load, DeclaredSizeBeyondTheLimitFailsBeforeAllocating) {
    // One format is checked with the complete message. The loop below looks just for the common
    // phrase, since the bytes per pixel differ from format to format.
    EXPECT_EQ(load_image_file(put("huge.png", huge_png())).error().text,
              "图片解码失败: an image of 60000 x 60000 pixels with 4 bytes per pixel exceeds the memory limit of "
              "536870912 bytes");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {{"huge.png", huge_png()}, {"huge.bmp", huge_bmp()},  {"huge.tif", huge_tiff()},
                          {"huge.gif", huge_gif()}, {"huge.jpg", huge_jpeg()}, {"huge.ico", huge_ico()}};
    for (const Case& c : cases) {
        // The file is written before the probe exists, so the memory used for that is not counted.
        std::string path = put(c.name, c.bytes);
        AllocationProbe probe;
        auto loaded = load_image_file(path);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_NE(loaded.error().text.find("exceeds the memory limit"), std::string::npos)
            << c.name << ": " << loaded.error().text;
        // No single request may reach 1 MiB. An error text alone would not prove this: a decoder
        // could allocate the picture first and complain afterwards.
        EXPECT_LT(probe.largest_request(), 1u << 20) << c.name;
    }
}

// --- Quick looks.

struct DenominatorCase {
    const char* name;
    // The whole picture's size, followed by the area it is to be fitted into without changing its
    // proportions.
    std::uint32_t width, height, fit_width, fit_height;
    // The picture may be decoded at 1/expected of its size; 1 means that no reduction is
    // worthwhile.
    std::uint32_t expected;
};

// The tighter side sets the display scale, and the reduced picture must keep at least half a pixel
// per screen pixel. 4000 into 1000 allows 1/8, which leaves exactly 500; 3999 would leave fewer,
// so it gets 1/4. The zero rows guard against division by zero, and the last row against products
// that overflow 32 bits.
const DenominatorCase kDenominatorCases[] = {
    // 6000 x 4000 fitted into 1400 x 900: shown at 0.225, so 1/8 (750 x 500) still has a pixel for
    // every two screen pixels.
    {"PhotoInAWindow", 6000, 4000, 1400, 900, 8},
    {"ExactlyAQuarter", 4000, 4000, 1000, 1000, 8},
    {"OnePixelShortOfAQuarter", 3999, 3999, 1000, 1000, 4},
    // The narrower fit decides: 2000 x 500 in 1000 x 1000 is shown at 1/2.
    {"WidthDecides", 2000, 500, 1000, 1000, 4},
    {"HeightDecides", 500, 2000, 1000, 1000, 4},
    {"AlmostTwice", 1999, 1000, 1000, 1000, 1},
    {"SmallerThanTheArea", 300, 200, 1000, 1000, 1},
    {"NoArea", 6000, 4000, 0, 900, 1},
    {"NoImage", 0, 4000, 1400, 900, 1},
    {"SidesNearTheLimit", 4294967295u, 4294967295u, 4294967295u, 4294967295u, 1},
};

class QuickLookDenominator : public ::testing::TestWithParam<DenominatorCase> {};

TEST_P(QuickLookDenominator, IsTheSmallestStillSharpWhenFitted) {
    const auto& c = GetParam();
    // Width and height come before the fit sizes; all four are plain 32-bit numbers, so the
    // compiler would not notice a swap.
    EXPECT_EQ(quick_look_denominator(c.width, c.height, c.fit_width, c.fit_height), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, QuickLookDenominator, ::testing::ValuesIn(kDenominatorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A smooth picture, so that a reduced decode is near the box average of the whole one.
DecodedImage gradient(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
    // The memory is taken without relying on its first content, which is sound because the loops
    // set every channel of every pixel. The layout has to be an 8-bit one, as the samples are
    // reached through u8().
    DecodedImage image = DecodedImage::for_overwrite(width, height, layout);
    const unsigned channels = channel_count(layout);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                image.u8()[(std::size_t(y) * width + x) * channels + c] =
                    std::uint8_t((x * 255 / width + y * 128 / height + c * 40) % 256 / 2 + 40);
    return image;
}

TEST_F(Load, QuickLookIsAReducedRgbaDecodeNearTheWholeOne) {
    // Grey goes through the same checks as colour because a quick look is RGBA for both.
    for (PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Grey8}) {
        const std::string path = put("photo.jpg", encode_jpeg(gradient(layout, 803, 401)));
        auto whole = load_image_file(path);
        ASSERT_TRUE(whole) << whole.error().text;
        // 803 x 401 into 400 x 400: shown at about 1/2, so a look at 1/4 is enough.
        auto look = load_quick_look(path, 400, 400);
        ASSERT_TRUE(look) << look.error().text;
        ASSERT_TRUE(look->has_value());
        const QuickLook& quick = **look;
        // These are the dimensions of the whole picture. The reduced ones are in quick.image.
        EXPECT_EQ(quick.width, 803u);
        EXPECT_EQ(quick.height, 401u);
        ASSERT_EQ(quick.image.layout, PixelLayout::Rgba8);
        // 803 / 4 = 200.75 and 401 / 4 = 100.25, so both sides gain a last, partly covered pixel.
        EXPECT_EQ(quick.image.width, 201u);  // rounded up
        EXPECT_EQ(quick.image.height, 101u);
        const unsigned channels = channel_count(layout);
        int worst = 0;
        // The last row and column are left out because their blocks reach past the whole picture:
        // column 200 would need x = 800 to 803, but 802 is the last one.
        for (std::uint32_t y = 0; y + 1 < quick.image.height; ++y) {
            for (std::uint32_t x = 0; x + 1 < quick.image.width; ++x) {
                const std::uint8_t* rgba = quick.image.u8().data() + (std::size_t(y) * quick.image.width + x) * 4;
                EXPECT_EQ(rgba[3], 255);
                for (unsigned c = 0; c < 3; ++c) {
                    // The mean of the 4 x 4 block of the whole decode.
                    unsigned sum = 0;
                    // A grey source has one channel, so its single sample is compared with red,
                    // green and blue in turn.
                    for (unsigned dy = 0; dy < 4; ++dy)
                        for (unsigned dx = 0; dx < 4; ++dx)
                            sum += whole->u8()[(std::size_t(4 * y + dy) * 803 + 4 * x + dx) * channels +
                                               (channels == 1 ? 0 : c)];
                    // Adding 8 before dividing by 16 rounds the mean to the nearest integer. Only
                    // the largest deviation is kept, so one limit covers the whole picture.
                    worst = std::max(worst, std::abs(int(rgba[c]) - int((sum + 8) / 16)));
                }
            }
        }
        // Some deviation is expected, since the reduced decode works from the frequency data and
        // not from finished pixels.
        EXPECT_LE(worst, 6) << "layout " << int(layout);
    }
}

// What the window decodes: load_image_file's pixels in 8-bit RGBA for grey
// and colour JPEGs, written by the library in one pass, sample for sample
// to_rgba8 of the whole decode; every other file as load_image_file gives it.
// The failures are load_image_file's.
TEST_F(Load, TheViewsDecodeIsTheLoadStepsPixels) {
    const DecodedImage colour = gradient(PixelLayout::Rgb8, 77, 45);
    // Goes through the real writer, not encode_jpeg, because chroma sampling and scan mode have to
    // vary. It returns the path so that it can stand directly in the table.
    const auto written = [&](const std::string& name, const DecodedImage& image, JpegChroma chroma, bool progressive) {
        const std::string path = (m_dir / name).string();
        EncoderSettings settings;
        settings.jpeg_chroma = chroma;
        settings.jpeg_progressive = progressive;
        auto result = write_image_file(image, path, OutputFormat::Jpeg, settings);
        EXPECT_TRUE(result) << name;
        return path;
    };
    std::vector<std::uint8_t> inks;
    // Four bytes per pixel, one for each ink. The second runs from 0 to 252 in steps of 4, so no
    // two pixels are alike.
    for (int i = 0; i < 8 * 8; ++i)
        inks.insert(inks.end(), {255, std::uint8_t(i * 4), 255, 200});
    struct Case {
        std::string name;
        std::string path;
        // Matters only when the file loads. For the missing file, and for a truncated one that
        // fails, just the error texts are compared.
        bool rgba;  // written as 8-bit RGBA by the library
    };
    // Half a file leaves the header intact, so a failure comes up in the middle of decoding and
    // not during detection.
    std::string truncated = encode_jpeg(colour);
    truncated.resize(truncated.size() / 2);
    const Case cases[] = {
        {"colour, 4:4:4", written("full.jpg", colour, JpegChroma::Full, false), true},
        {"colour, 4:2:0", written("half.jpg", colour, JpegChroma::Quarter, false), true},
        {"colour, progressive", written("progressive.jpg", colour, JpegChroma::Quarter, true), true},
        {"grey", put("grey.jpg", encode_jpeg(gradient(PixelLayout::Grey8, 31, 17))), true},
        {"CMYK", put("inks.jpg", encode_jpeg_cmyk(8, 8, inks)), false},
        {"PNG", put("picture.png", encode_png(colour)), false},
        {"truncated JPEG", put("truncated.jpg", truncated), false},
        {"missing", (m_dir / "none.jpg").string(), false},
    };
    for (const auto& c : cases) {
        auto whole = load_image_file(c.path);
        auto view = load_image_for_view(c.path);
        // Both loaders must agree on success before either result is used. Whether a damaged file
        // loads is not fixed here, only that they treat it alike.
        ASSERT_EQ(bool(whole), bool(view)) << c.name;
        if (!whole) {
            EXPECT_EQ(view.error().text, whole.error().text) << c.name;
            continue;
        }
        // view->layout reports the layout of the source file, so a grey JPEG still counts as grey
        // although the pixels beside it are RGBA.
        EXPECT_EQ(view->layout, whole->layout) << c.name;
        if (c.rgba) {
            ASSERT_EQ(view->image.layout, PixelLayout::Rgba8) << c.name;
            const DecodedImage expected = to_rgba8(*whole);
            // The comparison covers length and content, and no tolerance is given: the direct path
            // has to match the converted one bit for bit.
            EXPECT_TRUE(std::ranges::equal(view->image.u8(), expected.u8())) << c.name;
        } else {
            ASSERT_EQ(view->image.layout, whole->layout) << c.name;
            EXPECT_TRUE(std::ranges::equal(view->image.u8(), whole->u8())) << c.name;
        }
    }
}

TEST_F(Load, NoQuickLookForOtherFormatsOrSmallPictures) {
    const DecodedImage image = gradient(PixelLayout::Rgb8, 64, 64);
    // The second entry is a PNG named .jpg, so the content must decide here as well. 64 into 8
    // would be reduction enough for a JPEG, which leaves the format as the reason for having no
    // quick look.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"x.png", encode_png(image)}, {"named.jpg", encode_png(image)}}) {
        auto look = load_quick_look(put(name, bytes), 8, 8);
        ASSERT_TRUE(look) << name << ": " << look.error().text;
        // No quick look is a normal answer, not an error; the caller can go on to the full decode.
        EXPECT_FALSE(look->has_value()) << name;
    }
    // 64 x 64 into 40 x 40 needs more than half of it.
    auto look = load_quick_look(put("small.jpg", encode_jpeg(image)), 40, 40);
    ASSERT_TRUE(look) << look.error().text;
    EXPECT_FALSE(look->has_value());
}

TEST_F(Load, QuickLookFailures) {
    EXPECT_EQ(load_quick_look((m_dir / "missing.jpg").string(), 8, 8).error().text,
              "无法打开文件: No such file or directory (os error 2)");
    // 64 x 64 into 8 x 8 is a case where a reduction would be worthwhile, so the refusal comes
    // from the colour model and not from the size.
    const std::string cmyk = put("cmyk.jpg", encode_jpeg_cmyk(64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 30)));
    EXPECT_EQ(load_quick_look(cmyk, 8, 8).error().text, "图片解码失败: no reduced decode of a CMYK JPEG");
    std::string jpeg = encode_jpeg(gradient(PixelLayout::Rgb8, 256, 256));
    jpeg.resize(jpeg.size() / 2);
    auto truncated = load_quick_look(put("cut.jpg", jpeg), 16, 16);
    ASSERT_FALSE(truncated);
    // Searching backwards from position 0 can match at the start alone, so this tests the prefix.
    // The rest of the text is left open.
    EXPECT_EQ(truncated.error().text.rfind("图片解码失败: ", 0), 0u) << truncated.error().text;
}

}  // namespace
}  // namespace vantilo
