#pragma once
// The decoders behind load_image_file and the header readers behind
// open_image, one pair per readable format. Their failures carry only the
// cause, in the library's (or our own decoder's) words; the caller wraps it
// in the message of its stage.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "imaging/detect.h"
#include "imaging/image.h"

namespace vantilo::codecs {

// A decode never needs more than this for the pixels it returns, and the
// libraries that let us say so get the same budget for their own work.
inline constexpr std::uint64_t kDecodeLimitBytes = 512ull * 1024 * 1024;

struct CodecError {
    std::string cause;
};

template <class T>
using CodecResult = Result<T, CodecError>;

inline Unexpected<CodecError> codec_error(std::string cause) { return Unexpected(CodecError{std::move(cause)}); }

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Random-access reading of an encoded file, so that header readers fetch only
// the bytes they need and decoders can work from memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to `size` bytes from `offset`; fewer only at the end of the
    // data. Fails with the operating system's words.
    virtual CodecResult<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t size) = 0;
    virtual std::uint64_t size() const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    CodecResult<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t size) override;
    std::uint64_t size() const override { return m_bytes.size(); }

private:
    std::span<const std::uint8_t> m_bytes;
};

// Reads an already open file descriptor with pread; does not own it.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    CodecResult<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t size) override;
    std::uint64_t size() const override { return m_size; }

private:
    int m_fd;
    std::uint64_t m_size;
};

// Up to `size` bytes from the start of `source` (fewer when it is shorter).
CodecResult<std::vector<std::uint8_t>> read_prefix(ByteSource& source, std::size_t size);

// The cause used when a decoded image would not fit the budget.
std::string too_large_cause(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint64_t max_bytes);

// Fails when a width x height image of `layout` needs more than `max_bytes`,
// or has no pixels at all.
CodecResult<void> check_budget(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint64_t max_bytes);

// An image decoded from top to bottom, some rows at a time, for the formats
// that can: the same pixels in the same layout, and the same failures, as
// the format's decode of the same file, only never the whole image at once.
class RowDecoder {
public:
    virtual ~RowDecoder() = default;
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    PixelLayout layout() const { return m_layout; }
    // The next `count` rows into `out`, one after another without padding.
    // A failure ends the decode; no further call is made.
    virtual CodecResult<void> read_rows(std::uint8_t* out, std::uint32_t count) = 0;

protected:
    RowDecoder(std::uint32_t width, std::uint32_t height, PixelLayout layout)
        : m_width(width), m_height(height), m_layout(layout) {}

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    PixelLayout m_layout;
};

// Each format: the size its header states (reading only the header), and a
// full decode of a file held in memory, into the layout the file implies.
namespace png {
CodecResult<ImageSize> read_size(ByteSource& source);
// read_size's answer for the plainest headers, read without libpng: the
// signature, a sound IHDR, then the image data or first a few ancillary
// chunks of kinds that libpng at worst warns about, every CRC right.
// Nothing for any other file, which read_size leaves to libpng. When this
// answers, libpng accepts the header and gives the same size.
std::optional<ImageSize> read_plain_size(ByteSource& source);
CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes = kDecodeLimitBytes);
// Rows of a file held in memory (which must outlive the decoder); null when
// the file is interlaced, or anything about its header is off (decode gives
// the answer then).
std::unique_ptr<RowDecoder> open_rows(std::span<const std::uint8_t> file, std::uint64_t max_bytes = kDecodeLimitBytes);
}  // namespace png

namespace jpeg {
CodecResult<ImageSize> read_size(ByteSource& source);
// read_size's answer for the plainest headers, read without libjpeg: SOI,
// then only application, comment, table and restart-interval segments that
// libjpeg takes as they are, one 8-bit baseline, extended or progressive
// frame, and the first scan's header. Nothing for any other file, which
// read_size leaves to libjpeg. When this answers, libjpeg accepts the header
// and gives the same size.
std::optional<ImageSize> read_plain_size(ByteSource& source);
CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes = kDecodeLimitBytes);
// decode's samples in 8-bit RGBA (grey repeated in red, green and blue,
// alpha opaque), which the library writes in the same pass: to_rgba8 of
// decode, without the second pass. `layout` is decode's. Nothing for a CMYK
// file, or when the RGBA image would not fit `max_bytes` (decode tells then).
struct Rgba8Decode {
    DecodedImage image;
    PixelLayout layout = PixelLayout::Rgb8;
};
CodecResult<std::optional<Rgba8Decode>> decode_rgba8(std::span<const std::uint8_t> file,
                                                     std::uint64_t max_bytes = kDecodeLimitBytes);
// Rows of a single-scan file held in memory (which must outlive the
// decoder); null for a file of several scans (progressive ones among them),
// whose coefficients the library keeps whole anyway, and when anything about
// its header is off (decode gives the answer then). With `rgba`, colour and
// grey rows come as decode_rgba8's.
std::unique_ptr<RowDecoder> open_rows(std::span<const std::uint8_t> file, std::uint64_t max_bytes = kDecodeLimitBytes,
                                      bool rgba = false);
// The image at 1/`denominator` of its size (2, 4 or 8; each side rounded
// up), in 8-bit RGBA, by the library's scaled inverse transform: a rough
// first look, several times quicker than decode. Grey and colour files only
// (CMYK ones fail), and the samples are not decode's, only near them.
CodecResult<DecodedImage> decode_reduced(std::span<const std::uint8_t> file, unsigned denominator,
                                         std::uint64_t max_bytes = kDecodeLimitBytes);
}  // namespace jpeg

namespace gif {
CodecResult<ImageSize> read_size(ByteSource& source);
CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes = kDecodeLimitBytes);
}  // namespace gif

namespace webp {
CodecResult<ImageSize> read_size(ByteSource& source);
CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes = kDecodeLimitBytes);
}  // namespace webp

namespace tiff {
CodecResult<ImageSize> read_size(ByteSource& source);
CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes = kDecodeLimitBytes);
}  // namespace tiff

namespace bmp {
CodecResult<ImageSize> read_size(ByteSource& source);
CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes = kDecodeLimitBytes);

// A device-independent bitmap without the file header, as icons embed it:
// `dib` starts at the info header. The stored height covers the colour
// bitmap and the 1-bit AND mask below it; the result is 8-bit RGBA with the
// mask applied as transparency.
CodecResult<DecodedImage> decode_icon_dib(std::span<const std::uint8_t> dib, std::uint64_t max_bytes);
// The size such an embedded bitmap states (its stored height halved).
CodecResult<ImageSize> read_icon_dib_size(std::span<const std::uint8_t> dib_prefix);
}  // namespace bmp

namespace ico {
CodecResult<ImageSize> read_size(ByteSource& source);
CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes = kDecodeLimitBytes);
}  // namespace ico

// The header size or the full decode for a detected format; formats without
// a decoder fail with "The image format X is not supported".
CodecResult<ImageSize> read_size(ImageFormat format, ByteSource& source);
CodecResult<DecodedImage> decode(ImageFormat format, std::span<const std::uint8_t> file,
                                 std::uint64_t max_bytes = kDecodeLimitBytes);
// Row decoding where the format offers it (PNG, JPEG), null elsewhere;
// `rgba` asks for 8-bit RGBA rows where the decoder writes them in the same
// pass (JPEG).
std::unique_ptr<RowDecoder> open_rows(ImageFormat format, std::span<const std::uint8_t> file,
                                      std::uint64_t max_bytes = kDecodeLimitBytes, bool rgba = false);

}  // namespace vantilo::codecs
