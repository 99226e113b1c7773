// A BMP decoder of our own: no Debian library reads BMP on its own. Every
// read goes through ByteCursor, and every size the headers declare is checked
// against what the file holds before pixels are touched.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/byte_cursor.h"
#include "imaging/codecs/decoders.h"
#include "common/messages.h"

namespace vantilo::codecs::bmp {
namespace {

// BITMAPFILEHEADER: bfType "BM", bfSize, bfReserved1, bfReserved2, bfOffBits.
constexpr std::size_t kFileHeaderSize = 14;

// Info header sizes: BITMAPCOREHEADER (OS/2 1.x), BITMAPINFOHEADER, the
// undocumented V2 and V3 headers (with RGB and RGBA masks), BITMAPV4HEADER
// and BITMAPV5HEADER.
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kV2Header = 52;
constexpr std::uint32_t kV3Header = 56;
constexpr std::uint32_t kV4Header = 108;
constexpr std::uint32_t kV5Header = 124;

// biCompression values.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

// The largest info header we read, plus the masks that may follow a
// BITMAPINFOHEADER: enough for any header read.
constexpr std::size_t kHeaderPrefix = kFileHeaderSize + kV5Header + 16;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// One channel of a bit-field pixel: where its bits are and how to widen them.
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint64_t max = 0;  // largest value of the field

    static Channel from_mask(std::uint32_t mask) {
        Channel channel;
        channel.mask = mask;
        if (mask == 0)
            return channel;
        channel.shift = unsigned(std::countr_zero(mask));
        std::uint32_t field = mask >> channel.shift;
        channel.max = (std::uint64_t(1) << std::bit_width(field)) - 1;
        return channel;
    }

    std::uint8_t value(std::uint32_t pixel) const {
        if (max == 0)
            return 0;
        std::uint64_t raw = (pixel & mask) >> shift;
        return std::uint8_t((raw * 255 + max / 2) / max);
    }
};

struct DibInfo {
    std::uint32_t header_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool top_down = false;
    std::uint16_t bits = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t image_size = 0;
    std::uint32_t colours_used = 0;
    std::array<std::uint32_t, 4> masks = {};  // red, green, blue, alpha
    bool has_alpha = false;
};

std::string text(const char* what, std::uint32_t value) { return std::string(what) + " " + std::to_string(value); }

// Reads the info header at the cursor (and the masks that follow a
// BITMAPINFOHEADER), leaving the cursor after them, at the palette.
CodecResult<DibInfo> read_info(ByteCursor& cursor) {
    DibInfo info;
    if (!cursor.has(4))
        return codec_error("truncated BMP info header");
    info.header_size = cursor.u32();
    bool known = info.header_size == kCoreHeader || info.header_size == kInfoHeader || info.header_size == kV2Header ||
                 info.header_size == kV3Header || info.header_size == kV4Header || info.header_size == kV5Header;
    if (!known)
        return codec_error(text("unsupported BMP info header size", info.header_size));
    if (!cursor.has(info.header_size - 4))
        return codec_error("truncated BMP info header");
    std::size_t header_end = cursor.position() + info.header_size - 4;
    if (info.header_size == kCoreHeader) {
        // BITMAPCOREHEADER: bcWidth, bcHeight (unsigned 16-bit), bcPlanes, bcBitCount.
        info.width = cursor.u16();
        info.height = cursor.u16();
        cursor.u16();
        info.bits = cursor.u16();
    } else {
        // BITMAPINFOHEADER: biWidth, biHeight (negative for top-down rows),
        // biPlanes, biBitCount, biCompression, biSizeImage, biXPelsPerMeter,
        // biYPelsPerMeter, biClrUsed, biClrImportant.
        std::int32_t width = cursor.i32();
        std::int32_t height = cursor.i32();
        cursor.u16();
        info.bits = cursor.u16();
        info.compression = cursor.u32();
        info.image_size = cursor.u32();
        cursor.skip(8);
        info.colours_used = cursor.u32();
        cursor.u32();
        if (width <= 0)
            return codec_error(msg::cause_bmp_width(width));
        if (height == 0 || height == INT32_MIN)
            return codec_error("invalid BMP height");
        info.width = std::uint32_t(width);
        info.top_down = height < 0;
        info.height = std::uint32_t(height < 0 ? -std::int64_t(height) : height);
        // From the V2 header on, the masks are part of the header; a
        // BITMAPINFOHEADER is followed by them when the compression asks.
        if (info.header_size >= kV2Header) {
            for (int i = 0; i < 3; ++i)
                info.masks[std::size_t(i)] = cursor.u32();
            if (info.header_size >= kV3Header)
                info.masks[3] = cursor.u32();
        }
    }
    cursor.seek(header_end);
    if (info.width == 0 || info.height == 0)
        return codec_error("the BMP image has no pixels");
    if (info.header_size == kInfoHeader &&
        (info.compression == kBiBitfields || info.compression == kBiAlphaBitfields)) {
        int count = info.compression == kBiAlphaBitfields ? 4 : 3;
        if (!cursor.has(std::size_t(count) * 4))
            return codec_error("truncated BMP bit fields");
        for (int i = 0; i < count; ++i)
            info.masks[std::size_t(i)] = cursor.u32();
    }

    switch (info.bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return codec_error(text("unsupported BMP bit depth", info.bits));
    }
    switch (info.compression) {
    case kBiRgb: break;
    case kBiRle8:
        if (info.bits != 8)
            return codec_error("RLE8 compression needs 8 bits per pixel");
        break;
    case kBiRle4:
        if (info.bits != 4)
            return codec_error("RLE4 compression needs 4 bits per pixel");
        break;
    case kBiBitfields:
    case kBiAlphaBitfields:
        if (info.bits != 16 && info.bits != 32)
            return codec_error("bit-field compression needs 16 or 32 bits per pixel");
        break;
    default: return codec_error(text("unsupported BMP compression", info.compression));
    }
    bool bitfields = info.compression == kBiBitfields || info.compression == kBiAlphaBitfields;
    if (!bitfields) {
        // Without bit fields, 16-bit pixels are 5-5-5 and 32-bit pixels are
        // B, G, R and an unused byte; masks stored in the header do not apply.
        if (info.bits == 16)
            info.masks = {0x7c00, 0x03e0, 0x001f, 0};
        else if (info.bits == 32)
            info.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
    } else if (info.masks[0] == 0 && info.masks[1] == 0 && info.masks[2] == 0) {
        return codec_error("BMP bit fields are all empty");
    }
    info.has_alpha = (info.bits == 16 || info.bits == 32) && info.masks[3] != 0;
    return info;
}

// The colour table after the header: RGBTRIPLEs after a core header, RGBQUADs
// otherwise, stored blue first.
CodecResult<std::vector<Rgb>> read_palette(ByteCursor& cursor, const DibInfo& info) {
    std::vector<Rgb> palette;
    if (info.bits > 8)
        return palette;
    std::uint32_t full = 1u << info.bits;
    std::uint32_t count = info.colours_used == 0 ? full : std::min(info.colours_used, full);
    std::size_t entry = info.header_size == kCoreHeader ? 3 : 4;
    if (!cursor.has(count * entry))
        return codec_error("truncated BMP colour table");
    palette.resize(count);
    for (Rgb& colour : palette) {
        colour.b = cursor.u8();
        colour.g = cursor.u8();
        colour.r = cursor.u8();
        if (entry == 4)
            cursor.u8();
    }
    return palette;
}

// Bytes per stored row: rows are padded to a multiple of four bytes.
std::uint64_t row_stride(const DibInfo& info) { return (std::uint64_t(info.width) * info.bits + 31) / 32 * 4; }

// The palette colour of an index; an index beyond the table is black.
Rgb palette_colour(const std::vector<Rgb>& palette, unsigned index) {
    return index < palette.size() ? palette[index] : Rgb{};
}

// Uncompressed and bit-field rows into an 8-bit RGB or RGBA image.
void decode_rows(const DibInfo& info, const std::vector<Rgb>& palette, std::span<const std::uint8_t> pixels,
                 DecodedImage& image) {
    std::size_t stride = std::size_t(row_stride(info));
    unsigned channels = channel_count(image.layout);
    std::array<Channel, 4> fields = {Channel::from_mask(info.masks[0]), Channel::from_mask(info.masks[1]),
                                     Channel::from_mask(info.masks[2]), Channel::from_mask(info.masks[3])};
    for (std::uint32_t row = 0; row < info.height; ++row) {
        std::uint32_t y = info.top_down ? row : info.height - 1 - row;
        ByteCursor in(pixels.subspan(std::size_t(row) * stride, stride));
        std::uint8_t* out = image.u8().data() + std::size_t(y) * info.width * channels;
        for (std::uint32_t x = 0; x < info.width; ++x, out += channels) {
            Rgb colour;
            std::uint8_t alpha = 255;
            switch (info.bits) {
            case 1:
            case 4:
            case 8: {
                std::size_t bit = std::size_t(x) * info.bits;
                unsigned byte = pixels[std::size_t(row) * stride + bit / 8];
                unsigned index = (byte >> (8 - info.bits - bit % 8)) & ((1u << info.bits) - 1);
                colour = palette_colour(palette, index);
                break;
            }
            case 24:
                colour.b = in.u8();
                colour.g = in.u8();
                colour.r = in.u8();
                break;
            default: {
                std::uint32_t value = info.bits == 16 ? in.u16() : in.u32();
                colour = Rgb{fields[0].value(value), fields[1].value(value), fields[2].value(value)};
                if (info.has_alpha)
                    alpha = fields[3].value(value);
                break;
            }
            }
            out[0] = colour.r;
            out[1] = colour.g;
            out[2] = colour.b;
            if (channels == 4)
                out[3] = alpha;
        }
    }
}

// Run-length encoded rows (RLE8 or RLE4) into an 8-bit RGB image that starts
// black: pixels skipped by a delta or an early end of line stay black.
CodecResult<void> decode_rle(const DibInfo& info, const std::vector<Rgb>& palette, std::span<const std::uint8_t> data,
                             DecodedImage& image) {
    ByteCursor in(data);
    bool four_bit = info.compression == kBiRle4;
    std::uint32_t x = 0, row = 0;
    auto put = [&](unsigned index) {
        if (x < info.width && row < info.height) {
            std::uint32_t y = info.top_down ? row : info.height - 1 - row;
            Rgb colour = palette_colour(palette, index);
            std::uint8_t* out = image.u8().data() + (std::size_t(y) * info.width + x) * 3;
            out[0] = colour.r;
            out[1] = colour.g;
            out[2] = colour.b;
        }
        ++x;
    };
    while (row < info.height) {
        // Data that ends before the last row does is a truncated file; the
        // end-of-bitmap marker itself may be left out after the last row.
        if (!in.has(2))
            return codec_error("truncated BMP RLE data");
        unsigned count = in.u8();
        unsigned value = in.u8();
        if (count > 0) {
            // Encoded run: `count` pixels of one index (RLE4: two alternating indices).
            for (unsigned i = 0; i < count && x < info.width; ++i)
                put(four_bit ? ((i % 2 == 0) ? value >> 4 : value & 0x0f) : value);
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            ++row;
            break;
        case 1:  // end of bitmap
            return {};
        case 2:  // delta: move right and down
            if (!in.has(2))
                return codec_error("truncated BMP RLE data");
            x += in.u8();
            row += in.u8();
            break;
        default: {  // absolute run of `value` indices, padded to a 16-bit boundary
            std::size_t bytes = four_bit ? (value + 1) / 2 : value;
            std::size_t padded = (bytes + 1) / 2 * 2;
            if (!in.has(padded))
                return codec_error("truncated BMP RLE data");
            auto run = in.take(padded);
            for (unsigned i = 0; i < value; ++i)
                put(four_bit ? ((i % 2 == 0) ? run[i / 2] >> 4 : run[i / 2] & 0x0f) : run[i]);
            break;
        }
        }
    }
    return {};
}

PixelLayout layout_for(const DibInfo& info) { return info.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8; }

// Checks that the uncompressed rows lie inside `available` bytes.
CodecResult<void> check_rows_present(const DibInfo& info, std::size_t available) {
    std::uint64_t needed = row_stride(info) * info.height;  // at most 2^35 * 2^31: fits in 64 bits
    if (needed > available)
        return codec_error(msg::cause_bmp_truncated(needed, available));
    return {};
}

// The signature, then the whole 14-byte file header: a file that starts
// like a BMP but ends inside the header is a truncated BMP.
CodecResult<void> check_file_header(std::span<const std::uint8_t> file) {
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M')
        return codec_error("not a BMP file");
    if (file.size() < kFileHeaderSize)
        return codec_error("truncated BMP file header");
    return {};
}

}  // namespace

CodecResult<ImageSize> read_size(ByteSource& source) {
    auto prefix = read_prefix(source, kHeaderPrefix);
    if (!prefix)
        return Unexpected(prefix.error());
    ByteCursor cursor(*prefix);
    if (auto header = check_file_header(*prefix); !header)
        return Unexpected(header.error());
    cursor.skip(kFileHeaderSize);
    auto info = read_info(cursor);
    if (!info)
        return Unexpected(info.error());
    return ImageSize{info->width, info->height};
}

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes) {
    ByteCursor cursor(file);
    if (auto header = check_file_header(file); !header)
        return Unexpected(header.error());
    cursor.skip(10);
    std::uint32_t pixel_offset = cursor.u32();
    auto info = read_info(cursor);
    if (!info)
        return Unexpected(info.error());
    PixelLayout layout = layout_for(*info);
    if (auto budget = check_budget(info->width, info->height, layout, max_bytes); !budget)
        return Unexpected(budget.error());
    auto palette = read_palette(cursor, *info);
    if (!palette)
        return Unexpected(palette.error());
    if (pixel_offset > file.size())
        return codec_error("the BMP pixel data offset lies beyond the end of the file");
    std::span<const std::uint8_t> pixels = file.subspan(pixel_offset);
    bool rle = info->compression == kBiRle8 || info->compression == kBiRle4;
    if (!rle) {
        if (auto present = check_rows_present(*info, pixels.size()); !present)
            return Unexpected(present.error());
    } else if (info->image_size != 0 && info->image_size < pixels.size()) {
        pixels = pixels.first(info->image_size);
    }
    DecodedImage image = DecodedImage::blank(info->width, info->height, layout);
    if (rle) {
        if (auto decoded = decode_rle(*info, *palette, pixels, image); !decoded)
            return Unexpected(decoded.error());
    } else {
        decode_rows(*info, *palette, pixels, image);
    }
    return image;
}

CodecResult<ImageSize> read_icon_dib_size(std::span<const std::uint8_t> dib_prefix) {
    ByteCursor cursor(dib_prefix);
    auto info = read_info(cursor);
    if (!info)
        return Unexpected(info.error());
    return ImageSize{info->width, info->height / 2};
}

CodecResult<DecodedImage> decode_icon_dib(std::span<const std::uint8_t> dib, std::uint64_t max_bytes) {
    ByteCursor cursor(dib);
    auto info = read_info(cursor);
    if (!info)
        return Unexpected(info.error());
    if (info->compression == kBiRle8 || info->compression == kBiRle4)
        return codec_error("compressed icon bitmaps are not supported");
    // The stored height covers the colour bitmap and the AND mask below it.
    DibInfo colour = *info;
    colour.height = info->height / 2;
    if (auto budget = check_budget(colour.width, colour.height, PixelLayout::Rgba8, max_bytes); !budget)
        return Unexpected(budget.error());
    auto palette = read_palette(cursor, colour);
    if (!palette)
        return Unexpected(palette.error());
    std::span<const std::uint8_t> rest = dib.subspan(cursor.position());
    if (auto present = check_rows_present(colour, rest.size()); !present)
        return Unexpected(present.error());
    std::size_t colour_bytes = std::size_t(row_stride(colour) * colour.height);

    // 32-bit icons carry alpha in their fourth byte even without bit fields.
    bool pixel_alpha = colour.bits == 32;
    if (pixel_alpha && !colour.has_alpha) {
        colour.masks[3] = 0xff000000;
        colour.has_alpha = true;
    }
    DecodedImage image = DecodedImage::blank(colour.width, colour.height, PixelLayout::Rgba8);
    decode_rows(colour, *palette, rest.first(colour_bytes), image);

    // A 32-bit icon whose alpha is zero everywhere predates alpha icons and
    // relies on its mask, like icons of fewer bits.
    bool alpha_used = false;
    if (pixel_alpha)
        for (std::size_t i = 3; i < image.u8().size() && !alpha_used; i += 4)
            alpha_used = image.u8()[i] != 0;
    if (alpha_used)
        return image;
    DibInfo mask = colour;
    mask.bits = 1;
    std::span<const std::uint8_t> mask_bytes = rest.subspan(colour_bytes);
    if (auto present = check_rows_present(mask, mask_bytes.size()); !present)
        return codec_error("truncated icon AND mask");
    std::size_t stride = std::size_t(row_stride(mask));
    for (std::uint32_t row = 0; row < mask.height; ++row) {
        std::uint32_t y = mask.top_down ? row : mask.height - 1 - row;
        for (std::uint32_t x = 0; x < mask.width; ++x) {
            bool transparent = (mask_bytes[std::size_t(row) * stride + x / 8] >> (7 - x % 8)) & 1;
            image.u8()[(std::size_t(y) * mask.width + x) * 4 + 3] = transparent ? 0 : 255;
        }
    }
    return image;
}

}  // namespace vantilo::codecs::bmp
