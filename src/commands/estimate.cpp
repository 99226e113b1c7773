/*
 * Predicts the size of an export by running the real encoder into a sink that counts bytes and
 * discards them. Both estimates take the decoded image from EstimateSources, which keeps one
 * source behind a mutex and hands out shared pointers, and pass the pixels to encode to measure. A
 * single image is cropped, scaled and measured. A batch is planned first, then measured in full or
 * on a sample whose bytes per pixel give the size of the remaining slices. The cancel token is
 * asked between costly steps and at each write of the sink.
 */
#include "commands/estimate.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "bridge/args.h"
#include "commands/config_store.h"
#include "commands/slice/export.h"
#include "common/messages.h"
#include "common/paths.h"
#include "imaging/write.h"

namespace vantilo {
namespace {

// Counts what the encoder writes. Once the estimate is cancelled it refuses
// the bytes, which stops the encoder at its next write.
class CountingSink final : public ByteSink {
public:
    explicit CountingSink(const CancelToken& cancel) : m_cancel(cancel) {}

    Result<void> write(const void*, std::size_t size) override {
        if (m_cancel.requested())
            return Unexpected(Failure{"cancelled"});
        m_bytes += size;
        return {};
    }

    std::uint64_t bytes() const { return m_bytes; }

private:
    const CancelToken& m_cancel;
    std::uint64_t m_bytes = 0;
};

Result<std::uint64_t> measure(const DecodedImage& image, OutputFormat format, const EncoderSettings& settings,
                              const CancelToken& cancel) {
    if (cancel.requested())
        return msg::slice_cancelled();
    CountingSink sink(cancel);
    auto encoded = encode_image(image, format, settings, sink);
    // Asked before the encoder's own error, because a cancelled sink makes the encoder fail and
    // that must be reported as a cancel. A cancel that arrives after a complete encode discards
    // the count too.
    if (cancel.requested())
        return msg::slice_cancelled();
    if (!encoded)
        return Unexpected(encoded.error());
    return sink.bytes();
}

// The pixels a slice's file holds: its rectangle when it is padded out to
// it, otherwise the part of the image it covers; 0 when it covers none.
std::uint64_t slice_pixels(const DecodedImage& source, const slice::SliceExportItem& item) {
    // The count has to match the pixels cut_slice produces, since the batch multiplies it by a
    // rate taken from cut images. A 100x100 rectangle with 60 columns inside the image counts
    // 6,000 pixels, or 10,000 when a valid pad colour fills it out.
    slice::SliceGeometry geometry = slice::fit_slice(source.width, source.height, item.rect);
    if (geometry.region.width == 0 || geometry.region.height == 0)
        return 0;
    if (geometry.short_of_rect && item.pad_color && slice::parse_pad_color(*item.pad_color))
        return std::uint64_t(item.rect.width) * item.rect.height;
    return std::uint64_t(geometry.region.width) * geometry.region.height;
}

// Positions 0..count-1 spread over the batch: the fractional parts of
// multiples of the golden ratio fall evenly for any count, and unlike every
// k-th slice they do not line up with the columns of a grid.
std::set<std::size_t> spread_sample(std::size_t count, std::size_t wanted) {
    constexpr double kGoldenFraction = 0.6180339887498949;
    std::set<std::size_t> chosen;
    // A position hit twice adds nothing to the set, so k runs on until enough distinct ones are
    // found; 16 * count bounds that search. For a count of 0 the body, with its count - 1, does
    // not run.
    for (std::size_t k = 0; chosen.size() < std::min(count, wanted) && k < 16 * count; ++k) {
        // With 100 positions, k = 0, 1, 2, 3 give the fractions 0.5, 0.118, 0.736, 0.354 and so
        // choose 50, 11, 73, 35.
        double fraction = std::fmod(0.5 + double(k) * kGoldenFraction, 1.0);
        chosen.insert(std::min(count - 1, std::size_t(fraction * double(count))));
    }
    return chosen;
}

// Identifies a decoded source by path, size, modification time and the metadata kinds asked for.
// The kinds matter because a source loaded with ICC alone (ending "i") cannot serve a call that
// also wants EXIF (ending "ie").
std::string source_key(const std::string& path, MetadataKinds wanted) {
    std::error_code error;
    const std::filesystem::path file = path_from_utf8(path);
    auto size = std::filesystem::file_size(file, error);
    auto time = std::filesystem::last_write_time(file, error);
    if (error)
        return {};  // not kept: decoded again next time
    return path + '\n' + std::to_string(size) + '\n' + std::to_string(time.time_since_epoch().count()) + '\n' +
           (wanted.icc ? "i" : "") + (wanted.exif ? "e" : "");
}

}  // namespace

Result<SliceEstimateRequest> read_slice_estimate_request(std::string_view operation, const Json& args) {
    wire::ArgReader reader(operation, args);
    SliceEstimateRequest request;
    // The single reads are not checked one by one; the reader is asked once, after the last of
    // them.
    reader.required("sourcePath", request.source_path);
    reader.required("slices", request.slices);
    reader.required("defaultFormat", request.default_format);
    reader.optional("defaultQuality", request.default_quality);
    reader.optional("defaultPngCompression", request.default_png_compression);
    read_output_options(reader, request.options);
    if (!reader.ok())
        return Unexpected(Failure{reader.failure()});
    return request;
}

Result<std::shared_ptr<const LoadedImage>> EstimateSources::get(const std::string& path, MetadataKinds wanted) {
    // Built before the file is read: if the file is rewritten during the decode, the kept key
    // describes the old state, and the next call sees another size or time and decodes again.
    std::string key = source_key(path, wanted);
    {
        // The lock covers the lookup and not the decode, so a slow load does not block other
        // threads. Two threads that miss together both decode, and the last to finish leaves its
        // source in the cache.
        std::lock_guard lock(m_mutex);
        if (!key.empty() && key == m_key && m_source)
            return m_source;
        // The old source goes before the new one is decoded: two large
        // images at once could take memory the export itself needs.
        m_source.reset();
        // Key and source go together, so a failed load below leaves the cache empty. An estimate
        // still using the old image holds its own shared pointer and is not disturbed.
        m_key.clear();
    }
    auto loaded = load_image_with_metadata(path, wanted);
    if (!loaded)
        return Unexpected(loaded.error());
    auto source = std::make_shared<const LoadedImage>(std::move(loaded).value());
    std::lock_guard lock(m_mutex);
    if (!key.empty()) {
        m_key = key;
        m_source = source;
    }
    return source;
}

void EstimateSources::clear() {
    std::lock_guard lock(m_mutex);
    m_source.reset();
    m_key.clear();
}

Result<SizeEstimate> estimate_image_export(const ExportConfig& config, EstimateSources& sources,
                                           const CancelToken& cancel) {
    // This pointer has to live until the encode is done: the image may be the cached one, and the
    // encoder settings point at the cached metadata.
    auto source = sources.get(config.source_path, config.options.kept_metadata());
    if (!source)
        return Unexpected(source.error());
    if (cancel.requested())
        return msg::slice_cancelled();
    auto changed = crop_and_scale((*source)->image, config);
    if (!changed)
        return Unexpected(changed.error());
    const DecodedImage& image = *changed ? **changed : (*source)->image;
    auto bytes = measure(image, config.format, export_settings(config, (*source)->metadata), cancel);
    if (!bytes)
        return Unexpected(bytes.error());
    SizeEstimate estimate;
    estimate.total_bytes = *bytes;
    estimate.width = image.width;
    estimate.height = image.height;
    return estimate;
}

Result<SizeEstimate> estimate_slice_export(const SliceEstimateRequest& request, EstimateSources& sources,
                                           const CancelToken& cancel) {
    auto loaded = sources.get(request.source_path, request.options.kept_metadata());
    if (!loaded)
        return Unexpected(loaded.error());
    const DecodedImage& source = (*loaded)->image;

    // What export_slices would be asked, for its per-slice settings.
    slice::SliceExportRequest batch;
    batch.default_format = request.default_format;
    batch.default_quality = request.default_quality;
    batch.default_png_compression = request.default_png_compression;
    batch.options = request.options;

    struct Planned {
        std::size_t index;
        OutputFormat format;
        std::uint64_t pixels;
        // Slices of one format and quality share a rate of bytes per pixel.
        std::pair<int, int> group;
    };
    // Two numberings run from here: index counts in request.slices, position in planned and
    // estimate.slices. With the second of three slices disabled, positions 0 and 1 carry the
    // indexes 0 and 2.
    std::vector<Planned> planned;
    std::uint64_t total_pixels = 0;
    for (std::size_t index = 0; index < request.slices.size(); ++index) {
        const auto& item = request.slices[index];
        if (!item.enabled)
            continue;
        OutputFormat format = item.format_override.value_or(request.default_format);
        auto quality = item.quality_override ? item.quality_override : request.default_quality;
        std::uint64_t pixels = slice_pixels(source, item);
        // The -1 keeps slices without a quality apart from those with quality 0.
        planned.push_back({index, format, pixels, {int(format), quality ? int(*quality) : -1}});
        total_pixels += pixels;
    }

    std::set<std::size_t> measured;
    if (total_pixels <= kMeasureAllPixels || planned.size() <= kMeasuredSlices) {
        for (std::size_t position = 0; position < planned.size(); ++position)
            measured.insert(position);
    } else {
        measured = spread_sample(planned.size(), kMeasuredSlices);
        // The spread can miss a rare format or quality, whose slices would then have no rate. The
        // first slice of each group not yet covered is therefore measured as well, so the sample
        // can grow beyond kMeasuredSlices.
        std::set<std::pair<int, int>> covered;
        for (std::size_t position : measured)
            covered.insert(planned[position].group);
        for (std::size_t position = 0; position < planned.size(); ++position)
            if (covered.insert(planned[position].group).second)
                measured.insert(position);
    }

    SizeEstimate estimate;
    estimate.slices.resize(planned.size());
    std::map<std::pair<int, int>, std::pair<std::uint64_t, std::uint64_t>> rates;  // bytes, pixels
    for (std::size_t position : measured) {
        if (cancel.requested())
            return msg::slice_cancelled();
        const Planned& slice = planned[position];
        const auto& item = request.slices[slice.index];
        SliceSize& size = estimate.slices[position];
        size.index = slice.index;
        size.measured = true;
        // A slice that fails writes nothing: it counts 0 bytes. As in the
        // export, a slice the allocator refuses despite the budget fails
        // alone.
        auto pixels = [&]() -> Result<DecodedImage> {
            try {
                return slice::cut_slice(source, item);
            } catch (const std::bad_alloc&) {
                return msg::slice_too_large("out of memory");
            }
        }();
        if (!pixels)
            continue;
        auto bytes = measure(*pixels, slice.format, slice::slice_settings(batch, item, (*loaded)->metadata), cancel);
        // A cancel ends the whole batch; another encoder failure leaves this slice at 0 bytes and
        // out of its group's rate.
        if (!bytes) {
            if (cancel.requested())
                return msg::slice_cancelled();
            continue;
        }
        size.bytes = *bytes;
        auto& rate = rates[slice.group];
        rate.first += *bytes;
        rate.second += std::uint64_t(pixels->width) * pixels->height;
    }
    for (std::size_t position = 0; position < planned.size(); ++position) {
        SliceSize& size = estimate.slices[position];
        if (!measured.count(position)) {
            const Planned& slice = planned[position];
            auto rate = rates.find(slice.group);
            size.index = slice.index;
            // When the measured slices of a group have all failed there is no rate, and its other
            // slices stay at 0 bytes. Otherwise, 30,000 bytes measured over 120,000 pixels give a
            // slice of 40,000 pixels 10,000 bytes. The product is formed in double, where it
            // cannot wrap as a 64-bit integer could.
            if (rate != rates.end() && rate->second.second > 0)
                size.bytes = std::uint64_t(
                    std::llround(double(rate->second.first) * double(slice.pixels) / double(rate->second.second)));
            estimate.estimated = true;
        }
        estimate.total_bytes += size.bytes;
    }
    return estimate;
}

Json to_json(const SizeEstimate& estimate) {
    Json json = Json::object();
    json["totalBytes"] = estimate.total_bytes;
    json["estimated"] = estimate.estimated;
    json["width"] = estimate.width;
    json["height"] = estimate.height;
    Json slices = Json::array();
    for (const SliceSize& size : estimate.slices) {
        Json entry = Json::object();
        entry["index"] = size.index;
        entry["bytes"] = size.bytes;
        entry["measured"] = size.measured;
        slices.push_back(std::move(entry));
    }
    json["slices"] = std::move(slices);
    return json;
}

}  // namespace vantilo
