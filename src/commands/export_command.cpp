#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "bridge/args.h"
#include "commands/config_store.h"
#include "commands/handlers.h"
#include "commands/resize_export_commands.h"
#include "common/messages.h"
#include "common/paths.h"
#include "imaging/budget.h"
#include "imaging/load.h"
#include "imaging/probe.h"
#include "imaging/region.h"
#include "imaging/resize.h"
#include "imaging/rows.h"
#include "imaging/write.h"

namespace vantilo {
namespace {

// The resize record on the wire. Reading it through a wrapper of our own
// keeps this reader from competing with any other reader of the same type.
struct ResizeField {
    ResizeOption option;
};

Result<void> read(const Json& value, ResizeField& out) {
    auto record = wire::RecordReader::open(value, "ResizeOption", 4);
    if (!record)
        return Unexpected(record.error());
    auto& r = *record;
    if (auto result = r.required("resizeEnabled", out.option.resize_enabled); !result)
        return result;
    if (auto result = r.required("resizeMode", out.option.resize_mode); !result)
        return result;
    if (auto result = r.required("resizeValue", out.option.resize_value); !result)
        return result;
    return r.required("resizeFilter", out.option.resize_filter);
}

// The crop rectangle fitted into a width x height image: a start outside
// the image is pulled back onto its last column or row, and the size is cut
// at the right and bottom edges. A zero width or height means no crop.
CropRect fit_crop(std::uint32_t width, std::uint32_t height, const CropRect& crop) {
    std::uint32_t x = std::min(crop.x, width == 0 ? 0 : width - 1);
    std::uint32_t y = std::min(crop.y, height == 0 ? 0 : height - 1);
    return CropRect{x, y, std::min(crop.width, width - x), std::min(crop.height, height - y)};
}

}  // namespace

Result<void> read(const Json& value, ExportConfig& out) {
    // The array form of the record as it was first defined, with eight
    // values, still reads; the option keys may follow them.
    auto record = wire::RecordReader::open(value, "ExportConfig", 8 + kOutputOptionKeys.size(), 8);
    if (!record)
        return Unexpected(record.error());
    auto& r = *record;
    std::optional<wire::Rect> crop;
    std::optional<ResizeField> resize;
    if (auto result = r.required("sourcePath", out.source_path); !result)
        return result;
    if (auto result = r.optional("crop", crop); !result)
        return result;
    if (auto result = r.optional("resize", resize); !result)
        return result;
    if (auto result = r.required("format", out.format); !result)
        return result;
    if (auto result = r.optional("quality", out.quality); !result)
        return result;
    if (auto result = r.optional("pngCompression", out.png_compression); !result)
        return result;
    if (auto result = r.required("outputPath", out.output_path); !result)
        return result;
    if (auto result = r.optional("dpi", out.dpi); !result)
        return result;
    if (auto result = read_output_options(r, out.options); !result)
        return result;
    out.crop = crop ? std::optional<CropRect>(CropRect{crop->x, crop->y, crop->width, crop->height}) : std::nullopt;
    out.resize = resize ? std::optional<ResizeOption>(std::move(resize->option)) : std::nullopt;
    return {};
}

Json to_json(const ExportResult& result) {
    Json json = Json::object();
    json["path"] = result.path;
    json["fileSize"] = result.file_size;
    json["width"] = result.width;
    json["height"] = result.height;
    return json;
}

Result<std::optional<DecodedImage>> crop_and_scale(const DecodedImage& source, const ExportConfig& config) {
    std::optional<DecodedImage> changed;
    const DecodedImage* image = &source;

    if (config.crop) {
        CropRect region = fit_crop(image->width, image->height, *config.crop);
        if (region.width != 0 && region.height != 0) {
            if (auto fits = check_pixel_budget(region.width, region.height, PixelLayout::Rgba8); !fits)
                return Unexpected(fits.error());
            changed = copy_region_rgba8(*image, region);
            image = &*changed;
        }
    }

    if (config.resize && config.resize->resize_enabled) {
        ImageSize current{image->width, image->height};
        TargetBox box = option_target_size(current, *config.resize);
        // An unknown mode asks for the current size: nothing to scale, and
        // no copy made for it.
        if (box.size != current) {
            auto scaled = resize_to_fit(*image, box.size, box.filter);
            if (!scaled)
                return Unexpected(std::move(scaled).error());
            changed = std::move(scaled).value();
        }
    }
    return changed;
}

EncoderSettings export_settings(const ExportConfig& config, const EmbeddedMetadata& metadata) {
    EncoderSettings settings;
    settings.quality = config.quality;
    settings.png_compression = config.png_compression;
    settings.dpi = config.dpi;
    config.options.apply_to(settings);
    settings.metadata = &metadata;
    return settings;
}

namespace {

// Writes `image` as export_image does, with `metadata` kept as the options
// say, and answers with the written file's size.
Result<ExportResult> write_export(const ExportConfig& config, const DecodedImage& image,
                                  const EmbeddedMetadata& metadata) {
    EncoderSettings settings = export_settings(config, metadata);
    if (auto written = write_image_file(image, config.output_path, config.format, settings); !written)
        return Unexpected(std::move(written).error());

    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(path_from_utf8(config.output_path), error);
    if (error)
        return msg::output_file_metadata(error.message());
    return ExportResult{config.output_path, std::uint64_t(size), image.width, image.height};
}

Result<ExportResult> export_whole(const ExportConfig& config) {
    auto loaded = load_image_with_metadata(config.source_path, config.options.kept_metadata());
    if (!loaded)
        return Unexpected(std::move(loaded).error());
    auto changed = crop_and_scale(loaded->image, config);
    if (!changed)
        return Unexpected(std::move(changed).error());
    const DecodedImage& image = *changed ? **changed : loaded->image;

    // The source is decoded whole before the target is touched, and the
    // write step replaces the target only once the new file is complete, so
    // exporting over the source itself is safe.
    return write_export(config, image, loaded->metadata);
}

// The rows a banded read keeps: about a megabyte of them, so that the
// decoder works in long runs.
std::uint32_t band_rows(const RowStream& stream) {
    constexpr std::size_t kBandBytes = std::size_t(1) << 20;
    const std::size_t rows = kBandBytes / std::max<std::size_t>(stream.row_bytes(), 1);
    return std::uint32_t(std::clamp<std::size_t>(rows, 1, stream.height()));
}

// crop_and_scale from a stream whose rows have not been read yet: the
// region (already fitted, none for no crop) cut as its rows arrive, and the
// scaling into `box` (none when the size stays) fed with them, so that
// neither the source nor, when it is scaled, the region is ever held whole.
// `size` is the region's size, or the image's without a crop.
Result<DecodedImage> cut_and_scale(RowStream& stream, const std::optional<CropRect>& region, ImageSize size,
                                   const std::optional<TargetBox>& box) {
    // resize_to_fit with a box other than the current size is this resample.
    if (!region)
        return resample_rows(size, stream.layout(), stream, fit_size(size, box->size), box->filter);
    if (auto fits = check_pixel_budget(region->width, region->height, PixelLayout::Rgba8); !fits)
        return Unexpected(fits.error());
    RegionRows rows(stream, *region);
    if (box)
        return resample_rows(size, PixelLayout::Rgba8, rows, fit_size(size, box->size), box->filter);
    DecodedImage cut = DecodedImage::for_overwrite(region->width, region->height, PixelLayout::Rgba8);
    if (auto read = rows.read_rows(cut.u8().data(), region->height); !read)
        return Unexpected(read.error());
    return cut;
}

// The pixels export_image writes, from a source read in bands of rows:
// those crop_and_scale makes of the whole decode, and the same failures in
// the same order. Nothing when the request keeps both the region and the
// size: the source itself is written then, and it is decoded whole.
std::optional<Result<DecodedImage>> banded_pixels(const ExportConfig& config, RowStream& stream) {
    ImageSize size{stream.width(), stream.height()};
    std::optional<CropRect> region;
    if (config.crop) {
        CropRect fitted = fit_crop(size.width, size.height, *config.crop);
        if (fitted.width != 0 && fitted.height != 0) {
            region = fitted;
            size = ImageSize{fitted.width, fitted.height};
        }
    }
    std::optional<TargetBox> box;
    if (config.resize && config.resize->resize_enabled) {
        TargetBox target = option_target_size(size, *config.resize);
        if (target.size != size)
            box = target;
    }
    if (!region && !box)
        return std::nullopt;

    stream.keep_rows(band_rows(stream));
    Result<DecodedImage> pixels = cut_and_scale(stream, region, size, box);
    // The rows below the last one the pixels needed are read too, before
    // the target is touched: a source damaged there fails the export as it
    // fails the whole decode, and that failure comes before a refusal of
    // the crop or the scaling, as it does after the whole decode.
    if (!stream.failed())
        if (auto rest = stream.read_to(stream.height()); !rest)
            return Result<DecodedImage>(Unexpected(rest.error()));
    return pixels;
}

// Whether reading in bands also keeps the export as quick as the whole
// decode (bench/NOTES.md, export_image's banded read): a JPEG decodes
// quickly beside a resample, which then runs better over the whole picture,
// so one that is only scaled is decoded whole; a PNG is inflated whole by
// libdeflate in one call, faster than row by row, so one that is only cut
// is too. Anything that fails here fails the same way in the whole decode.
bool banded_read_pays(const ExportConfig& config) {
    auto probed = probe_image_file(config.source_path);
    if (!probed)
        return false;
    const bool cuts = config.crop && config.crop->width != 0 && config.crop->height != 0;
    const bool scales = config.resize && config.resize->resize_enabled;
    switch (probed->format) {
    case ImageFormat::Jpeg: return cuts;
    case ImageFormat::Png: return scales;
    default: return false;
    }
}

}  // namespace

Result<ExportResult> export_image(const ExportConfig& config) { return export_image(config, ExportReading::Auto); }

Result<ExportResult> export_image(const ExportConfig& config, ExportReading reading) {
    // Only a crop or a scaling can be read in bands; the probe of the file
    // that decides it is not made for an export that changes no pixel.
    const bool changes_pixels = config.crop || (config.resize && config.resize->resize_enabled);
    if (changes_pixels &&
        (reading == ExportReading::Banded || (reading == ExportReading::Auto && banded_read_pays(config)))) {
        // The stream holds the file's bytes from here on, and the source is
        // read to its end before the target is written: exporting over the
        // source itself stays as safe as with the whole decode.
        if (auto stream = RowStream::open(config.source_path, config.options.kept_metadata())) {
            if (auto pixels = banded_pixels(config, *stream)) {
                if (!*pixels)
                    return Unexpected(std::move(*pixels).error());
                return write_export(config, **pixels, stream->metadata());
            }
        }
    }
    return export_whole(config);
}

Reply handle_export_image(const CallContext&, const Json& args) {
    wire::ArgReader reader("export_image", args);
    ExportConfig config;
    if (!reader.required("config", config))
        return Reply::failure(reader.failure());
    return reply_from(export_image(config));
}

}  // namespace vantilo
