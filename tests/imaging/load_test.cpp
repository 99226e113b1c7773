// Format detection and the three stages of load_image_file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "imaging/detect.h"
#include "imaging/load.h"
#include "support/allocation_probe.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

using namespace testing_support;

std::span<const std::uint8_t> as_span(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// --- Detection.

struct SignatureCase {
    const char* name;
    std::string leading;
    std::optional<ImageFormat> expected;
};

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

TEST_P(Signature, Detects) { EXPECT_EQ(format_from_signature(as_span(GetParam().leading)), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Formats, Signature, ::testing::ValuesIn(kSignatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Extension, ListsCompareWithoutAsciiCase) {
    struct Case {
        const char* path;
        std::optional<ImageFormat> expected;
    };
    const Case cases[] = {
        {"a.png", ImageFormat::Png},     {"a.APNG", ImageFormat::Png},  {"a.jpg", ImageFormat::Jpeg},
        {"a.JPEG", ImageFormat::Jpeg},   {"a.Jfif", ImageFormat::Jpeg}, {"a.tif", ImageFormat::Tiff},
        {"a.TIFF", ImageFormat::Tiff},   {"a.gif", ImageFormat::Gif},   {"a.WebP", ImageFormat::Webp},
        {"a.bmp", ImageFormat::Bmp},     {"a.ico", ImageFormat::Ico},   {"a.qoi", ImageFormat::Qoi},
        {"a.exr", ImageFormat::OpenExr}, {"a.ppm", ImageFormat::Pnm},   {"a.avif", ImageFormat::Avif},
        {"dir.png/file", std::nullopt},  {"a.txt", std::nullopt},       {"noext", std::nullopt},
        {".png", std::nullopt},          {"a.png.txt", std::nullopt},   {"a.pNg", ImageFormat::Png},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_from_extension(c.path), c.expected) << c.path;
}

// --- load_image_file.

class Load : public ::testing::Test {
protected:
    std::string put(const std::string& name, const std::string& bytes) {
        write_file(m_dir / name, bytes);
        return (m_dir / name).string();
    }
    TempDir m_dir;
};

TEST_F(Load, ContentBeatsTheExtension) {
    DecodedImage image = solid_image(PixelLayout::Rgb8, 8, 8, {30, 60, 90});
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
    EXPECT_EQ(load_image_file((m_dir / "missing.png").string()).error().text,
              "无法打开文件: No such file or directory (os error 2)");
    EXPECT_EQ(load_image_file(m_dir.path().string()).error().text, "无法打开文件: Is a directory (os error 21)");
    EXPECT_EQ(load_image_file(put("x.txt", "hello")).error().text,
              "图片解码失败: The image format could not be determined");
    EXPECT_EQ(load_image_file(put("x.bin", "qoif\0\0\0\1")).error().text,
              "图片解码失败: The image format QOI is not supported");
    EXPECT_EQ(load_image_file(put("empty.png", "")).error().text, "图片解码失败: unexpected end of file");
}

TEST_F(Load, FifoFailsAtTheOpenStepWithoutBlocking) {
    std::string path = (m_dir / "pipe.png").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(load_image_file(path).error().text, "无法打开文件: not a regular file");
    EXPECT_EQ(load_image_file("/dev/zero").error().text, "无法打开文件: not a regular file");
}

// --- The memory limit: a tiny file that declares 60000 x 60000 pixels.

std::string png_chunk(const char* type, const std::string& data) {
    ByteWriter chunk;
    std::string body = std::string(type, 4) + data;
    std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    std::uint32_t length = std::uint32_t(data.size());
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(length >> shift);
    out += body;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(crc >> shift);
    return out;
}

std::string huge_png() {
    // IHDR: width, height (big-endian), bit depth 8, colour type 6 (RGBA),
    // compression, filter and interlace methods 0.
    std::string ihdr("\0\0\xea\x60\0\0\xea\x60\x08\x06\0\0\0", 13);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", "") +
           png_chunk("IEND", "");
}

std::string huge_bmp() { return bmp_file(bmp_info_header(60000, 60000, 24, 0), {}, std::string(64, '\0')); }

std::string huge_tiff() {
    // A little-endian TIFF with one IFD of eight entries (tag, type, count,
    // value): 3 is SHORT, 4 is LONG.
    ByteWriter tiff;
    tiff.text("II").u16(42).u32(8);
    tiff.u16(8);
    tiff.u16(256).u16(4).u32(1).u32(60000);  // ImageWidth
    tiff.u16(257).u16(4).u32(1).u32(60000);  // ImageLength
    tiff.u16(258).u16(3).u32(1).u32(8);      // BitsPerSample
    tiff.u16(259).u16(3).u32(1).u32(1);      // Compression: none
    tiff.u16(262).u16(3).u32(1).u32(1);      // Photometric: min-is-black
    tiff.u16(273).u16(4).u32(1).u32(8);      // StripOffsets
    tiff.u16(278).u16(4).u32(1).u32(60000);  // RowsPerStrip
    tiff.u16(279).u16(4).u32(1).u32(16);     // StripByteCounts
    tiff.u32(0);
    return tiff.result();
}

std::string huge_gif() {
    // Header, logical screen of 60000 x 60000 without a colour table, trailer.
    ByteWriter gif;
    gif.text("GIF89a").u16(60000).u16(60000).u8(0).u8(0).u8(0).text(";");
    return gif.result();
}

std::string huge_jpeg() {
    std::string jpeg = encode_jpeg(solid_image(PixelLayout::Rgb8, 8, 8, {1, 2, 3}));
    // SOF0: marker, length (2), precision (1), height (2), width (2).
    auto sof = jpeg.find("\xff\xc0");
    jpeg[sof + 5] = jpeg[sof + 7] = char(0xea);
    jpeg[sof + 6] = jpeg[sof + 8] = char(0x60);
    return jpeg;
}

std::string huge_ico() { return encode_ico({IcoEntry{bmp_info_header(60000, 120000, 32, 0), 0, 0, 32}}); }

TEST_F(Load, DeclaredSizeBeyondTheLimitFailsBeforeAllocating) {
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
        std::string path = put(c.name, c.bytes);
        AllocationProbe probe;
        auto loaded = load_image_file(path);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_NE(loaded.error().text.find("exceeds the memory limit"), std::string::npos)
            << c.name << ": " << loaded.error().text;
        EXPECT_LT(probe.largest_request(), 1u << 20) << c.name;
    }
}

}  // namespace
}  // namespace vantilo
