/*
 * Answers two questions about a file: what kind of image it is and what bytes it holds. open_image
 * goes through existence check, format probe, header size and file status in that order, and the
 * first step to fail decides the text. The raw bytes are read by one function and leave either as
 * a plain vector or as JSON text, with the JSON handler built on the binary one. Nothing is kept
 * between calls except a constant table of number texts.
 */
#include "commands/image_info_commands.h"

#include <array>
#include <string_view>
#include <utility>

#include "commands/handlers.h"
#include "common/file_io.h"
#include "common/messages.h"
#include "common/platform.h"
#include "imaging/detect.h"
#include "imaging/probe.h"
#include "imaging/source_file.h"

namespace vantilo {
namespace {

// Every readable format the program cannot write is reported as PNG, the
// format the page then works in.
OutputFormat reported_format(ImageFormat format) {
    switch (format) {
    case ImageFormat::Jpeg: return OutputFormat::Jpeg;
    case ImageFormat::Gif: return OutputFormat::Gif;
    case ImageFormat::Webp: return OutputFormat::Webp;
    case ImageFormat::Tiff: return OutputFormat::Tiff;
    case ImageFormat::Bmp: return OutputFormat::Bmp;
    default: return OutputFormat::Png;
    }
}

// The texts of open_image for each stage at which the probe can stop.
msg::Text probe_failure_text(const ProbeFailure& failure) {
    switch (failure.stage) {
    case ProbeStage::Open: return msg::file_open(failure.cause);
    case ProbeStage::ReadLeading: return msg::format_detect(failure.cause);
    case ProbeStage::Unrecognised: return msg::format_unrecognised();
    case ProbeStage::Header: return msg::dimensions(failure.cause);
    }
    // Reached only by a value outside the listed stages. Leaving out a default case lets the
    // compiler warn when a stage is added without a text.
    return msg::format_unrecognised();
}

}  // namespace

Json to_json(const ImageMetadata& metadata) {
    Json json = Json::object();
    json["path"] = metadata.path;
    json["fileName"] = metadata.file_name;
    json["width"] = metadata.width;
    json["height"] = metadata.height;
    json["format"] = output_format_name(metadata.format);
    json["fileSize"] = metadata.file_size;
    return json;
}

std::string final_component(const std::string& path) {
    // Empty components and "." components after the first are not names
    // ("a//b/./" ends in "b"); ".." and a lone "." name nothing.
    std::string_view rest(path);
    std::string_view last;
    bool first = true;
    while (!rest.empty()) {
        auto slash = rest.find_first_of(platform::path_separators());
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // An empty first component, as in "/.", also clears first, so the "." after it is skipped
        // and the result is empty. In "./x" the leading "." is taken as last and then replaced by
        // "x".
        if (part.empty() || (part == "." && !first)) {
            first = false;
            continue;
        }
        first = false;
        last = part;
    }
    // A trailing ".." is not resolved against its parent: "a/b/.." gives an empty name, not "a".
    if (last == "." || last == "..")
        return {};
    return std::string(last);
}

Result<ImageMetadata> open_image(const std::string& path) {
    // Asked first so that a path without a readable status gets the not-found text instead of the
    // probe's open failure.
    if (!platform::status_of_path(path))
        return msg::file_not_found(path);
    auto probed = probe_image_file(path);
    if (!probed)
        return probe_failure_text(probed.error());
    auto size = read_header_size(*probed);
    if (!size)
        return probe_failure_text(size.error());
    // The size comes from the file system by name, as a separate query.
    auto status = platform::status_of_path(path);
    // The file can vanish between the first check and this one, so the failure has its own text
    // with the system's reason.
    if (!status)
        return msg::file_metadata(os_error_text(status.error()));
    ImageMetadata metadata;
    metadata.path = path;
    metadata.file_name = final_component(path);
    metadata.width = size->width;
    metadata.height = size->height;
    metadata.format = reported_format(probed->format);
    metadata.file_size = status->size;
    return metadata;
}

Result<std::vector<std::uint8_t>> read_image_bytes(const std::string& path) {
    auto file = SourceFile::open(path);
    if (!file)
        return msg::file_read(file.error().text);
    auto bytes = file->read_all();
    if (!bytes)
        return msg::file_read(bytes.error().text);
    return std::move(bytes).value();
}

std::string byte_array_json(const std::vector<std::uint8_t>& bytes) {
    // One table of the 256 decimal texts, then plain appends: a reply of
    // tens of megabytes is built without a JSON value per byte.
    static const std::array<std::string, 256> kDecimal = [] {
        std::array<std::string, 256> table;
        for (int i = 0; i < 256; ++i)
            table[std::size_t(i)] = std::to_string(i);
        return table;
    }();
    std::string text;
    // A byte takes at most three digits and a comma, and the brackets take two more, so the
    // appends do not reallocate. The bytes 0 and 255 become "[0,255]", 7 characters of the 10
    // reserved; no bytes give "[]".
    text.reserve(bytes.size() * 4 + 2);
    text += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            text += ',';
        text += kDecimal[bytes[i]];
    }
    text += ']';
    return text;
}

Reply handle_open_image(const CallContext&, const Json& args) {
    wire::ArgReader reader("open_image", args);
    std::string path;
    if (!reader.required("path", path))
        return Reply::failure(reader.failure());
    return reply_from(open_image(path));
}

Result<std::vector<std::uint8_t>> handle_read_image_bytes_binary(const CallContext&, const Json& args) {
    // Named for the command and not for this function, so both forms of the reply fail with the
    // same argument text.
    wire::ArgReader reader("read_image_bytes", args);
    std::string path;
    if (!reader.required("path", path))
        return Unexpected(Failure{reader.failure()});
    return read_image_bytes(path);
}

Reply handle_read_image_bytes(const CallContext& context, const Json& args) {
    auto bytes = handle_read_image_bytes_binary(context, args);
    if (!bytes)
        return Reply::failure(bytes.error().text);
    // The text is already JSON and goes into the reply as it stands.
    return Reply{true, byte_array_json(*bytes)};
}

}  // namespace vantilo
