#pragma once
// The batch slice export: one source image, decoded once, cut into many
// files in one folder, with a progress event per enabled slice.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bridge/events.h"
#include "commands/slice/plan.h"
#include "common/cancel.h"
#include "common/result.h"
#include "imaging/image.h"
#include "imaging/metadata.h"
#include "imaging/write.h"

namespace vantilo::slice {

inline constexpr std::string_view kProgressEvent = "slice-export-progress";

// Runs the whole batch. Fails only for problems of the whole batch (the
// output folder cannot be created, the source cannot be loaded), all before
// the first slice; each slice's own failure is recorded in the result and
// the batch goes on.
Result<SliceExportResult> export_slices(const SliceExportRequest& request, EventSink& events);

// The same on `workers` threads besides the caller's (0: every slice on the
// calling thread). The events, the result and the files are the same for any
// number; the one above takes what the machine offers.
Result<SliceExportResult> export_slices(const SliceExportRequest& request, EventSink& events, std::size_t workers);

// Either of the above, stopped early once `cancel` is requested: the slices
// already written stay, the ones being written finish (a write that fails
// leaves nothing, as always), and no further slice starts. Every slice not
// started is a failure "已取消" in the result, which keeps its shape: its
// counts still add up to the enabled slices. A stopped slice sends no
// progress event unless it had been announced before the request.
Result<SliceExportResult> export_slices(const SliceExportRequest& request, EventSink& events,
                                        const CancelToken& cancel);
Result<SliceExportResult> export_slices(const SliceExportRequest& request, EventSink& events, std::size_t workers,
                                        const CancelToken& cancel);

// How the source is read. Auto reads it in bands of rows, cutting each slice
// as soon as its rows are in, when the file decodes row by row (PNG that is
// not interlaced, single-scan JPEG) and streaming_rows allows it; otherwise,
// and with Whole, it is decoded whole first. The events, the result and the
// files are the same either way, with one difference: a source that turns
// out damaged below its first slice has sent the events of the slices above
// the damage before the export fails. Its files, as always, are not written.
// The export_slices above read Auto.
enum class SourceReading { Auto, Whole };
Result<SliceExportResult> export_slices(const SliceExportRequest& request, EventSink& events, std::size_t workers,
                                        const CancelToken& cancel, SourceReading reading);

// The most rows a banded read may keep at once.
inline constexpr std::uint64_t kStreamingBytes = 64ull << 20;

// The rows a banded read keeps for the enabled slices of `request` on a
// width x height source whose rows take `row_bytes` each, when the slices
// are cut in list order as soon as their last row is in; nothing when the
// slices are not in row order (a slice's last row above an earlier one's)
// or when those rows would take more than kStreamingBytes.
std::optional<std::uint32_t> streaming_rows(const SliceExportRequest& request, std::uint32_t width,
                                            std::uint32_t height, std::size_t row_bytes);

// The slice's pixels: the fitted region, extended to the whole rectangle when
// it fell short of it and a readable pad colour was given. An unreadable
// colour is not an error; the slice is simply left at its clipped size. Fails
// with "切片区域无效" or "切片尺寸过大: {}".
Result<DecodedImage> cut_slice(const DecodedImage& source, const SliceExportItem& item);

// How one slice of the batch is encoded: its quality override or the
// batch's, the batch's PNG compression and options, and `metadata` (the
// source's kept blocks, which must outlive the settings).
EncoderSettings slice_settings(const SliceExportRequest& request, const SliceExportItem& item,
                               const EmbeddedMetadata& metadata);

// `top` laid over `bottom`. Colour channels are truncated toward zero; the
// alpha is rounded, so that anything over an opaque pixel stays opaque.
Rgba8Pixel composite_over(Rgba8Pixel top, Rgba8Pixel bottom);

// A width x height canvas of `color` with the 8-bit RGBA `region` laid over
// its top-left corner; fails with "切片尺寸过大: {}" when the canvas does not
// fit the pixel budget (imaging/budget.h). Rectangles come from the interface
// with 32-bit sides, so without that bound one slice could ask for exabytes.
Result<DecodedImage> extend_with_pad(const DecodedImage& region, std::uint32_t width, std::uint32_t height,
                                     Rgba8Pixel color);

}  // namespace vantilo::slice
