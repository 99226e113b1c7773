/*
 * Builds small image files in memory for tests: PNG, JPEG, GIF, WebP, TIFF, BMP and ICO. Sample
 * patterns are laid into a DecodedImage, and an encoder turns that image, or a fixture struct with
 * raw rows, into a byte string. PNG, JPEG, GIF, WebP and TIFF go through their codec libraries,
 * with output collected in memory; BMP, ICO, the Exif block and the WebP animation container are
 * put together byte by byte with ByteWriter. Wrong input sizes, unsupported layouts and the
 * library errors checked here end in fixture_failure, which does not return, so the code after
 * such a check relies on it having passed.
 */
#include "support/images.h"

#include "common/fatal.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

namespace vantilo::testing_support {
namespace {

// A fixture that cannot be built is a broken test, not a test failure: stop.
// (Throwing is no option: the libraries' callbacks run inside C frames.)
[[noreturn]] void fixture_failure(const std::string& what) { fatal("test fixture: " + what); }

// Most significant byte first, the order in which PNG stores 16-bit samples: 0x1234 is appended as
// 0x12, 0x34. ByteWriter::u16 writes the opposite order and cannot stand in for it.
void append_u16_be(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

}  // namespace

// --- Images -------------------------------------------------------------------

std::uint8_t sample_value(PixelLayout layout, std::uint32_t x, std::uint32_t y, unsigned channel) {
    // The value depends only on layout, position and channel, so a test can compute the expected
    // sample for a pixel without keeping the source image. Pixel (1, 2), channel 0: index 15, 10 +
    // 37 * 15 = 565, which wraps to 53 in eight bits.
    unsigned channels = channel_count(layout);
    bool is_alpha = has_alpha(layout) && channel == channels - 1;
    // Seven is also the length of the alpha table, so alpha depends on the column alone: (y * 7 +
    // x) % 7 equals x % 7. The first columns of a row therefore give 255, 0, 128 and so on, with
    // fully opaque, fully transparent and partial values in any image at least three pixels wide.
    unsigned index = y * 7 + x;
    if (is_alpha) {
        static constexpr std::uint8_t kAlphas[] = {255, 0, 128, 64, 1, 254, 200};
        return kAlphas[index % 7];
    }
    // The channel step of 71 keeps the colours of one pixel apart, so swapped channels show up:
    // pixel (0, 0) in RGB is 10, 81, 152.
    return std::uint8_t(10 + 37 * index + 71 * channel);
}

// Fills each sample from sample_value, widened to the sample type of the layout, so the same
// position holds a comparable brightness in 8-bit, 16-bit and float images.
DecodedImage sample_image(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
    DecodedImage image = DecodedImage::blank(width, height, layout);
    unsigned channels = channel_count(layout);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c) {
                // Samples are interleaved and rows have no padding, so this index counts samples,
                // not bytes, whatever their width. The multiplication is done in size_t from the
                // first factor on.
                std::size_t at = (std::size_t(y) * width + x) * channels + c;
                std::uint8_t value = sample_value(layout, x, y, c);
                switch (sample_type(layout)) {
                case SampleType::U8: image.u8()[at] = value; break;
                // Multiplying by 257 repeats the byte in both halves, and adding the column makes
                // the halves differ, so a reader that swaps bytes or drops the low one is noticed.
                // Value 47 at x = 1 gives 0x2f2f + 1 = 0x2f30.
                case SampleType::U16: image.u16()[at] = std::uint16_t(value * 257 + (x & 0xff)); break;
                case SampleType::F32: image.f32()[at] = float(value) / 255.0f; break;
                }
            }
    return image;
}

// Gives every pixel the same colour. The samples are in the units of the layout, not normalised:
// up to 255 for 8-bit, up to 65535 for 16-bit, and taken as they are for float. Fractions are cut
// off in the integer layouts.
DecodedImage solid_image(PixelLayout layout, std::uint32_t width, std::uint32_t height,
                         const std::vector<double>& samples) {
    DecodedImage image = DecodedImage::blank(width, height, layout);
    unsigned channels = channel_count(layout);
    // The fill below picks a value with i % channels, so a list of another length would shift
    // colours from pixel to pixel or read past its end.
    if (samples.size() != channels)
        fixture_failure("solid_image needs one value per channel");
    for (std::size_t i = 0; i < image.sample_count(); ++i) {
        double value = samples[i % channels];
        switch (sample_type(layout)) {
        case SampleType::U8: image.u8()[i] = std::uint8_t(value); break;
        case SampleType::U16: image.u16()[i] = std::uint16_t(value); break;
        case SampleType::F32: image.f32()[i] = float(value); break;
        }
    }
    return image;
}

// A length beyond the end of the file gives the whole file back, since substr clips its count.
Bytes truncated(const Bytes& file, std::size_t length) { return file.substr(0, length); }

// --- PNG ----------------------------------------------------------------------

namespace {

// Called by libpng with each piece of output; the io pointer is the Bytes object that encode_png
// registered with png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// Memory needs no flushing, but a function has to be given: with a null one libpng falls back to
// its default, which treats the io pointer as a stdio FILE.
void png_flush_nothing(png_structp) {}

// libpng requires that its error handler does not return. Ending the program here meets that, so
// encode_png needs no setjmp and no cleanup path.
void png_fail(png_structp, png_const_charp message) { fixture_failure(std::string("libpng: ") + message); }

}  // namespace

// Writes the fixture as it stands: packed_rows must already be in PNG's own row format, with
// samples under eight bits packed into bytes and 16-bit samples most significant byte first,
// because no libpng transformation is switched on.
Bytes encode_png(const PngFixture& fixture) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_append, png_flush_nothing);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bit_depth, fixture.colour_type,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // The palette is a flat list of red, green, blue; the loop takes whole triples only, so one or
    // two left-over bytes at the end are ignored.
    for (std::size_t i = 0; i + 2 < fixture.palette_rgb.size(); i += 3)
        palette.push_back(png_color{fixture.palette_rgb[i], fixture.palette_rgb[i + 1], fixture.palette_rgb[i + 2]});
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_color_16 key{};
    if (!fixture.trns.empty()) {
        // tRNS has two forms. For a palette image it is one alpha byte per entry, starting with
        // entry 0; for grey and RGB it is a single colour that counts as transparent, given in the
        // fixture as 16-bit values.
        if (fixture.colour_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, fixture.trns.data(), int(fixture.trns.size()), nullptr);
        } else {
            // Reads the i-th 16-bit value, high byte first, as in the file: the bytes 0x00, 0x4d
            // give 77. Grey needs two bytes in trns and RGB six, also when the image has eight
            // bits or fewer per sample.
            auto sample = [&](std::size_t i) {
                return std::uint16_t(fixture.trns[2 * i] << 8 | fixture.trns[2 * i + 1]);
            };
            if (fixture.colour_type == PNG_COLOR_TYPE_GRAY) {
                key.gray = sample(0);
            } else {
                key.red = sample(0);
                key.green = sample(1);
                key.blue = sample(2);
            }
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    // Header, palette and transparency go out here, so they have to be set before this call; the
    // pixel data may only follow it.
    png_write_info(png, info);
    std::size_t row_bytes = png_get_rowbytes(png, info);
    // libpng reads row_bytes from each row pointer without knowing the size of the buffer, so a
    // short packed_rows would be read past its end. A 1-bit image 10 pixels wide has 2 bytes per
    // row.
    if (fixture.packed_rows.size() != row_bytes * fixture.height)
        fixture_failure("PNG rows have the wrong size");
    std::vector<png_bytep> rows(fixture.height);
    for (std::uint32_t y = 0; y < fixture.height; ++y)
        rows[y] = const_cast<png_bytep>(fixture.packed_rows.data() + y * row_bytes);
    // Takes the whole image at once, so libpng does the seven Adam7 passes itself and the rows can
    // be given in normal order for interlaced files too.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Makes an 8-bit palette image with 16 entries, from (0, 255, 77) to (240, 120, 77), so the index
// can be told from the red value: red is 16 times the index.
Bytes palette_png(std::uint32_t width, std::uint32_t height) {
    PngFixture fixture{width, height, 8, PNG_COLOR_TYPE_PALETTE, false, {}, {}, {}};
    for (int n = 0; n < 16; ++n)
        fixture.palette_rgb.insert(fixture.palette_rgb.end(), {std::uint8_t(n * 16), std::uint8_t(255 - n * 9), 77});
    // Only the first five entries get an alpha; PNG treats palette entries beyond the end of tRNS
    // as opaque. Entry 0 is fully transparent, entries 1, 2 and 4 partly.
    fixture.trns = {0, 40, 128, 255, 200};
    // Seven has no common factor with 16, so 16 pixels in a row use each index once: 0, 7, 14, 5,
    // 12 and so on. An image of 16 pixels or more therefore touches the whole palette.
    for (std::uint32_t i = 0; i < width * height; ++i)
        fixture.packed_rows.push_back(std::uint8_t(i * 7 % 16));
    return encode_png(fixture);
}

// Translates a decoded image into a PngFixture and leaves the writing to the overload above. The
// colour type follows from the channel count alone and the bit depth from the sample type; 8-bit
// images keep the depth a fresh fixture has.
Bytes encode_png(const DecodedImage& image, bool interlaced) {
    PngFixture fixture;
    fixture.width = image.width;
    fixture.height = image.height;
    fixture.interlaced = interlaced;
    switch (channel_count(image.layout)) {
    case 1: fixture.colour_type = PNG_COLOR_TYPE_GRAY; break;
    case 2: fixture.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case 3: fixture.colour_type = PNG_COLOR_TYPE_RGB; break;
    default: fixture.colour_type = PNG_COLOR_TYPE_RGB_ALPHA; break;
    }
    switch (sample_type(image.layout)) {
    case SampleType::U8: fixture.packed_rows.assign(image.u8().begin(), image.u8().end()); break;
    case SampleType::U16:
        fixture.bit_depth = 16;
        // The samples are in host order in memory, so they are split into bytes one by one;
        // copying the memory would swap them on a little-endian machine.
        for (std::uint16_t sample : image.u16())
            append_u16_be(fixture.packed_rows, sample);
        break;
    case SampleType::F32: fixture_failure("PNG cannot hold float samples");
    }
    return encode_png(fixture);
}

// --- JPEG ---------------------------------------------------------------------

namespace {

// Buffer and size as jpeg_mem_dest fills them. libjpeg allocates the buffer, may replace it while
// it grows, and leaves it to the caller to free.
struct JpegMemoryDestination {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// Replaces libjpeg's default error_exit, which prints the message and exits. libjpeg expects this
// function not to return, and fixture_failure does not.
void jpeg_fail(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    fixture_failure(std::string("libjpeg: ") + text);
}

// Shared by the JPEG encoders here. The samples are interleaved 8-bit rows without padding, at
// least width * height * components bytes; the callers see to that. An empty app1 means that no
// APP1 marker is written.
Bytes encode_jpeg_samples(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE space,
                          const std::uint8_t* samples, int quality, const Bytes& app1) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors through it.
    cinfo.err = jpeg_std_error(&jerr);
    jerr.error_exit = jpeg_fail;
    jpeg_create_compress(&cinfo);
    JpegMemoryDestination dest;
    jpeg_mem_dest(&cinfo, &dest.buffer, &dest.size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on in_color_space, so that is set first; quality and sampling factors
    // come after, because this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Sampling factors of 1 for each component turn off chroma subsampling, which the defaults
    // apply to colour images. Each pixel keeps its own colour, so tests can compare against the
    // source with a smaller tolerance.
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers have to be written after jpeg_start_compress and before the first scanline;
    // this is the only place where libjpeg accepts them.
    if (!app1.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), unsigned(app1.size()));
    std::size_t stride = std::size_t(width) * components;
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the source
    // row.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Finishing writes the last data and stores the final buffer address and size in dest, so dest
    // must not be read earlier. The buffer does not belong to cinfo and outlives
    // jpeg_destroy_compress.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(reinterpret_cast<const char*>(dest.buffer), dest.size);
    std::free(dest.buffer);
    return out;
}

}  // namespace

// The result is lossy: tests should compare decoded pixels with a tolerance, even at high quality.
Bytes encode_jpeg(const DecodedImage& image, int quality) {
    if (image.layout == PixelLayout::Grey8)
        return encode_jpeg_samples(image.width, image.height, 1, JCS_GRAYSCALE, image.u8().data(), quality, {});
    if (image.layout == PixelLayout::Rgb8)
        return encode_jpeg_samples(image.width, image.height, 3, JCS_RGB, image.u8().data(), quality, {});
    fixture_failure("JPEG fixtures are 8-bit grey or RGB");
}

// Takes four interleaved bytes per pixel and hands them on without any inversion. The size check
// guards the row pointers in encode_jpeg_samples, which has no length to check.
Bytes encode_jpeg_cmyk(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& cmyk, int quality) {
    if (cmyk.size() != std::size_t(width) * height * 4)
        fixture_failure("CMYK samples have the wrong size");
    return encode_jpeg_samples(width, height, 4, JCS_CMYK, cmyk.data(), quality, {});
}

Bytes encode_jpeg_with_orientation(const DecodedImage& image, std::uint16_t orientation) {
    // "Exif\0\0", then a little-endian TIFF header and one IFD with a single
    // entry: tag 0x0112 (Orientation), type SHORT, count 1.
    ByteWriter exif;
    // The two zero bytes after "Exif" are written as a number because a string literal turned into
    // a std::string ends at its first zero.
    exif.text("Exif").u16(0);
    // The 8 is the offset of the first directory counted from the "II", not from "Exif": the TIFF
    // header is 2 + 2 + 4 bytes long, so the directory follows it directly.
    exif.text("II").u16(42).u32(8);
    // A SHORT fills only the first two bytes of the four-byte value field, hence the zero u16
    // after the orientation. The last u32 says that no further directory follows. The orientation
    // is not checked, so values outside 1 to 8 can be written as well.
    exif.u16(1).u16(0x0112).u16(3).u32(1).u16(orientation).u16(0).u32(0);
    if (image.layout != PixelLayout::Rgb8)
        fixture_failure("orientation fixture needs 8-bit RGB");
    return encode_jpeg_samples(image.width, image.height, 3, JCS_RGB, image.u8().data(), 95, exif.result());
}

// --- GIF ----------------------------------------------------------------------

namespace {

// giflib takes any count other than the requested length as a write error, so the full length is
// returned. UserData is the Bytes object passed to EGifOpen.
int gif_append(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<Bytes*>(gif->UserData)->append(reinterpret_cast<const char*>(data), std::size_t(length));
    return length;
}

void gif_check(int status, const char* what) {
    if (status != GIF_OK)
        fixture_failure(std::string("giflib: ") + what);
}

}  // namespace

// Writes each frame with its own 256-entry colour table and no global one. Frames must be 8-bit
// RGB or RGBA. Alpha is reduced to one bit: 0 becomes the transparent index and any other value is
// stored as opaque.
Bytes encode_gif(const std::vector<GifFrame>& frames, std::uint16_t screen_width, std::uint16_t screen_height) {
    if (frames.empty())
        fixture_failure("a GIF needs a frame");
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &error);
    if (gif == nullptr)
        fixture_failure("EGifOpen");
    // Selects GIF89a, the version that has graphics control extensions. It has to be set before
    // EGifPutScreenDesc, which writes the signature.
    EGifSetGifVersion(gif, true);
    // A zero screen side takes the size of the first frame. Offsets of that frame are not added,
    // so a shifted frame needs an explicit screen size to fit.
    if (screen_width == 0)
        screen_width = std::uint16_t(frames[0].image.width);
    if (screen_height == 0)
        screen_height = std::uint16_t(frames[0].image.height);
    gif_check(EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, nullptr), "screen");
    for (const GifFrame& frame : frames) {
        const DecodedImage& image = frame.image;
        bool rgba = image.layout == PixelLayout::Rgba8;
        unsigned channels = rgba ? 4 : 3;
        // Index 0 is reserved for transparency; the frame's colours follow.
        std::map<std::tuple<int, int, int>, int> colours;
        std::vector<GifColorType> table(256, GifColorType{0, 0, 0});
        std::vector<GifPixelType> indices(std::size_t(image.width) * image.height);
        bool any_transparent = false;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const std::uint8_t* p = image.u8().data() + i * channels;
            if (rgba && p[3] == 0) {
                indices[i] = 0;
                any_transparent = true;
                continue;
            }
            auto key = std::make_tuple(int(p[0]), int(p[1]), int(p[2]));
            auto found = colours.find(key);
            if (found == colours.end()) {
                // Colours are numbered from 1 in the order they first appear, which leaves 255 per
                // frame: the 256th distinct opaque colour would need index 256 and stops the test.
                int index = int(colours.size()) + 1;
                if (index > 255)
                    fixture_failure("GIF fixture has too many colours");
                table[std::size_t(index)] = GifColorType{p[0], p[1], p[2]};
                found = colours.emplace(key, index).first;
            }
            indices[i] = GifPixelType(found->second);
        }
        ColorMapObject* map = GifMakeMapObject(256, table.data());
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        // Without a transparent pixel no index is declared transparent, so the frame decodes as
        // fully opaque; index 0 is then simply unused.
        control.TransparentColor = any_transparent ? 0 : NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        std::size_t extension_length = EGifGCBToExtension(&control, extension);
        // The control extension applies to the next image in the file, so it must be written
        // before that image's descriptor.
        gif_check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(extension_length), extension), "control");
        gif_check(
            EGifPutImageDesc(gif, frame.left, frame.top, int(image.width), int(image.height), frame.interlaced, map),
            "image");
        GifFreeMapObject(map);
        if (frame.interlaced) {
            // Interlaced rows are written in four passes: every 8th row from 0,
            // every 8th from 4, every 4th from 2, every 2nd from 1.
            static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
            // The passes together cover each row once. For a height of 10 the order is 0, 8, then
            // 4, then 2, 6, then 1, 3, 5, 7, 9. giflib only sets the interlace flag; the order of
            // the lines is up to the caller.
            static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (std::uint32_t y = kStart[pass]; y < image.height; y += kStep[pass])
                    gif_check(EGifPutLine(gif, indices.data() + std::size_t(y) * image.width, int(image.width)),
                              "line");
        } else {
            for (std::uint32_t y = 0; y < image.height; ++y)
                gif_check(EGifPutLine(gif, indices.data() + std::size_t(y) * image.width, int(image.width)), "line");
        }
    }
    // Closing writes the trailer byte and frees gif, so out is complete only after this call.
    if (EGifCloseFile(gif, &error) != GIF_OK)
        fixture_failure("EGifCloseFile");
    return out;
}

// --- WebP ---------------------------------------------------------------------

Bytes encode_webp(const DecodedImage& image) {
    // Lossless, so opaque pixels come back exactly. With libwebp's default settings the colour
    // under fully transparent pixels may be changed, so tests should not compare it.
    std::uint8_t* output = nullptr;
    std::size_t size = 0;
    int w = int(image.width), h = int(image.height);
    if (image.layout == PixelLayout::Rgb8)
        size = WebPEncodeLosslessRGB(image.u8().data(), w, h, w * 3, &output);
    else if (image.layout == PixelLayout::Rgba8)
        size = WebPEncodeLosslessRGBA(image.u8().data(), w, h, w * 4, &output);
    else
        fixture_failure("WebP fixtures are 8-bit RGB or RGBA");
    // The encoder reports failure as size 0. On success the buffer belongs to the caller and is
    // released with WebPFree after copying.
    if (size == 0)
        fixture_failure("WebP encoding");
    Bytes out(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return out;
}

namespace {

void put_u24(ByteWriter& writer, std::uint32_t value) {
    writer.u8(std::uint8_t(value)).u8(std::uint8_t(value >> 8)).u8(std::uint8_t(value >> 16));
}

// The chunks of a still WebP after "RIFF", size, "WEBP" (the bitstream
// chunk, plus ALPH when there is one; VP8X is dropped).
Bytes frame_payload(const Bytes& still) {
    // Walks the RIFF chunks from offset 12, past the 12-byte file header. Each has a four-letter
    // name, a little-endian size and its data.
    Bytes payload;
    std::size_t at = 12;
    while (at + 8 <= still.size()) {
        std::uint32_t size =
            std::uint32_t(std::uint8_t(still[at + 4])) | std::uint32_t(std::uint8_t(still[at + 5])) << 8 |
            std::uint32_t(std::uint8_t(still[at + 6])) << 16 | std::uint32_t(std::uint8_t(still[at + 7])) << 24;
        // RIFF pads odd-sized chunks with a byte that the size field does not count: a size of 5
        // takes 8 + 5 + 1 = 14 bytes. Without this the walk would lose step at the first odd
        // chunk.
        std::size_t total = 8 + size + (size & 1);
        if (still.compare(at, 4, "VP8X") != 0)
            payload += still.substr(at, total);
        at += total;
    }
    return payload;
}

}  // namespace

// Wraps a still picture into an animation of two frames with the same content: the first at (left,
// top), the second in the top left corner. The still must be a lossless file whose VP8L chunk
// comes first, as its size is read from fixed offsets.
Bytes webp_animation(const Bytes& first_frame, std::uint32_t canvas_width, std::uint32_t canvas_height,
                     std::uint32_t left, std::uint32_t top) {
    Bytes payload = frame_payload(first_frame);
    // VP8L data starts at byte 20 with a signature byte, followed by width - 1 and height - 1 in
    // 14 bits each, lowest bits first. For 300 x 200, bytes 21 to 23 are 0x2b, 0xc1, 0x31: 0x2b |
    // 1 << 8 = 299 for the width, 3 | 0x31 << 2 = 199 for the height.
    std::uint32_t frame_width =
        std::uint32_t(std::uint8_t(first_frame[21]) | (std::uint8_t(first_frame[22]) & 0x3f) << 8) + 1;
    std::uint32_t frame_height =
        std::uint32_t((std::uint8_t(first_frame[22]) >> 6) | std::uint8_t(first_frame[23]) << 2 |
                      (std::uint8_t(first_frame[24]) & 0xf) << 10) +
        1;
    ByteWriter body;
    body.text("WEBP");
    // VP8X: flags (animation 0x02, alpha 0x10), canvas size minus one.
    body.text("VP8X").u32(10).u8(0x12).zeros(3);
    put_u24(body, canvas_width - 1);
    put_u24(body, canvas_height - 1);
    // ANIM: background colour (BGRA) and loop count.
    body.text("ANIM").u32(6).u32(0).u16(0);
    for (int frame = 0; frame < 2; ++frame) {
        // The size counts the 16 bytes of frame fields written below (five 24-bit numbers and one
        // flag byte) plus the picture chunks.
        body.text("ANMF").u32(std::uint32_t(16 + payload.size()));
        // WebP stores frame offsets halved, so only even positions can be expressed; left = 5
        // would be stored as 2 and decode as 4.
        put_u24(body, frame == 0 ? left / 2 : 0);
        put_u24(body, frame == 0 ? top / 2 : 0);
        put_u24(body, frame_width - 1);
        put_u24(body, frame_height - 1);
        put_u24(body, 100);  // duration in milliseconds
        body.u8(0);          // blend, no disposal
        body.bytes(std::vector<std::uint8_t>(payload.begin(), payload.end()));
        if (payload.size() & 1)
            body.u8(0);
    }
    ByteWriter file;
    // The RIFF size leaves out the name and the size field themselves but includes "WEBP", which
    // is why that word is part of body.
    file.text("RIFF").u32(std::uint32_t(body.size()));
    file.bytes(std::vector<std::uint8_t>(body.result().begin(), body.result().end()));
    return file.result();
}

// --- TIFF ---------------------------------------------------------------------

namespace {

// A growable file for libtiff's client callbacks: the bytes so far and the current position, which
// may lie beyond the end after a seek.
struct TiffMemory {
    Bytes data;
    toff_t position = 0;
};

// Gives fewer bytes than asked for near the end and 0 at or past it, as a file read does.
tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t size) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (memory->position >= memory->data.size())
        return 0;
    tmsize_t available = tmsize_t(memory->data.size() - memory->position);
    tmsize_t count = size < available ? size : available;
    std::memcpy(out, memory->data.data() + memory->position, std::size_t(count));
    memory->position += toff_t(count);
    return count;
}

tmsize_t tiff_write(thandle_t handle, void* in, tmsize_t size) {
    auto* memory = static_cast<TiffMemory*>(handle);
    // libtiff goes back to fill in offsets it did not know at first, so a write can land inside
    // existing data. The buffer grows only when the write reaches past the end, and a gap left by
    // a seek is filled with zeros.
    if (memory->data.size() < memory->position + std::size_t(size))
        memory->data.resize(memory->position + std::size_t(size));
    std::memcpy(memory->data.data() + memory->position, in, std::size_t(size));
    memory->position += toff_t(size);
    return size;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (whence == SEEK_SET)
        memory->position = offset;
    else if (whence == SEEK_CUR)
        memory->position += offset;
    else
        memory->position = memory->data.size() + offset;
    return memory->position;
}

// The memory belongs to encode_tiff, so there is nothing to close; the data is still needed after
// TIFFClose.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffMemory*>(handle)->data.size(); }
// Returning 0 says that the file cannot be mapped, and libtiff then uses the read callback.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

}  // namespace

// Takes the samples interleaved and in host byte order, also when separate planes are asked for;
// they are split up here. Mode "w" writes a file in host order, so 16-bit and float samples pass
// through unswapped.
Bytes encode_tiff(const TiffFixture& fixture) {
    TiffMemory memory;
    TIFF* tif = TIFFClientOpen("fixture.tif", "w", &memory, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                               tiff_map, tiff_unmap);
    if (tif == nullptr)
        fixture_failure("TIFFClientOpen");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, fixture.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, fixture.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, fixture.samples_per_pixel);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, fixture.bits_per_sample);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, fixture.sample_format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, fixture.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, fixture.planar_separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // An extra_alpha of 0 leaves the tag out. Otherwise it tells readers what the last sample of
    // each pixel means, such as straight or premultiplied alpha.
    if (fixture.extra_alpha != 0) {
        std::uint16_t extra = fixture.extra_alpha;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!fixture.colour_map.empty()) {
        // The map holds all reds, then all greens, then all blues, in three runs of equal length,
        // and libtiff gets a pointer to each run.
        std::size_t n = fixture.colour_map.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, fixture.colour_map.data(), fixture.colour_map.data() + n,
                     fixture.colour_map.data() + 2 * n);
    }
    std::size_t bits_per_pixel = std::size_t(fixture.bits_per_sample) * fixture.samples_per_pixel;
    // Rows start on a byte boundary, so the bits are rounded up: 10 pixels of 1 bit take 2 bytes.
    // The size check below keeps the later pointer arithmetic inside samples.
    std::size_t row_bytes = (fixture.width * bits_per_pixel + 7) / 8;
    if (fixture.samples.size() != row_bytes * fixture.height)
        fixture_failure("TIFF samples have the wrong size");
    std::size_t sample_bytes = fixture.bits_per_sample / 8;
    if (fixture.planar_separate && (fixture.bits_per_sample % 8 != 0))
        fixture_failure("separate planes need whole-byte samples");
    // One plane (or the interleaved samples) as `height` rows of bytes.
    auto plane_rows = [&](std::uint16_t plane) {
        if (!fixture.planar_separate)
            return std::make_pair(fixture.samples, row_bytes);
        std::size_t plane_row = std::size_t(fixture.width) * sample_bytes;
        std::vector<std::uint8_t> out(plane_row * fixture.height);
        // Gathers one channel: sample number p * samples_per_pixel + plane in the source becomes
        // sample p of the plane. In RGB, plane 1 collects samples 1, 4, 7 and so on.
        for (std::size_t p = 0; p < std::size_t(fixture.width) * fixture.height; ++p)
            std::memcpy(out.data() + p * sample_bytes,
                        fixture.samples.data() + (p * fixture.samples_per_pixel + plane) * sample_bytes, sample_bytes);
        return std::make_pair(out, plane_row);
    };
    // With interleaved samples one pass writes everything, and libtiff ignores the plane number.
    std::uint16_t planes = fixture.planar_separate ? fixture.samples_per_pixel : 1;
    if (fixture.tiled) {
        // TIFF requires tile sides to be multiples of 16, so this is the smallest tile; small
        // fixtures can still span several.
        constexpr std::uint32_t kTile = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
        for (std::uint16_t plane = 0; plane < planes; ++plane) {
            auto [rows, stride] = plane_rows(plane);
            std::size_t pixel_bits = fixture.planar_separate ? fixture.bits_per_sample : bits_per_pixel;
            std::size_t tile_row = (kTile * pixel_bits + 7) / 8;
            for (std::uint32_t ty = 0; ty < fixture.height; ty += kTile)
                for (std::uint32_t tx = 0; tx < fixture.width; tx += kTile) {
                    // Tiles are stored at full size even at the right and bottom edges, so the
                    // part outside the image stays zero. At a width of 20, the second tile of a
                    // row has 4 columns of image and 12 of padding.
                    std::vector<std::uint8_t> tile(tile_row * kTile, 0);
                    if (pixel_bits % 8 != 0)
                        fixture_failure("tiled fixtures need whole-byte pixels");
                    std::size_t pixel_bytes = pixel_bits / 8;
                    for (std::uint32_t y = 0; y < kTile && ty + y < fixture.height; ++y) {
                        std::uint32_t count = std::min(kTile, fixture.width - tx);
                        std::memcpy(tile.data() + y * tile_row, rows.data() + (ty + y) * stride + tx * pixel_bytes,
                                    count * pixel_bytes);
                    }
                    if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, plane) < 0)
                        fixture_failure("TIFFWriteTile");
                }
        }
    } else {
        // One row per strip, so that an image of more than one row has several strips. The tag
        // must be set before the first scanline is written.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
        for (std::uint16_t plane = 0; plane < planes; ++plane) {
            auto [rows, stride] = plane_rows(plane);
            for (std::uint32_t y = 0; y < fixture.height; ++y)
                if (TIFFWriteScanline(tif, rows.data() + y * stride, y, plane) < 0)
                    fixture_failure("TIFFWriteScanline");
        }
    }
    // Closing writes the last data and the directory, so memory.data is a complete file only from
    // here on.
    TIFFClose(tif);
    return memory.data;
}

Bytes encode_tiff(const DecodedImage& image, bool tiled, bool planar_separate) {
    TiffFixture fixture;
    fixture.width = image.width;
    fixture.height = image.height;
    fixture.samples_per_pixel = std::uint16_t(channel_count(image.layout));
    fixture.bits_per_sample = std::uint16_t(bytes_per_sample(image.layout) * 8);
    // Without the float format readers would take 32-bit samples as integers.
    fixture.sample_format = sample_type(image.layout) == SampleType::F32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
    fixture.photometric = is_grey(image.layout) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    fixture.extra_alpha = has_alpha(image.layout) ? EXTRASAMPLE_UNASSALPHA : 0;
    fixture.tiled = tiled;
    fixture.planar_separate = planar_separate;
    const std::uint8_t* raw = nullptr;
    // Size in bytes: the samples are copied as raw memory, which gives the host byte order that
    // the overload above expects.
    std::size_t size = image.sample_count() * bytes_per_sample(image.layout);
    switch (sample_type(image.layout)) {
    case SampleType::U8: raw = image.u8().data(); break;
    case SampleType::U16: raw = reinterpret_cast<const std::uint8_t*>(image.u16().data()); break;
    case SampleType::F32: raw = reinterpret_cast<const std::uint8_t*>(image.f32().data()); break;
    }
    fixture.samples.assign(raw, raw + size);
    return encode_tiff(fixture);
}

// --- BMP and ICO --------------------------------------------------------------

ByteWriter& ByteWriter::u8(std::uint8_t value) {
    m_bytes.push_back(char(value));
    return *this;
}

// The wider writers are built from u8 and put the low byte first, as BMP, ICO, RIFF and the "II"
// TIFF header need: u32(0x00ff0000) appends 00 00 ff 00.
ByteWriter& ByteWriter::u16(std::uint16_t value) { return u8(std::uint8_t(value)).u8(std::uint8_t(value >> 8)); }

ByteWriter& ByteWriter::u32(std::uint32_t value) { return u16(std::uint16_t(value)).u16(std::uint16_t(value >> 16)); }

ByteWriter& ByteWriter::i32(std::int32_t value) { return u32(std::uint32_t(value)); }

ByteWriter& ByteWriter::bytes(const std::vector<std::uint8_t>& values) {
    m_bytes.append(values.begin(), values.end());
    return *this;
}

// Adds the bytes as they are, without a length or a terminating zero. Binary data held in a
// string, zeros included, can be added this way too.
ByteWriter& ByteWriter::text(const std::string& value) {
    m_bytes += value;
    return *this;
}

ByteWriter& ByteWriter::zeros(std::size_t count) {
    m_bytes.append(count, '\0');
    return *this;
}

// Overwrites four existing bytes, low byte first, and does not extend the buffer: offset + 4 must
// not exceed the size written so far, which is not checked.
void ByteWriter::patch_u32(std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        m_bytes[offset + std::size_t(i)] = char(value >> (8 * i));
}

// The values are written unchecked and may contradict each other, so odd headers can be built too.
// A negative height means top-down rows; for icons the caller passes twice the picture height.
Bytes bmp_info_header(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
                      std::uint32_t image_size, std::uint32_t colours_used) {
    ByteWriter header;
    header
        .u32(40)            // biSize
        .i32(width)         // biWidth
        .i32(height)        // biHeight: positive means bottom-up rows
        .u16(1)             // biPlanes
        .u16(bits)          // biBitCount
        .u32(compression)   // biCompression: 0 BI_RGB, 1 RLE8, 2 RLE4, 3 BI_BITFIELDS
        .u32(image_size)    // biSizeImage
        .i32(2835)          // biXPelsPerMeter
        .i32(2835)          // biYPelsPerMeter
        .u32(colours_used)  // biClrUsed
        .u32(0);            // biClrImportant
    return header.result();
}

Bytes bmp_file(const Bytes& info_header, const Bytes& palette, const Bytes& pixels) {
    ByteWriter file;
    // Pixels follow the 14-byte file header, the info header and the palette. A 24-bit file with a
    // 40-byte header has them at 54; with 2 x 2 pixels (two rows of 8 bytes) bfSize is 70.
    std::uint32_t offset = std::uint32_t(14 + info_header.size() + palette.size());
    file.text("BM")                                  // bfType
        .u32(std::uint32_t(offset + pixels.size()))  // bfSize
        .u16(0)                                      // bfReserved1
        .u16(0)                                      // bfReserved2
        .u32(offset);                                // bfOffBits
    file.text(info_header).text(palette).text(pixels);
    return file.result();
}

namespace {

// Rows of 24-bit BGR pixels, padded to four bytes, in file order.
Bytes bgr_rows(const DecodedImage& rgb8, bool top_down) {
    ByteWriter rows;
    // Rounds the row up to a multiple of four bytes: 3 pixels take 9 bytes and get 3 zeros, 4
    // pixels take 12 and get none.
    std::size_t stride = (std::size_t(rgb8.width) * 3 + 3) / 4 * 4;
    for (std::uint32_t i = 0; i < rgb8.height; ++i) {
        std::uint32_t y = top_down ? i : rgb8.height - 1 - i;
        for (std::uint32_t x = 0; x < rgb8.width; ++x) {
            const std::uint8_t* p = rgb8.u8().data() + (std::size_t(y) * rgb8.width + x) * 3;
            rows.u8(p[2]).u8(p[1]).u8(p[0]);
        }
        rows.zeros(stride - std::size_t(rgb8.width) * 3);
    }
    return rows.result();
}

// Bottom-up rows of 32-bit BGRA pixels.
Bytes bgra_rows(const DecodedImage& rgba8) {
    // Four bytes per pixel already end each row on a four-byte boundary, so no padding is needed.
    // Alpha is written as it is, not multiplied into the colours.
    ByteWriter rows;
    for (std::uint32_t i = 0; i < rgba8.height; ++i) {
        std::uint32_t y = rgba8.height - 1 - i;
        for (std::uint32_t x = 0; x < rgba8.width; ++x) {
            const std::uint8_t* p = rgba8.u8().data() + (std::size_t(y) * rgba8.width + x) * 4;
            rows.u8(p[2]).u8(p[1]).u8(p[0]).u8(p[3]);
        }
    }
    return rows.result();
}

}  // namespace

Bytes encode_bmp24(const DecodedImage& rgb8, bool top_down) {
    if (rgb8.layout != PixelLayout::Rgb8)
        fixture_failure("encode_bmp24 needs 8-bit RGB");
    // The sign of the height tells readers the row order, so it must agree with the top_down given
    // to bgr_rows; otherwise the picture comes out upside down.
    std::int32_t height = top_down ? -std::int32_t(rgb8.height) : std::int32_t(rgb8.height);
    return bmp_file(bmp_info_header(std::int32_t(rgb8.width), height, 24, 0), {}, bgr_rows(rgb8, top_down));
}

Bytes encode_bmp32_v5_alpha(const DecodedImage& rgba8) {
    if (rgba8.layout != PixelLayout::Rgba8)
        fixture_failure("encode_bmp32_v5_alpha needs 8-bit RGBA");
    // Uses the 124-byte V5 header because it has a field for an alpha mask, which declares the
    // fourth byte as alpha. The masks match the B, G, R, A byte order of bgra_rows, read as a
    // little-endian number.
    ByteWriter header;
    header
        .u32(124)                         // bV5Size
        .i32(std::int32_t(rgba8.width))   // bV5Width
        .i32(std::int32_t(rgba8.height))  // bV5Height
        .u16(1)                           // bV5Planes
        .u16(32)                          // bV5BitCount
        .u32(3)                           // bV5Compression: BI_BITFIELDS
        .u32(rgba8.width * rgba8.height * 4)
        .i32(2835)
        .i32(2835)
        .u32(0)
        .u32(0)
        .u32(0x00ff0000)  // bV5RedMask
        .u32(0x0000ff00)  // bV5GreenMask
        .u32(0x000000ff)  // bV5BlueMask
        .u32(0xff000000)  // bV5AlphaMask
        .text("BGRs")     // bV5CSType: LCS_sRGB, stored little-endian
        .zeros(36)        // bV5Endpoints
        .zeros(12)        // bV5GammaRed/Green/Blue
        .u32(4)           // bV5Intent: LCS_GM_IMAGES
        .u32(0)           // bV5ProfileData
        .u32(0)           // bV5ProfileSize
        .u32(0);          // bV5Reserved
    // The masks are part of the header, so nothing stands between it and the pixels, which start
    // at 14 + 124 = 138.
    return bmp_file(header.result(), {}, bgra_rows(rgba8));
}

// Writes the directory first and then the data of the entries in the same order. Each entry's data
// is taken as given, so it can be a bitmap from icon_dib32 or icon_dib24, a PNG file or broken
// bytes.
Bytes encode_ico(const std::vector<IcoEntry>& entries, std::uint16_t type) {
    ByteWriter file;
    file.u16(0)                               // idReserved
        .u16(type)                            // idType: 1 icon, 2 cursor
        .u16(std::uint16_t(entries.size()));  // idCount
    // Data begins after the 6-byte header and 16 bytes per entry: with two entries at 38. The
    // offset then moves on by each entry's size, so both loops must run in the same order without
    // gaps.
    std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
    for (const IcoEntry& entry : entries) {
        // The directory has one byte per side; by the format's convention 0 stands for 256.
        file.u8(entry.width)                        // bWidth
            .u8(entry.height)                       // bHeight
            .u8(0)                                  // bColorCount
            .u8(0)                                  // bReserved
            .u16(1)                                 // wPlanes (hotspot x for cursors)
            .u16(entry.bit_count)                   // wBitCount (hotspot y for cursors)
            .u32(std::uint32_t(entry.data.size()))  // dwBytesInRes
            .u32(offset);                           // dwImageOffset
        offset += std::uint32_t(entry.data.size());
    }
    for (const IcoEntry& entry : entries)
        file.text(entry.data);
    return file.result();
}

namespace {

// The 1-bit AND mask below an icon's colour bitmap, bottom-up, rows padded to
// four bytes; a set bit marks a transparent pixel.
Bytes and_mask(std::uint32_t width, std::uint32_t height, const std::vector<bool>& transparent) {
    ByteWriter mask;
    // One bit per pixel, rounded up to 32 bits: a width of 32 takes 4 bytes per row, 33 takes 8.
    std::size_t stride = (std::size_t(width) + 31) / 32 * 4;
    for (std::uint32_t i = 0; i < height; ++i) {
        // The flags in transparent are in normal top-down order, one per pixel, while the mask is
        // stored bottom-up like the colours. An empty list gives a mask of zeros, which marks
        // nothing as transparent.
        std::uint32_t y = height - 1 - i;
        std::vector<std::uint8_t> row(stride, 0);
        // The leftmost pixel is the highest bit of a byte: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        for (std::uint32_t x = 0; x < width; ++x)
            if (!transparent.empty() && transparent[std::size_t(y) * width + x])
                row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        mask.bytes(row);
    }
    return mask.result();
}

}  // namespace

Bytes icon_dib32(const DecodedImage& rgba8) {
    // The stored height covers the colour bitmap and the mask below it.
    Bytes header = bmp_info_header(std::int32_t(rgba8.width), std::int32_t(rgba8.height * 2), 32, 0);
    // The mask is present even though transparency comes from the alpha bytes, since the doubled
    // height announces it; it is left all zero.
    return header + bgra_rows(rgba8) + and_mask(rgba8.width, rgba8.height, {});
}

// Here the mask is the only source of transparency, as 24-bit pixels have no alpha.
Bytes icon_dib24(const DecodedImage& rgb8, const std::vector<bool>& transparent) {
    Bytes header = bmp_info_header(std::int32_t(rgb8.width), std::int32_t(rgb8.height * 2), 24, 0);
    // Bottom-up rows, to match the positive height in the header and the row order of the mask.
    return header + bgr_rows(rgb8, false) + and_mask(rgb8.width, rgb8.height, transparent);
}

}  // namespace vantilo::testing_support
