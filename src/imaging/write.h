#pragma once
// The shared encode-and-write step: one decoded image to one file in one of
// the six output formats.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/result.h"
#include "imaging/byte_sink.h"
#include "imaging/image.h"
#include "imaging/metadata.h"
#include "imaging/output_format.h"

namespace vantilo {

// What the caller asks of the encoder. Never a source of errors: quality and
// compression are clamped or bucketed, DPI is clamped. The defaults give the
// files the program has always written.
struct EncoderSettings {
    // jpeg and lossy webp; 85 when absent, clamped to 1..100 (jpeg) or 0..100 (webp)
    std::optional<std::uint8_t> quality;
    std::optional<std::uint8_t> png_compression;  // png without DPI, or as a palette; 6 when absent
    std::optional<double> dpi;                    // png only: a pHYs chunk (and 8-bit RGBA unless a palette)
    bool webp_lossless = true;
    JpegChroma jpeg_chroma = JpegChroma::Full;
    bool jpeg_progressive = false;
    bool png_palette = false;  // png: at most 256 colours in a palette, exact when the image has no more
    // The source's profile and EXIF block, written again where the format
    // and the written pixels take them: a profile in PNG, JPEG, WebP and
    // TIFF when its colour space is the pixels' (RGB or grey), the EXIF
    // block in PNG, JPEG and WebP. Not owned; null writes neither.
    const EmbeddedMetadata* metadata = nullptr;
};

// Encodes `image` as `format` and puts the file at `path`, replacing any file
// there. The layout is adapted to what the format takes first (or refused).
// Fails with "创建文件失败: {}" when the target cannot be written (nothing is
// created, an existing file is untouched), or with the format's "... 编码失败: {}"
// when the encoder or the write fails. The file is written beside the target
// under a temporary name and renamed over it only when complete, so a failure
// never leaves a partial file and never damages the previous one.
Result<void> write_image_file(const DecodedImage& image, const std::string& path, OutputFormat format,
                              const EncoderSettings& settings);

// write_image_file in two steps, for work that must not show its files
// before it knows it will succeed: the file written whole under a temporary
// name beside `path` and closed, then renamed over `path` by commit(). The
// failures are write_image_file's, each from the step where it arises;
// a staged file dropped without commit() removes its temporary file.
class StagedImageFile {
public:
    Result<void> commit();

private:
    friend Result<StagedImageFile> stage_image_file(const DecodedImage&, const std::string&, OutputFormat,
                                                    const EncoderSettings&);
    StagedImageFile(AtomicWriter file, OutputFormat format) : m_file(std::move(file)), m_format(format) {}
    AtomicWriter m_file;
    OutputFormat m_format;
};
Result<StagedImageFile> stage_image_file(const DecodedImage& image, const std::string& path, OutputFormat format,
                                         const EncoderSettings& settings);

// The same encode into `out` instead of a file (to measure what a file would
// hold). Fails with the format's "... 编码失败: {}" text, or "图片尺寸过大: {}"
// when an adapted copy of the image would not fit the pixel budget.
Result<void> encode_image(const DecodedImage& image, OutputFormat format, const EncoderSettings& settings,
                          ByteSink& out);

}  // namespace vantilo
