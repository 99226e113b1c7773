#pragma once
// One encoder per output format. Each takes an image in a layout its format
// accepts (write_image_file adapts the layout first), writes the whole file to
// a ByteSink and fails with the format's final text ("PNG 编码失败: {}", ...).
// A layout the format cannot hold is refused with that text as well.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "imaging/byte_sink.h"
#include "imaging/image.h"
#include "imaging/output_format.h"

namespace vantilo::codecs {

// Where an encoder puts its bytes (imaging/byte_sink.h).
using ByteSink = vantilo::ByteSink;

// The blocks an encoder writes beside the pixels, as they are. The caller
// (write_image_file) has already left out what the written image cannot
// take, such as a grey profile for colour pixels. Empty: nothing written.
struct MetadataBlocks {
    std::span<const std::uint8_t> icc;   // a whole ICC profile
    std::span<const std::uint8_t> exif;  // a TIFF structure, "II*\0" or "MM\0*" first
};

// The quality the JPEG encoder uses: 85 when absent, clamped to 1..100.
int jpeg_quality(std::optional<std::uint8_t> quality);

// The quality of lossy WebP: 85 when absent (as for JPEG), clamped to 0..100.
float webp_quality(std::optional<std::uint8_t> quality);

struct JpegSettings {
    int quality = 85;  // already clamped (jpeg_quality)
    JpegChroma chroma = JpegChroma::Full;
    // Scans of increasing detail (a SOF2 frame) instead of one baseline scan.
    bool progressive = false;
};

enum class WebpMode { Lossless, Lossy };

struct WebpSettings {
    WebpMode mode = WebpMode::Lossless;
    float quality = 85.0f;  // lossy only; already clamped (webp_quality)
};

enum class PngPreset { Fast, Default, Best };

// 0..2 fast, 3..6 default, 7..255 best; default when absent.
PngPreset png_preset(std::optional<std::uint8_t> compression);

// The pHYs value for a DPI: d / 0.0254 rounded half away from zero, clamped
// to 0..4294967295, and 1 in place of 0 (the chunk needs a positive value).
std::uint32_t pixels_per_metre(double dpi);

// Any 8-bit or 16-bit layout; float layouts are refused. Rows filtered
// adaptively. No pHYs chunk. The blocks go into iCCP and eXIf chunks.
Result<void> encode_png(const DecodedImage& image, ByteSink& out, PngPreset preset, MetadataBlocks blocks = {});

// 8-bit RGBA only: IHDR, pHYs, IDAT, IEND, every row filtered with Sub, the
// fast deflate mode; iCCP after IHDR and eXIf after pHYs when given.
Result<void> encode_png_with_dpi(const DecodedImage& image, ByteSink& out, double dpi, MetadataBlocks blocks = {});

// 8-bit RGB or RGBA as a palette image of at most 256 entries (with a tRNS
// chunk when any entry is not opaque) at the smallest bit depth that holds
// them, rows unfiltered. When the image has at most 256 colours they are
// kept exactly; otherwise NeuQuant learns the palette (quantise.h). A pHYs
// chunk when `dpi` is given.
Result<void> encode_png_palette(const DecodedImage& image, ByteSink& out, PngPreset preset, std::optional<double> dpi,
                                MetadataBlocks blocks = {});

// 8-bit grey, RGB or RGBA (the alpha is not stored). The profile goes into
// APP2 markers (as many as it needs), the EXIF block into an APP1 marker.
Result<void> encode_jpeg(const DecodedImage& image, ByteSink& out, int quality);
Result<void> encode_jpeg(const DecodedImage& image, ByteSink& out, const JpegSettings& settings,
                         MetadataBlocks blocks = {});

// The four 8-bit layouts. Lossless keeps transparent pixels' colour. With
// blocks, the file uses the extended layout (a VP8X chunk) with ICCP and
// EXIF chunks.
Result<void> encode_webp(const DecodedImage& image, ByteSink& out, const WebpSettings& settings = {},
                         MetadataBlocks blocks = {});

// 8-bit RGB or RGBA, at most 65,535 pixels each way. One frame.
Result<void> encode_gif(const DecodedImage& image, ByteSink& out);

// The four 8-bit layouts, without loss.
Result<void> encode_bmp(const DecodedImage& image, ByteSink& out);

// Every layout but the two grey-with-alpha ones, samples kept as they are.
// The profile goes into tag 34675; the EXIF block is not written (TIFF keeps
// EXIF as a directory of its own, not as a block).
Result<void> encode_tiff(const DecodedImage& image, ByteSink& out, MetadataBlocks blocks = {});

}  // namespace vantilo::codecs
