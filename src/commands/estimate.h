#pragma once
// How large the files of an export will be, before it runs: the export's own
// steps (load, crop, scale or cut, encode) with its own settings, the bytes
// counted instead of written. Nothing touches the disk but the source's read.
//
// A batch of many slices is measured on a sample and the rest estimated from
// it; a single image is always measured whole.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"
#include "commands/resize_export_commands.h"
#include "commands/slice/plan.h"
#include "common/cancel.h"
#include "common/result.h"
#include "imaging/load.h"

namespace vantilo {

// A batch measures every enabled slice when they hold at most this many
// pixels together...
inline constexpr std::uint64_t kMeasureAllPixels = std::uint64_t(2) << 20;
// ...and otherwise this many of them, spread over the batch.
inline constexpr std::size_t kMeasuredSlices = 16;

struct SliceSize {
    std::uint64_t index = 0;  // position in the request's `slices`, disabled ones counted
    std::uint64_t bytes = 0;
    bool measured = false;  // false: estimated from the measured slices
};

struct SizeEstimate {
    std::uint64_t total_bytes = 0;
    bool estimated = false;  // some slices were not measured
    // The single image's output size; 0 for a batch.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // One per enabled slice, in order; empty for a single image.
    std::vector<SliceSize> slices;
};

// What a batch estimate needs of export_slices' arguments: no output folder
// and no conflict strategy, since nothing is written.
struct SliceEstimateRequest {
    std::string source_path;
    std::vector<slice::SliceExportItem> slices;
    OutputFormat default_format = OutputFormat::Png;
    std::optional<std::uint8_t> default_quality;
    std::optional<std::uint8_t> default_png_compression;
    OutputOptions options;
};

// Reads a batch estimate's arguments for `operation`: "sourcePath",
// "slices", "defaultFormat", and optionally "defaultQuality",
// "defaultPngCompression" and the output options, exactly as export_slices
// reads them. The failure is the bridge's argument text.
Result<SliceEstimateRequest> read_slice_estimate_request(std::string_view operation, const Json& args);

// Keeps the last source decoded for an estimate, so that estimates of one
// image with changing settings decode it once. A file whose size or time has
// changed is decoded again. Safe to use from several threads.
class EstimateSources {
public:
    // The decoded source with the blocks `wanted` asks for; fails with the
    // texts of load_image_with_metadata.
    Result<std::shared_ptr<const LoadedImage>> get(const std::string& path, MetadataKinds wanted);
    // Lets go of the kept source.
    void clear();

private:
    std::mutex m_mutex;
    std::string m_key;
    std::shared_ptr<const LoadedImage> m_source;
};

// The file export_image would write for `config` (its output path is not
// used), measured. Fails with export_image's texts, or "已取消" once
// `cancel` is requested.
Result<SizeEstimate> estimate_image_export(const ExportConfig& config, EstimateSources& sources,
                                           const CancelToken& cancel);

// The files export_slices would write: every enabled slice measured when
// they are few or small (kMeasureAllPixels), otherwise kMeasuredSlices of
// them spread over the batch (at least one of each output format), and each
// of the others estimated at the bytes per pixel measured for its format. A
// slice that would fail counts 0 bytes. Fails when the source cannot be
// loaded, or with "已取消".
Result<SizeEstimate> estimate_slice_export(const SliceEstimateRequest& request, EstimateSources& sources,
                                           const CancelToken& cancel);

// {"totalBytes", "estimated", "width", "height", "slices": [{"index", "bytes", "measured"}]}
Json to_json(const SizeEstimate& estimate);

}  // namespace vantilo
