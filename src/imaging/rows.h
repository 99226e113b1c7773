#pragma once
// An image read from top to bottom in bands of rows into a ring of rows that
// is reused as the bands arrive: for work that needs only some of the rows
// at any one time (the slice export), without the whole decoded image.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "imaging/image.h"
#include "imaging/metadata.h"
#include "imaging/region.h"

namespace vantilo {

namespace codecs {
class RowDecoder;
}

class RowStream {
public:
    // Nothing when the file is not one that decodes row by row (only PNG
    // that is not interlaced and single-scan JPEG do) or anything about it
    // is off; load_image_with_metadata is the way then, and it reports the
    // failure. The pixels, the layout, the metadata and every failure
    // later on are those of load_image_with_metadata for the same file.
    static std::unique_ptr<RowStream> open(const std::string& path, MetadataKinds wanted);

    ~RowStream();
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

    // copy_region_rgba8 of the kept rows: `region` lies inside the image and
    // within the last rows kept (anything else is a programming error).
    DecodedImage copy_region_rgba8(const CropRect& region) const;

private:
    RowStream() = default;

    std::vector<std::uint8_t> m_file;  // the decoder reads from it
    std::unique_ptr<codecs::RowDecoder> m_decoder;
    EmbeddedMetadata m_metadata;
    DecodedImage m_ring;  // width x kept rows; row y of the image at y % kept
    std::uint32_t m_read = 0;
    bool m_failed = false;
};

}  // namespace vantilo
