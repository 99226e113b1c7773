// WebP through libwebp: always lossless and exact, so transparent pixels keep
// their colour values. WebP has no grey mode; grey layouts are widened to RGB
// or RGBA, which the lossless coder stores just as compactly.

#include <webp/encode.h>

#include <optional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "imaging/codecs/encoders.h"
#include "imaging/convert.h"

namespace vantilo::codecs {
namespace {

// Lossless effort, chosen by measurement (bench/NOTES.md and
// bench/encode_bench.cpp have the figures): method 4 with quality 50 costs
// 0.3 % more bytes than libwebp's default (quality 75) on photographic tiles
// and takes three quarters of its time; lower methods lose 3 % or more.
constexpr int kLosslessMethod = 4;
constexpr float kLosslessQuality = 50.0f;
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

}  // namespace

Result<void> encode_webp(const DecodedImage& image, ByteSink& out) {
    if (sample_type(image.layout) != SampleType::U8)
        return msg::webp_encode(std::string("unsupported pixel layout: ") + layout_description(image.layout));
    // Checked before the pixels are imported (and grey widened) for nothing.
    if (image.width == 0 || image.height == 0 || image.width > kWebpMaxDimension || image.height > kWebpMaxDimension)
        return msg::webp_encode(webp_error_name(VP8_ENC_ERROR_BAD_DIMENSION));

    WebPConfig config;
    if (!WebPConfigInit(&config))
        return msg::webp_encode("library version mismatch");
    config.lossless = 1;
    config.exact = 1;
    config.method = kLosslessMethod;
    config.quality = kLosslessQuality;
    if (!WebPValidateConfig(&config))
        return msg::webp_encode(webp_error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION));

    ScopedPicture picture;
    if (!picture.valid())
        return msg::webp_encode("library version mismatch");
    picture.get()->use_argb = 1;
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

}  // namespace vantilo::codecs
