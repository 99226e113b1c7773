// WebP through libwebp: lossless and exact by default, so transparent pixels
// keep their colour values, or lossy at a quality. WebP has no grey mode;
// grey layouts are widened to RGB or RGBA, which the lossless coder stores
// just as compactly.
//
// libwebp writes the simple file layout (or, for lossy with alpha, an
// extended one without metadata). A profile or EXIF block needs the extended
// layout with its VP8X header; that file is put together here from the
// encoder's chunks, so no second library is needed for it.

#include <webp/encode.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "imaging/codecs/encoders.h"
#include "imaging/convert.h"

namespace vantilo::codecs {
namespace {

// Lossless effort, chosen by measurement (bench/NOTES.md and
// bench/encode_bench.cpp have the figures): method 4 with quality 30 costs
// 0.02-0.12 % more bytes than libwebp's default (quality 75) on 512-pixel
// tiles of a camera photograph and of a generated picture, and takes 0.64 of
// its time (quality 50: 0.71). Below quality 25 the coder drops to its
// cheapest mode and loses 19-26 %; lower methods lose 2 % or more.
constexpr int kLosslessMethod = 4;
constexpr float kLosslessQuality = 30.0f;
constexpr std::uint32_t kWebpMaxDimension = WEBP_MAX_DIMENSION;

const char* webp_error_name(WebPEncodingError code) {
    switch (code) {
    case VP8_ENC_OK: return "no error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing bits";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "null parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition 0 overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE: return "error while writing";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
    case VP8_ENC_ERROR_USER_ABORT: return "aborted";
    case VP8_ENC_ERROR_LAST: break;
    }
    return "unknown error";
}

// Owns a WebPPicture; one cleanup path.
class ScopedPicture {
public:
    ScopedPicture() { m_valid = WebPPictureInit(&m_picture) != 0; }
    ~ScopedPicture() { WebPPictureFree(&m_picture); }
    ScopedPicture(const ScopedPicture&) = delete;
    ScopedPicture& operator=(const ScopedPicture&) = delete;
    bool valid() const { return m_valid; }
    WebPPicture* get() { return &m_picture; }

private:
    WebPPicture m_picture{};
    bool m_valid = false;
};

struct WebpWriteContext {
    ByteSink* sink;
    std::optional<Failure> sink_failure;
};

int on_write(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* context = static_cast<WebpWriteContext*>(picture->custom_ptr);
    if (context->sink_failure)
        return 0;
    auto written = context->sink->write(data, size);
    if (!written)
        context->sink_failure = written.error();
    return written ? 1 : 0;
}

// Copies grey samples into red, green and blue (alpha kept).
std::vector<std::uint8_t> widen_grey(const DecodedImage& image) {
    bool alpha = image.layout == PixelLayout::GreyAlpha8;
    std::span<const std::uint8_t> in = image.u8();
    std::vector<std::uint8_t> out;
    out.reserve(in.size() / (alpha ? 2 : 1) * (alpha ? 4 : 3));
    for (std::size_t i = 0; i < in.size(); i += alpha ? 2 : 1) {
        out.insert(out.end(), 3, in[i]);
        if (alpha)
            out.push_back(in[i + 1]);
    }
    return out;
}

bool import_pixels(WebPPicture* picture, const DecodedImage& image) {
    switch (image.layout) {
    case PixelLayout::Rgb8: return WebPPictureImportRGB(picture, image.u8().data(), int(image.width * 3)) != 0;
    case PixelLayout::Rgba8: return WebPPictureImportRGBA(picture, image.u8().data(), int(image.width * 4)) != 0;
    case PixelLayout::Grey8: {
        std::vector<std::uint8_t> rgb = widen_grey(image);
        return WebPPictureImportRGB(picture, rgb.data(), int(image.width * 3)) != 0;
    }
    case PixelLayout::GreyAlpha8: {
        std::vector<std::uint8_t> rgba = widen_grey(image);
        return WebPPictureImportRGBA(picture, rgba.data(), int(image.width * 4)) != 0;
    }
    default: return false;
    }
}

// Keeps everything written, for the extended layout.
class MemorySink final : public ByteSink {
public:
    Result<void> write(const void* data, std::size_t size) override {
        auto* bytes = static_cast<const std::uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
        return {};
    }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

std::uint32_t get_le32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
    out.insert(out.end(), type, type + 4);
    put_le(out, std::uint32_t(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0)
        out.push_back(0);
}

// The extended file layout (as libwebp's container format defines it): "RIFF", its
// size, "WEBP", a VP8X chunk (flags, three reserved bytes, canvas width and
// height less one in 24 bits each), ICCP, the encoder's image chunks (ALPH,
// VP8 or VP8L), EXIF. Chunks are padded to an even size.
std::optional<std::vector<std::uint8_t>> extended_file(const std::vector<std::uint8_t>& simple,
                                                       const DecodedImage& image, MetadataBlocks blocks) {
    constexpr std::uint8_t kIccFlag = 0x20, kAlphaFlag = 0x10, kExifFlag = 0x08;
    constexpr std::size_t kVp8lAlphaBit = 28;  // after the 14-bit width and height less one
    if (simple.size() < 12 || std::memcmp(simple.data(), "RIFF", 4) != 0 ||
        std::memcmp(simple.data() + 8, "WEBP", 4) != 0)
        return std::nullopt;
    std::uint8_t flags = 0;
    std::vector<std::uint8_t> image_chunks;
    for (std::size_t at = 12; simple.size() - at >= 8;) {
        std::uint32_t size = get_le32(simple.data() + at + 4);
        std::size_t padded = std::size_t(size) + (size & 1);
        if (padded > simple.size() - at - 8)
            return std::nullopt;
        const std::uint8_t* type = simple.data() + at;
        const std::uint8_t* data = type + 8;
        if (std::memcmp(type, "VP8X", 4) == 0) {
            if (size > 0)
                flags |= data[0] & kAlphaFlag;
        } else {
            if (std::memcmp(type, "VP8L", 4) == 0 && size >= 5 && (get_le32(data + 1) >> kVp8lAlphaBit & 1) != 0)
                flags |= kAlphaFlag;
            image_chunks.insert(image_chunks.end(), type, data + padded);
        }
        at += 8 + padded;
    }
    if (!blocks.icc.empty())
        flags |= kIccFlag;
    if (!blocks.exif.empty())
        flags |= kExifFlag;

    std::vector<std::uint8_t> file{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    std::vector<std::uint8_t> header{flags, 0, 0, 0};
    put_le(header, image.width - 1, 3);
    put_le(header, image.height - 1, 3);
    put_chunk(file, "VP8X", header);
    if (!blocks.icc.empty())
        put_chunk(file, "ICCP", blocks.icc);
    file.insert(file.end(), image_chunks.begin(), image_chunks.end());
    if (!blocks.exif.empty())
        put_chunk(file, "EXIF", blocks.exif);
    std::uint64_t riff_size = file.size() - 8;
    if (riff_size > UINT32_MAX - 1)
        return std::nullopt;
    for (int i = 0; i < 4; ++i)
        file[4 + std::size_t(i)] = std::uint8_t(riff_size >> (8 * i));
    return file;
}

Result<void> encode_simple(const DecodedImage& image, ByteSink& out, const WebpSettings& settings);

}  // namespace

float webp_quality(std::optional<std::uint8_t> quality) {
    int value = quality.value_or(85);
    return float(value > 100 ? 100 : value);
}

Result<void> encode_webp(const DecodedImage& image, ByteSink& out, const WebpSettings& settings,
                         MetadataBlocks blocks) {
    if (blocks.icc.empty() && blocks.exif.empty())
        return encode_simple(image, out, settings);
    MemorySink simple;
    if (auto encoded = encode_simple(image, simple, settings); !encoded)
        return encoded;
    auto file = extended_file(simple.bytes(), image, blocks);
    if (!file)
        return msg::webp_encode("the encoder's output could not be read back");
    if (auto written = out.write(file->data(), file->size()); !written)
        return msg::webp_encode(written.error().text);
    return {};
}

namespace {

Result<void> encode_simple(const DecodedImage& image, ByteSink& out, const WebpSettings& settings) {
    if (sample_type(image.layout) != SampleType::U8)
        return msg::webp_encode(std::string("unsupported pixel layout: ") + layout_description(image.layout));
    // Checked before the pixels are imported (and grey widened) for nothing.
    if (image.width == 0 || image.height == 0 || image.width > kWebpMaxDimension || image.height > kWebpMaxDimension)
        return msg::webp_encode(webp_error_name(VP8_ENC_ERROR_BAD_DIMENSION));

    WebPConfig config;
    if (!WebPConfigInit(&config))
        return msg::webp_encode("library version mismatch");
    if (settings.mode == WebpMode::Lossless) {
        config.lossless = 1;
        config.exact = 1;
        config.method = kLosslessMethod;
        config.quality = kLosslessQuality;
    } else {
        // libwebp's defaults otherwise (method 4, the usual effort), as the
        // other tools that write lossy WebP use them.
        config.quality = settings.quality;
    }
    if (!WebPValidateConfig(&config))
        return msg::webp_encode(webp_error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION));

    ScopedPicture picture;
    if (!picture.valid())
        return msg::webp_encode("library version mismatch");
    // Lossy coding works on YUV: importing straight into it saves the ARGB
    // copy the encoder would otherwise convert from.
    picture.get()->use_argb = settings.mode == WebpMode::Lossless ? 1 : 0;
    picture.get()->width = int(image.width);
    picture.get()->height = int(image.height);
    if (!import_pixels(picture.get(), image))
        return msg::webp_encode(webp_error_name(picture.get()->error_code != VP8_ENC_OK ? picture.get()->error_code
                                                                                        : VP8_ENC_ERROR_OUT_OF_MEMORY));

    WebpWriteContext context{&out, std::nullopt};
    picture.get()->writer = on_write;
    picture.get()->custom_ptr = &context;
    if (!WebPEncode(&config, picture.get())) {
        if (context.sink_failure)
            return msg::webp_encode(context.sink_failure->text);
        return msg::webp_encode(webp_error_name(picture.get()->error_code));
    }
    return {};
}

}  // namespace

}  // namespace vantilo::codecs
