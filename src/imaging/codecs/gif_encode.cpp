// GIF through giflib: one frame, a global palette, no looping extension.
//
// GIF has one fully transparent palette entry at most, so pixels with alpha
// below 128 share one transparent index and the rest count as opaque. When the
// opaque pixels use few enough colours the palette holds exactly those colours
// and nothing is lost (sprites, pixel art, screenshots of flat interfaces);
// otherwise NeuQuant learns a palette from every opaque pixel.

#include <gif_lib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/messages.h"
#include "imaging/codecs/encoders.h"
#include "imaging/convert.h"
#include "imaging/quantise.h"

namespace vantilo::codecs {
namespace {

constexpr std::uint32_t kGifMaxDimension = 65535;
constexpr std::uint8_t kOpaqueThreshold = 128;
constexpr int kMaxColours = 256;
constexpr int kNeuQuantSamplingFactor = 1;  // learn from every pixel

struct IndexedImage {
    std::vector<PaletteColour> palette;
    std::optional<int> transparent_index;
    std::vector<GifPixelType> indices;
};

std::uint32_t pack(const std::uint8_t* pixel) {
    return std::uint32_t(pixel[0]) << 16 | std::uint32_t(pixel[1]) << 8 | pixel[2];
}

// The distinct opaque colours in sorted order, or nothing when there are more
// than `limit`.
std::optional<std::vector<std::uint32_t>> exact_colours(const DecodedImage& image, std::size_t limit) {
    unsigned channels = channel_count(image.layout);
    std::span<const std::uint8_t> samples = image.u8();
    std::vector<std::uint32_t> colours;
    std::unordered_set<std::uint32_t> seen;
    std::optional<std::uint32_t> last;
    for (std::size_t i = 0; i < samples.size(); i += channels) {
        if (channels == 4 && samples[i + 3] < kOpaqueThreshold)
            continue;
        std::uint32_t colour = pack(&samples[i]);
        if (colour == last)  // runs of one colour are common; skip the lookup
            continue;
        last = colour;
        if (seen.insert(colour).second) {
            if (colours.size() == limit)
                return std::nullopt;
            colours.push_back(colour);
        }
    }
    std::sort(colours.begin(), colours.end());
    return colours;
}

IndexedImage index_pixels(const DecodedImage& image) {
    unsigned channels = channel_count(image.layout);
    std::span<const std::uint8_t> samples = image.u8();
    bool needs_transparency = false;
    if (channels == 4)
        for (std::size_t i = 3; i < samples.size(); i += 4)
            if (samples[i] < kOpaqueThreshold) {
                needs_transparency = true;
                break;
            }
    std::size_t opaque_limit = kMaxColours - (needs_transparency ? 1 : 0);

    IndexedImage indexed;
    indexed.indices.resize(samples.size() / channels);
    if (auto colours = exact_colours(image, opaque_limit)) {
        std::unordered_map<std::uint32_t, GifPixelType> index_of;
        for (std::uint32_t colour : *colours) {
            index_of.emplace(colour, GifPixelType(indexed.palette.size()));
            indexed.palette.push_back({std::uint8_t(colour >> 16), std::uint8_t(colour >> 8), std::uint8_t(colour)});
        }
        int transparent = int(indexed.palette.size());
        std::optional<std::uint32_t> last;
        GifPixelType last_index = 0;
        for (std::size_t i = 0, p = 0; i < samples.size(); i += channels, ++p) {
            if (channels == 4 && samples[i + 3] < kOpaqueThreshold) {
                indexed.indices[p] = GifPixelType(transparent);
                continue;
            }
            std::uint32_t colour = pack(&samples[i]);
            if (colour != last) {
                last = colour;
                last_index = index_of.at(colour);
            }
            indexed.indices[p] = last_index;
        }
        if (needs_transparency) {
            indexed.transparent_index = transparent;
            indexed.palette.push_back({0, 0, 0});
        }
        return indexed;
    }

    // Too many colours: learn a palette from the opaque pixels alone, so
    // that transparent ones do not pull entries towards colours never shown.
    std::vector<std::uint8_t> opaque;
    opaque.reserve(indexed.indices.size() * 3);
    for (std::size_t i = 0; i < samples.size(); i += channels)
        if (channels == 3 || samples[i + 3] >= kOpaqueThreshold)
            opaque.insert(opaque.end(), &samples[i], &samples[i] + 3);
    NeuQuant network(opaque, int(opaque_limit), kNeuQuantSamplingFactor);
    indexed.palette = network.palette();
    int transparent = int(indexed.palette.size());
    for (std::size_t i = 0, p = 0; i < samples.size(); i += channels, ++p) {
        if (channels == 4 && samples[i + 3] < kOpaqueThreshold)
            indexed.indices[p] = GifPixelType(transparent);
        else
            indexed.indices[p] = GifPixelType(network.map(samples[i], samples[i + 1], samples[i + 2]));
    }
    if (needs_transparency) {
        indexed.transparent_index = transparent;
        indexed.palette.push_back({0, 0, 0});
    }
    return indexed;
}

struct GifWriteContext {
    ByteSink* sink;
    std::optional<Failure> sink_failure;
};

int on_write(GifFileType* gif, const GifByteType* data, int size) {
    auto* context = static_cast<GifWriteContext*>(gif->UserData);
    if (context->sink_failure)
        return 0;
    auto written = context->sink->write(data, std::size_t(size));
    if (!written) {
        context->sink_failure = written.error();
        return 0;
    }
    return size;
}

// Owns the colour map until giflib's screen descriptor has copied it.
struct ColourMap {
    ColorMapObject* map = nullptr;
    ~ColourMap() { GifFreeMapObject(map); }
};

// A GIF colour table has 2, 4, ..., 256 entries; the unused ones stay black.
int table_size(std::size_t colours) {
    int size = 2;
    while (std::size_t(size) < colours)
        size *= 2;
    return size;
}

Result<void> gif_failure(const GifWriteContext& context, int error_code) {
    if (context.sink_failure)
        return msg::gif_encode(context.sink_failure->text);
    const char* text = GifErrorString(error_code);
    return msg::gif_encode(text != nullptr ? text : "unknown error");
}

}  // namespace

Result<void> encode_gif(const DecodedImage& image, ByteSink& out) {
    if (image.layout != PixelLayout::Rgb8 && image.layout != PixelLayout::Rgba8)
        return msg::gif_encode(std::string("unsupported pixel layout: ") + layout_description(image.layout));
    if (image.width > kGifMaxDimension || image.height > kGifMaxDimension)
        return msg::gif_encode("image dimensions exceed 65535 pixels");
    if (image.width == 0 || image.height == 0)
        return msg::gif_encode("image has no pixels");

    IndexedImage indexed = index_pixels(image);

    ColourMap colours;
    std::vector<GifColorType> entries(std::size_t(table_size(indexed.palette.size())), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < indexed.palette.size(); ++i)
        entries[i] = {indexed.palette[i][0], indexed.palette[i][1], indexed.palette[i][2]};
    colours.map = GifMakeMapObject(int(entries.size()), entries.data());
    if (colours.map == nullptr)
        return msg::gif_encode("out of memory");

    GifWriteContext context{&out, std::nullopt};
    int error_code = 0;
    GifFileType* gif = EGifOpen(&context, on_write, &error_code);
    if (gif == nullptr)
        return gif_failure(context, error_code);
    // The graphic control extension that names the transparent entry needs
    // GIF89a; without it the older GIF87a header is enough.
    EGifSetGifVersion(gif, indexed.transparent_index.has_value());

    bool written = EGifPutScreenDesc(gif, int(image.width), int(image.height), 8, 0, colours.map) == GIF_OK;
    if (written && indexed.transparent_index) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.UserInputFlag = false;
        control.DelayTime = 0;
        control.TransparentColor = *indexed.transparent_index;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        written = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_OK;
    }
    if (written)
        written = EGifPutImageDesc(gif, 0, 0, int(image.width), int(image.height), false, nullptr) == GIF_OK;
    for (std::uint32_t row = 0; written && row < image.height; ++row)
        written = EGifPutLine(gif, indexed.indices.data() + std::size_t(row) * image.width, int(image.width)) == GIF_OK;
    if (!written)
        error_code = gif->Error;
    // Closing writes the trailer and frees the handle, on success and failure alike.
    int close_error = 0;
    bool closed = EGifCloseFile(gif, &close_error) == GIF_OK;
    if (!written)
        return gif_failure(context, error_code);
    if (!closed)
        return gif_failure(context, close_error);
    return {};
}

}  // namespace vantilo::codecs
