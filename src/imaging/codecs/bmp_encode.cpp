// BMP, our own writer. Every 8-bit layout is stored without loss:
//
//   8-bit grey              8 bits per pixel with a 256-entry grey palette
//   8-bit RGB               24 bits per pixel (blue, green, red)
//   8-bit RGBA, grey+alpha  32 bits per pixel with explicit channel masks in a
//                           BITMAPV4HEADER, so readers know the fourth byte is alpha
//
// Rows are stored bottom-up (positive height), each padded to 4 bytes.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "imaging/codecs/encoders.h"
#include "imaging/convert.h"

namespace vantilo::codecs {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;           // BITMAPINFOHEADER
constexpr std::uint32_t kV4HeaderSize = 108;            // BITMAPV4HEADER
constexpr std::uint32_t kCompressionRgb = 0;            // BI_RGB
constexpr std::uint32_t kCompressionBitfields = 3;      // BI_BITFIELDS
constexpr std::uint32_t kColourSpaceSrgb = 0x73524742;  // 'sRGB' (LCS_sRGB)
constexpr std::uint32_t kGreyPaletteEntries = 256;
constexpr std::uint32_t kMaxDimension = 0x7fffffff;  // width and height are signed 32-bit

class LittleEndianWriter {
public:
    void u16(std::uint16_t value) {
        m_bytes.push_back(std::uint8_t(value));
        m_bytes.push_back(std::uint8_t(value >> 8));
    }
    void u32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            m_bytes.push_back(std::uint8_t(value >> shift));
    }
    void zeros(std::size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace

Result<void> encode_bmp(const DecodedImage& image, ByteSink& out) {
    if (sample_type(image.layout) != SampleType::U8)
        return msg::bmp_encode(std::string("unsupported pixel layout: ") + layout_description(image.layout));
    if (image.width == 0 || image.height == 0)
        return msg::bmp_encode("image has no pixels");
    if (image.width > kMaxDimension || image.height > kMaxDimension)
        return msg::bmp_encode("image dimensions too large for BMP");

    unsigned channels = channel_count(image.layout);
    bool palette = image.layout == PixelLayout::Grey8;
    bool alpha = has_alpha(image.layout);
    std::uint32_t bits = palette ? 8 : (alpha ? 32 : 24);
    std::uint32_t info_size = alpha ? kV4HeaderSize : kInfoHeaderSize;
    std::uint32_t palette_size = palette ? kGreyPaletteEntries * 4 : 0;
    std::uint64_t stride = (std::uint64_t(image.width) * bits / 8 + 3) / 4 * 4;
    std::uint64_t pixel_bytes = stride * image.height;
    std::uint32_t data_offset = kFileHeaderSize + info_size + palette_size;
    std::uint64_t file_size = data_offset + pixel_bytes;
    // The header's size fields are 32-bit.
    if (file_size > UINT32_MAX)
        return msg::bmp_encode("image too large for BMP (file would exceed 4 GiB)");

    LittleEndianWriter header;
    // BITMAPFILEHEADER: type "BM", file size, two reserved words, offset of the pixels.
    header.u16(0x4d42);
    header.u32(std::uint32_t(file_size));
    header.u16(0);
    header.u16(0);
    header.u32(data_offset);
    // BITMAPINFOHEADER fields, shared by the V4 header.
    header.u32(info_size);
    header.u32(image.width);
    header.u32(image.height);  // positive: rows bottom-up
    header.u16(1);             // planes
    header.u16(std::uint16_t(bits));
    header.u32(alpha ? kCompressionBitfields : kCompressionRgb);
    header.u32(std::uint32_t(pixel_bytes));
    header.u32(0);                                  // horizontal resolution: not stated
    header.u32(0);                                  // vertical resolution: not stated
    header.u32(palette ? kGreyPaletteEntries : 0);  // colours used
    header.u32(0);                                  // important colours: all
    if (alpha) {
        // BITMAPV4HEADER additions: red, green, blue and alpha masks over the
        // little-endian pixel word (bytes blue, green, red, alpha), the colour
        // space, and endpoints and gammas that sRGB leaves unused.
        header.u32(0x00ff0000);
        header.u32(0x0000ff00);
        header.u32(0x000000ff);
        header.u32(0xff000000);
        header.u32(kColourSpaceSrgb);
        header.zeros(36 + 12);
    }
    if (palette)
        for (std::uint32_t i = 0; i < kGreyPaletteEntries; ++i) {
            std::uint8_t grey = std::uint8_t(i);
            header.u32(std::uint32_t(grey) << 16 | std::uint32_t(grey) << 8 | grey);  // blue, green, red, 0
        }
    if (auto r = out.write(header.bytes().data(), header.bytes().size()); !r)
        return msg::bmp_encode(r.error().text);

    std::vector<std::uint8_t> line(stride, 0);
    const std::uint8_t* pixels = image.u8().data();
    std::size_t row_samples = std::size_t(image.width) * channels;
    for (std::uint32_t written = 0; written < image.height; ++written) {
        const std::uint8_t* in = pixels + std::size_t(image.height - 1 - written) * row_samples;
        std::uint8_t* target = line.data();
        switch (image.layout) {
        case PixelLayout::Grey8: std::memcpy(target, in, image.width); break;
        case PixelLayout::GreyAlpha8:
            for (std::uint32_t x = 0; x < image.width; ++x, in += 2, target += 4) {
                target[0] = target[1] = target[2] = in[0];
                target[3] = in[1];
            }
            break;
        case PixelLayout::Rgb8:
            for (std::uint32_t x = 0; x < image.width; ++x, in += 3, target += 3) {
                target[0] = in[2];
                target[1] = in[1];
                target[2] = in[0];
            }
            break;
        default:
            for (std::uint32_t x = 0; x < image.width; ++x, in += 4, target += 4) {
                target[0] = in[2];
                target[1] = in[1];
                target[2] = in[0];
                target[3] = in[3];
            }
            break;
        }
        if (auto r = out.write(line.data(), line.size()); !r)
            return msg::bmp_encode(r.error().text);
    }
    return {};
}

}  // namespace vantilo::codecs
