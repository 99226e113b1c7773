#include "commands/slice/export.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/slice/coordinates.h"
#include "commands/slice/trim.h"
#include "commands/slice/workers.h"
#include "common/fatal.h"
#include "common/file_io.h"
#include "common/messages.h"
#include "common/parallel.h"
#include "common/paths.h"
#include "common/platform.h"
#include "imaging/budget.h"
#include "imaging/load.h"
#include "imaging/region.h"
#include "imaging/rows.h"
#include "imaging/write.h"

namespace vantilo::slice {
namespace {

// Everything one slice needs besides its own element.
struct BatchContext {
    const SliceExportRequest& request;
    std::uint32_t source_width;
    std::uint32_t source_height;
    const EmbeddedMetadata& metadata;
    ConflictStrategy strategy;
    NumberedNames& numbered_names;
    SliceWorkers& workers;
    // Whether a target is taken, once every earlier slice that could take
    // it has had its turn.
    const NumberedNames::ExistsCheck& exists;
    // One element per enabled slice, each filled by the slice's own work
    // only and read after every slice has finished; null without coordinates.
    std::vector<WrittenFrame>* frames;
};

Rgba8Pixel pixel_at(std::span<const std::uint8_t> samples, std::size_t pixel) {
    const std::uint8_t* p = samples.data() + pixel * 4;
    return Rgba8Pixel{p[0], p[1], p[2], p[3]};
}

// The region copy and the pad canvas are the slice's own buffers, both 8-bit
// RGBA, both measured against the one pixel budget before they are made.
Result<void> check_slice_budget(std::uint32_t width, std::uint32_t height) {
    auto bytes = pixel_bytes(width, height, PixelLayout::Rgba8);
    if (!bytes || !fits_pixel_budget(*bytes))
        return msg::slice_too_large(over_budget_cause(width, height, bytes));
    return {};
}

void put_pixel(std::span<std::uint8_t> samples, std::size_t pixel, Rgba8Pixel value) {
    std::uint8_t* p = samples.data() + pixel * 4;
    p[0] = value.red;
    p[1] = value.green;
    p[2] = value.blue;
    p[3] = value.alpha;
}

}  // namespace

namespace {

// cut_slice with the region's pixels from `copy_region` (the source's region
// in 8-bit RGBA), wherever the source's rows are.
template <class CopyRegion>
Result<DecodedImage> cut_slice_from(std::uint32_t source_width, std::uint32_t source_height,
                                    const SliceExportItem& item, CopyRegion&& copy_region) {
    SliceGeometry geometry = fit_slice(source_width, source_height, item.rect);
    if (geometry.region.width == 0 || geometry.region.height == 0)
        return msg::slice_region_invalid();
    if (auto fits = check_slice_budget(geometry.region.width, geometry.region.height); !fits)
        return Unexpected(fits.error());
    DecodedImage region = copy_region(geometry.region);
    if (!geometry.short_of_rect || !item.pad_color)
        return region;
    auto color = parse_pad_color(*item.pad_color);
    if (!color)
        return region;
    return extend_with_pad(region, item.rect.width, item.rect.height, *color);
}

// The same, for a slice of the batch: the region and the canvas are the only
// allocations whose size the interface chooses. Both are checked against the
// pixel budget first; should the allocator still refuse, this slice fails
// instead of the program ending.
template <class CopyRegion>
Result<DecodedImage> cut_batch_slice(std::uint32_t source_width, std::uint32_t source_height,
                                     const SliceExportItem& item, CopyRegion&& copy_region) {
    try {
        return cut_slice_from(source_width, source_height, item, copy_region);
    } catch (const std::bad_alloc&) {
        return msg::slice_too_large("out of memory");
    }
}

}  // namespace

Result<DecodedImage> cut_slice(const DecodedImage& source, const SliceExportItem& item) {
    return cut_slice_from(source.width, source.height, item,
                          [&](const CropRect& region) { return copy_region_rgba8(source, region); });
}

EncoderSettings slice_settings(const SliceExportRequest& request, const SliceExportItem& item,
                               const EmbeddedMetadata& metadata) {
    EncoderSettings settings;
    settings.quality = item.quality_override ? item.quality_override : request.default_quality;
    settings.png_compression = request.default_png_compression;
    request.options.apply_to(settings);
    settings.metadata = &metadata;
    return settings;
}

namespace {

// The target a slice writes: decided in list order, after every earlier
// slice that could write the same file has finished, so that existence
// checks give the answer of one slice after another. No value: skipped.
Result<std::optional<std::filesystem::path>> decide_target(const BatchContext& batch, const std::string& planned_name) {
    if (!stays_inside_folder(planned_name))
        return msg::slice_name_outside(planned_name);
    if (!platform::name_is_usable(planned_name))
        return msg::slice_name_unusable(planned_name);

    // A name may lead into subfolders; a file an earlier slice writes in
    // place of one of them decides how this slice fails, so those wait too.
    std::filesystem::path target = path_from_utf8(batch.request.output_dir);
    for (const std::filesystem::path& component : path_from_utf8(planned_name).relative_path()) {
        target /= component;
        batch.workers.wait_for_writes_to(target);
    }
    if (batch.exists(target)) {
        switch (batch.strategy) {
        case ConflictStrategy::Overwrite: break;
        case ConflictStrategy::Skip: return std::optional<std::filesystem::path>{};
        case ConflictStrategy::Rename: target = batch.numbered_names.first_free(planned_name); break;
        }
    }
    return std::optional<std::filesystem::path>{std::move(target)};
}

// The cut slice as it is written: trimmed when asked, with its frame noted
// for the coordinates file (the frame's element is this slice's own).
DecodedImage finish_slice(const BatchContext& batch, const SliceExportItem& item, DecodedImage slice,
                          std::size_t position) {
    // Where the written pixels lie inside the cut slice: all of it, unless
    // trimming takes its transparent border away.
    CropRect within{0, 0, slice.width, slice.height};
    if (auto trim = effective_trim(item.trim, batch.request.trim)) {
        TrimmedSlice trimmed = trim_slice(std::move(slice), *trim);
        slice = std::move(trimmed.image);
        within = trimmed.within;
    }
    if (batch.frames != nullptr) {
        const CropRect origin = fit_slice(batch.source_width, batch.source_height, item.rect).region;
        WrittenFrame& frame = (*batch.frames)[position];
        frame.name = item.name;
        frame.drawn = item.rect;
        frame.frame_x = std::int64_t(origin.x) + within.x;
        frame.frame_y = std::int64_t(origin.y) + within.y;
        frame.width = within.width;
        frame.height = within.height;
    }
    return slice;
}

// The written file's size.
Result<SliceOutcome> written_size(const std::filesystem::path& target) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(target, error);
    if (error)
        return msg::export_file_metadata(os_error_text(error));
    return SliceOutcome{size};
}

// Cuts, encodes and writes one slice of a source decoded whole; runs on a
// worker thread. Its pixels live only inside this call.
Result<SliceOutcome> write_slice(const BatchContext& batch, const DecodedImage& source, const SliceExportItem& item,
                                 OutputFormat format, const std::filesystem::path& target, std::size_t position) {
    {
        auto slice = cut_batch_slice(source.width, source.height, item,
                                     [&](const CropRect& region) { return copy_region_rgba8(source, region); });
        if (!slice)
            return Unexpected(slice.error());
        DecodedImage written = finish_slice(batch, item, std::move(*slice), position);
        EncoderSettings settings = slice_settings(batch.request, item, batch.metadata);
        if (auto done = write_image_file(written, target.string(), format, settings); !done)
            return Unexpected(done.error());
    }
    return written_size(target);
}

// What a slice holds in memory while it is written: its canvas, and about
// as much again for the encoder's buffers.
std::uint64_t slice_bytes(const SliceExportItem& item) {
    return std::uint64_t(item.rect.width) * item.rect.height * 4 * 2;
}

// Writes the coordinates file (and its style sheet) after the slices. A
// failure is one more entry in the result's failures, numbered past the last
// slice; the counts stay those of the slices, which are all on disk.
void write_coordinates(const SliceExportRequest& request, std::uint32_t source_width, std::uint32_t source_height,
                       const std::vector<WrittenFrame>& frames, SliceExportResult& result) {
    result.coordinates_requested = true;
    const std::filesystem::path source_path = path_from_utf8(request.source_path);
    const std::string stem = source_path.stem().string();
    const std::string image_name = source_path.filename().string();
    auto fail = [&](const std::string& file_name, const std::string& text) {
        result.failures.push_back(SliceFailure{request.slices.size(), file_name, text});
    };
    auto name = coordinates_file_name(request.coordinates->file, stem);
    if (!name) {
        fail(request.coordinates->file, name.error().text);
        return;
    }
    auto write_text = [&](const std::filesystem::path& path, const std::string& text) -> bool {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        auto writer = AtomicWriter::open(path.string());
        Result<void> written = writer ? writer->write(text) : Result<void>(Unexpected(writer.error()));
        if (written)
            written = writer->commit();
        if (!written) {
            fail(path_to_utf8(path.lexically_relative(path_from_utf8(request.output_dir))),
                 msg::coordinates_write(written.error().text).error().text);
            return false;
        }
        return true;
    };
    const std::filesystem::path json_path = path_from_utf8(request.output_dir) / path_from_utf8(*name);
    std::string text = to_pretty_text(coordinates_json(frames, image_name, source_width, source_height)) + "\n";
    if (!write_text(json_path, text))
        return;
    result.coordinates_file = path_to_utf8(json_path);
    if (!request.coordinates->css)
        return;
    std::filesystem::path css_path = json_path;
    css_path.replace_extension(".css");
    if (write_text(css_path, coordinates_css(frames, image_name)))
        result.css_file = path_to_utf8(css_path);
}

}  // namespace

Rgba8Pixel composite_over(Rgba8Pixel top, Rgba8Pixel bottom) {
    if (top.alpha == 0)
        return bottom;
    if (top.alpha == 255)
        return top;
    // Non-premultiplied source-over, in single precision.
    float t = top.alpha / 255.0f;
    float b = bottom.alpha / 255.0f;
    float a = t + b - t * b;
    if (a == 0.0f)
        return bottom;
    auto channel = [&](std::uint8_t over, std::uint8_t under) {
        float value = 255.0f * (over / 255.0f * t + under / 255.0f * b * (1.0f - t)) / a;
        return std::uint8_t(std::clamp(value, 0.0f, 255.0f));
    };
    // Truncating 255 * a would turn an opaque bottom into 254 for some top
    // alphas (128 among them), because t + 1 - t is not always 1 in single
    // precision; rounding keeps every pixel over an opaque colour opaque.
    auto alpha = std::uint8_t(std::lround(std::clamp(255.0f * a, 0.0f, 255.0f)));
    return Rgba8Pixel{channel(top.red, bottom.red), channel(top.green, bottom.green), channel(top.blue, bottom.blue),
                      alpha};
}

Result<DecodedImage> extend_with_pad(const DecodedImage& region, std::uint32_t width, std::uint32_t height,
                                     Rgba8Pixel color) {
    if (region.layout != PixelLayout::Rgba8 || region.width > width || region.height > height)
        fatal("extend_with_pad: the region must be 8-bit RGBA and fit inside the canvas");
    if (auto fits = check_slice_budget(width, height); !fits)
        return Unexpected(fits.error());

    DecodedImage canvas = DecodedImage::blank(width, height, PixelLayout::Rgba8);
    auto out = canvas.u8();
    auto in = region.u8();
    for (std::uint32_t row = 0; row < height; ++row) {
        std::size_t row_start = std::size_t(row) * width;
        std::uint32_t covered = row < region.height ? region.width : 0;
        for (std::uint32_t column = 0; column < covered; ++column) {
            Rgba8Pixel top = pixel_at(in, std::size_t(row) * region.width + column);
            put_pixel(out, row_start + column, composite_over(top, color));
        }
        for (std::uint32_t column = covered; column < width; ++column)
            put_pixel(out, row_start + column, color);
    }
    return canvas;
}

Result<SliceExportResult> export_slices(const SliceExportRequest& request, EventSink& events) {
    return export_slices(request, events, machine_workers());
}

Result<SliceExportResult> export_slices(const SliceExportRequest& request, EventSink& events, std::size_t workers) {
    const CancelToken never;
    return export_slices(request, events, workers, never);
}

Result<SliceExportResult> export_slices(const SliceExportRequest& request, EventSink& events,
                                        const CancelToken& cancel) {
    return export_slices(request, events, machine_workers(), cancel);
}

namespace {

// The positions in `request.slices` of the enabled slices, in list order.
std::vector<std::size_t> enabled_positions(const SliceExportRequest& request) {
    std::vector<std::size_t> enabled;
    for (std::size_t index = 0; index < request.slices.size(); ++index)
        if (request.slices[index].enabled)
            enabled.push_back(index);
    return enabled;
}

// The reply from every enabled slice's outcome, and the coordinates file.
SliceExportResult summarize(const SliceExportRequest& request, const std::vector<std::size_t>& enabled,
                            const std::vector<Result<SliceOutcome>>& outcomes, std::vector<WrittenFrame>& frames,
                            std::uint32_t source_width, std::uint32_t source_height) {
    SliceExportResult result;
    result.output_dir = request.output_dir;
    for (std::size_t position = 0; position < enabled.size(); ++position) {
        std::size_t index = enabled[position];
        const Result<SliceOutcome>& outcome = outcomes[position];
        if (!outcome) {
            ++result.failed_count;
            OutputFormat format = request.slices[index].format_override.value_or(request.default_format);
            result.failures.push_back(
                SliceFailure{index, planned_file_name(request.slices[index], format), outcome.error().text});
        } else if (!outcome->has_value()) {
            ++result.skipped_count;
        } else {
            ++result.success_count;
            result.total_size += **outcome;
        }
    }
    if (request.coordinates) {
        std::vector<WrittenFrame> written;
        for (std::size_t position = 0; position < enabled.size(); ++position)
            if (outcomes[position] && outcomes[position]->has_value())
                written.push_back(std::move(frames[position]));
        write_coordinates(request, source_width, source_height, written, result);
    }
    return result;
}

// The source decoded whole first, then every slice cut from it as its turn
// comes, on the workers.
Result<SliceExportResult> export_whole(const SliceExportRequest& request, EventSink& events, std::size_t workers,
                                       const CancelToken& cancel) {
    auto source = load_image_with_metadata(request.source_path, request.options.kept_metadata());
    if (!source)
        return Unexpected(source.error());
    const DecodedImage& image = source->image;
    const std::vector<std::size_t> enabled = enabled_positions(request);

    std::vector<WrittenFrame> frames(request.coordinates ? enabled.size() : 0);
    SliceWorkers pool(enabled.size() > 1 ? workers : 0, enabled.size(), &cancel);
    // The numbering search, too, asks whether a name exists only once no
    // earlier slice in flight could still create it.
    const NumberedNames::ExistsCheck exists = [&pool](const std::filesystem::path& path) {
        pool.wait_for_writes_to(path);
        return NumberedNames::path_exists(path);
    };
    NumberedNames numbered_names(path_from_utf8(request.output_dir), exists);
    BatchContext batch{request,
                       image.width,
                       image.height,
                       source->metadata,
                       parse_conflict_strategy(request.conflict_strategy),
                       numbered_names,
                       pool,
                       exists,
                       request.coordinates ? &frames : nullptr};
    for (std::size_t position = 0; position < enabled.size(); ++position) {
        const SliceExportItem& item = request.slices[enabled[position]];
        OutputFormat format = item.format_override.value_or(request.default_format);
        std::string planned_name = planned_file_name(item, format);
        // Once stopped, nothing more is decided or announced: the rest are
        // recorded as not started, in order, and the batch ends as soon as
        // the slices already handed to the workers are done.
        if (cancel.requested()) {
            pool.record(position, msg::slice_cancelled());
            continue;
        }
        emit_event(events, kProgressEvent, to_json(SliceExportProgress{position + 1, enabled.size(), planned_name}));

        auto target = decide_target(batch, planned_name);
        if (!target)
            pool.record(position, Unexpected(target.error()));
        else if (!target->has_value())
            pool.record(position, SliceOutcome{});
        else {
            if (request.coordinates)
                frames[position].file = path_to_utf8((*target)->lexically_relative(path_from_utf8(request.output_dir)));
            pool.submit(position, **target, slice_bytes(item),
                        [batch, &image, &item, format, path = **target, position] {
                            return write_slice(batch, image, item, format, path, position);
                        });
        }
    }

    std::vector<Result<SliceOutcome>> outcomes = pool.finish();
    return summarize(request, enabled, outcomes, frames, image.width, image.height);
}

// The files of a banded read, written whole under temporary names and put
// in place only once the source has been read to its end (or the batch is
// stopped): a source found damaged half-way leaves the folder as it was, as
// a source that fails to load whole does.
class StagedFiles {
public:
    explicit StagedFiles(std::size_t slots) : m_files(slots) {}

    void keep(std::size_t slot, const std::filesystem::path& target, StagedImageFile file) {
        std::lock_guard lock(m_mutex);
        m_files[slot].emplace(Staged{target, std::move(file)});
        m_targets.insert(SliceWorkers::write_key(target));
    }

    // A file waits to be put at `path`: for later slices it is there.
    bool holds(const std::filesystem::path& path) const {
        const std::string key = SliceWorkers::write_key(path);
        std::lock_guard lock(m_mutex);
        return m_targets.contains(key);
    }

    // Puts the slot's file in place, once every worker is done.
    Result<SliceOutcome> commit(std::size_t slot) {
        if (!m_files[slot])
            return Unexpected(Failure{"slice not staged"});
        if (auto done = m_files[slot]->file.commit(); !done)
            return Unexpected(done.error());
        return written_size(m_files[slot]->target);
    }

private:
    struct Staged {
        std::filesystem::path target;
        StagedImageFile file;
    };
    mutable std::mutex m_mutex;
    std::vector<std::optional<Staged>> m_files;
    std::unordered_set<std::string> m_targets;
};

// The source read in bands of rows. The slices take their turns as in
// export_whole (announced, their targets decided, in list order), and each
// is cut as soon as its last row has been read and written on the workers
// while the reading goes on; the files are put in place at the end.
Result<SliceExportResult> export_streamed(const SliceExportRequest& request, EventSink& events, std::size_t workers,
                                          const CancelToken& cancel, RowStream& source) {
    const std::vector<std::size_t> enabled = enabled_positions(request);
    const std::uint32_t width = source.width(), height = source.height();
    const std::filesystem::path output_dir = path_from_utf8(request.output_dir);

    // Declared before the pool: its work writes into them until it stops.
    StagedFiles staged(enabled.size());
    std::vector<WrittenFrame> frames(request.coordinates ? enabled.size() : 0);
    SliceWorkers pool(enabled.size() > 1 ? workers : 0, enabled.size(), &cancel);
    const NumberedNames::ExistsCheck exists = [&pool, &staged](const std::filesystem::path& path) {
        pool.wait_for_writes_to(path);
        return staged.holds(path) || NumberedNames::path_exists(path);
    };
    NumberedNames numbered_names(output_dir, exists);
    BatchContext batch{request,
                       width,
                       height,
                       source.metadata(),
                       parse_conflict_strategy(request.conflict_strategy),
                       numbered_names,
                       pool,
                       exists,
                       request.coordinates ? &frames : nullptr};

    for (std::size_t position = 0; position < enabled.size(); ++position) {
        const SliceExportItem& item = request.slices[enabled[position]];
        OutputFormat format = item.format_override.value_or(request.default_format);
        std::string planned_name = planned_file_name(item, format);
        if (cancel.requested()) {
            pool.record(position, msg::slice_cancelled());
            continue;
        }
        emit_event(events, kProgressEvent, to_json(SliceExportProgress{position + 1, enabled.size(), planned_name}));

        auto target = decide_target(batch, planned_name);
        if (!target) {
            pool.record(position, Unexpected(target.error()));
            continue;
        }
        if (!target->has_value()) {
            pool.record(position, SliceOutcome{});
            continue;
        }
        const CropRect region = fit_slice(width, height, item.rect).region;
        if (region.width != 0 && region.height != 0)
            if (auto read = source.read_to(region.y + region.height); !read)
                return Unexpected(read.error());
        auto slice =
            cut_batch_slice(width, height, item, [&](const CropRect& rows) { return source.copy_region_rgba8(rows); });
        if (!slice) {
            pool.record(position, Unexpected(slice.error()));
            continue;
        }
        if (request.coordinates)
            frames[position].file = path_to_utf8((*target)->lexically_relative(output_dir));
        auto pixels = std::make_shared<DecodedImage>(std::move(*slice));
        pool.submit(position, **target, slice_bytes(item),
                    [batch, &staged, &item, format, pixels, path = **target, position]() -> Result<SliceOutcome> {
                        DecodedImage written = finish_slice(batch, item, std::move(*pixels), position);
                        EncoderSettings settings = slice_settings(batch.request, item, batch.metadata);
                        auto file = stage_image_file(written, path.string(), format, settings);
                        if (!file)
                            return Unexpected(file.error());
                        staged.keep(position, path, std::move(*file));
                        return SliceOutcome{0};
                    });
    }
    // The rows below the last slice are read too: a file damaged there fails
    // the export as it fails the whole load. A stopped batch keeps what it
    // has written without reading on.
    if (!cancel.requested())
        if (auto read = source.read_to(height); !read)
            return Unexpected(read.error());

    std::vector<Result<SliceOutcome>> outcomes = pool.finish();
    for (std::size_t position = 0; position < enabled.size(); ++position)
        if (outcomes[position] && outcomes[position]->has_value())
            outcomes[position] = staged.commit(position);
    return summarize(request, enabled, outcomes, frames, width, height);
}

// Files of a banded read wait to be put in place, so a later slice could not
// write into a folder that an earlier slice's file is to become. A list where
// a name leads through another slice's name is written one file at a time.
bool files_can_wait(const SliceExportRequest& request) {
    std::unordered_set<std::string> names;
    std::vector<std::filesystem::path> nested;
    auto key = [](const std::filesystem::path& path) {
        return fold_ascii_case(path.lexically_normal().generic_string());
    };
    for (const SliceExportItem& item : request.slices) {
        if (!item.enabled)
            continue;
        std::filesystem::path name =
            path_from_utf8(planned_file_name(item, item.format_override.value_or(request.default_format)));
        names.insert(key(name));
        if (name.relative_path().has_parent_path())
            nested.push_back(name.relative_path());
    }
    for (const std::filesystem::path& name : nested)
        for (std::filesystem::path folder = name.parent_path(); !folder.empty(); folder = folder.parent_path())
            if (names.contains(key(folder)))
                return false;
    return true;
}

}  // namespace

std::optional<std::uint32_t> streaming_rows(const SliceExportRequest& request, std::uint32_t width,
                                            std::uint32_t height, std::size_t row_bytes) {
    struct Rows {
        std::uint32_t top;
        std::uint32_t bottom;
    };
    std::vector<Rows> spans;
    for (const SliceExportItem& item : request.slices) {
        if (!item.enabled)
            continue;
        const CropRect region = fit_slice(width, height, item.rect).region;
        if (region.width == 0 || region.height == 0)
            continue;  // needs no rows
        if (!spans.empty() && region.y + region.height < spans.back().bottom)
            return std::nullopt;  // not in row order
        spans.push_back(Rows{region.y, region.y + region.height});
    }
    // When a slice is cut, the rows down to its bottom have been read, and
    // the rows from the highest top of it and every later slice are still
    // needed.
    std::uint32_t kept = 1;
    std::uint32_t highest = height;
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        highest = std::min(highest, span->top);
        kept = std::max(kept, span->bottom - highest);
    }
    if (std::uint64_t(kept) * row_bytes > kStreamingBytes)
        return std::nullopt;
    return std::min(kept, height);
}

Result<SliceExportResult> export_slices(const SliceExportRequest& request, EventSink& events, std::size_t workers,
                                        const CancelToken& cancel) {
    return export_slices(request, events, workers, cancel, SourceReading::Auto);
}

Result<SliceExportResult> export_slices(const SliceExportRequest& request, EventSink& events, std::size_t workers,
                                        const CancelToken& cancel, SourceReading reading) {
    std::error_code error;
    std::filesystem::create_directories(path_from_utf8(request.output_dir), error);
    if (error)
        return msg::output_dir_create(os_error_text(error));

    if (reading == SourceReading::Auto && files_can_wait(request)) {
        // Slices are cut as 8-bit RGBA, so the decoder may as well write that.
        if (auto stream =
                RowStream::open(request.source_path, request.options.kept_metadata(), RowStream::RowSamples::Rgba8)) {
            if (auto rows = streaming_rows(request, stream->width(), stream->height(), stream->row_bytes())) {
                stream->keep_rows(*rows);
                return export_streamed(request, events, workers, cancel, *stream);
            }
        }
    }
    return export_whole(request, events, workers, cancel);
}

}  // namespace vantilo::slice
