#pragma once
// An image read from top to bottom in bands of rows into a ring of rows that
// is reused as the bands arrive: for work that needs only some of the rows
// at any one time (the slice export, and export_image's crop and scaling),
// without the whole decoded image.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "imaging/image.h"
#include "imaging/metadata.h"
#include "imaging/region.h"
#include "imaging/resize.h"

namespace vantilo {

namespace codecs {
class RowDecoder;
}

class RowStream final : public RowSource {
public:
    // Nothing when the file is not one that decodes row by row (only PNG
    // that is not interlaced and single-scan JPEG do) or anything about it
    // is off; load_image_with_metadata is the way then, and it reports the
    // failure. The pixels, the layout, the metadata and every failure
    // later on are those of load_image_with_metadata for the same file,
    // except that with RowSamples::Rgba8 a colour or grey JPEG's rows are
    // written as 8-bit RGBA by the decoder itself (for a caller that only
    // copies rows out as RGBA, which then saves a pass over every pixel).
    enum class RowSamples { AsDecoded, Rgba8 };
    static std::unique_ptr<RowStream> open(const std::string& path, MetadataKinds wanted,
                                           RowSamples samples = RowSamples::AsDecoded);

    ~RowStream() override;
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    std::uint32_t width() const;
    std::uint32_t height() const;
    PixelLayout layout() const;
    std::size_t row_bytes() const;
    const EmbeddedMetadata& metadata() const { return m_metadata; }

    // Keeps the last `rows` rows read (1 to the height); once, before reading.
    void keep_rows(std::uint32_t rows);
    // Reads on until rows 0 to end - 1 have all been read. Fails as the whole
    // load would ("图片解码失败: {}"); nothing more is read after a failure.
    Result<void> read_to(std::uint32_t end);
    std::uint32_t rows_read() const { return m_read; }
    std::uint32_t kept_rows() const { return m_ring.height; }
    // Whether a read has failed; nothing more may be read then.
    bool failed() const { return m_failed; }

    // RowSource: the next `count` rows, decoded straight into `out` instead
    // of the ring (which then holds none of the rows above them). Fails as
    // read_to does.
    Result<void> read_rows(std::uint8_t* out, std::uint32_t count) override;

    // copy_region_rgba8 of the kept rows: `region` lies inside the image and
    // within the last rows kept (anything else is a programming error).
    DecodedImage copy_region_rgba8(const CropRect& region) const;
    // The same for `width` pixels of kept row y from column x, written as
    // 8-bit RGBA at `out`.
    void copy_row_rgba8(std::uint32_t y, std::uint32_t x, std::uint32_t width, std::uint8_t* out) const;

private:
    RowStream() = default;

    std::vector<std::uint8_t> m_file;  // the decoder reads from it
    std::unique_ptr<codecs::RowDecoder> m_decoder;
    EmbeddedMetadata m_metadata;
    DecodedImage m_ring;  // width x kept rows; row y of the image at y % kept
    std::uint32_t m_read = 0;
    std::uint32_t m_ring_start = 0;  // the first row the ring may hold
    bool m_failed = false;
};

// The rows of `region` (inside the image) of a stream's image in 8-bit
// RGBA, as copy_region_rgba8 cuts them, read on from the stream as they are
// asked for: a crop handed to resample_rows without the whole region in
// memory. The stream keeps rows (keep_rows) and nothing else reads it
// meanwhile; the first call reads past the rows above the region. Fails as
// the stream fails.
class RegionRows final : public RowSource {
public:
    RegionRows(RowStream& stream, const CropRect& region) : m_stream(stream), m_region(region) {}
    Result<void> read_rows(std::uint8_t* out, std::uint32_t count) override;

private:
    RowStream& m_stream;
    CropRect m_region;
    std::uint32_t m_next = 0;  // the region's rows handed over so far
};

}  // namespace vantilo
