#pragma once
// The user's preferences: the record, its JSON form and the file that keeps it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "common/result.h"
#include "imaging/output_format.h"

namespace vantilo {

enum class Theme { Light, Dark, Auto };

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ResolutionPreset {
    std::string label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Field order is the key order of every serialisation.
struct AppConfig {
    std::vector<std::string> recent_files;
    std::optional<std::string> default_export_dir;
    OutputFormat default_format = OutputFormat::Png;
    std::uint8_t default_quality = 85;
    std::uint8_t default_png_compression = 6;
    bool zoom_direction = true;
    double zoom_step = 1.2;
    bool enable_pixel_grid = true;
    double pixel_grid_threshold = 8.0;
    Theme theme = Theme::Auto;
    std::optional<WindowSize> window_size;
    std::vector<ResolutionPreset> custom_resolution_presets;
    std::string canvas_bg_mode = "default";
    std::string canvas_bg_color = "#1e1e1e";
};

// Decoding: absent keys take their defaults, unknown keys are ignored, null
// only for the two nullable fields, no clamping.
Result<void> read(const Json& value, OutputFormat& out);
Result<void> read(const Json& value, Theme& out);
Result<void> read(const Json& value, WindowSize& out);
Result<void> read(const Json& value, ResolutionPreset& out);
Result<void> read(const Json& value, AppConfig& out);

Json to_json(OutputFormat format);
Json to_json(const WindowSize& size);
Json to_json(const ResolutionPreset& preset);
Json to_json(const AppConfig& config);

// The file's text: two-space indentation, keys in field order, no trailing newline.
std::string config_file_text(const AppConfig& config);

// The record in the file; defaults when nothing is there. A damaged file, or
// one larger than 1 MiB (which is not read), is copied to "config.json.bak"
// beside it and reported.
Result<AppConfig> load_config_file(const std::filesystem::path& config_path);

// Replaces the file with `config`; the previous file survives any failure.
Result<void> save_config_file(const std::filesystem::path& config_path, const AppConfig& config);

}  // namespace vantilo
