#include "imaging/write.h"

#include <cstring>
#include <vector>

#include "common/file_io.h"
#include "common/messages.h"
#include "imaging/budget.h"
#include "imaging/codecs/encoders.h"
#include "imaging/convert.h"

namespace vantilo {
namespace {

// Collects the encoder's small writes into 8 KiB blocks before they reach the
// file, so libraries that write a few bytes at a time do not cost a system
// call each.
class BufferedFileSink final : public codecs::ByteSink {
public:
    explicit BufferedFileSink(AtomicWriter& file) : m_file(file) { m_buffer.reserve(kBufferSize); }

    Result<void> write(const void* data, std::size_t size) override {
        auto* bytes = static_cast<const std::uint8_t*>(data);
        if (m_buffer.size() + size <= kBufferSize) {
            m_buffer.insert(m_buffer.end(), bytes, bytes + size);
            return {};
        }
        if (auto flushed = flush(); !flushed)
            return flushed;
        if (size >= kBufferSize)
            return m_file.write(bytes, size);
        m_buffer.assign(bytes, bytes + size);
        return {};
    }

    Result<void> flush() {
        if (m_buffer.empty())
            return {};
        auto written = m_file.write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return written;
    }

private:
    static constexpr std::size_t kBufferSize = 8192;
    AtomicWriter& m_file;
    std::vector<std::uint8_t> m_buffer;
};

Unexpected<Failure> format_failure(OutputFormat format, std::string_view cause) {
    switch (format) {
    case OutputFormat::Png: return msg::png_encode(cause);
    case OutputFormat::Jpeg: return msg::jpeg_encode(cause);
    case OutputFormat::Webp: return msg::webp_encode(cause);
    case OutputFormat::Gif: return msg::gif_encode(cause);
    case OutputFormat::Bmp: return msg::bmp_encode(cause);
    case OutputFormat::Tiff: return msg::tiff_encode(cause);
    }
    return msg::png_encode(cause);
}

// Brings the image into a layout the format's encoder takes. Layouts the
// format cannot hold at all (float in PNG, grey in GIF, grey with alpha in
// TIFF) pass through unchanged: their encoder refuses them with its text.
const DecodedImage& adapt_layout(const DecodedImage& image, OutputFormat format, DecodedImage& storage) {
    switch (format) {
    case OutputFormat::Jpeg:
        // 8-bit RGBA goes in as it is: the encoder reads the colour and skips
        // the alpha byte, which is what dropping the alpha would give.
        if (image.layout == PixelLayout::Grey8 || image.layout == PixelLayout::Rgb8 ||
            image.layout == PixelLayout::Rgba8)
            return image;
        storage = to_opaque_eight_bit(image);
        return storage;
    case OutputFormat::Webp:
    case OutputFormat::Bmp:
        if (sample_type(image.layout) == SampleType::U8)
            return image;
        storage = to_eight_bit(image);
        return storage;
    case OutputFormat::Png:
    case OutputFormat::Gif:
    case OutputFormat::Tiff: return image;
    }
    return image;
}

// Whether the written pixels are grey: what decides the colour space a
// profile must have. PNG's DPI and palette paths always write colour.
bool writes_grey(const DecodedImage& adapted, OutputFormat format, const EncoderSettings& settings) {
    switch (format) {
    case OutputFormat::Png: return !settings.png_palette && !settings.dpi && is_grey(adapted.layout);
    case OutputFormat::Jpeg:
    case OutputFormat::Tiff: return is_grey(adapted.layout);
    case OutputFormat::Webp:  // widened to RGB
    case OutputFormat::Gif:
    case OutputFormat::Bmp: return false;
    }
    return false;
}

// The blocks of the source that this file can carry.
codecs::MetadataBlocks blocks_for(const DecodedImage& adapted, OutputFormat format, const EncoderSettings& settings) {
    codecs::MetadataBlocks blocks;
    if (settings.metadata == nullptr || format == OutputFormat::Gif || format == OutputFormat::Bmp)
        return blocks;
    const EmbeddedMetadata& metadata = *settings.metadata;
    IccColourSpace wanted = writes_grey(adapted, format, settings) ? IccColourSpace::Grey : IccColourSpace::Rgb;
    if (!metadata.icc.empty() && icc_colour_space(metadata.icc) == wanted)
        blocks.icc = metadata.icc;
    if (format != OutputFormat::Tiff)
        blocks.exif = metadata.exif;
    return blocks;
}

Result<void> encode(const DecodedImage& image, OutputFormat format, const EncoderSettings& settings,
                    codecs::ByteSink& out) {
    codecs::MetadataBlocks blocks = blocks_for(image, format, settings);
    switch (format) {
    case OutputFormat::Png:
        if (settings.png_palette)
            return codecs::encode_png_palette(image, out, codecs::png_preset(settings.png_compression), settings.dpi,
                                              blocks);
        if (settings.dpi)
            return codecs::encode_png_with_dpi(image, out, *settings.dpi, blocks);
        return codecs::encode_png(image, out, codecs::png_preset(settings.png_compression), blocks);
    case OutputFormat::Jpeg:
        return codecs::encode_jpeg(image, out,
                                   codecs::JpegSettings{codecs::jpeg_quality(settings.quality), settings.jpeg_chroma,
                                                        settings.jpeg_progressive},
                                   blocks);
    case OutputFormat::Webp:
        return codecs::encode_webp(
            image, out,
            codecs::WebpSettings{settings.webp_lossless ? codecs::WebpMode::Lossless : codecs::WebpMode::Lossy,
                                 codecs::webp_quality(settings.quality)},
            blocks);
    case OutputFormat::Gif: return codecs::encode_gif(image, out);
    case OutputFormat::Bmp: return codecs::encode_bmp(image, out);
    case OutputFormat::Tiff: return codecs::encode_tiff(image, out, blocks);
    }
    return format_failure(format, "unknown output format");
}

// The image as PNG's DPI and palette paths take it: 8-bit RGBA for the DPI
// path (whatever the source held), 8-bit RGB or RGBA for a palette. Holds
// the converted copy when one is needed.
struct PreparedImage {
    const DecodedImage* source = nullptr;
    std::optional<DecodedImage> storage;

    const DecodedImage& image() const { return storage ? *storage : *source; }
};

Result<PreparedImage> prepare(const DecodedImage& image, OutputFormat format, const EncoderSettings& settings) {
    PreparedImage prepared{&image, std::nullopt};
    if (format != OutputFormat::Png)
        return prepared;
    if (settings.png_palette) {
        if (image.layout == PixelLayout::Rgb8 || image.layout == PixelLayout::Rgba8)
            return prepared;
        if (auto fits = check_pixel_budget(image.width, image.height, PixelLayout::Rgba8); !fits)
            return Unexpected(fits.error());
        prepared.storage = to_rgba8(image);
        return prepared;
    }
    if (settings.dpi) {
        // A grey image grows fourfold in the copy, which may take it past the
        // pixel budget its resample kept to.
        if (auto fits = check_pixel_budget(image.width, image.height, PixelLayout::Rgba8); !fits)
            return Unexpected(fits.error());
        if (image.layout != PixelLayout::Rgba8)
            prepared.storage = to_rgba8(image);
    }
    return prepared;
}

}  // namespace

Result<void> encode_image(const DecodedImage& image, OutputFormat format, const EncoderSettings& settings,
                          ByteSink& out) {
    auto prepared = prepare(image, format, settings);
    if (!prepared)
        return Unexpected(prepared.error());
    DecodedImage storage;
    const DecodedImage& adapted = adapt_layout(prepared->image(), format, storage);
    return encode(adapted, format, settings, out);
}

Result<StagedImageFile> stage_image_file(const DecodedImage& image, const std::string& path, OutputFormat format,
                                         const EncoderSettings& settings) {
    auto prepared = prepare(image, format, settings);
    if (!prepared)
        return Unexpected(prepared.error());

    // Image files skip the sync: with a slice batch of hundreds of files it
    // was the largest single cost, and the temporary file and the rename
    // still keep a failed write from touching the previous file.
    auto file = AtomicWriter::open(path, Durability::Unsynced);
    if (!file)
        return msg::file_create(file.error().text);

    DecodedImage storage;
    const DecodedImage& adapted = adapt_layout(prepared->image(), format, storage);
    BufferedFileSink sink(*file);
    if (auto encoded = encode(adapted, format, settings, sink); !encoded)
        return Unexpected(encoded.error());  // the writer removes its temporary file; the target is untouched
    if (auto flushed = sink.flush(); !flushed)
        return format_failure(format, flushed.error().text);
    if (auto closed = file->close(); !closed)
        return format_failure(format, closed.error().text);
    return StagedImageFile(std::move(*file), format);
}

Result<void> StagedImageFile::commit() {
    if (auto committed = m_file.commit(); !committed)
        return format_failure(m_format, committed.error().text);
    return {};
}

Result<void> write_image_file(const DecodedImage& image, const std::string& path, OutputFormat format,
                              const EncoderSettings& settings) {
    auto staged = stage_image_file(image, path, format, settings);
    if (!staged)
        return Unexpected(staged.error());
    return staged->commit();
}

}  // namespace vantilo
