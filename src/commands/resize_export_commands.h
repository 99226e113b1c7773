#pragma once
// resize_image and export_image: the single-image commands that scale and
// re-encode a source image. Their records, in field order, are the key
// order of their JSON form.

#include <cstdint>
#include <optional>
#include <string>

#include "common/app_state.h"
#include "bridge/json.h"
#include "commands/output_options.h"
#include "common/result.h"
#include "imaging/image.h"
#include "imaging/metadata.h"
#include "imaging/output_format.h"
#include "imaging/region.h"
#include "imaging/write.h"
#include "imaging/resize_options.h"

namespace vantilo {

// The `config` argument of resize_image.
struct ResizeConfig {
    std::string source_path;
    std::uint32_t target_width = 0;
    std::uint32_t target_height = 0;
    std::string filter;
    std::optional<double> dpi;
};

// What resize_image answers: `width` and `height` repeat the requested box,
// not the size of the written image.
struct ResizeResult {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t file_size = 0;
};

// The `config` argument of export_image.
struct ExportConfig {
    std::string source_path;
    std::optional<CropRect> crop;
    std::optional<ResizeOption> resize;
    OutputFormat format = OutputFormat::Png;
    std::optional<std::uint8_t> quality;
    std::optional<std::uint8_t> png_compression;
    std::string output_path;
    std::optional<double> dpi;
    OutputOptions options;  // six optional keys after "dpi"
};

// What export_image answers: the path exactly as requested and the size of
// the image that was written.
struct ExportResult {
    std::string path;
    std::uint64_t file_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Strict decoding: required keys present, optional ones absent or null,
// integers as integers within their width, exact format names.
Result<void> read(const Json& value, ResizeConfig& out);
Result<void> read(const Json& value, ExportConfig& out);

Json to_json(const ResizeResult& result);
Json to_json(const ExportResult& result);

// Scales the source into the box (keeping its ratio) and writes it as a new
// PNG under a random name in state.temp_dir. Fails with "目标宽高必须为正整数"
// for a zero side (before anything is read), with the texts of the load and
// write steps, with "图片缩放失败: {}" when the result cannot be held in
// memory, and with "读取文件信息失败: {}" when the written file's size cannot
// be read.
Result<ResizeResult> resize_image(const AppState& state, const ResizeConfig& config);

// Loads the source, keeps the crop rectangle fitted into it (never an
// error), scales it when asked, and writes it to config.output_path with the
// source's profile and EXIF block when the options keep them. Fails
// with the texts of the load and write steps, with "图片缩放失败: {}" when a
// scaled image cannot be held in memory, and with "读取输出文件信息失败: {}"
// when the written file's size cannot be read.
Result<ExportResult> export_image(const ExportConfig& config);

// How export_image reads its source. Banded reads a PNG that is not
// interlaced or a single-scan JPEG in bands of rows when the export crops
// or scales, keeping only the rows it needs, and decodes anything else
// whole; Whole always decodes it whole; Auto reads in bands where that
// costs no time as well as saving memory (a JPEG that is cut, a PNG that is
// scaled) and whole otherwise. All three write the same file and give the
// same reply and the same failures. The export_image above reads Auto.
enum class ExportReading { Auto, Banded, Whole };
Result<ExportResult> export_image(const ExportConfig& config, ExportReading reading);

// The pixels export_image writes from `source`: cropped and scaled as
// `config` asks, or nothing when it asks for neither (the source itself is
// written). Fails like export_image's crop and scaling steps.
Result<std::optional<DecodedImage>> crop_and_scale(const DecodedImage& source, const ExportConfig& config);

// How export_image encodes: the config's quality, compression, DPI and
// options, and the source's `metadata` (which must outlive the settings).
EncoderSettings export_settings(const ExportConfig& config, const EmbeddedMetadata& metadata);

}  // namespace vantilo
