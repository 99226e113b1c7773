// PNG through libpng: every 8-bit and 16-bit layout as it is, rows filtered
// adaptively, one of three deflate presets.

#include <png.h>
#include <zlib.h>

#include <bit>
#include <cstring>
#include <string>

#include "common/messages.h"
#include "imaging/codecs/encoders.h"
#include "imaging/convert.h"

namespace vantilo::codecs {
namespace {

// Shared with libpng's callbacks. libpng reports errors by longjmp, so the
// message is copied into a plain array here and turned into a Failure only
// after the jump has landed.
struct PngWriteContext {
    ByteSink* sink = nullptr;
    char message[256] = {};
    std::optional<Failure> sink_failure;
};

void copy_message(PngWriteContext& context, const char* text) {
    std::strncpy(context.message, text != nullptr ? text : "unknown error", sizeof context.message - 1);
}

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
    auto* context = static_cast<PngWriteContext*>(png_get_error_ptr(png));
    copy_message(*context, text);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// A separate function so that no C++ object is alive when on_write jumps.
bool send(PngWriteContext& context, const void* data, std::size_t size) {
    auto written = context.sink->write(data, size);
    if (!written)
        context.sink_failure = written.error();
    return bool(written);
}

void on_write(png_structp png, png_bytep data, png_size_t size) {
    if (!send(*static_cast<PngWriteContext*>(png_get_io_ptr(png)), data, size))
        png_error(png, "write failed");
}

void on_flush(png_structp) {}

int png_colour_type(PixelLayout layout) {
    switch (channel_count(layout)) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

int zlib_level(PngPreset preset) {
    switch (preset) {
    case PngPreset::Fast: return Z_BEST_SPEED;
    case PngPreset::Default: return 6;
    case PngPreset::Best: return Z_BEST_COMPRESSION;
    }
    return 6;
}

// Holds the setjmp; no local here owns memory, so the jump skips no destructor.
bool write_png(png_structp png, png_infop info, const DecodedImage& image, PngPreset preset) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    // libpng's default limit for writing is one million pixels per side; the
    // format allows 2^31 - 1.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    bool sixteen = sample_type(image.layout) == SampleType::U16;
    png_set_IHDR(png, info, image.width, image.height, sixteen ? 16 : 8, png_colour_type(image.layout),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, zlib_level(preset));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    // Our 16-bit samples are native integers; PNG stores them big-endian.
    // libpng swaps its own copy of each row, never our buffer.
    if (sixteen && std::endian::native == std::endian::little)
        png_set_swap(png);
    const auto* base = static_cast<const std::uint8_t*>(sixteen ? static_cast<const void*>(image.u16().data())
                                                                : static_cast<const void*>(image.u8().data()));
    std::size_t row_bytes = std::size_t(image.width) * channel_count(image.layout) * (sixteen ? 2 : 1);
    for (std::uint32_t row = 0; row < image.height; ++row)
        png_write_row(png, const_cast<png_bytep>(base + row * row_bytes));
    png_write_end(png, nullptr);
    return true;
}

// Owns libpng's write handles; one cleanup path for every return.
struct PngWriteHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriteHandles() { png_destroy_write_struct(&png, &info); }
};

}  // namespace

PngPreset png_preset(std::optional<std::uint8_t> compression) {
    std::uint8_t level = compression.value_or(6);
    if (level <= 2)
        return PngPreset::Fast;
    if (level <= 6)
        return PngPreset::Default;
    return PngPreset::Best;
}

Result<void> encode_png(const DecodedImage& image, ByteSink& out, PngPreset preset) {
    if (sample_type(image.layout) == SampleType::F32)
        return msg::png_encode(std::string("unsupported pixel layout: ") + layout_description(image.layout));

    PngWriteContext context;
    context.sink = &out;
    PngWriteHandles handles;
    handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
    if (handles.png == nullptr)
        return msg::png_encode("out of memory");
    handles.info = png_create_info_struct(handles.png);
    if (handles.info == nullptr)
        return msg::png_encode("out of memory");
    png_set_write_fn(handles.png, &context, on_write, on_flush);

    if (!write_png(handles.png, handles.info, image, preset)) {
        if (context.sink_failure)
            return msg::png_encode(context.sink_failure->text);
        return msg::png_encode(context.message);
    }
    return {};
}

}  // namespace vantilo::codecs
