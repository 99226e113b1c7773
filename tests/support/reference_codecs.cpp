/*
 * Decodes PNG, TIFF, JPEG, WebP and GIF files with the usual libraries into DecodedImage, so that
 * tests have an independent result to compare with. Each decoder adds a test failure and returns
 * nothing when its library rejects the file. libpng and libjpeg report errors by longjmp, so their
 * reading steps sit in helpers that return false, while the callers own the buffers and clean up
 * on both paths. The rest walks PNG chunks, inflates whole buffers with zlib and asks Pillow,
 * where installed, for a further opinion.
 */
#include "support/reference_codecs.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <zlib.h>

#include "support/temp_dir.h"

namespace vantilo::testing_support {
namespace {

// The import check and the real run share this path, so both meet the same interpreter and its
// packages.
constexpr const char* kSystemPython = "/usr/bin/python3";

// The tables are indexed by channel count less one, so 3 channels of U8 give k8[2], Rgb8. Integer
// samples need 1 to 4 channels; for floats the choice is between 3 and everything else.
PixelLayout layout_for(unsigned channels, SampleType type) {
    static constexpr PixelLayout k8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8,
                                         PixelLayout::Rgba8};
    static constexpr PixelLayout k16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16,
                                          PixelLayout::Rgba16};
    if (type == SampleType::F32)
        return channels == 3 ? PixelLayout::RgbF32 : PixelLayout::RgbaF32;
    return type == SampleType::U16 ? k16[channels - 1] : k8[channels - 1];
}

// Results go out through references because longjmp may cut this call short: the vector lives in
// the caller's frame, and nothing here has a destructor that would be skipped.
bool read_png_rows(png_structp png, png_infop info, FILE* file, std::vector<std::uint8_t>& bytes, unsigned& channels,
                   int& depth, png_uint_32& width, png_uint_32& height) {
    // Returns 0 when set up; a libpng error in the calls below comes back to this point with a
    // non-zero value.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    // Raises libpng's own limits on width and height to the largest size PNG allows.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    depth = png_get_bit_depth(png, info);
    channels = png_get_channels(png, info);
    // PNG stores 16-bit samples high byte first. The swap gives little-endian order, which the
    // caller's memcpy into u16 samples relies on.
    if (depth == 16)
        png_set_swap(png);
    // Applies the transformations requested so far to `info`, so it comes after the swap and
    // before the row size is asked for.
    png_read_update_info(png, info);
    std::size_t row_bytes = png_get_rowbytes(png, info);
    bytes.resize(row_bytes * height);
    for (png_uint_32 row = 0; row < height; ++row)
        png_read_row(png, bytes.data() + row * row_bytes, nullptr);
    // Reads on past the pixels, so damage in the closing chunks can also fail the decode.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

std::optional<DecodedImage> reference_decode_png(const std::filesystem::path& path) {
    FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return std::nullopt;
    }
    // With no error handlers given, libpng uses its default one, which jumps to the setjmp in
    // read_png_rows.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> bytes;
    unsigned channels = 0;
    int depth = 0;
    png_uint_32 width = 0, height = 0;
    bool ok = read_png_rows(png, info, file, bytes, channels, depth, width, height);
    // Released before `ok` is looked at, so a failed read frees the same things as a good one.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok) {
        ADD_FAILURE() << "libpng cannot read " << path;
        return std::nullopt;
    }
    PixelLayout layout = layout_for(channels, depth == 16 ? SampleType::U16 : SampleType::U8);
    DecodedImage image = DecodedImage::blank(width, height, layout);
    if (depth == 16)
        std::memcpy(image.u16().data(), bytes.data(), bytes.size());
    else
        std::memcpy(image.u8().data(), bytes.data(), bytes.size());
    return image;
}

std::optional<DecodedImage> reference_decode_tiff(const std::filesystem::path& path) {
    TIFF* tiff = TIFFOpen(path.string().c_str(), "r");
    if (tiff == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return std::nullopt;
    }
    std::uint32_t width = 0, height = 0;
    std::uint16_t channels = 1, bits = 8, format = SAMPLEFORMAT_UINT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // Where a tag is absent, the Defaulted form fills in the default of the TIFF standard instead
    // of leaving the variable alone.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    // The sample format decides first, so 32-bit floats are not mistaken for integers; among the
    // others, 16 bits give U16 and the rest U8.
    SampleType type = format == SAMPLEFORMAT_IEEEFP ? SampleType::F32 : (bits == 16 ? SampleType::U16 : SampleType::U8);
    DecodedImage image = DecodedImage::blank(width, height, layout_for(channels, type));
    // The pixel storage is a variant of vectors. A byte pointer to whichever one is active lets
    // the loop step by row_bytes for every sample type.
    auto* base =
        static_cast<std::uint8_t*>(std::visit([](auto& v) { return static_cast<void*>(v.data()); }, image.pixels));
    std::size_t row_bytes = std::size_t(TIFFScanlineSize(tiff));
    bool ok = true;
    // Stops at the first row that fails; the handle is closed before the failure is reported.
    for (std::uint32_t row = 0; row < height && ok; ++row)
        ok = TIFFReadScanline(tiff, base + row * row_bytes, row) >= 0;
    TIFFClose(tiff);
    if (!ok) {
        ADD_FAILURE() << "libtiff cannot read the rows of " << path;
        return std::nullopt;
    }
    return image;
}

namespace {

// `base` has to stay the first member: libjpeg knows only its address, and jpeg_error_exit casts
// that back to the whole struct to find `jump`.
struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process, with a jump back into
// read_jpeg.
[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

bool read_jpeg(jpeg_decompress_struct& cinfo, JpegErrors& errors, const std::string& file,
               PixelVector<std::uint8_t>& out, unsigned& channels) {
    // Set before jpeg_create_decompress, since that call can fail too. The jump is valid only
    // while this function runs, so every libjpeg call that may fail stays inside it.
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // Output size and component count are settled by jpeg_start_decompress, so the buffer is sized
    // only after it.
    channels = unsigned(cinfo.output_components);
    std::size_t row_bytes = std::size_t(cinfo.output_width) * channels;
    out.resize(row_bytes * cinfo.output_height);
    // libjpeg advances output_scanline itself, and the row pointer is derived from it each time.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + std::size_t(cinfo.output_scanline) * row_bytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

std::optional<DecodedImage> reference_decode_jpeg(const std::filesystem::path& path) {
    std::string file = read_file(path);
    // Zeroed so that jpeg_destroy_decompress has nothing to release if creation itself fails.
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpeg_error_exit;
    PixelVector<std::uint8_t> samples;
    unsigned channels = 0;
    bool ok = read_jpeg(cinfo, errors, file, samples, channels);
    std::uint32_t width = cinfo.output_width, height = cinfo.output_height;
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        ADD_FAILURE() << "libjpeg cannot read " << path;
        return std::nullopt;
    }
    DecodedImage image{width, height, channels == 1 ? PixelLayout::Grey8 : PixelLayout::Rgb8, std::move(samples)};
    return image;
}

std::optional<DecodedImage> reference_decode_webp(const std::filesystem::path& path) {
    std::string file = read_file(path);
    int width = 0, height = 0;
    std::uint8_t* pixels =
        WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &width, &height);
    if (pixels == nullptr) {
        ADD_FAILURE() << "libwebp cannot read " << path;
        return std::nullopt;
    }
    // The decoder delivers four channels even for opaque files, hence the factor 4 and the fixed
    // Rgba8 layout. The width is widened first so that the product is not computed in int.
    PixelVector<std::uint8_t> samples(pixels, pixels + std::size_t(width) * height * 4);
    WebPFree(pixels);
    return DecodedImage{std::uint32_t(width), std::uint32_t(height), PixelLayout::Rgba8, std::move(samples)};
}

std::optional<DecodedImage> reference_decode_gif(const std::filesystem::path& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.string().c_str(), &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        ADD_FAILURE() << "giflib cannot read " << path;
        // The open may have worked even though reading failed or found no image, so the handle
        // still needs closing.
        if (gif != nullptr)
            DGifCloseFile(gif, &error);
        return std::nullopt;
    }
    const SavedImage& frame = gif->SavedImages[0];
    GraphicsControlBlock control{};
    // NO_TRANSPARENT_COLOR is -1, which no palette index equals. It stays in place when the frame
    // has no graphics control extension, and each pixel then comes out opaque.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, 0, &control);
    // A frame's own colour table takes precedence over the one shared by the file.
    const ColorMapObject* map = frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
    DecodedImage image =
        DecodedImage::blank(std::uint32_t(gif->SWidth), std::uint32_t(gif->SHeight), PixelLayout::Rgba8);
    std::size_t count = std::size_t(frame.ImageDesc.Width) * frame.ImageDesc.Height;
    for (std::size_t i = 0; i < count; ++i) {
        int index = frame.RasterBits[i];
        std::uint8_t* out = image.u8().data() + i * 4;
        if (index == control.TransparentColor) {
            // Transparent pixels become all zero; the colour their palette entry holds is not
            // kept.
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        const GifColorType& colour = map->Colors[index];
        out[0] = colour.Red;
        out[1] = colour.Green;
        out[2] = colour.Blue;
        out[3] = 255;
    }
    DGifCloseFile(gif, &error);
    return image;
}

// Skips the 8-byte signature without checking it. A chunk cut off by the end of the file stops the
// walk quietly, and the chunks before it are returned.
std::vector<PngChunk> png_chunks(const std::string& file) {
    std::vector<PngChunk> chunks;
    std::size_t at = 8;
    // 12 bytes are the length, type and CRC around the data, so this is the smallest possible
    // chunk.
    while (at + 12 <= file.size()) {
        auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(file[i])); };
        std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (at + 12 + length > file.size())
            break;
        PngChunk chunk;
        chunk.type = file.substr(at + 4, 4);
        chunk.data.assign(file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(at + 8 + length));
        std::uint32_t stored = byte(at + 8 + length) << 24 | byte(at + 9 + length) << 16 | byte(at + 10 + length) << 8 |
                               byte(at + 11 + length);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 4), uInt(length + 4));
        // A wrong CRC is a test failure, but the chunk is still returned and the walk goes on.
        EXPECT_EQ(stored, std::uint32_t(crc)) << "CRC of chunk " << chunk.type;
        chunks.push_back(std::move(chunk));
        // With 13 bytes of data, IHDR takes 25, so the walk moves from 8 to 33.
        at += 12 + length;
    }
    return chunks;
}

namespace {

struct Inflated {
    std::vector<std::uint8_t> bytes;
    bool ended = false;      // the stream's end was reached
    std::size_t unread = 0;  // input left after it
};

// zlib's inflate over a whole buffer; `window_bits` as inflateInit2 takes it
// (negative for raw deflate).
Inflated inflate_with_zlib(const std::vector<std::uint8_t>& compressed, int window_bits) {
    Inflated result;
    z_stream stream{};
    // On failure `ended` is still false, so both callers treat the result as an incomplete stream.
    if (inflateInit2(&stream, window_bits) != Z_OK)
        return result;
    std::uint8_t buffer[65536];
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = uInt(compressed.size());
    int code = Z_OK;
    // Runs until zlib reports something other than progress: the stream's end, damaged data, or
    // Z_BUF_ERROR once input runs out, so a truncated stream cannot loop forever. 100000 bytes of
    // output take two rounds, 65536 and 34464, and whatever was decoded before an error is kept.
    while (code == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        code = inflate(&stream, Z_NO_FLUSH);
        result.bytes.insert(result.bytes.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    }
    result.ended = code == Z_STREAM_END;
    result.unread = stream.avail_in;
    inflateEnd(&stream);
    return result;
}

}  // namespace

// 15 selects the zlib format with its header and checksum. A broken stream is a test failure but
// still yields the bytes decoded so far; input left after the end is not looked at.
std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& compressed) {
    Inflated inflated = inflate_with_zlib(compressed, 15);
    EXPECT_TRUE(inflated.ended) << "incomplete zlib stream";
    // The result is a member, not a local variable, so without std::move it would be copied.
    return std::move(inflated.bytes);
}

// For raw deflate data that must fill the input exactly: a missing end or a single spare byte
// gives nothing. It adds no test failure, so the caller decides what that means.
std::optional<std::vector<std::uint8_t>> inflate_raw_exactly(const std::vector<std::uint8_t>& compressed) {
    Inflated inflated = inflate_with_zlib(compressed, -15);
    if (!inflated.ended || inflated.unread != 0)
        return std::nullopt;
    return std::move(inflated.bytes);
}

bool pillow_available() {
    // A static local, so Python is started for the check once per test program and the answer is
    // reused.
    static const bool available = [] {
        if (!std::filesystem::exists(kSystemPython))
            return false;
        return run_process({kSystemPython, "-c", "import PIL.Image"}).exit_status == 0;
    }();
    return available;
}

// Gives one line per path, in order: "ok", mode, size and the RGBA bytes in hex, or "error" and
// the message. Without Pillow the list is empty and no failure is added, so callers should ask
// pillow_available first.
std::vector<std::string> pillow_read(const std::vector<std::filesystem::path>& paths) {
    if (!pillow_available())
        return {};
    // Each file has its own try, so a bad one does not stop the rest. Newlines in messages are
    // replaced because the output is split by line and matched to paths by position.
    static constexpr const char* kScript = R"(import sys
from PIL import Image
for path in sys.argv[1:]:
    try:
        with Image.open(path) as image:
            image.load()
            print('ok', image.mode, '%dx%d' % image.size, image.convert('RGBA').tobytes().hex())
    except Exception as error:
        print('error', str(error).replace('\n', ' '))
)";
    std::vector<std::string> argv = {kSystemPython, "-c", kScript};
    for (const auto& path : paths)
        argv.push_back(path.string());
    ProcessResult result = run_process(argv);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The newline after the last line adds no empty entry, while a last line without one is kept:
    // "a\nb\n" and "a\nb" both give two lines.
    while (start < result.out.size()) {
        std::size_t end = result.out.find('\n', start);
        if (end == std::string::npos)
            end = result.out.size();
        lines.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    // A differing count means the script stopped early or printed something extra, so Python's
    // error output is shown with it.
    EXPECT_EQ(lines.size(), paths.size()) << result.err;
    return lines;
}

}  // namespace vantilo::testing_support
