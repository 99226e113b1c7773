// Files that are small but would make a decoder work for minutes or allocate
// far more than the image needs: each is refused with the decoder's cause.

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs/decoders.h"
#include "support/allocation_probe.h"
#include "support/images.h"

namespace vantilo {
namespace {

using namespace testing_support;

std::span<const std::uint8_t> bytes_of(const Bytes& file) {
    return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

// A 16 x 16 grey progressive JPEG with 1 + 63 + `split_bands` scans: the DC
// scan, then each AC coefficient in a scan of its own, the first
// `split_bands` of them in two (successive approximation).
Bytes progressive_jpeg(int split_bands) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    std::vector<jpeg_scan_info> scans;
    scans.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int band = 1; band < 64; ++band) {
        if (band <= split_bands) {
            scans.push_back({1, {0, 0, 0, 0}, band, band, 0, 1});
            scans.push_back({1, {0, 0, 0, 0}, band, band, 1, 0});
        } else {
            scans.push_back({1, {0, 0, 0, 0}, band, band, 0, 0});
        }
    }
    cinfo.scan_info = scans.data();
    cinfo.num_scans = int(scans.size());
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(16);
    for (unsigned y = 0; y < 16; ++y) {
        for (unsigned x = 0; x < 16; ++x)
            row[x] = std::uint8_t(x * 16 + y);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return file;
}

// A 1 x 1 GIF with `comments` comment extensions before its one image.
Bytes gif_with_comments(int comments) {
    ByteWriter w;
    w.text("GIF89a").u16(1).u16(1).u8(0x80).u8(0).u8(0);  // screen 1 x 1, global table of 2 colours
    w.u8(0).u8(0).u8(0).u8(255).u8(255).u8(255);
    for (int i = 0; i < comments; ++i)
        w.u8(0x21).u8(0xfe).u8(1).text("x").u8(0);  // comment: one sub-block of one byte
    w.u8(0x2c).u16(0).u16(0).u16(1).u16(1).u8(0);   // image descriptor, 1 x 1
    w.u8(2).u8(2).u8(0x44).u8(0x01).u8(0);          // LZW: clear, index 1, end
    w.u8(0x3b);
    return w.result();
}

// A 2 x 2 animation with `junk` empty unknown chunks between its header
// chunks and its first frame.
Bytes webp_with_junk_chunks(int junk) {
    Bytes animation = webp_animation(encode_webp(sample_image(PixelLayout::Rgba8, 2, 2)), 2, 2, 0, 0);
    std::size_t first_frame = animation.find("ANMF");
    Bytes chunks;
    for (int i = 0; i < junk; ++i)
        chunks += std::string("JUNK\0\0\0\0", 8);
    animation.insert(first_frame, chunks);
    std::uint32_t riff_size = std::uint32_t(animation.size() - 8);
    for (int i = 0; i < 4; ++i)
        animation[4 + i] = char((riff_size >> (8 * i)) & 0xff);
    return animation;
}

// A 1 x 1 grey TIFF that declares one tile of 32768 x 32768 pixels (1 GiB).
Bytes tiff_with_huge_tile() {
    ByteWriter w;
    w.text("II").u16(42).u32(8);
    constexpr std::uint16_t kShort = 3, kLong = 4;
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const std::uint32_t data_offset = 8 + 2 + 10 * 12 + 4;
    const Entry entries[] = {
        {256, kLong, 1},  {257, kLong, 1},     {258, kShort, 8},    {259, kShort, 1},          {262, kShort, 1},
        {277, kShort, 1}, {322, kLong, 32768}, {323, kLong, 32768}, {324, kLong, data_offset}, {325, kLong, 1},
    };
    w.u16(std::uint16_t(std::size(entries)));
    for (const Entry& e : entries) {
        w.u16(e.tag).u16(e.type).u32(1);
        if (e.type == kShort)
            w.u16(std::uint16_t(e.value)).u16(0);
        else
            w.u32(e.value);
    }
    w.u32(0);
    w.u8(0x80);
    return w.result();
}

struct LimitCase {
    const char* name;
    ImageFormat format;
    Bytes file;
    const char* expected_cause;  // empty: the file decodes
};

class DecodeLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(DecodeLimits, RefusesBeyondTheLimitWithoutLargeAllocations) {
    const LimitCase& c = GetParam();
    AllocationProbe probe;
    auto decoded = codecs::decode(c.format, bytes_of(c.file));
    if (std::string(c.expected_cause).empty()) {
        EXPECT_TRUE(decoded) << decoded.error().cause;
    } else {
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().cause, c.expected_cause);
    }
    EXPECT_LT(probe.largest_request(), 64u * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecodeLimits,
    testing::Values(LimitCase{"JpegWithOneHundredScans", ImageFormat::Jpeg, progressive_jpeg(36), ""},
                    LimitCase{"JpegWithOneHundredAndOneScans", ImageFormat::Jpeg, progressive_jpeg(37),
                              "the JPEG file has more than 100 scans"},
                    LimitCase{"GifWithAThousandComments", ImageFormat::Gif, gif_with_comments(1000), ""},
                    LimitCase{"GifWithMoreComments", ImageFormat::Gif, gif_with_comments(1001),
                              "more than 1000 extension records before the first image"},
                    LimitCase{"WebpWithFewChunksBeforeTheFrame", ImageFormat::Webp, webp_with_junk_chunks(10), ""},
                    LimitCase{"WebpWithThousandsOfChunksBeforeTheFrame", ImageFormat::Webp, webp_with_junk_chunks(5000),
                              "more than 1000 chunks before the first animation frame"},
                    LimitCase{"TiffWithAGibibyteTile", ImageFormat::Tiff, tiff_with_huge_tile(),
                              "a TIFF tile of 32768 x 32768 pixels exceeds the memory limit of 536870912 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo
