// TIFF through libtiff, reading from a ByteSource through client procedures.
// Errors are collected by a handler attached to each handle (no global
// state). Grey, grey with alpha, RGB and RGBA in 8 or 16 bits and RGB(A) in
// 32-bit float are read sample for sample into their own layouts; every other
// variant goes through libtiff's RGBA reader and lands in the nearest 8-bit
// layout.

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codecs/decoders.h"
#include "common/messages.h"

namespace vantilo::codecs::tiff {
namespace {

// Turns a TIFF into a DecodedImage, or reads just its size, while libtiff pulls the bytes through
// the on_* procedures. One TiffInput serves a handle as both its client data and its error data,
// so it carries the read position and the first error, and it must outlive that handle. For a
// decode, open makes the handle, read_shape collects the tags and direct_layout picks the path:
// decode_direct has read_samples fill the image, while decode_general converts an RGBA raster.
// Memory limits are checked before the large buffers are allocated.
struct TiffInput {
    ByteSource* source = nullptr;
    std::uint64_t position = 0;
    std::string first_error;
};

// Reads at the tracked position and advances it by what was actually delivered, so a short read
// leaves the next one in the right place. A source error is noted before -1 is returned; libtiff's
// own complaint comes later and does not replace it.
tmsize_t on_read(thandle_t handle, void* out, tmsize_t size) {
    auto* input = static_cast<TiffInput*>(handle);
    if (size <= 0)
        return 0;
    auto got = input->source->read_at(input->position, out, std::size_t(size));
    if (!got) {
        if (input->first_error.empty())
            input->first_error = got.error().cause;
        return -1;
    }
    input->position += *got;
    return tmsize_t(*got);
}

tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }

// Offsets are unsigned, so a backward seek arrives as a huge number and works by wrapping: from
// position 100, an offset of 2^64 - 4 gives 96. An unknown whence leaves the position alone and
// returns the all-ones value as failure.
toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
    auto* input = static_cast<TiffInput*>(handle);
    switch (whence) {
    case SEEK_SET: input->position = offset; break;
    case SEEK_CUR: input->position += offset; break;
    case SEEK_END: input->position = input->source->size() + offset; break;
    default: return toff_t(-1);
    }
    return input->position;
}

// The source belongs to the caller, so closing the handle leaves it untouched.
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) { return static_cast<TiffInput*>(handle)->source->size(); }
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

// Keeps the first message only, since later ones are often just consequences of it; text beyond
// 511 characters is cut. Returning 1 tells libtiff the error is handled, which keeps it from also
// calling the process-wide handler.
int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
    auto* input = static_cast<TiffInput*>(user_data);
    if (input->first_error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        input->first_error = module != nullptr && module[0] != '\0' ? std::string(module) + ": " + text : text;
    }
    return 1;
}

// Warnings are dropped; the 1 keeps them from reaching libtiff's global handler as well.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct CloseTiff {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, CloseTiff>;

struct FreeOptions {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Prefers the recorded message to the fallback. Since first_error is not cleared while the handle
// is in use, a message from an earlier step wins as well.
Unexpected<CodecError> failure(const TiffInput& input, const char* fallback) {
    return codec_error(input.first_error.empty() ? std::string(fallback) : input.first_error);
}

// The handle keeps the address of `input`, so callers declare the input first and let the handle
// be destroyed before it. The options may be freed on return, because libtiff copies what it needs
// from them while opening.
CodecResult<TiffHandle> open(TiffInput& input, std::uint64_t max_single_allocation) {
    std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options)
        return codec_error("libtiff could not be initialised");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &input);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &input);
    // This limits each single allocation libtiff makes, not their sum. Buffers allocated in this
    // file are outside it and need their own checks.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(max_single_allocation));
    // "m": never map the file; reads go through the source.
    TiffHandle tif(TIFFClientOpenExt("image", "rm", &input, on_read, on_write, on_seek, on_close, on_size, on_map,
                                     on_unmap, options.get()));
    if (!tif)
        return failure(input, "not a readable TIFF file");
    return tif;
}

// libtiff writes the value through an untyped variadic pointer, so T must be exactly the type it
// uses for the tag: 16 bits for samples per pixel, 32 for rows per strip. The compiler can't catch
// a mismatch, which would corrupt the stack or leave the value half written.
template <class T>
T field_or(TIFF* tif, ttag_t tag, T fallback) {
    T value{};
    return TIFFGetFieldDefaulted(tif, tag, &value) == 1 ? value : fallback;
}

struct Shape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t extra_samples = 0;
    bool has_photometric = false;
};

// A missing width or height stays 0. The extra samples tag yields a count and a pointer to memory
// libtiff owns; only the count is kept, so there is nothing to free.
Shape read_shape(TIFF* tif) {
    Shape shape;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &shape.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &shape.height);
    shape.samples = field_or<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    shape.bits = field_or<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
    shape.format = field_or<std::uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    shape.planar = field_or<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    shape.has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &shape.photometric) == 1;
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1)
        shape.extra_samples = count;
    return shape;
}

// The layout a file is read into sample for sample, or nothing when it needs
// libtiff's general RGBA reader.
std::optional<PixelLayout> direct_layout(const Shape& shape) {
    // Without this test a file lacking the tag would pass as grey, because Shape starts out with
    // PHOTOMETRIC_MINISBLACK.
    if (!shape.has_photometric)
        return std::nullopt;
    bool grey = shape.photometric == PHOTOMETRIC_MINISBLACK || shape.photometric == PHOTOMETRIC_MINISWHITE;
    bool rgb = shape.photometric == PHOTOMETRIC_RGB;
    bool alpha = shape.extra_samples == 1;
    unsigned colour_samples = grey ? 1 : 3;
    // The sample count must be fully explained by the colour and at most one extra sample. RGB
    // with one extra needs 4 samples; RGB with two extras has 5, `alpha` is false, and 5 != 3
    // sends it to the general reader.
    if ((!grey && !rgb) || shape.samples != colour_samples + (alpha ? 1 : 0))
        return std::nullopt;
    if (shape.format == SAMPLEFORMAT_UINT && shape.bits == 8) {
        if (grey)
            return alpha ? PixelLayout::GreyAlpha8 : PixelLayout::Grey8;
        return alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    }
    if (shape.format == SAMPLEFORMAT_UINT && shape.bits == 16) {
        if (grey)
            return alpha ? PixelLayout::GreyAlpha16 : PixelLayout::Grey16;
        return alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16;
    }
    // Float grey has no layout of its own; it is read as is and widened to
    // float RGB(A) below.
    if (shape.format == SAMPLEFORMAT_IEEEFP && shape.bits == 32 && shape.photometric != PHOTOMETRIC_MINISWHITE)
        return alpha ? PixelLayout::RgbaF32 : PixelLayout::RgbF32;
    // Float min-is-white also ends here: decode_direct inverts integers only, and treats whatever
    // is not U8 as U16 when it does.
    return std::nullopt;
}

// Copies the samples of every strip or tile into `out`, interleaved, with
// `sample_bytes` bytes per sample and `samples` samples per pixel. Planar
// files hold one sample of every pixel per plane. The strip or tile buffer
// may take up to `working_bytes`, the same limit libtiff has for its own.
CodecResult<void> read_samples(TIFF* tif, const TiffInput& input, const Shape& shape, std::uint8_t* out,
                               std::size_t sample_bytes, std::uint64_t working_bytes) {
    // With one sample per pixel both planar settings describe the same bytes, so the simpler
    // contiguous path is used.
    bool separate = shape.planar == PLANARCONFIG_SEPARATE && shape.samples > 1;
    std::uint16_t planes = separate ? shape.samples : 1;
    // Bytes one pixel takes in a decoded block, as opposed to `pixel_bytes` in the output. For
    // 16-bit RGB that is 2 in separate planes and 6 when contiguous, while the output pixel is 6
    // either way.
    std::size_t plane_pixel_bytes = separate ? sample_bytes : sample_bytes * shape.samples;
    std::size_t pixel_bytes = sample_bytes * shape.samples;
    // Output rows are packed without padding, so `out` must have room for height * out_stride
    // bytes.
    std::size_t out_stride = std::size_t(shape.width) * pixel_bytes;

    // Scatters one decoded block (rows of `block_width` pixels of one plane)
    // whose top-left pixel is (x0, y0).
    auto place = [&](const std::uint8_t* block, std::uint32_t x0, std::uint32_t y0, std::uint32_t block_width,
                     std::uint32_t rows, std::uint16_t plane) {
        std::size_t block_stride = std::size_t(block_width) * plane_pixel_bytes;
        // Tiles at the right edge are padded to full width, so only the part inside the image is
        // copied, while the input still advances by the full block stride. With 256-wide tiles and
        // a width of 300, the tile at x0 = 256 gives 44 columns. The row loop cuts off the bottom
        // padding likewise.
        std::uint32_t columns = std::min(block_width, shape.width - x0);
        for (std::uint32_t r = 0; r < rows && y0 + r < shape.height; ++r) {
            const std::uint8_t* in = block + r * block_stride;
            std::uint8_t* row = out + std::size_t(y0 + r) * out_stride + std::size_t(x0) * pixel_bytes;
            if (!separate) {
                std::memcpy(row, in, std::size_t(columns) * pixel_bytes);
                continue;
            }
            // Each plane fills its own slot in every pixel. For 16-bit RGB, plane 2 and x = 5, the
            // two bytes at input offset 10 go to offset 5 * 6 + 2 * 2 = 34 from `row`.
            for (std::uint32_t x = 0; x < columns; ++x)
                std::memcpy(row + x * pixel_bytes + plane * sample_bytes, in + x * sample_bytes, sample_bytes);
        }
    };

    if (TIFFIsTiled(tif)) {
        std::uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
        tmsize_t tile_size = TIFFTileSize(tif);
        if (tile_width == 0 || tile_height == 0 || tile_size <= 0)
            return failure(input, "invalid TIFF tile size");
        // `place` steps through the buffer using the declared tile dimensions, so a smaller buffer
        // would be read past its end.
        if (std::uint64_t(tile_size) < std::uint64_t(tile_width) * tile_height * plane_pixel_bytes)
            return codec_error("invalid TIFF tile size");
        // The tile's size is the file's choice, not the image's: a 1 x 1
        // image may declare tiles of 65536 x 65536.
        if (std::uint64_t(tile_size) > working_bytes)
            return codec_error(msg::cause_tiff_tile_over_limit(tile_width, tile_height, working_bytes));
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
        // Plane by plane, then row by row, is the order in which TIFF numbers its tiles, so they
        // are read in ascending order. A 300 x 200 image with 128 x 128 tiles has x starts 0, 128,
        // 256 and y starts 0, 128: six tiles per plane.
        for (std::uint16_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < shape.height; y += tile_height)
                for (std::uint32_t x = 0; x < shape.width; x += tile_width) {
                    if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, plane), tile.data(), tile_size) < 0)
                        return failure(input, "corrupt TIFF tile");
                    place(tile.data(), x, y, tile_width, tile_height, plane);
                }
        return {};
    }

    std::uint32_t rows_per_strip = field_or<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, shape.height);
    // The tag's default is the largest 32-bit number, meaning one strip for the whole image, so it
    // is cut to the height. A zero would keep the loop below from advancing.
    if (rows_per_strip == 0 || rows_per_strip > shape.height)
        rows_per_strip = shape.height;
    tmsize_t strip_size = TIFFStripSize(tif);
    if (strip_size <= 0)
        return failure(input, "invalid TIFF strip size");
    if (std::uint64_t(strip_size) > working_bytes)
        return codec_error(msg::cause_tiff_strip_over_limit(rows_per_strip, working_bytes));
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(strip_size));
    std::size_t plane_row_bytes = std::size_t(shape.width) * plane_pixel_bytes;
    for (std::uint16_t plane = 0; plane < planes; ++plane)
        for (std::uint32_t y = 0; y < shape.height; y += rows_per_strip) {
            std::uint32_t rows = std::min(rows_per_strip, shape.height - y);
            tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, plane), strip.data(), strip_size);
            // The last strip may be shorter than the buffer, so the result is compared with the
            // rows really needed. With height 40 and 16 rows per strip, the strip at y = 32 must
            // give 8 rows. A shorter result would let `place` copy stale bytes from the strip
            // before.
            if (got < 0 || std::uint64_t(got) < std::uint64_t(rows) * plane_row_bytes)
                return failure(input, "corrupt or truncated TIFF strip");
            place(strip.data(), 0, y, shape.width, rows, plane);
        }
    return {};
}

CodecResult<DecodedImage> decode_direct(TIFF* tif, const TiffInput& input, const Shape& shape, PixelLayout layout,
                                        std::uint64_t max_bytes) {
    if (auto budget = check_budget(shape.width, shape.height, layout, max_bytes); !budget)
        return Unexpected(budget.error());
    DecodedImage image = DecodedImage::blank(shape.width, shape.height, layout);
    // True for float grey only: 1 sample against 3 channels, or 2 against 4. Float RGB and RGBA
    // match their layout and are read straight into the image.
    bool widen_grey = sample_type(layout) == SampleType::F32 && shape.samples < channel_count(layout);
    if (!widen_grey) {
        std::uint8_t* out = nullptr;
        switch (sample_type(layout)) {
        case SampleType::U8: out = image.u8().data(); break;
        // libtiff returns samples in the machine's byte order, so the bytes can go straight into
        // 16-bit or float storage.
        case SampleType::U16: out = reinterpret_cast<std::uint8_t*>(image.u16().data()); break;
        case SampleType::F32: out = reinterpret_cast<std::uint8_t*>(image.f32().data()); break;
        }
        if (auto read = read_samples(tif, input, shape, out, bytes_per_sample(layout), max_bytes); !read)
            return Unexpected(read.error());
        // Min-is-white stores ink: 0 is white. The layouts hold light.
        if (shape.photometric == PHOTOMETRIC_MINISWHITE) {
            unsigned channels = channel_count(layout);
            // Stepping by `channels` touches the grey sample and skips alpha. In 8 bits, ink 200
            // becomes light 55.
            for (std::size_t i = 0; i < image.sample_count(); i += channels) {
                if (sample_type(layout) == SampleType::U8)
                    image.u8()[i] = std::uint8_t(255 - image.u8()[i]);
                else
                    image.u16()[i] = std::uint16_t(65535 - image.u16()[i]);
            }
        }
        return image;
    }
    std::uint64_t grey_bytes = std::uint64_t(shape.width) * shape.height * shape.samples * sizeof(float);
    // The grey samples exist alongside the finished image, so they must fit in what it leaves of
    // the limit; 1000 x 1000 pixels of one sample take 4,000,000 bytes. The subtraction is
    // unsigned and relies on the budget check above having passed.
    if (grey_bytes > max_bytes - image_byte_size(shape.width, shape.height, layout))
        return codec_error(too_large_cause(shape.width, shape.height, layout, max_bytes));
    std::vector<float> grey(std::size_t(shape.width) * shape.height * shape.samples);
    if (auto read =
            read_samples(tif, input, shape, reinterpret_cast<std::uint8_t*>(grey.data()), sizeof(float), max_bytes);
        !read)
        return Unexpected(read.error());
    unsigned channels = channel_count(layout);
    std::span<float> out = image.f32();
    for (std::size_t p = 0; p < std::size_t(shape.width) * shape.height; ++p) {
        const float* in = grey.data() + p * shape.samples;
        float* pixel = out.data() + p * channels;
        // Grey 0.25 with alpha 0.5 becomes 0.25, 0.25, 0.25, 0.5.
        pixel[0] = pixel[1] = pixel[2] = in[0];
        if (channels == 4)
            pixel[3] = in[1];
    }
    return image;
}

// Every other variant (palette, bilevel, CMYK, YCbCr, 2- and 4-bit samples,
// ...) through libtiff's RGBA reader; grey photometrics come out grey, colour
// ones RGB, with alpha only when the file has an alpha sample.
CodecResult<DecodedImage> decode_general(TIFF* tif, const TiffInput& input, const Shape& shape,
                                         std::uint64_t max_bytes) {
    // libtiff expects room for 1024 characters here and does not ask for the size.
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tif, reason))
        return codec_error(std::string("unsupported TIFF variant: ") + reason);
    bool grey = shape.photometric == PHOTOMETRIC_MINISBLACK || shape.photometric == PHOTOMETRIC_MINISWHITE;
    bool alpha = shape.extra_samples > 0;
    PixelLayout layout = grey ? (alpha ? PixelLayout::GreyAlpha8 : PixelLayout::Grey8)
                              : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    // The raster takes four bytes per pixel whatever the final layout, so even a grey image is
    // checked as Rgba8.
    if (auto budget = check_budget(shape.width, shape.height, PixelLayout::Rgba8, max_bytes); !budget)
        return Unexpected(budget.error());
    std::uint64_t raster_bytes = image_byte_size(shape.width, shape.height, PixelLayout::Rgba8);
    if (layout != PixelLayout::Rgba8 && image_byte_size(shape.width, shape.height, layout) > max_bytes - raster_bytes)
        return codec_error(too_large_cause(shape.width, shape.height, PixelLayout::Rgba8, max_bytes / 2));
    std::vector<std::uint32_t> raster(std::size_t(shape.width) * shape.height);
    // The orientation argument puts the top row first, which the copy loop below relies on;
    // libtiff's plain RGBA call starts at the bottom.
    if (!TIFFReadRGBAImageOriented(tif, shape.width, shape.height, raster.data(), ORIENTATION_TOPLEFT, 0))
        return failure(input, "corrupt TIFF image data");
    DecodedImage image = DecodedImage::blank(shape.width, shape.height, layout);
    unsigned channels = channel_count(layout);
    std::uint8_t* out = image.u8().data();
    for (std::uint32_t packed : raster) {
        std::uint8_t rgba[4] = {std::uint8_t(TIFFGetR(packed)), std::uint8_t(TIFFGetG(packed)),
                                std::uint8_t(TIFFGetB(packed)), std::uint8_t(TIFFGetA(packed))};
        if (grey) {
            // For grey photometrics libtiff sets red, green and blue alike and has already
            // inverted min-is-white, so red alone is the grey value.
            out[0] = rgba[0];
            if (alpha)
                out[1] = rgba[3];
        } else {
            std::memcpy(out, rgba, channels);
        }
        out += channels;
    }
    return image;
}

}  // namespace

CodecResult<ImageSize> read_size(ByteSource& source) {
    // Only the directory is read, no pixels. The size is passed on as the file states it, without
    // a budget check.
    TiffInput input{&source, 0, {}};
    auto tif = open(input, kDecodeLimitBytes);
    if (!tif)
        return Unexpected(tif.error());
    std::uint32_t width = 0, height = 0;
    if (TIFFGetField(tif->get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif->get(), TIFFTAG_IMAGELENGTH, &height) != 1)
        return failure(input, "the TIFF directory has no image size");
    return ImageSize{width, height};
}

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> file, std::uint64_t max_bytes) {
    MemorySource source(file);
    TiffInput input{&source, 0, {}};
    auto tif = open(input, max_bytes);
    if (!tif)
        return Unexpected(tif.error());
    Shape shape = read_shape(tif->get());
    // A first check at one byte per pixel turns away oversized images early. The chosen path
    // repeats it with the layout it really allocates.
    if (auto budget = check_budget(shape.width, shape.height, PixelLayout::Grey8, max_bytes); !budget)
        return Unexpected(budget.error());
    if (auto layout = direct_layout(shape))
        return decode_direct(tif->get(), input, shape, *layout, max_bytes);
    return decode_general(tif->get(), input, shape, max_bytes);
}

}  // namespace vantilo::codecs::tiff
