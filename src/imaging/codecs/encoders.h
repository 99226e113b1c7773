#pragma once
// One encoder per output format. Each takes an image in a layout its format
// accepts (write_image_file adapts the layout first), writes the whole file to
// a ByteSink and fails with the format's final text ("PNG 编码失败: {}", ...).
// A layout the format cannot hold is refused with that text as well.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "imaging/image.h"

namespace vantilo::codecs {

// Where an encoder puts its bytes. A failed write carries the cause only (the
// operating system's words); the encoder wraps it in its format's text.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Result<void> write(const void* data, std::size_t size) = 0;
};

// The quality the JPEG encoder uses: 85 when absent, clamped to 1..100.
int jpeg_quality(std::optional<std::uint8_t> quality);

enum class PngPreset { Fast, Default, Best };

// 0..2 fast, 3..6 default, 7..255 best; default when absent.
PngPreset png_preset(std::optional<std::uint8_t> compression);

// The pHYs value for a DPI: d / 0.0254 rounded half away from zero, clamped
// to 0..4294967295, and 1 in place of 0 (the chunk needs a positive value).
std::uint32_t pixels_per_metre(double dpi);

// Any 8-bit or 16-bit layout; float layouts are refused. Rows filtered
// adaptively. No pHYs chunk.
Result<void> encode_png(const DecodedImage& image, ByteSink& out, PngPreset preset);

// 8-bit RGBA only: IHDR, pHYs, IDAT, IEND, every row filtered with Sub, the
// fast deflate mode.
Result<void> encode_png_with_dpi(const DecodedImage& image, ByteSink& out, double dpi);

// 8-bit grey, RGB or RGBA (the alpha is not stored). `quality` is already
// clamped (jpeg_quality).
Result<void> encode_jpeg(const DecodedImage& image, ByteSink& out, int quality);

// The four 8-bit layouts; always lossless, transparent pixels keep their colour.
Result<void> encode_webp(const DecodedImage& image, ByteSink& out);

// 8-bit RGB or RGBA, at most 65,535 pixels each way. One frame.
Result<void> encode_gif(const DecodedImage& image, ByteSink& out);

// The four 8-bit layouts, without loss.
Result<void> encode_bmp(const DecodedImage& image, ByteSink& out);

// Every layout but the two grey-with-alpha ones, samples kept as they are.
Result<void> encode_tiff(const DecodedImage& image, ByteSink& out);

}  // namespace vantilo::codecs
