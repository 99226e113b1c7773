/*
 * Brings decoded images with 8-bit, 16-bit or float samples down to 8 bits per sample. One path
 * spreads any layout out to four-channel RGBA in a buffer the caller supplies; the other builds a
 * new image that keeps the leading channels of each pixel. Both look up the sample type at run
 * time and then enter a template, where overload resolution on `to_u8` picks the rounding rule.
 * The functions share no state, so they can be called in any order.
 */
#include "imaging/convert.h"

#include "common/fatal.h"

namespace vantilo {
namespace {

// Three overloads let one template body serve every sample type. For 16 bits, 128 gives 256 / 257
// = 0 and 129 gives 257 / 257 = 1; for floats, 0.5 gives 127.5, which rounds to 128.
std::uint8_t to_u8(std::uint8_t value) { return value; }
std::uint8_t to_u8(std::uint16_t value) { return sample_to_u8(value); }
std::uint8_t to_u8(float value) { return sample_to_u8(value); }

template <class Sample>
void samples_to_rgba8(const Sample* in, unsigned channels, std::size_t count, std::uint8_t* out) {
    switch (channels) {
    case 1:
        for (std::size_t i = 0; i < count; ++i, in += 1, out += 4) {
            std::uint8_t grey = to_u8(in[0]);
            out[0] = out[1] = out[2] = grey;
            out[3] = 255;
        }
        break;
    // The second sample is alpha, so it goes to the fourth output byte and not into a colour.
    case 2:
        for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) {
            std::uint8_t grey = to_u8(in[0]);
            out[0] = out[1] = out[2] = grey;
            out[3] = to_u8(in[1]);
        }
        break;
    case 3:
        for (std::size_t i = 0; i < count; ++i, in += 3, out += 4) {
            out[0] = to_u8(in[0]);
            out[1] = to_u8(in[1]);
            out[2] = to_u8(in[2]);
            out[3] = 255;
        }
        break;
    case 4:
        // Input and output indexes coincide when both sides have four channels, so a flat loop
        // over the samples is enough.
        for (std::size_t i = 0; i < count * 4; ++i)
            out[i] = to_u8(in[i]);
        break;
    default: fatal("samples_to_rgba8: bad channel count");
    }
}

// Copies the first `kept` of every `channels` samples, each reduced to 8 bits.
template <class Sample>
PixelVector<std::uint8_t> reduce_samples(std::span<const Sample> in, unsigned channels, unsigned kept) {
    // `in` must hold whole pixels: `out` is sized from this quotient, while the equal-count loop
    // below runs over `in.size()`. Twelve RGBA samples reduced to RGB are 3 pixels and 9 output
    // bytes.
    std::size_t pixels = in.size() / channels;
    PixelVector<std::uint8_t> out(pixels * kept);
    const Sample* source = in.data();
    std::uint8_t* target = out.data();
    if (kept == channels) {
        for (std::size_t i = 0; i < in.size(); ++i)
            target[i] = to_u8(source[i]);
        return out;
    }
    // The two pointers advance by different strides, so what gets lost is the tail of each pixel.
    // That drops alpha because it is stored last.
    for (std::size_t p = 0; p < pixels; ++p, source += channels, target += kept)
        for (unsigned c = 0; c < kept; ++c)
            target[c] = to_u8(source[c]);
    return out;
}

// The target must be an 8-bit layout, as each branch stores bytes, and its channels must be the
// first ones of the source layout. Grey to RGB does not qualify: `kept` would exceed `channels`.
DecodedImage reduce(const DecodedImage& image, PixelLayout target_layout) {
    DecodedImage result{image.width, image.height, target_layout, {}};
    unsigned channels = channel_count(image.layout);
    unsigned kept = channel_count(target_layout);
    switch (sample_type(image.layout)) {
    case SampleType::U8: result.pixels = reduce_samples(image.u8(), channels, kept); break;
    case SampleType::U16: result.pixels = reduce_samples(image.u16(), channels, kept); break;
    case SampleType::F32: result.pixels = reduce_samples(image.f32(), channels, kept); break;
    }
    return result;
}

}  // namespace

void convert_pixels_to_rgba8(const DecodedImage& image, std::size_t first_pixel, std::size_t count, std::uint8_t* out) {
    unsigned channels = channel_count(image.layout);
    // Counted in samples, not bytes: pixel 10 of an RGB image starts at sample 30 for each sample
    // type. Output begins at `out` itself, so a caller can convert an image piece by piece through
    // one small buffer.
    std::size_t offset = first_pixel * channels;
    switch (sample_type(image.layout)) {
    case SampleType::U8: samples_to_rgba8(image.u8().data() + offset, channels, count, out); break;
    case SampleType::U16: samples_to_rgba8(image.u16().data() + offset, channels, count, out); break;
    case SampleType::F32: samples_to_rgba8(image.f32().data() + offset, channels, count, out); break;
    }
}

DecodedImage to_rgba8(const DecodedImage& image) {
    if (image.layout == PixelLayout::Rgba8)
        return image;
    DecodedImage result{image.width, image.height, PixelLayout::Rgba8, {}};
    std::size_t pixels = std::size_t(image.width) * image.height;
    PixelVector<std::uint8_t> samples(pixels * 4);
    convert_pixels_to_rgba8(image, 0, pixels, samples.data());
    result.pixels = std::move(samples);
    return result;
}

PixelLayout eight_bit_layout(PixelLayout layout) {
    switch (channel_count(layout)) {
    case 1: return PixelLayout::Grey8;
    case 2: return PixelLayout::GreyAlpha8;
    case 3: return PixelLayout::Rgb8;
    default: return PixelLayout::Rgba8;
    }
}

DecodedImage to_eight_bit(const DecodedImage& image) {
    if (sample_type(image.layout) == SampleType::U8)
        return image;
    // The channel count stays the same here, so `reduce_samples` takes its equal-count loop.
    return reduce(image, eight_bit_layout(image.layout));
}

PixelLayout opaque_eight_bit_layout(PixelLayout layout) {
    return is_grey(layout) ? PixelLayout::Grey8 : PixelLayout::Rgb8;
}

DecodedImage to_opaque_eight_bit(const DecodedImage& image) {
    PixelLayout target = opaque_eight_bit_layout(image.layout);
    // Compares the whole layout, not just the sample type as `to_eight_bit` does, because an 8-bit
    // image with alpha still has a channel to lose.
    if (image.layout == target)
        return image;
    return reduce(image, target);
}

const char* layout_description(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Grey8: return "8-bit grey";
    case PixelLayout::GreyAlpha8: return "8-bit grey with alpha";
    case PixelLayout::Rgb8: return "8-bit RGB";
    case PixelLayout::Rgba8: return "8-bit RGBA";
    case PixelLayout::Grey16: return "16-bit grey";
    case PixelLayout::GreyAlpha16: return "16-bit grey with alpha";
    case PixelLayout::Rgb16: return "16-bit RGB";
    case PixelLayout::Rgba16: return "16-bit RGBA";
    case PixelLayout::RgbF32: return "32-bit float RGB";
    case PixelLayout::RgbaF32: return "32-bit float RGBA";
    }
    return "unknown layout";
}

}  // namespace vantilo
