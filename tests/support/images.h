#pragma once
// Images with known pixels, and encoded test files made from them with the
// reference libraries (PNG, JPEG, GIF, WebP, TIFF) or byte by byte (BMP, ICO).
// Everything is built in memory; callers write the bytes where they need them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace vantilo::testing_support {

// A width x height image in `layout` whose every sample differs from its
// neighbours and is predictable: see sample_value. Alpha samples cover fully
// transparent, fully opaque and values in between.
DecodedImage sample_image(PixelLayout layout, std::uint32_t width = 3, std::uint32_t height = 2);

// The 8-bit value of sample `channel` of pixel (x, y) in sample_image: the
// 8-bit layouts hold it, the 16-bit layouts hold value * 257 + x (so the low
// byte matters), the float layouts hold value / 255 exactly as a float.
std::uint8_t sample_value(PixelLayout layout, std::uint32_t x, std::uint32_t y, unsigned channel);

// A one-colour image; `samples` holds one pixel's samples, in the layout's
// sample type (16-bit and float values given as double, converted exactly).
DecodedImage solid_image(PixelLayout layout, std::uint32_t width, std::uint32_t height,
                         const std::vector<double>& samples);

// Encoded bytes, as a string so that TempDir's write_file takes them.
using Bytes = std::string;

// --- PNG -------------------------------------------------------------------

// A PNG described at the level of its header: rows already packed as the
// format stores them (bytes big-endian, sub-byte pixels packed MSB first).
struct PngFixture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 8;
    int colour_type = 0;  // PNG_COLOR_TYPE_*
    bool interlaced = false;
    std::vector<std::uint8_t> packed_rows;  // height rows, no filter bytes
    std::vector<std::uint8_t> palette_rgb;  // 3 bytes per entry, colour type 3
    std::vector<std::uint8_t> trns;         // palette alpha, or the colour key's samples (16-bit each)
};
Bytes encode_png(const PngFixture& fixture);
// An 8-bit palette PNG of 16 entries, five of them partly transparent: the
// case libpng expands and the one-pass reader leaves to it.
Bytes palette_png(std::uint32_t width, std::uint32_t height);
// Any 8- or 16-bit layout, stored as the matching colour type and depth.
Bytes encode_png(const DecodedImage& image, bool interlaced = false);

// --- JPEG ------------------------------------------------------------------

// 8-bit grey or RGB, 4:4:4 at the given quality.
Bytes encode_jpeg(const DecodedImage& image, int quality = 95);
// Four-component CMYK samples as given (Adobe files store them inverted; the
// encoder writes the Adobe marker for CMYK).
Bytes encode_jpeg_cmyk(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& cmyk,
                       int quality = 100);
// A JPEG with an EXIF APP1 segment whose orientation tag is `orientation`.
Bytes encode_jpeg_with_orientation(const DecodedImage& image, std::uint16_t orientation);

// --- GIF -------------------------------------------------------------------

struct GifFrame {
    DecodedImage image;  // 8-bit RGB or RGBA; alpha 0 is transparent, other alpha is opaque
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    bool interlaced = false;
};
// Frames on a logical screen (the first frame's size when 0); every frame gets
// its own local colour table of the colours it uses.
Bytes encode_gif(const std::vector<GifFrame>& frames, std::uint16_t screen_width = 0, std::uint16_t screen_height = 0);

// --- WebP ------------------------------------------------------------------

// Lossless, 8-bit RGB or RGBA.
Bytes encode_webp(const DecodedImage& image);
// An animation whose first frame is `first_frame` (a lossless still from
// encode_webp) placed at (left, top) (even numbers) on a canvas of the given
// size; a second frame follows so that readers must stop at the first.
Bytes webp_animation(const Bytes& first_frame, std::uint32_t canvas_width, std::uint32_t canvas_height,
                     std::uint32_t left, std::uint32_t top);

// --- TIFF ------------------------------------------------------------------

struct TiffFixture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples_per_pixel = 1;
    std::uint16_t bits_per_sample = 8;
    std::uint16_t sample_format = 1;  // SAMPLEFORMAT_UINT / _IEEEFP
    std::uint16_t photometric = 1;    // PHOTOMETRIC_*
    std::uint16_t extra_alpha = 0;    // 0 none, else EXTRASAMPLE_ASSOCALPHA / _UNASSALPHA
    bool planar_separate = false;
    bool tiled = false;                     // 16 x 16 tiles
    std::vector<std::uint8_t> samples;      // interleaved rows, native endianness, sub-byte packed
    std::vector<std::uint16_t> colour_map;  // 3 * 2^bits entries for palette images
};
Bytes encode_tiff(const TiffFixture& fixture);
// Any of the ten layouts, stored as itself (float layouts as IEEE float).
Bytes encode_tiff(const DecodedImage& image, bool tiled = false, bool planar_separate = false);

// --- BMP and ICO, byte by byte ----------------------------------------------

// Appends little-endian fields.
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t value);
    ByteWriter& u16(std::uint16_t value);
    ByteWriter& u32(std::uint32_t value);
    ByteWriter& i32(std::int32_t value);
    ByteWriter& bytes(const std::vector<std::uint8_t>& values);
    ByteWriter& text(const std::string& value);
    ByteWriter& zeros(std::size_t count);
    std::size_t size() const { return m_bytes.size(); }
    // Overwrites a u32 already written at `offset`.
    void patch_u32(std::size_t offset, std::uint32_t value);
    const Bytes& result() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// A bottom-up (or top-down) 24-bit BMP with a BITMAPINFOHEADER, from 8-bit RGB.
Bytes encode_bmp24(const DecodedImage& rgb8, bool top_down = false);
// A 32-bit BMP with a BITMAPV5HEADER whose bit fields declare alpha, from 8-bit RGBA.
Bytes encode_bmp32_v5_alpha(const DecodedImage& rgba8);
// A BMP of any header size and bit depth from its parts: the file header is
// computed, the info header is given whole (its size field first), then the
// palette and the pixel data.
Bytes bmp_file(const Bytes& info_header, const Bytes& palette, const Bytes& pixels);
// A BITMAPINFOHEADER (40 bytes).
Bytes bmp_info_header(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
                      std::uint32_t image_size = 0, std::uint32_t colours_used = 0);

struct IcoEntry {
    Bytes data;              // a PNG file, or a DIB (info header onwards) with its AND mask
    std::uint8_t width = 0;  // directory values: 0 means 256
    std::uint8_t height = 0;
    std::uint16_t bit_count = 32;
};
Bytes encode_ico(const std::vector<IcoEntry>& entries, std::uint16_t type = 1);
// A 32-bit DIB icon entry from 8-bit RGBA, with an all-zero AND mask.
Bytes icon_dib32(const DecodedImage& rgba8);
// A 24-bit DIB icon entry from 8-bit RGB; `and_mask_bits` marks transparent
// pixels (row-major, top row first, one bool per pixel).
Bytes icon_dib24(const DecodedImage& rgb8, const std::vector<bool>& transparent);

// The first `length` bytes of an encoded file.
Bytes truncated(const Bytes& file, std::size_t length);

}  // namespace vantilo::testing_support
