/*
 * Feeds encoded bytes to the decoders and routes each format to its own. Both sources answer the
 * same positional read, one by copying from a span, the other by looping over a descriptor, so a
 * header reader works on either. The budget check applies one size rule to whatever layout a
 * decoder is about to produce. The switches at the end pick the format's namespace; a format
 * without a case gets an error, or null when rows were asked for.
 */
#include <cstring>
#include <string>

#include "common/file_io.h"
#include "common/platform.h"
#include "imaging/codecs/decoders.h"
#include "common/messages.h"

namespace vantilo::codecs {

CodecResult<std::size_t> MemorySource::read_at(std::uint64_t offset, void* out, std::size_t size) {
    if (offset >= m_bytes.size())
        return std::size_t(0);
    // The check above keeps the subtraction from wrapping. With 10 bytes held, a read of 4 at
    // offset 8 copies 2.
    std::size_t count = std::min<std::uint64_t>(size, m_bytes.size() - offset);
    // A zero-length read may come with a null destination (an empty buffer);
    // memcpy must not see it even then.
    if (count != 0)
        std::memcpy(out, m_bytes.data() + offset, count);
    return count;
}

CodecResult<std::size_t> FileSource::read_at(std::uint64_t offset, void* out, std::size_t size) {
    std::size_t done = 0;
    auto* bytes = static_cast<std::uint8_t*>(out);
    // One call may deliver less than asked, so each turn requests the rest: 100 bytes may come as
    // 60, then 40. Zero means the end of the data and leaves a short count, while an error
    // discards what was already read.
    while (done < size) {
        auto got = platform::read_at(m_fd, offset + done, bytes + done, size - done);
        if (!got)
            return codec_error(os_error_text(got.error()));
        if (*got == 0)
            break;
        done += *got;
    }
    return done;
}

CodecResult<std::vector<std::uint8_t>> read_prefix(ByteSource& source, std::size_t size) {
    std::size_t wanted = std::min<std::uint64_t>(size, source.size());
    std::vector<std::uint8_t> bytes(wanted);
    auto got = source.read_at(0, bytes.data(), wanted);
    if (!got)
        return Unexpected(got.error());
    // The source can deliver less than its stated size; untrimmed, the vector's zero filling would
    // pass for file data.
    bytes.resize(*got);
    return bytes;
}

std::string too_large_cause(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint64_t max_bytes) {
    return msg::cause_image_over_limit(width, height, std::uint32_t(channel_count(layout) * bytes_per_sample(layout)),
                                       max_bytes);
}

CodecResult<void> check_budget(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint64_t max_bytes) {
    if (width == 0 || height == 0)
        return codec_error(msg::cause_no_pixels(width, height));
    std::uint64_t bytes = image_byte_size(width, height, layout);
    // Both sides are nonzero here, so a size of 0 is no real size and is refused too. An image of
    // exactly max_bytes passes.
    if (bytes == 0 || bytes > max_bytes)
        return codec_error(too_large_cause(width, height, layout, max_bytes));
    return {};
}

namespace {

Unexpected<CodecError> unsupported(ImageFormat format) {
    return codec_error(msg::cause_format_unsupported(format_display_name(format)));
}

}  // namespace

CodecResult<ImageSize> read_size(ImageFormat format, ByteSource& source) {
    switch (format) {
    case ImageFormat::Png: return png::read_size(source);
    case ImageFormat::Jpeg: return jpeg::read_size(source);
    case ImageFormat::Gif: return gif::read_size(source);
    case ImageFormat::Webp: return webp::read_size(source);
    case ImageFormat::Tiff: return tiff::read_size(source);
    case ImageFormat::Bmp: return bmp::read_size(source);
    case ImageFormat::Ico: return ico::read_size(source);
    default: return unsupported(format);
    }
}

CodecResult<DecodedImage> decode(ImageFormat format, std::span<const std::uint8_t> file, std::uint64_t max_bytes) {
    switch (format) {
    case ImageFormat::Png: return png::decode(file, max_bytes);
    case ImageFormat::Jpeg: return jpeg::decode(file, max_bytes);
    case ImageFormat::Gif: return gif::decode(file, max_bytes);
    case ImageFormat::Webp: return webp::decode(file, max_bytes);
    case ImageFormat::Tiff: return tiff::decode(file, max_bytes);
    case ImageFormat::Bmp: return bmp::decode(file, max_bytes);
    case ImageFormat::Ico: return ico::decode(file, max_bytes);
    default: return unsupported(format);
    }
}

std::unique_ptr<RowDecoder> open_rows(ImageFormat format, std::span<const std::uint8_t> file, std::uint64_t max_bytes,
                                      bool rgba) {
    switch (format) {
    // The rgba wish is not passed on here, so callers must go by the decoder's layout().
    case ImageFormat::Png: return png::open_rows(file, max_bytes);
    case ImageFormat::Jpeg: return jpeg::open_rows(file, max_bytes, rgba);
    default: return nullptr;
    }
}

}  // namespace vantilo::codecs
