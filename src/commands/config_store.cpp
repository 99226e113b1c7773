/*
 * Turns the settings record into JSON and back, and keeps it in one file. Loading goes through
 * existence, size, UTF-8 and then JSON, and stops at the first check that fails; a missing file
 * gives the default record, while an oversized or undecodable one is first copied to a backup.
 * Saving builds the complete text, then writes it through an AtomicWriter whose commit is the last
 * step. The reading and writing halves must agree on key names and on the order of the enum names.
 */
#include "commands/config_store.h"

#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

#include "bridge/args.h"
#include "common/file_io.h"
#include "common/messages.h"
#include "common/utf8.h"

namespace vantilo {
namespace {

// Indexed by the numeric value of Theme, both when reading and when writing, so the order must
// match the enum: Theme::Auto is 2 and gives "auto".
constexpr std::array<std::string_view, 3> kThemeNames = {"light", "dark", "auto"};

// Copies `from` over `to` without ever leaving a partial `to`: the bytes go
// through an AtomicWriter, so an earlier `to` stays as it was unless the
// whole copy is written.
Result<void> copy_whole_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return Unexpected(Failure{msg::cause_cannot_open(from.string())});
    auto writer = AtomicWriter::open(to.string());
    if (!writer)
        return Unexpected(writer.error());
    char chunk[65536];
    // The last read usually comes up short and fails the stream, yet its bytes still count, hence
    // the test of gcount. A file of 70000 bytes gives 65536, then 4464, then 0, which ends the
    // loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        if (auto written = writer->write(chunk, std::size_t(in.gcount())); !written)
            return written;
    // The loop ends in the same way at the end of the file and on a read error; bad() picks out
    // the error, and returning before commit keeps a truncated copy from replacing `to`.
    if (in.bad())
        return Unexpected(Failure{msg::cause_cannot_read(from.string())});
    return writer->commit();
}

// The settings file is a few kilobytes. One far larger was not written by
// us, and reading it whole, and the values it might hold, could take memory
// out of all proportion; it is kept as a backup like any damaged file.
constexpr std::uintmax_t kMaxConfigBytes = 1024 * 1024;

// Keeps a copy of what the user had before anything overwrites it and
// reports the damage; the copy's own failure changes nothing in the report.
msg::Text back_up_damaged(const std::filesystem::path& config_path, std::string_view cause) {
    auto backup = config_path;
    // Only the last extension is swapped, so "config.json" becomes "config.json.bak". The name is
    // the same every time, so a later backup takes the place of an earlier one.
    backup.replace_extension("json.bak");
    (void)copy_whole_file(config_path, backup);
    return msg::config_damaged(cause);
}

}  // namespace

// The position of the matched name becomes the enum value, so kOutputFormatNames must follow the
// order of OutputFormat. On failure `out` keeps its old value.
Result<void> read(const Json& value, OutputFormat& out) {
    std::size_t index = 0;
    auto result = wire::read_enum(value, kOutputFormatNames, index);
    if (result)
        out = OutputFormat(index);
    return result;
}

Result<void> read(const Json& value, Theme& out) {
    std::size_t index = 0;
    auto result = wire::read_enum(value, kThemeNames, index);
    if (result)
        out = Theme(index);
    return result;
}

// Fields go straight into `out`, so a failure at the height can leave a new width behind; use
// `out` only after success.
Result<void> read(const Json& value, WindowSize& out) {
    auto record = wire::RecordReader::open(value, "WindowSize", 2);
    if (!record)
        return Unexpected(record.error());
    if (auto r = record->required("width", out.width); !r)
        return r;
    return record->required("height", out.height);
}

Result<void> read(const Json& value, ResolutionPreset& out) {
    auto record = wire::RecordReader::open(value, "ResolutionPreset", 3);
    if (!record)
        return Unexpected(record.error());
    if (auto r = record->required("label", out.label); !r)
        return r;
    if (auto r = record->required("width", out.width); !r)
        return r;
    return record->required("height", out.height);
}

// Decodes into a local record that starts with the defaults and moves it to `out` only when every
// field is good, so a failure leaves `out` untouched.
Result<void> read(const Json& value, AppConfig& out) {
    auto record = wire::RecordReader::open(value, "AppConfig", 14);
    if (!record)
        return Unexpected(record.error());
    AppConfig config;
    auto& r = *record;
    // A braced list is evaluated from left to right, so all 14 fields are decoded before any
    // result is looked at, and the loop below then reports the first failure in this order. A new
    // field needs an entry here, one in to_json and a higher count in the open call above.
    Result<void> results[] = {
        r.defaulted("recentFiles", config.recent_files),
        r.defaulted("defaultExportDir", config.default_export_dir),
        r.defaulted("defaultFormat", config.default_format),
        r.defaulted("defaultQuality", config.default_quality),
        r.defaulted("defaultPngCompression", config.default_png_compression),
        r.defaulted("zoomDirection", config.zoom_direction),
        r.defaulted("zoomStep", config.zoom_step),
        r.defaulted("enablePixelGrid", config.enable_pixel_grid),
        r.defaulted("pixelGridThreshold", config.pixel_grid_threshold),
        r.defaulted("theme", config.theme),
        r.defaulted("windowSize", config.window_size),
        r.defaulted("customResolutionPresets", config.custom_resolution_presets),
        r.defaulted("canvasBgMode", config.canvas_bg_mode),
        r.defaulted("canvasBgColor", config.canvas_bg_color),
    };
    for (const auto& result : results)
        if (!result)
            return result;
    out = std::move(config);
    return {};
}

Json to_json(OutputFormat format) { return Json(output_format_name(format)); }

Json to_json(const WindowSize& size) {
    Json json = Json::object();
    json["width"] = size.width;
    json["height"] = size.height;
    return json;
}

Json to_json(const ResolutionPreset& preset) {
    Json json = Json::object();
    json["label"] = preset.label;
    json["width"] = preset.width;
    json["height"] = preset.height;
    return json;
}

// Writes every key even when its value is the default. The two optional fields become null when
// empty, which keeps their keys in the file.
Json to_json(const AppConfig& config) {
    Json json = Json::object();
    json["recentFiles"] = config.recent_files;
    json["defaultExportDir"] = config.default_export_dir ? Json(*config.default_export_dir) : Json(nullptr);
    json["defaultFormat"] = to_json(config.default_format);
    json["defaultQuality"] = config.default_quality;
    json["defaultPngCompression"] = config.default_png_compression;
    json["zoomDirection"] = config.zoom_direction;
    json["zoomStep"] = config.zoom_step;
    json["enablePixelGrid"] = config.enable_pixel_grid;
    json["pixelGridThreshold"] = config.pixel_grid_threshold;
    json["theme"] = kThemeNames[std::size_t(config.theme)];
    json["windowSize"] = config.window_size ? to_json(*config.window_size) : Json(nullptr);
    Json presets = Json::array();
    for (const auto& preset : config.custom_resolution_presets)
        presets.push_back(to_json(preset));
    json["customResolutionPresets"] = std::move(presets);
    json["canvasBgMode"] = config.canvas_bg_mode;
    json["canvasBgColor"] = config.canvas_bg_color;
    return json;
}

std::string config_file_text(const AppConfig& config) { return to_pretty_text(to_json(config)); }

Result<AppConfig> load_config_file(const std::filesystem::path& config_path) {
    std::error_code error;
    // A failed existence check counts as no file: the caller gets defaults and no error.
    if (!std::filesystem::exists(config_path, error) || error)
        return AppConfig{};

    std::uintmax_t size = std::filesystem::file_size(config_path, error);
    // The size is checked before the read, so an oversized file is never loaded into memory. The
    // limit itself is allowed: 1048576 bytes pass, 1048577 do not.
    if (!error && size > kMaxConfigBytes)
        return back_up_damaged(config_path, "the file holds " + std::to_string(size) + " bytes, more than the " +
                                                std::to_string(kMaxConfigBytes) + " a settings file may hold");

    auto bytes = read_whole_file(config_path.string());
    if (!bytes)
        return msg::config_read(bytes.error().text);
    const auto& raw = bytes.value();
    // Runs ahead of the parser, so parse_json gets only valid UTF-8. This exit is a plain read
    // error and makes no backup.
    if (first_invalid_utf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())))
        return msg::config_read("stream did not contain valid UTF-8");

    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The lambda folds a syntax error and a wrongly typed field into one result, so both reach the
    // single backup call below with their own cause.
    auto decoded = [&]() -> Result<AppConfig> {
        auto json = parse_json(text);
        if (!json)
            return Unexpected(json.error());
        AppConfig config;
        auto result = read(json.value(), config);
        if (!result)
            return Unexpected(result.error());
        return config;
    }();
    if (decoded)
        return decoded;

    return back_up_damaged(config_path, decoded.error().text);
}

// Each failing step returns before the commit has succeeded, and its cause is wrapped in the same
// config_write message.
Result<void> save_config_file(const std::filesystem::path& config_path, const AppConfig& config) {
    std::string text = config_file_text(config);
    auto writer = AtomicWriter::open(config_path.string());
    if (!writer)
        return msg::config_write(writer.error().text);
    if (auto written = writer->write(text); !written)
        return msg::config_write(written.error().text);
    if (auto committed = writer->commit(); !committed)
        return msg::config_write(committed.error().text);
    return {};
}

}  // namespace vantilo
