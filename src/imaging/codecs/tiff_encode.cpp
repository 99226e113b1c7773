// TIFF through libtiff: samples kept as they are (8-bit, 16-bit and float),
// Deflate with a predictor (horizontal differencing for integers, the
// floating-point predictor for floats), chosen by measurement; see
// bench/encode_bench.cpp. Grey with alpha is refused.
//
// libtiff seeks back to patch offsets, so the file is assembled in memory and
// then handed to the sink in one piece.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "imaging/codecs/encoders.h"
#include "imaging/convert.h"

namespace vantilo::codecs {
namespace {

// Encodes an image as a TIFF in a growing memory buffer and passes the finished bytes on. The
// libtiff callbacks share one MemoryFile, which holds the bytes, the current position and the
// first error. encode_tiff sets the tags first, since they determine how strips are encoded, then
// writes the strips from top to bottom, the directory, and closes the handle. The sink is called
// only after that, so it receives nothing when libtiff fails.
constexpr std::size_t kStripTargetBytes = 256 * 1024;

struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
    std::string error;
};

tmsize_t on_read(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    // Reading at or past the end yields 0, as at the end of a file. The test also keeps the
    // subtraction below from wrapping.
    if (file->position >= file->bytes.size() || size <= 0)
        return 0;
    std::size_t count = std::min<std::size_t>(std::size_t(size), file->bytes.size() - file->position);
    std::memcpy(data, file->bytes.data() + file->position, count);
    file->position += count;
    return tmsize_t(count);
}

tmsize_t on_write(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0)
        return 0;
    // The buffer grows only when a write passes its end. With 1000 bytes held, 4 bytes written at
    // position 4 overwrite in place, while 50 written at position 1000 extend it to 1050. A gap
    // left by a seek past the end is filled with zeros.
    std::uint64_t end = file->position + std::uint64_t(size);
    if (end > file->bytes.size())
        file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, data, std::size_t(size));
    file->position = end;
    return size;
}

toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    // Backward offsets arrive as large unsigned numbers and come out right by wrapping.
    std::uint64_t base = whence == SEEK_CUR ? file->position : (whence == SEEK_END ? file->bytes.size() : 0);
    file->position = base + offset;
    return file->position;
}

// Closing must leave the bytes alone, because encode_tiff hands them on after TIFFClose.
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

// Keeps the first error libtiff reports, in its own words.
int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list arguments) {
    auto* file = static_cast<MemoryFile*>(user_data);
    if (file->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        file->error = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
    }
    // Marks the error as handled, so libtiff does not also call its global handler.
    return 1;
}

// Warnings must not end up in `error`: encode_tiff takes any text there as a failure once the file
// is closed.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~TiffOptions() { TIFFOpenOptionsFree(options); }
};

// Closes the file on early returns. After its own TIFFClose, encode_tiff sets the pointer to null
// so that it is not closed twice.
struct TiffHandle {
    TIFF* tiff = nullptr;
    ~TiffHandle() {
        if (tiff != nullptr)
            TIFFClose(tiff);
    }
};

Unexpected<Failure> tiff_failure(const MemoryFile& file, const char* fallback) {
    return msg::tiff_encode(file.error.empty() ? fallback : file.error);
}

}  // namespace

Result<void> encode_tiff(const DecodedImage& image, ByteSink& out, MetadataBlocks blocks) {
    if (image.layout == PixelLayout::GreyAlpha8 || image.layout == PixelLayout::GreyAlpha16)
        return msg::tiff_encode(std::string("unsupported pixel layout: ") + layout_description(image.layout));
    // A zero width would make `row_bytes` zero and the strip calculation divide by it; a zero
    // height would give std::clamp an upper bound below its lower one.
    if (image.width == 0 || image.height == 0)
        return msg::tiff_encode("image has no pixels");

    // Declared before the handle so that it is destroyed after it: on an early return TIFFClose
    // may still write through the callbacks.
    MemoryFile file;
    TiffOptions options;
    if (options.options == nullptr)
        return msg::tiff_encode("out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, on_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, on_warning, &file);
    TiffHandle handle;
    handle.tiff = TIFFClientOpenExt("image.tiff", "w", &file, on_read, on_write, on_seek, on_close, on_size, on_map,
                                    on_unmap, options.options);
    if (handle.tiff == nullptr)
        return tiff_failure(file, "cannot open the TIFF writer");
    TIFF* tiff = handle.tiff;

    unsigned channels = channel_count(image.layout);
    std::size_t sample_bytes = bytes_per_sample(image.layout);
    bool floating = sample_type(image.layout) == SampleType::F32;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, unsigned(sample_bytes * 8));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, is_grey(image.layout) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (has_alpha(image.layout)) {
        // Our alpha is straight (colour not multiplied by it).
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        // RGB accounts for three samples, so the fourth has to be declared as extra, with its
        // meaning.
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // libtiff reads the count as 32 bits from the variadic arguments, hence the cast, and keeps
    // its own copy of the profile.
    if (!blocks.icc.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(blocks.icc.size()), blocks.icc.data());
    // Has to come before the predictor: that tag belongs to the Deflate codec, and libtiff knows
    // it only once the compression is set.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, floating ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);

    std::size_t row_bytes = std::size_t(image.width) * channels * sample_bytes;
    // As many whole rows as fit the target, but at least one and at most the image. For 4000 RGB
    // pixels in 8 bits a row is 12,000 bytes, so 262,144 / 12,000 gives 21 rows. A row larger than
    // the target gives 0, raised to 1.
    std::uint32_t rows_per_strip =
        std::uint32_t(std::clamp<std::size_t>(kStripTargetBytes / row_bytes, 1, image.height));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip);

    const auto* base =
        static_cast<const std::uint8_t*>(floating ? static_cast<const void*>(image.f32().data())
                                                  : (sample_bytes == 2 ? static_cast<const void*>(image.u16().data())
                                                                       : static_cast<const void*>(image.u8().data())));
    // The predictors difference the strip in place, so libtiff gets a copy.
    std::vector<std::uint8_t> strip;
    std::uint32_t strip_index = 0;
    for (std::uint32_t row = 0; row < image.height; row += rows_per_strip, ++strip_index) {
        // The last strip takes what is left: with height 100 and 21 rows per strip, strip 4 starts
        // at row 84 and has 16 rows.
        std::uint32_t rows = std::min(rows_per_strip, image.height - row);
        std::size_t size = rows * row_bytes;
        // Refilled on each pass, as the previous contents may have been altered. The first strip
        // is the largest, so later ones reuse its memory.
        strip.assign(base + row * row_bytes, base + row * row_bytes + size);
        if (TIFFWriteEncodedStrip(tiff, strip_index, strip.data(), tmsize_t(size)) < 0)
            return tiff_failure(file, "cannot write a strip");
    }
    if (!TIFFWriteDirectory(tiff))
        return tiff_failure(file, "cannot write the directory");
    // TIFFClose returns nothing, so an error while closing shows up only in `file.error`, which is
    // why that is checked next.
    TIFFClose(tiff);
    handle.tiff = nullptr;
    if (!file.error.empty())
        return msg::tiff_encode(file.error);

    if (auto written = out.write(file.bytes.data(), file.bytes.size()); !written)
        return msg::tiff_encode(written.error().text);
    return {};
}

}  // namespace vantilo::codecs
