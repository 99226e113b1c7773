#include "imaging/load.h"

#include <optional>
#include <string>
#include <utility>

#include "common/messages.h"
#include "imaging/codecs/decoders.h"
#include "imaging/detect.h"
#include "imaging/source_file.h"

namespace vantilo {

namespace {

// The decode step shared by both loads; `wanted` blocks are read from the
// same bytes the decoder saw.
Result<LoadedImage> load(const std::string& path, MetadataKinds wanted) {
    std::optional<ImageFormat> format = format_from_extension(path);
    auto file = SourceFile::open(path);
    if (!file)
        return msg::file_open(file.error().text);
    auto leading = file->read_leading(kSignatureLength);
    if (!leading)
        return msg::format_detect(leading.error().text);
    // A recognised signature beats the extension; without one, the decoder
    // that the extension names gets its chance.
    if (auto detected = format_from_signature(*leading))
        format = detected;
    if (!format)
        return msg::decode("The image format could not be determined");
    if (!has_decoder(*format))
        return msg::decode("The image format " + std::string(format_display_name(*format)) + " is not supported");
    auto content = file->read_all();
    if (!content)
        return msg::decode(content.error().text);
    auto image = codecs::decode(*format, *content);
    if (!image)
        return msg::decode(image.error().cause);
    LoadedImage loaded{std::move(image).value(), read_embedded_metadata(*format, *content, wanted)};
    if (!loaded.metadata.exif.empty())
        loaded.metadata.exif = exif_with_upright_orientation(loaded.metadata.exif);
    return loaded;
}

}  // namespace

Result<DecodedImage> load_image_file(const std::string& path) {
    auto loaded = load(path, MetadataKinds{});
    if (!loaded)
        return Unexpected(loaded.error());
    return std::move(loaded->image);
}

Result<LoadedImage> load_image_with_metadata(const std::string& path, MetadataKinds wanted) {
    return load(path, wanted);
}

}  // namespace vantilo
