#include "view/pyramid.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include <libdeflate.h>

#include "common/fatal.h"
#include "common/parallel.h"
#include "imaging/byte_sink.h"
#include "imaging/write.h"

namespace vantilo::view {
namespace {

// Output rows per parallel task: enough work per task to outweigh handing it
// out, few enough tasks per level to keep every worker busy to the end.
constexpr std::uint32_t kBandRows = 32;

constexpr unsigned kOpaque = 255;

// Exact division by an alpha sum (1 to 4 x 255) as a multiply and a shift:
// for n < 2^18 and d <= 1020, floor(n * ceil(2^40 / d) / 2^40) is floor(n / d),
// since the rounding error of the reciprocal, times n, stays below 2^28.
constexpr unsigned kReciprocalShift = 40;
constexpr std::size_t kMaxAlphaSum = 4 * kOpaque;
constexpr auto kReciprocals = [] {
    std::array<std::uint64_t, kMaxAlphaSum + 1> table{};
    for (std::size_t d = 1; d <= kMaxAlphaSum; ++d)
        table[d] = ((std::uint64_t(1) << kReciprocalShift) + d - 1) / d;
    return table;
}();

// round(weighted / alpha_sum), halves up.
inline std::uint8_t weighted_mean(unsigned weighted, unsigned alpha_sum) {
    return std::uint8_t(((weighted + alpha_sum / 2) * kReciprocals[alpha_sum]) >> kReciprocalShift);
}

// Averages `count` (1, 2 or 4) RGBA pixels into `out`, halves rounded up.
//
// Colour is weighted by alpha: a transparent pixel says nothing about the
// colour of its block, and sprite sheets keep black (or any colour) under
// their transparent areas. A plain per-channel average would pull the edge of
// every sprite towards that hidden colour, a dark fringe once drawn over the
// checkerboard. With weights, the visible pixels alone give the colour and
// alpha alone says how much of the block is covered. When the block is all
// opaque the weighted and the plain average are the same numbers, so photos
// take the cheaper plain sum; a wholly transparent block keeps the plain
// average of its stored colours rather than an arbitrary one.
inline void average(const std::uint8_t* const* pixels, unsigned count, std::uint8_t* out) {
    unsigned alpha_sum = 0;
    for (unsigned i = 0; i < count; ++i)
        alpha_sum += pixels[i][3];
    const unsigned half = count / 2;
    if (alpha_sum == kOpaque * count || alpha_sum == 0) {
        for (unsigned c = 0; c < 3; ++c) {
            unsigned sum = 0;
            for (unsigned i = 0; i < count; ++i)
                sum += pixels[i][c];
            out[c] = std::uint8_t((sum + half) / count);
        }
    } else {
        for (unsigned c = 0; c < 3; ++c) {
            unsigned weighted = 0;
            for (unsigned i = 0; i < count; ++i)
                weighted += unsigned(pixels[i][c]) * pixels[i][3];
            out[c] = weighted_mean(weighted, alpha_sum);
        }
    }
    out[3] = std::uint8_t((alpha_sum + half) / count);
}

// The same rule for a whole 2 x 2 block, written out: nearly every pixel of a
// level is one, and the general form spends most of its time gathering.
inline void average_block(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out) {
    const unsigned alpha_sum = unsigned(top[3]) + top[7] + bottom[3] + bottom[7];
    if (alpha_sum == 4 * kOpaque || alpha_sum == 0) {
        for (unsigned c = 0; c < 3; ++c)
            out[c] = std::uint8_t((unsigned(top[c]) + top[4 + c] + bottom[c] + bottom[4 + c] + 2) / 4);
    } else {
        for (unsigned c = 0; c < 3; ++c)
            out[c] = weighted_mean(unsigned(top[c]) * top[3] + unsigned(top[4 + c]) * top[7] +
                                       unsigned(bottom[c]) * bottom[3] + unsigned(bottom[4 + c]) * bottom[7],
                                   alpha_sum);
    }
    out[3] = std::uint8_t((alpha_sum + 2) / 4);
}

// One output row from source rows `top` and `bottom` (null at an odd last row).
void reduce_row(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t source_width,
                std::uint32_t out_width, std::uint8_t* out) {
    std::uint32_t x = 0;
    if (bottom != nullptr) {
        for (const std::uint32_t full = source_width / 2; x < full; ++x)
            average_block(top + std::size_t(x) * 8, bottom + std::size_t(x) * 8, out + std::size_t(x) * 4);
    }
    const std::uint8_t* pixels[4];
    for (; x < out_width; ++x) {
        const std::size_t left = std::size_t(x) * 8;
        const bool has_right = 2 * std::size_t(x) + 1 < source_width;
        unsigned count = 0;
        pixels[count++] = top + left;
        if (has_right)
            pixels[count++] = top + left + 4;
        if (bottom != nullptr) {
            pixels[count++] = bottom + left;
            if (has_right)
                pixels[count++] = bottom + left + 4;
        }
        average(pixels, count, out + std::size_t(x) * 4);
    }
}

}  // namespace

std::vector<LevelSize> level_sizes(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size) {
    std::vector<LevelSize> sizes{{width, height}};
    while (width > tile_size || height > tile_size) {
        width = half_rounded_up(width);
        height = half_rounded_up(height);
        sizes.push_back({width, height});
    }
    return sizes;
}

std::uint32_t tile_columns(LevelSize level, std::uint32_t tile_size) {
    return level.width / tile_size + (level.width % tile_size != 0);
}

std::uint32_t tile_rows(LevelSize level, std::uint32_t tile_size) {
    return level.height / tile_size + (level.height % tile_size != 0);
}

std::optional<CropRect> tile_rect(LevelSize level, std::uint32_t column, std::uint32_t row, std::uint32_t tile_size) {
    if (column >= tile_columns(level, tile_size) || row >= tile_rows(level, tile_size))
        return std::nullopt;
    // Both products stay below the level's sides, which are 32-bit.
    const std::uint32_t x = column * tile_size;
    const std::uint32_t y = row * tile_size;
    return CropRect{x, y, std::min(tile_size, level.width - x), std::min(tile_size, level.height - y)};
}

CropRect region_below(LevelSize below, const CropRect& rect) {
    // Twice a coordinate of the level above stays inside the level below,
    // whose sides are at least twice those above less one.
    const std::uint32_t x = 2 * rect.x;
    const std::uint32_t y = 2 * rect.y;
    return CropRect{x, y, std::uint32_t(std::min<std::uint64_t>(2 * std::uint64_t(rect.width), below.width - x)),
                    std::uint32_t(std::min<std::uint64_t>(2 * std::uint64_t(rect.height), below.height - y))};
}

DecodedImage reduce_region_by_half(const DecodedImage& rgba8, const CropRect& region) {
    if (rgba8.layout != PixelLayout::Rgba8)
        fatal("reduce_region_by_half: the image is not 8-bit RGBA");
    if (region.width == 0 || region.height == 0 || !region_inside(rgba8, region))
        fatal("reduce_region_by_half: the region is not inside the image");
    const std::uint32_t out_width = half_rounded_up(region.width);
    const std::uint32_t out_height = half_rounded_up(region.height);
    DecodedImage result = DecodedImage::for_overwrite(out_width, out_height, PixelLayout::Rgba8);
    const std::size_t source_stride = std::size_t(rgba8.width) * 4;
    const std::size_t out_stride = std::size_t(out_width) * 4;
    const std::uint8_t* source = rgba8.u8().data() + std::size_t(region.y) * source_stride + std::size_t(region.x) * 4;
    std::uint8_t* out = result.u8().data();
    const std::size_t bands = out_height / kBandRows + (out_height % kBandRows != 0);
    run_parallel(bands, [&](std::size_t band) {
        const std::uint32_t first = std::uint32_t(band) * kBandRows;
        const std::uint32_t end = std::min(out_height, first + kBandRows);
        for (std::uint32_t y = first; y < end; ++y) {
            const std::size_t source_row = 2 * std::size_t(y);
            const std::uint8_t* top = source + source_row * source_stride;
            const std::uint8_t* bottom = source_row + 1 < region.height ? top + source_stride : nullptr;
            reduce_row(top, bottom, region.width, out_width, out + std::size_t(y) * out_stride);
        }
    });
    return result;
}

DecodedImage reduce_by_half(const DecodedImage& rgba8) {
    return reduce_region_by_half(rgba8, CropRect{0, 0, rgba8.width, rgba8.height});
}

std::string copy_rect_bytes(const DecodedImage& rgba8, const CropRect& rect) {
    if (rgba8.layout != PixelLayout::Rgba8 || !region_inside(rgba8, rect))
        fatal("copy_rect_bytes: the rectangle is not inside an 8-bit RGBA image");
    const std::size_t row_bytes = std::size_t(rect.width) * 4;
    const std::size_t stride = std::size_t(rgba8.width) * 4;
    // Inside the image, so no larger than its own pixel buffer.
    std::string bytes(row_bytes * rect.height, '\0');
    const std::uint8_t* source = rgba8.u8().data() + std::size_t(rect.y) * stride + std::size_t(rect.x) * 4;
    for (std::uint32_t row = 0; row < rect.height; ++row)
        std::memcpy(bytes.data() + row * row_bytes, source + row * stride, row_bytes);
    return bytes;
}

namespace {

// Fast enough to pack a tile in about a millisecond; the higher levels
// gain a few percent for several times the work.
constexpr int kTileDeflateLevel = 1;

// Near enough to the original that nobody sees a difference at the zooms
// that show a reduced level, and still a sixth of a photograph's PNG.
constexpr std::uint8_t kReducedTileQuality = 95;

// PNG's filter type 1: each sample less the same sample of the pixel to its left.
constexpr std::uint8_t kPngFilterSub = 1;

bool rect_is_opaque(const DecodedImage& rgba8, const CropRect& rect) {
    const std::size_t stride = std::size_t(rgba8.width) * 4;
    const std::uint8_t* row = rgba8.u8().data() + std::size_t(rect.y) * stride + std::size_t(rect.x) * 4;
    for (std::uint32_t y = 0; y < rect.height; ++y, row += stride) {
        unsigned all = kOpaque;
        for (std::uint32_t x = 0; x < rect.width; ++x)
            all &= row[std::size_t(x) * 4 + 3];
        if (all != kOpaque)
            return false;
    }
    return true;
}

// One row's samples less those of the pixel to the left, `channels` of the
// four samples of each source pixel kept.
template <unsigned channels>
void subtract_left(const std::uint8_t* source, std::uint32_t width, std::uint8_t* out) {
    std::uint8_t left[4] = {0, 0, 0, 0};
    for (std::uint32_t x = 0; x < width; ++x, source += 4, out += channels) {
        for (unsigned c = 0; c < channels; ++c) {
            out[c] = std::uint8_t(source[c] - left[c]);
            left[c] = source[c];
        }
    }
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

void put_u32(std::string& out, std::uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// Appends a chunk whose data is already in place after a 4-byte hole for its
// length, its type first: fills the length in and appends the CRC.
void close_chunk(std::string& out, std::size_t start) {
    const std::size_t data_size = out.size() - start - 8;
    const std::uint32_t length = std::uint32_t(data_size);
    const char bytes[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    out.replace(start, 4, bytes, 4);
    put_u32(out, std::uint32_t(libdeflate_crc32(0, out.data() + start + 4, data_size + 4)));
}

// The rectangle's pixels as a PNG: RGB (`channels` 3) or RGBA (4).
std::string png_tile(const DecodedImage& rgba8, const CropRect& rect, unsigned channels) {
    // Each row: the filter type (Sub), then the samples less the pixel's to the left.
    const std::size_t row_bytes = 1 + std::size_t(rect.width) * channels;
    const std::size_t stride = std::size_t(rgba8.width) * 4;
    // Inside the image, so no larger than its own pixel buffer (plus a byte a row).
    const std::size_t size = row_bytes * rect.height;
    std::unique_ptr<std::uint8_t[]> filtered(new std::uint8_t[size]);
    const std::uint8_t* source = rgba8.u8().data() + std::size_t(rect.y) * stride + std::size_t(rect.x) * 4;
    for (std::uint32_t y = 0; y < rect.height; ++y, source += stride) {
        std::uint8_t* row = filtered.get() + y * row_bytes;
        row[0] = kPngFilterSub;
        if (channels == 3)
            subtract_left<3>(source, rect.width, row + 1);
        else
            subtract_left<4>(source, rect.width, row + 1);
    }
    // One compressor per serving thread, kept: making one costs more than
    // packing a tile.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kTileDeflateLevel));
    if (!compressor)
        fatal("pack_tile: out of memory");
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    std::string png(kSignature, 8);
    std::size_t start = png.size();
    png.append("\0\0\0\0IHDR", 8);
    put_u32(png, rect.width);
    put_u32(png, rect.height);
    // 8 bits a sample, RGB or RGBA, deflate, adaptive filtering, no interlace.
    const char header[5] = {8, char(channels == 3 ? 2 : 6), 0, 0, 0};
    png.append(header, 5);
    close_chunk(png, start);
    start = png.size();
    png.append("\0\0\0\0IDAT", 8);
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size);
    png.resize(start + 8 + bound);
    const std::size_t written =
        libdeflate_zlib_compress(compressor.get(), filtered.get(), size, png.data() + start + 8, bound);
    if (written == 0)
        fatal("pack_tile: the bound was too small");
    png.resize(start + 8 + written);
    close_chunk(png, start);
    png.append("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return png;
}

class StringSink final : public ByteSink {
public:
    explicit StringSink(std::string& bytes) : m_bytes(bytes) {}
    Result<void> write(const void* data, std::size_t size) override {
        m_bytes.append(static_cast<const char*>(data), size);
        return {};
    }

private:
    std::string& m_bytes;
};

// An opaque rectangle's pixels as a JPEG; nothing when the encoder fails.
std::optional<std::string> jpeg_tile(const DecodedImage& rgba8, const CropRect& rect) {
    DecodedImage rgb = DecodedImage::for_overwrite(rect.width, rect.height, PixelLayout::Rgb8);
    const std::size_t stride = std::size_t(rgba8.width) * 4;
    const std::uint8_t* source = rgba8.u8().data() + std::size_t(rect.y) * stride + std::size_t(rect.x) * 4;
    std::uint8_t* out = rgb.u8().data();
    for (std::uint32_t y = 0; y < rect.height; ++y, source += stride)
        for (std::uint32_t x = 0; x < rect.width; ++x, out += 3)
            std::memcpy(out, source + std::size_t(x) * 4, 3);
    EncoderSettings settings;
    settings.quality = kReducedTileQuality;
    settings.jpeg_chroma = JpegChroma::Full;
    std::string bytes;
    StringSink sink(bytes);
    if (!encode_image(rgb, OutputFormat::Jpeg, settings, sink))
        return std::nullopt;
    return bytes;
}

}  // namespace

PackedTile pack_tile(const DecodedImage& rgba8, const CropRect& rect, TileFidelity fidelity) {
    if (rgba8.layout != PixelLayout::Rgba8 || !region_inside(rgba8, rect))
        fatal("pack_tile: the rectangle is not inside an 8-bit RGBA image");
    const bool opaque = rect_is_opaque(rgba8, rect);
    PackedTile tile{png_tile(rgba8, rect, opaque ? 3 : 4), PackedTile::Kind::Png};
    const std::size_t pixels = std::size_t(rect.width) * rect.height;
    if (fidelity == TileFidelity::Reduced && opaque && tile.bytes.size() * 8 > pixels * kJpegAboveBitsPerPixel) {
        if (auto jpeg = jpeg_tile(rgba8, rect); jpeg && jpeg->size() < tile.bytes.size())
            tile = PackedTile{std::move(*jpeg), PackedTile::Kind::Jpeg};
    }
    return tile;
}

}  // namespace vantilo::view
