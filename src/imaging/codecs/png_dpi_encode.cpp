// PNG with a resolution: our own chunk writer, because this path fixes the
// file's content exactly: IHDR (8-bit RGBA), pHYs, the image data, IEND,
// every row filtered with Sub, fast deflate. Images of ordinary size are
// filtered whole and deflated in one call by libdeflate's fastest level
// (several times faster than zlib's); larger ones stream through zlib.

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "imaging/codecs/encoders.h"
#include "imaging/codecs/png_chunks.h"
#include "imaging/convert.h"

namespace vantilo::codecs {
namespace {

constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint8_t kUnitMetre = 1;
// zlib's output leaves in IDAT chunks of at most this size.
constexpr std::size_t kIdatChunkSize = 1 << 20;

// Sub: each byte minus the byte of the pixel to its left (0 at the left
// edge), modulo 256; the filter type byte first.
void filter_sub(const std::uint8_t* line, std::size_t row_bytes, std::uint8_t* out) {
    out[0] = kFilterSub;
    std::uint8_t* target = out + 1;
    std::memcpy(target, line, 4);
    for (std::size_t i = 4; i < row_bytes; ++i)
        target[i] = std::uint8_t(line[i] - line[i - 4]);
}

// Owns a zlib stream; one cleanup path.
class Deflater {
public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (m_open)
            deflateEnd(&m_stream);
    }
    bool open(int level) {
        m_open = deflateInit(&m_stream, level) == Z_OK;
        return m_open;
    }
    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_open = false;
};

std::string zlib_error(const z_stream& stream, int code) {
    if (stream.msg != nullptr)
        return stream.msg;
    return "zlib error " + std::to_string(code);
}

// Feeds `input` to the stream and sends every full output buffer as an IDAT
// chunk; with Z_FINISH it also sends the remainder.
Result<void> deflate_into_chunks(Deflater& deflater, const std::uint8_t* input, std::size_t size, int flush,
                                 std::vector<std::uint8_t>& buffer, ByteSink& out) {
    z_stream& stream = deflater.stream();
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = uInt(size);
    for (;;) {
        int code = deflate(&stream, flush);
        if (code == Z_STREAM_ERROR)
            return msg::png_encode(zlib_error(stream, code));
        std::size_t pending = buffer.size() - stream.avail_out;
        bool full = stream.avail_out == 0;
        if (full || (code == Z_STREAM_END && pending > 0)) {
            if (auto r = write_chunk(out, "IDAT", buffer.data(), pending); !r)
                return msg::png_encode(r.error().text);
            stream.next_out = buffer.data();
            stream.avail_out = uInt(buffer.size());
        }
        if (code == Z_STREAM_END)
            return {};
        if (!full && stream.avail_in == 0 && flush != Z_FINISH)
            return {};
    }
}

}  // namespace

std::uint32_t pixels_per_metre(double dpi) {
    double rounded = std::round(dpi / 0.0254);  // halves away from zero
    // The comparison is false for NaN, which ends at the smallest value too.
    if (!(rounded >= 2.0))
        return 1;
    if (rounded >= 4294967295.0)
        return 4294967295u;
    return std::uint32_t(rounded);
}

Result<void> encode_png_with_dpi(const DecodedImage& image, ByteSink& out, double dpi, MetadataBlocks blocks) {
    if (image.layout != PixelLayout::Rgba8)
        return msg::png_encode(std::string("unsupported pixel layout: ") + layout_description(image.layout));
    if (image.width == 0 || image.height == 0 || image.width > kPngMaxDimension || image.height > kPngMaxDimension)
        return msg::png_encode("image dimensions out of range for PNG");
    // zlib takes at most 4 GiB of input per call; a filtered row is fed whole.
    if (std::uint64_t(image.width) * 4 + 1 > UINT32_MAX)
        return msg::png_encode("image too wide");

    if (auto r = out.write(kPngSignature.data(), kPngSignature.size()); !r)
        return msg::png_encode(r.error().text);

    std::uint8_t header[13];
    put_u32(header, image.width);
    put_u32(header + 4, image.height);
    header[8] = 8;   // bit depth
    header[9] = 6;   // colour type: RGBA
    header[10] = 0;  // compression method: deflate
    header[11] = 0;  // filter method: adaptive with five types
    header[12] = 0;  // no interlacing
    if (auto r = write_chunk(out, "IHDR", header, sizeof header); !r)
        return msg::png_encode(r.error().text);
    if (auto r = write_metadata_chunks(out, MetadataBlocks{blocks.icc, {}}); !r)
        return msg::png_encode(r.error().text);

    std::uint8_t physical[9];
    std::uint32_t ppm = pixels_per_metre(dpi);
    put_u32(physical, ppm);
    put_u32(physical + 4, ppm);
    physical[8] = kUnitMetre;
    if (auto r = write_chunk(out, "pHYs", physical, sizeof physical); !r)
        return msg::png_encode(r.error().text);
    if (auto r = write_metadata_chunks(out, MetadataBlocks{{}, blocks.exif}); !r)
        return msg::png_encode(r.error().text);

    std::size_t row_bytes = std::size_t(image.width) * 4;
    const std::uint8_t* pixels = image.u8().data();
    if ((row_bytes + 1) * std::uint64_t(image.height) <= kWholeImageLimit) {
        PixelVector<std::uint8_t> filtered((row_bytes + 1) * image.height);
        for (std::uint32_t row = 0; row < image.height; ++row)
            filter_sub(pixels + row * row_bytes, row_bytes, filtered.data() + row * (row_bytes + 1));
        if (auto r = write_image_data(out, filtered.data(), filtered.size(), 1); !r)
            return msg::png_encode(r.error().text);
    } else {
        Deflater deflater;
        if (!deflater.open(Z_BEST_SPEED))
            return msg::png_encode("zlib initialisation failed");
        std::vector<std::uint8_t> compressed(kIdatChunkSize);
        deflater.stream().next_out = compressed.data();
        deflater.stream().avail_out = uInt(compressed.size());
        std::vector<std::uint8_t> filtered(row_bytes + 1);
        for (std::uint32_t row = 0; row < image.height; ++row) {
            filter_sub(pixels + row * row_bytes, row_bytes, filtered.data());
            int flush = row + 1 == image.height ? Z_FINISH : Z_NO_FLUSH;
            if (auto r = deflate_into_chunks(deflater, filtered.data(), filtered.size(), flush, compressed, out); !r)
                return r;
        }
    }
    if (auto r = write_chunk(out, "IEND", nullptr, 0); !r)
        return msg::png_encode(r.error().text);
    return {};
}

}  // namespace vantilo::codecs
