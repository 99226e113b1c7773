// The common, well-formed PNG decoded in one pass: the image data inflated
// by libdeflate in a single call straight into the image's buffer, then
// unfiltered in place. About twice as fast as libpng with zlib on large
// images, where inflating and checksumming dominate.
//
// It takes only what it can decode exactly as libpng would: 8 or 16 bits,
// grey, grey with alpha, RGB or RGBA, not interlaced, no palette and no
// transparency key, every chunk's CRC right, the IDAT chunks in one run and
// a zlib stream that ends exactly with them and yields exactly the rows.
// Anything else is declined, and libpng decodes the file with its own
// checks and texts.

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/codecs/png_whole_decode.h"
#include "imaging/codecs/png_unfilter.h"

namespace vantilo::codecs::png {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t get_u32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

bool is(const std::uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

}  // namespace

std::optional<PlainImageData> scan_plain(std::span<const std::uint8_t> file) {
    if (file.size() < 8 + 25 || std::memcmp(file.data(), kSignature, 8) != 0)
        return std::nullopt;
    std::uint32_t width = 0, height = 0;
    unsigned bit_depth = 0;
    const std::uint8_t* idat_first = nullptr;  // the first IDAT chunk's header
    std::size_t idat_bytes = 0;
    bool idat_ended = false;
    bool seen_end = false;
    for (std::size_t at = 8; at < file.size() && !seen_end;) {
        if (file.size() - at < 12)
            return std::nullopt;
        std::uint32_t length = get_u32(file.data() + at);
        const std::uint8_t* type = file.data() + at + 4;
        if (length > 0x7fffffffu || file.size() - at - 12 < length)
            return std::nullopt;
        const std::uint8_t* data = type + 4;
        if (libdeflate_crc32(0, type, 4 + std::size_t(length)) != get_u32(data + length))
            return std::nullopt;
        bool first = at == 8;
        if (first != is(type, "IHDR"))
            return std::nullopt;
        if (first) {
            if (length != 13 || data[10] != 0 || data[11] != 0 || data[12] != 0)  // deflate, adaptive, progressive
                return std::nullopt;
            width = get_u32(data);
            height = get_u32(data + 4);
            bit_depth = data[8];
        } else if (is(type, "IDAT")) {
            if (idat_ended)
                return std::nullopt;  // a second run of image data
            if (idat_first == nullptr)
                idat_first = type - 4;
            idat_bytes += length;
        } else {
            if (idat_first != nullptr)
                idat_ended = true;
            if (is(type, "IEND"))
                seen_end = true;
            else if ((type[0] & 0x20) == 0 || is(type, "tRNS"))
                return std::nullopt;  // PLTE, tRNS, or a critical chunk we do not know
        }
        at += 12 + std::size_t(length);
    }
    if (!seen_end || idat_first == nullptr || width == 0 || height == 0 || (bit_depth != 8 && bit_depth != 16))
        return std::nullopt;
    return PlainImageData{width, height, bit_depth, idat_first, idat_bytes};
}

std::optional<DecodedImage> decode_whole(std::span<const std::uint8_t> file, PixelLayout layout) {
    auto plain = scan_plain(file);
    if (!plain)
        return std::nullopt;
    const std::uint32_t width = plain->width, height = plain->height;
    const unsigned bit_depth = plain->bit_depth;
    const std::uint8_t* idat_first = plain->idat_first;
    const std::size_t idat_bytes = plain->idat_bytes;

    bool wide = bit_depth == 16;
    if (wide != (sample_type(layout) == SampleType::U16))
        return std::nullopt;
    std::size_t bpp = std::size_t(channel_count(layout)) * (wide ? 2 : 1);
    std::size_t stride = std::size_t(width) * bpp;

    // The zlib stream, whole: a single chunk is read where it lies, a run of
    // them is gathered into one block.
    const std::uint8_t* stream = idat_first + 8;
    std::unique_ptr<std::uint8_t[]> gathered;
    if (idat_bytes != get_u32(idat_first)) {
        gathered.reset(new std::uint8_t[idat_bytes]);
        std::size_t filled = 0;
        for (const std::uint8_t* chunk = idat_first; filled < idat_bytes;) {
            std::uint32_t length = get_u32(chunk);
            std::memcpy(gathered.get() + filled, chunk + 8, length);
            filled += length;
            chunk += 12 + std::size_t(length);
        }
        stream = gathered.get();
    }

    // Inflated into the image's own buffer, a filter byte ahead of each row
    // (the buffer has one spare byte per row), then every row is moved to
    // its place and unfiltered there. A row's destination never passes the
    // start of the next row's filtered data, so one forward sweep is safe.
    DecodedImage image{width, height, layout, {}};
    std::size_t filtered_size = (stride + 1) * height;
    std::uint8_t* pixels = nullptr;
    if (wide) {
        image.pixels = PixelVector<std::uint16_t>((filtered_size + 1) / 2);
        pixels = reinterpret_cast<std::uint8_t*>(image.u16().data());
    } else {
        image.pixels = PixelVector<std::uint8_t>(filtered_size);
        pixels = image.u8().data();
    }
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater)
        return std::nullopt;
    std::size_t used = 0, produced = 0;
    if (libdeflate_zlib_decompress_ex(inflater.get(), stream, idat_bytes, pixels, filtered_size, &used, &produced) !=
            LIBDEFLATE_SUCCESS ||
        used != idat_bytes || produced != filtered_size)
        return std::nullopt;

    std::unique_ptr<std::uint8_t[]> zero_row(new std::uint8_t[stride]());
    const std::uint8_t* prior = zero_row.get();
    for (std::uint32_t row = 0; row < height; ++row) {
        std::uint8_t* source = pixels + std::size_t(row) * (stride + 1);
        std::uint8_t* target = pixels + std::size_t(row) * stride;
        std::uint8_t filter = source[0];
        std::memmove(target, source + 1, stride);
        if (!unfilter_row(filter, target, prior, stride, bpp))
            return std::nullopt;
        prior = target;
    }

    // Down to the image's size, and 16-bit samples from the file's big-endian
    // order to the machine's.
    if (wide) {
        auto& samples = std::get<PixelVector<std::uint16_t>>(image.pixels);
        samples.resize(image.sample_count());
        for (std::uint16_t& sample : samples) {
            auto* bytes = reinterpret_cast<std::uint8_t*>(&sample);
            sample = std::uint16_t(bytes[0] << 8 | bytes[1]);
        }
    } else {
        std::get<PixelVector<std::uint8_t>>(image.pixels).resize(image.sample_count());
    }
    return image;
}

// zlib's own checksum of the inflated bytes is off: its Adler-32 has no
// vector code and took a fifth of a large file's row decode. The reader
// keeps the sum with libdeflate's instead, over the same bytes, and
// compares it with the stream's last four bytes, where zlib would.
struct PlainRowReader::State {
    z_stream stream{};
    bool stream_open = false;
    const std::uint8_t* next_chunk = nullptr;  // the header of the next IDAT chunk not yet fed
    std::size_t unfed = 0;                     // IDAT bytes not yet fed
    std::uint32_t adler = 1;                   // Adler-32 of the bytes inflated so far
    std::uint32_t last_four = 0;               // the last four bytes fed, big-endian
    std::size_t stride = 0;
    std::size_t bpp = 0;
    bool wide = false;
    // The row being inflated and the one above it, each after its filter byte.
    std::vector<std::uint8_t> current;
    std::vector<std::uint8_t> prior;
};

PlainRowReader::PlainRowReader(const PlainImageData& data, PixelLayout layout) : m_state(std::make_unique<State>()) {
    State& state = *m_state;
    state.wide = data.bit_depth == 16;
    if (state.wide != (sample_type(layout) == SampleType::U16))
        return;
    state.bpp = std::size_t(channel_count(layout)) * (state.wide ? 2 : 1);
    state.stride = std::size_t(data.width) * state.bpp;
    state.current.assign(state.stride + 1, 0);
    state.prior.assign(state.stride + 1, 0);
    state.next_chunk = data.idat_first;
    state.unfed = data.idat_bytes;
    state.stream_open = inflateInit(&state.stream) == Z_OK && inflateValidate(&state.stream, 0) == Z_OK;
}

PlainRowReader::~PlainRowReader() {
    if (m_state->stream_open)
        inflateEnd(&m_state->stream);
}

bool PlainRowReader::valid() const { return m_state->stream_open; }

namespace {

// Gives zlib the next IDAT chunk's data once it has used up the last one,
// noting the last four bytes given (a chunk may hold fewer than four).
void feed(z_stream& stream, const std::uint8_t*& next_chunk, std::size_t& unfed, std::uint32_t& last_four) {
    while (stream.avail_in == 0 && unfed > 0) {
        std::uint32_t length = get_u32(next_chunk);
        const std::uint8_t* data = next_chunk + 8;
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = length;
        for (std::uint32_t i = length < 4 ? 0 : length - 4; i < length; ++i)
            last_four = last_four << 8 | data[i];
        unfed -= length;
        next_chunk += 12 + std::size_t(length);
    }
}

}  // namespace

bool PlainRowReader::read_row(std::uint8_t* out) {
    State& state = *m_state;
    if (!state.stream_open)
        return false;
    z_stream& stream = state.stream;
    stream.next_out = state.current.data();
    stream.avail_out = uInt(state.current.size());
    while (stream.avail_out > 0) {
        feed(stream, state.next_chunk, state.unfed, state.last_four);
        int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END && stream.avail_out > 0)
            return false;  // the stream ends before the rows do
        if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && stream.avail_in > 0))
            return false;
    }
    state.adler = std::uint32_t(libdeflate_adler32(state.adler, state.current.data(), state.current.size()));
    std::uint8_t* row = state.current.data() + 1;
    if (!unfilter_row(state.current[0], row, state.prior.data() + 1, state.stride, state.bpp))
        return false;
    if (state.wide) {
        for (std::size_t i = 0; i < state.stride; i += 2) {
            std::uint16_t sample = std::uint16_t(row[i] << 8 | row[i + 1]);
            std::memcpy(out + i, &sample, 2);
        }
    } else {
        std::memcpy(out, row, state.stride);
    }
    std::swap(state.current, state.prior);
    return true;
}

bool PlainRowReader::finish_exactly() {
    State& state = *m_state;
    if (!state.stream_open)
        return false;
    z_stream& stream = state.stream;
    std::uint8_t spare = 0;
    for (;;) {
        feed(stream, state.next_chunk, state.unfed, state.last_four);
        stream.next_out = &spare;
        stream.avail_out = 1;
        int status = inflate(&stream, Z_NO_FLUSH);
        if (stream.avail_out == 0)
            return false;  // more data than rows
        // zlib has read the checksum: when the stream ends with the image
        // data, the data's last four bytes.
        if (status == Z_STREAM_END)
            return stream.avail_in == 0 && state.unfed == 0 && state.last_four == state.adler;
        if (status != Z_OK || (stream.avail_in == 0 && state.unfed == 0))
            return false;  // damaged, or the data runs out before the stream's end
    }
}

}  // namespace vantilo::codecs::png
