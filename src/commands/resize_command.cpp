#include <filesystem>
#include <system_error>
#include <utility>

#include "bridge/args.h"
#include "commands/handlers.h"
#include "commands/resize_export_commands.h"
#include "common/messages.h"
#include "common/paths.h"
#include "common/uuid.h"
#include "imaging/load.h"
#include "imaging/resize.h"
#include "imaging/write.h"

namespace vantilo {
namespace {

// The compression preset of every working file: the default one.
constexpr std::uint8_t kWorkingFileCompression = 6;

}  // namespace

Result<void> read(const Json& value, ResizeConfig& out) {
    auto record = wire::RecordReader::open(value, "ResizeConfig", 5);
    if (!record)
        return Unexpected(record.error());
    auto& r = *record;
    if (auto result = r.required("sourcePath", out.source_path); !result)
        return result;
    if (auto result = r.required("targetWidth", out.target_width); !result)
        return result;
    if (auto result = r.required("targetHeight", out.target_height); !result)
        return result;
    if (auto result = r.required("filter", out.filter); !result)
        return result;
    return r.optional("dpi", out.dpi);
}

Json to_json(const ResizeResult& result) {
    Json json = Json::object();
    json["path"] = result.path;
    json["width"] = result.width;
    json["height"] = result.height;
    json["fileSize"] = result.file_size;
    return json;
}

Result<ResizeResult> resize_image(const AppState& state, const ResizeConfig& config) {
    if (config.target_width == 0 || config.target_height == 0)
        return msg::target_size_invalid();

    auto image = load_image_file(config.source_path);
    if (!image)
        return Unexpected(std::move(image).error());

    ImageSize box{config.target_width, config.target_height};
    // A box equal to the image's size leaves it as it is; it is written
    // straight from the decoded image rather than from a copy of it.
    if (box != ImageSize{image->width, image->height}) {
        auto scaled = resize_to_fit(*image, box, parse_resize_filter(config.filter));
        if (!scaled)
            return Unexpected(std::move(scaled).error());
        *image = std::move(scaled).value();
    }

    // A name that cannot be made leaves no file to create; the failure is
    // worded as the write step words any other creation failure.
    auto name = new_uuid_v4();
    if (!name)
        return msg::file_create(name.error().text);
    std::string path = (state.temp_dir / (*name + ".png")).string();
    EncoderSettings settings{std::nullopt, kWorkingFileCompression, config.dpi};
    if (auto written = write_image_file(*image, path, OutputFormat::Png, settings); !written)
        return Unexpected(std::move(written).error());

    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(path_from_utf8(path), error);
    if (error)
        return msg::file_metadata(error.message());
    return ResizeResult{path, config.target_width, config.target_height, std::uint64_t(size)};
}

Reply handle_resize_image(const CallContext& context, const Json& args) {
    wire::ArgReader reader("resize_image", args);
    ResizeConfig config;
    if (!reader.required("config", config))
        return Reply::failure(reader.failure());
    return reply_from(resize_image(context.state, config));
}

}  // namespace vantilo
