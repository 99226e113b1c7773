/*
 * Turns a path into decoded pixels by three routes that report failures as the same kinds of
 * message. The whole loads share one step that probes the file, refuses formats without a decoder
 * and reads all the bytes; decoding, and embedded metadata when wanted, then work from that one
 * buffer. Loading for view tries a direct RGBA decode for JPEG before the general decoder. The
 * quick look opens the file itself and gives up early, with an empty success, when a reduced
 * decode does not apply.
 */
#include "imaging/load.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/messages.h"
#include "imaging/codecs/decoders.h"
#include "imaging/detect.h"
#include "imaging/probe.h"
#include "imaging/source_file.h"

namespace vantilo {

namespace {

// A file's format and bytes, or the load step's failure.
struct Source {
    ImageFormat format;
    std::vector<std::uint8_t> content;
};

Result<Source> read_source(const std::string& path) {
    auto probed = probe_image_file(path);
    if (!probed) {
        const ProbeFailure& failure = probed.error();
        switch (failure.stage) {
        case ProbeStage::Open: return msg::file_open(failure.cause);
        case ProbeStage::ReadLeading: return msg::format_detect(failure.cause);
        case ProbeStage::Unrecognised:
        case ProbeStage::Header: break;
        }
        return msg::decode(msg::cause_format_undetermined());
    }
    // Without a recognised signature, the decoder that the extension names
    // gets its chance.
    const ImageFormat format = probed->format;
    SourceFile& file = probed->file;
    // Asked before read_all, so a file that is recognised but cannot be decoded, such as a QOI, is
    // refused without loading its whole content.
    if (!has_decoder(format))
        return msg::decode(msg::cause_format_unsupported(format_display_name(format)));
    auto content = file.read_all();
    if (!content)
        return msg::decode(content.error().text);
    return Source{format, std::move(*content)};
}

// The decode step shared by both loads; `wanted` blocks are read from the
// same bytes the decoder saw.
Result<LoadedImage> load(const std::string& path, MetadataKinds wanted) {
    auto source = read_source(path);
    if (!source)
        return Unexpected(source.error());
    auto image = codecs::decode(source->format, source->content);
    if (!image)
        return msg::decode(image.error().cause);
    LoadedImage loaded{std::move(image).value(), read_embedded_metadata(source->format, source->content, wanted)};
    if (!loaded.metadata.exif.empty())
        loaded.metadata.exif = exif_with_upright_orientation(loaded.metadata.exif);
    return loaded;
}

}  // namespace

Result<DecodedImage> load_image_file(const std::string& path) {
    auto loaded = load(path, MetadataKinds{});
    if (!loaded)
        return Unexpected(loaded.error());
    // The image is a member of `loaded`, not a local of its own, so without the move the pixel
    // buffer would be copied.
    return std::move(loaded->image);
}

Result<LoadedImage> load_image_with_metadata(const std::string& path, MetadataKinds wanted) {
    return load(path, wanted);
}

Result<ViewLoad> load_image_for_view(const std::string& path) {
    auto source = read_source(path);
    if (!source)
        return Unexpected(source.error());
    if (source->format == ImageFormat::Jpeg) {
        auto rgba = codecs::jpeg::decode_rgba8(source->content);
        if (!rgba)
            return msg::decode(rgba.error().cause);
        // Two levels of result: an error has already failed the load above, while an empty
        // optional falls through to the general decoder on the same bytes.
        if (*rgba)
            return ViewLoad{std::move((*rgba)->image), (*rgba)->layout};
    }
    auto image = codecs::decode(source->format, source->content);
    if (!image)
        return msg::decode(image.error().cause);
    const PixelLayout layout = image->layout;
    return ViewLoad{std::move(image).value(), layout};
}

// The smaller scale decides, so one side passing the test is enough. For 4000 x 3000 fitted into
// 800 x 600, 8 * 800 = 6400 is at most 8000, giving 8; into 1600 x 1200, 12800 and 9600 exceed
// 8000 and 6000, but 4 * 1600 = 6400 passes, giving 4.
std::uint32_t quick_look_denominator(std::uint32_t width, std::uint32_t height, std::uint32_t fit_width,
                                     std::uint32_t fit_height) {
    // A zero fit side would otherwise pass the first test and give 8.
    if (width == 0 || height == 0 || fit_width == 0 || fit_height == 0)
        return 1;
    // Fitted, the image is shown at min(fit_width / width, fit_height /
    // height); 1/d of it is enough when that scale is at most 2/d.
    for (std::uint64_t d : {8u, 4u})
        if (d * fit_width <= 2 * std::uint64_t(width) || d * fit_height <= 2 * std::uint64_t(height))
            return std::uint32_t(d);
    return 1;
}

Result<std::optional<QuickLook>> load_quick_look(const std::string& path, std::uint32_t fit_width,
                                                 std::uint32_t fit_height) {
    auto file = SourceFile::open(path);
    if (!file)
        return msg::file_open(file.error().text);
    auto leading = file->read_leading(kSignatureLength);
    if (!leading)
        return msg::format_detect(leading.error().text);
    // An unrecognised signature gives an empty optional, which also compares unequal to Jpeg. The
    // extension is not consulted here, unlike in the whole loads.
    if (format_from_signature(*leading) != ImageFormat::Jpeg)
        return std::optional<QuickLook>();
    auto content = file->read_all();
    if (!content)
        return msg::decode(content.error().text);
    codecs::MemorySource source(*content);
    auto size = codecs::jpeg::read_size(source);
    if (!size)
        return msg::decode(size.error().cause);
    const std::uint32_t denominator = quick_look_denominator(size->width, size->height, fit_width, fit_height);
    if (denominator == 1)
        return std::optional<QuickLook>();
    auto image = codecs::jpeg::decode_reduced(*content, denominator);
    if (!image)
        return msg::decode(image.error().cause);
    // The sizes beside the image are the file's own; the reduced ones are in the image itself.
    return std::optional<QuickLook>(QuickLook{std::move(image).value(), size->width, size->height});
}

}  // namespace vantilo
