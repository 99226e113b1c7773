#include "imaging/load.h"

#include <optional>
#include <string>
#include <utility>

#include "common/messages.h"
#include "imaging/codecs/decoders.h"
#include "imaging/detect.h"
#include "imaging/source_file.h"

namespace vantilo {

Result<DecodedImage> load_image_file(const std::string& path) {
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
    return std::move(image).value();
}

}  // namespace vantilo
