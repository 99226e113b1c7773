// WebP through libwebp. Stills decode straight into the image's buffer. For
// an animation, the first frame's bitstream is found in its ANMF chunk and
// decoded alone (libwebp accepts a frame payload that starts with its ALPH or
// VP8/VP8L chunk), then placed on a transparent canvas.

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/byte_cursor.h"
#include "imaging/codecs/decoders.h"
#include "common/messages.h"

namespace vantilo::codecs::webp {
namespace {

// Enough for the RIFF header and the first chunk header of any file; more is
// read when optional chunks come before the bitstream.
constexpr std::size_t kHeaderPrefix = 4096;

// The most chunks looked at before the first animation frame. A real file has
// VP8X, ICCP, ANIM and perhaps EXIF or XMP there; more than this is not an
// animation worth walking.
constexpr int kMaxChunksBeforeFrame = 1000;

std::string status_text(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid or corrupt WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data: the WebP file is truncated";
    }
    return "WebP error " + std::to_string(int(status));
}

// Decodes one bitstream (a still file or a frame payload) into `out`, which
// holds width x height pixels of `layout` (8-bit RGB or RGBA).
CodecResult<void> decode_into(std::span<const std::uint8_t> data, std::uint8_t* out, std::size_t out_size,
                              std::uint32_t width, PixelLayout layout) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return codec_error("libwebp version mismatch");
    config.output.colorspace = layout == PixelLayout::Rgba8 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = int(std::size_t(width) * channel_count(layout));
    config.output.u.RGBA.size = out_size;
    VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return codec_error(status_text(status));
    return {};
}

std::uint32_t read_u24(ByteCursor& cursor) {
    std::uint32_t low = cursor.u16();
    return low | std::uint32_t(cursor.u8()) << 16;
}

struct AnimationFrame {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> payload;
};

// The first ANMF chunk of an animated file (RIFF header, then chunks of a
// four-letter tag, a little-endian size and the data padded to even length).
CodecResult<AnimationFrame> first_frame(std::span<const std::uint8_t> file) {
    ByteCursor cursor(file);
    if (!cursor.skip(12))
        return codec_error("truncated WebP header");
    int skipped = 0;
    while (cursor.has(8)) {
        auto tag = cursor.take(4);
        std::uint32_t size = cursor.u32();
        if (!cursor.has(size))
            return codec_error("truncated WebP chunk");
        if (std::memcmp(tag.data(), "ANMF", 4) != 0) {
            if (++skipped > kMaxChunksBeforeFrame)
                return codec_error(msg::cause_webp_too_many_chunks(kMaxChunksBeforeFrame));
            cursor.skip(size);
            cursor.skip(size & 1);
            continue;
        }
        // ANMF: frame X and Y (in units of two pixels), width and height
        // minus one, duration (24 bits each), then a flags byte.
        constexpr std::uint32_t kFrameHeader = 16;
        if (size < kFrameHeader)
            return codec_error("invalid WebP animation frame");
        AnimationFrame frame;
        frame.left = read_u24(cursor) * 2;
        frame.top = read_u24(cursor) * 2;
        frame.width = read_u24(cursor) + 1;
        frame.height = read_u24(cursor) + 1;
        read_u24(cursor);  // duration
        cursor.u8();       // blending and disposal: the first frame lands on an empty canvas either way
        frame.payload = cursor.take(size - kFrameHeader);
        return frame;
    }
    return codec_error("the WebP animation has no frames");
}

CodecResult<DecodedImage> decode_animation(std::span<const std::uint8_t> file, const WebPBitstreamFeatures& features,
                                           std::uint64_t max_bytes) {
    std::uint32_t width = std::uint32_t(features.width);
    std::uint32_t height = std::uint32_t(features.height);
    auto frame = first_frame(file);
    if (!frame)
        return Unexpected(frame.error());
    bool covers = frame->left == 0 && frame->top == 0 && frame->width >= width && frame->height >= height;
    PixelLayout layout = features.has_alpha || !covers ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    if (auto budget = check_budget(width, height, layout, max_bytes); !budget)
        return Unexpected(budget.error());
    std::uint64_t canvas_bytes = image_byte_size(width, height, layout);
    if (auto budget = check_budget(frame->width, frame->height, PixelLayout::Rgba8, max_bytes - canvas_bytes); !budget)
        return Unexpected(budget.error());
    std::vector<std::uint8_t> pixels(std::size_t(frame->width) * frame->height * 4);
    if (auto decoded = decode_into(frame->payload, pixels.data(), pixels.size(), frame->width, PixelLayout::Rgba8);
        !decoded)
        return Unexpected(decoded.error());
    DecodedImage image = DecodedImage::blank(width, height, layout);
    unsigned channels = channel_count(layout);
    for (std::uint32_t y = 0; y < frame->height && frame->top + y < height; ++y) {
        if (frame->left >= width)
            break;
        std::uint32_t visible = std::min(frame->width, width - frame->left);
        const std::uint8_t* in = pixels.data() + std::size_t(y) * frame->width * 4;
        std::uint8_t* out = image.u8().data() + (std::size_t(frame->top + y) * width + frame->left) * channels;
        for (std::uint32_t x = 0; x < visible; ++x, in += 4, out += channels)
            std::memcpy(out, in, channels);
    }
    return image;
}

}  // namespace

CodecResult<ImageSize> read_size(ByteSource& source) {
    std::size_t wanted = kHeaderPrefix;
    for (;;) {
        auto prefix = read_prefix(source, wanted);
        if (!prefix)
            return Unexpected(prefix.error());
        WebPBitstreamFeatures features;
        VP8StatusCode status = WebPGetFeatures(prefix->data(), prefix->size(), &features);
        if (status == VP8_STATUS_OK)
            return ImageSize{std::uint32_t(features.width), std::uint32_t(features.height)};
        bool more = status == VP8_STATUS_NOT_ENOUGH_DATA && prefix->size() == wanted && wanted < source.size();
        if (!more)
            return codec_error(status_text(status));
        wanted *= 4;
    }
}

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes) {
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
    if (status != VP8_STATUS_OK)
        return codec_error(status_text(status));
    if (features.has_animation)
        return decode_animation(file, features, max_bytes);
    std::uint32_t width = std::uint32_t(features.width);
    std::uint32_t height = std::uint32_t(features.height);
    PixelLayout layout = features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    if (auto budget = check_budget(width, height, layout, max_bytes); !budget)
        return Unexpected(budget.error());
    DecodedImage image = DecodedImage::blank(width, height, layout);
    if (auto decoded = decode_into(file, image.u8().data(), image.u8().size(), width, layout); !decoded)
        return Unexpected(decoded.error());
    return image;
}

}  // namespace vantilo::codecs::webp
