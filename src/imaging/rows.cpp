/*
 * Decodes a PNG or JPEG band by band into a ring of rows and hands the kept rows out as 8-bit
 * RGBA. The stream is opened, told once how many rows to keep, read forward, and then copied from;
 * RegionRows repeats the last two steps for a crop. Both ways of reading advance the same m_read,
 * which also decides which rows may still be copied. Misuse ends in fatal(), while a decoding
 * failure is returned and bars further reads.
 */
#include "imaging/rows.h"

#include <algorithm>
#include <utility>

#include "common/fatal.h"
#include "common/messages.h"
#include "imaging/codecs/decoders.h"
#include "imaging/convert.h"
#include "imaging/probe.h"
#include "imaging/source_file.h"

namespace vantilo {
namespace {

std::uint8_t* raw_bytes(DecodedImage& image) {
    switch (sample_type(image.layout)) {
    case SampleType::U8: return image.u8().data();
    case SampleType::U16: return reinterpret_cast<std::uint8_t*>(image.u16().data());
    case SampleType::F32: return reinterpret_cast<std::uint8_t*>(image.f32().data());
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<RowStream> RowStream::open(const std::string& path, MetadataKinds wanted, RowSamples samples) {
    auto probed = probe_image_file(path);
    if (!probed)
        return nullptr;
    const ImageFormat format = probed->format;
    if (format != ImageFormat::Png && format != ImageFormat::Jpeg)
        return nullptr;
    auto content = probed->file.read_all();
    if (!content)
        return nullptr;
    std::unique_ptr<RowStream> stream(new RowStream());
    // The bytes move into the stream before the decoder opens on them, so they live as long as it
    // does.
    stream->m_file = std::move(*content);
    stream->m_decoder =
        codecs::open_rows(format, stream->m_file, codecs::kDecodeLimitBytes, samples == RowSamples::Rgba8);
    if (!stream->m_decoder)
        return nullptr;
    // The blocks are read as load_image_with_metadata reads them.
    stream->m_metadata = read_embedded_metadata(format, stream->m_file, wanted);
    if (!stream->m_metadata.exif.empty())
        stream->m_metadata.exif = exif_with_upright_orientation(stream->m_metadata.exif);
    return stream;
}

// Defined here because the header only forward-declares RowDecoder, and unique_ptr needs the
// complete type to delete it.
RowStream::~RowStream() = default;

std::uint32_t RowStream::width() const { return m_decoder->width(); }
std::uint32_t RowStream::height() const { return m_decoder->height(); }
PixelLayout RowStream::layout() const { return m_decoder->layout(); }

std::size_t RowStream::row_bytes() const {
    return std::size_t(width()) * channel_count(layout()) * bytes_per_sample(layout());
}

void RowStream::keep_rows(std::uint32_t rows) {
    // Changing the ring's size after reading began would change y % kept and lose track of the
    // rows already stored.
    if (rows == 0 || rows > height() || m_read != 0)
        fatal("RowStream::keep_rows: 1 to the height, before reading");
    m_ring = DecodedImage::for_overwrite(width(), rows, layout());
}

Result<void> RowStream::read_to(std::uint32_t end) {
    if (m_ring.height == 0 || end > height())
        fatal("RowStream::read_to: rows kept first, and only the image's");
    if (m_failed)
        fatal("RowStream::read_to: after a failure");
    const std::uint32_t kept = m_ring.height;
    std::uint8_t* ring = raw_bytes(m_ring);
    while (m_read < end) {
        // A band runs to the end asked for or to the ring's last row.
        const std::uint32_t slot = m_read % kept;
        // With 4 rows kept, 6 read and end 11, the first band is 2 rows into slots 2 and 3, the
        // next 3 rows into slots 0 to 2.
        const std::uint32_t count = std::min(end - m_read, kept - slot);
        if (auto rows = m_decoder->read_rows(ring + std::size_t(slot) * row_bytes(), count); !rows) {
            m_failed = true;
            return msg::decode(rows.error().cause);
        }
        m_read += count;
    }
    return {};
}

Result<void> RowStream::read_rows(std::uint8_t* out, std::uint32_t count) {
    if (std::uint64_t(m_read) + count > height())
        fatal("RowStream::read_rows: past the last row");
    if (m_failed)
        fatal("RowStream::read_rows: after a failure");
    if (auto rows = m_decoder->read_rows(out, count); !rows) {
        m_failed = true;
        return msg::decode(rows.error().cause);
    }
    m_read += count;
    // These rows never entered the ring, so their slots hold older ones; moving the start makes
    // copy_row_rgba8 refuse them.
    m_ring_start = m_read;
    return {};
}

DecodedImage RowStream::copy_region_rgba8(const CropRect& region) const {
    if (region.width == 0 || region.height == 0)
        fatal("RowStream::copy_region_rgba8: an empty region");
    DecodedImage result = DecodedImage::for_overwrite(region.width, region.height, PixelLayout::Rgba8);
    std::uint8_t* out = result.u8().data();
    const std::size_t out_row = std::size_t(region.width) * 4;
    for (std::uint32_t row = 0; row < region.height; ++row)
        copy_row_rgba8(region.y + row, region.x, region.width, out + row * out_row);
    return result;
}

void RowStream::copy_row_rgba8(std::uint32_t y, std::uint32_t x, std::uint32_t width, std::uint8_t* out) const {
    const std::uint32_t kept = m_ring.height;
    // With 4 rows kept and 10 read, rows 6 to 9 pass. If keep_rows was never called, kept is 0 and
    // every y fails one of the row tests, so the modulo below never divides by zero.
    if (width == 0 || std::uint64_t(x) + width > this->width() || y >= m_read || y < m_ring_start ||
        y + std::uint64_t(kept) < m_read)
        fatal("RowStream::copy_row_rgba8: pixels outside the rows kept");
    // An index in pixels, not bytes: row 9, column 5 of a 100-pixel-wide ring of 4 rows gives 105.
    const std::size_t first = std::size_t(y % kept) * this->width() + x;
    convert_pixels_to_rgba8(m_ring, first, width, out);
}

Result<void> RegionRows::read_rows(std::uint8_t* out, std::uint32_t count) {
    if (std::uint64_t(m_next) + count > m_region.height)
        fatal("RegionRows::read_rows: past the region's last row");
    const std::size_t out_row = std::size_t(m_region.width) * 4;
    while (count > 0) {
        // As many rows at a time as the stream keeps: all of them are still
        // in its ring when they are converted.
        const std::uint32_t y = m_region.y + m_next;
        // For a region at y 10, 4 rows kept and 6 asked for, this reads to 14 and copies 4 rows,
        // then reads to 16 and copies 2.
        const std::uint32_t n = std::min(count, m_stream.kept_rows());
        if (auto read = m_stream.read_to(y + n); !read)
            return read;
        for (std::uint32_t row = 0; row < n; ++row, out += out_row)
            m_stream.copy_row_rgba8(y + row, m_region.x, m_region.width, out);
        m_next += n;
        count -= n;
    }
    return {};
}

}  // namespace vantilo
