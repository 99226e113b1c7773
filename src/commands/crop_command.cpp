/*
 * Cuts a rectangle out of an image file and stores it as a new PNG in the temp directory. The
 * handler decodes the arguments, and crop_image then validates, loads, clips, checks the pixel
 * budget, copies and writes, in that order, so a refused request leaves no file.
 */
#include "commands/crop_command.h"

#include <algorithm>

#include "commands/handlers.h"
#include "common/messages.h"
#include "common/uuid.h"
#include "imaging/budget.h"
#include "imaging/load.h"
#include "imaging/region.h"
#include "imaging/write.h"

namespace vantilo {

Json to_json(const CropResult& result) {
    Json json = Json::object();
    json["path"] = result.path;
    json["width"] = result.width;
    json["height"] = result.height;
    return json;
}

Result<CropResult> crop_image(const std::filesystem::path& temp_dir, const std::string& source_path, std::uint32_t x,
                              std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    // Needs no image, so it comes before the costly load.
    if (width == 0 || height == 0)
        return msg::crop_size_zero();
    auto image = load_image_file(source_path);
    if (!image)
        return Unexpected(image.error());
    // The origin must lie inside the image; the far edges are clipped.
    if (x >= image->width || y >= image->height)
        return msg::crop_out_of_bounds();
    // The check above keeps both subtractions from wrapping below zero. In an image 100 wide, x =
    // 90 with width 50 leaves min(50, 10) = 10 columns.
    CropRect region{x, y, std::min(width, image->width - x), std::min(height, image->height - y)};
    // The copy is 8-bit RGBA whatever the source, so a grey source grows
    // fourfold in it.
    if (auto fits = check_pixel_budget(region.width, region.height, PixelLayout::Rgba8); !fits)
        return Unexpected(fits.error());
    DecodedImage cropped = copy_region_rgba8(*image, region);

    auto name = new_uuid_v4();
    if (!name)
        return msg::file_create(name.error().text);
    std::string path = (temp_dir / (*name + ".png")).string();
    auto written = write_image_file(cropped, path, OutputFormat::Png, EncoderSettings{std::nullopt, 6, std::nullopt});
    if (!written)
        return Unexpected(written.error());
    // Reports the clipped size, which can be smaller than the one requested.
    return CropResult{path, region.width, region.height};
}

// Both reads record their failure in the same reader, and a bad sourcePath stops before the
// rectangle is read.
Reply handle_crop_image(const CallContext& context, const Json& args) {
    wire::ArgReader reader("crop_image", args);
    std::string source_path;
    wire::Rect rect;
    if (!reader.required("sourcePath", source_path) || !wire::read_rect_args(reader, rect))
        return Reply::failure(reader.failure());
    return reply_from(crop_image(context.state.temp_dir, source_path, rect.x, rect.y, rect.width, rect.height));
}

}  // namespace vantilo
