#pragma once
// The batch slice export's records and the decisions it makes before touching
// pixels: reading the arguments, naming each file, choosing where it goes when
// a file is already there, fitting the rectangle into the image and reading
// the pad colour.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/json.h"
#include "commands/output_options.h"
#include "commands/slice/trim.h"
#include "common/result.h"
#include "imaging/output_format.h"
#include "imaging/region.h"

namespace vantilo::slice {

// One slice as the interface shows it, enabled or not.
struct SliceExportItem {
    std::string name;
    CropRect rect;
    bool enabled = false;
    std::optional<OutputFormat> format_override;
    std::optional<std::uint8_t> quality_override;
    std::optional<std::string> custom_file_name;
    std::optional<std::string> pad_color;
    ItemTrim trim;  // "trim": null follows the request's
};

// The coordinates file written beside the slices: `file` is a name template
// ({name} = the source's stem, ".json" added when missing), `css` asks for a
// style sheet of the same stem too.
struct CoordinatesRequest {
    std::string file = "{name}.json";
    bool css = false;
};

// The arguments of export_slices, in their reading order.
struct SliceExportRequest {
    std::string source_path;
    std::string output_dir;
    std::vector<SliceExportItem> slices;
    OutputFormat default_format = OutputFormat::Png;
    std::optional<std::uint8_t> default_quality;
    std::optional<std::uint8_t> default_png_compression;
    std::string conflict_strategy;
    OutputOptions options;  // one value for the whole batch
    // Absent keys: neither changes a byte of what the export writes or replies.
    std::optional<TrimSettings> trim;  // for slices whose own trim follows the request
    std::optional<CoordinatesRequest> coordinates;
};

// The payload of "slice-export-progress".
struct SliceExportProgress {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::string file_name;
};

struct SliceFailure {
    std::uint64_t index = 0;  // position in the request's `slices`, disabled elements counted
    std::string file_name;    // the planned name, before any numbering
    std::string error;
};

struct SliceExportResult {
    std::uint64_t success_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t skipped_count = 0;
    std::string output_dir;
    std::uint64_t total_size = 0;
    std::vector<SliceFailure> failures;
    // Only when the request asked for coordinates: the files written, or
    // nothing when they were not (a failure of them is in `failures`).
    bool coordinates_requested = false;
    std::optional<std::string> coordinates_file;
    std::optional<std::string> css_file;
};

Result<void> read(const Json& value, SliceExportItem& out);
Result<void> read(const Json& value, CoordinatesRequest& out);

// All arguments of one call, every element of `slices` included; the failure
// is the bridge's argument text for the first key that does not read.
Result<SliceExportRequest> read_export_request(const Json& args);

Json to_json(const SliceExportProgress& progress);
Json to_json(const SliceFailure& failure);
Json to_json(const SliceExportResult& result);

// True when `text` holds at least one character that is not Unicode white
// space. Bytes that are not well-formed UTF-8 count as visible characters.
bool has_visible_character(std::string_view text);

// The slice's file name before any conflict numbering: the custom name when
// it has a visible character (unchanged, surrounding blanks kept), otherwise
// `name`, then a dot and the extension of `format`.
std::string planned_file_name(const SliceExportItem& item, OutputFormat format);

// Slice names may point into subfolders of the output folder, but never out
// of it: false for an absolute name and for one with a ".." component.
bool stays_inside_folder(std::string_view planned_name);

enum class ConflictStrategy { Overwrite, Skip, Rename };

// Exact, case-sensitive: "overwrite" and "skip"; every other text renames.
ConflictStrategy parse_conflict_strategy(std::string_view text);

// The last path component of a planned name split for numbering: the text
// before and after its last dot, "slice" for a missing stem and "png" for a
// missing extension. A component whose only dot leads it is all stem.
struct NumberingParts {
    std::string stem;
    std::string extension;
};
NumberingParts numbering_parts(std::string_view planned_name);

// "{stem} ({number}).{extension}"
std::string numbered_name(const NumberingParts& parts, std::uint64_t number);

// Finds the first free numbered name in the output folder. The plain search
// tries 1, 2, 3, ... for every slice, which is quadratic when thousands of
// slices share a name; this one remembers, per stem and extension, the
// numbers it has already seen taken during the call and starts after them.
// The export never deletes anything, so a number once taken stays taken and
// the answer is the same as the plain search's.
class NumberedNames {
public:
    using ExistsCheck = std::function<bool(const std::filesystem::path&)>;

    explicit NumberedNames(std::filesystem::path output_dir, ExistsCheck exists = path_exists);

    // The output folder joined with the first numbered name that does not
    // exist; the folder part of `planned_name` is not carried over.
    std::filesystem::path first_free(std::string_view planned_name);

    // A file system entry is there (links followed); errors count as absent.
    static bool path_exists(const std::filesystem::path& path);

private:
    std::filesystem::path m_output_dir;
    ExistsCheck m_exists;
    // Keyed by stem and extension joined by "/", which no component holds.
    std::unordered_map<std::string, std::uint64_t> m_first_untried;
};

// The part of the source a slice takes: its rectangle pulled back onto the
// last column and row when it starts past them, then clipped to the image.
struct SliceGeometry {
    CropRect region;             // width or height 0 when nothing is left
    bool short_of_rect = false;  // the region is smaller than the rectangle
};
SliceGeometry fit_slice(std::uint32_t image_width, std::uint32_t image_height, const CropRect& rect);

// One 8-bit RGBA pixel, not premultiplied.
struct Rgba8Pixel {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    bool operator==(const Rgba8Pixel&) const = default;
};

// "#rrggbb" or "#rrggbbaa" with any number of leading "#" (none needed),
// hexadecimal digits in either case; nothing for any other text.
std::optional<Rgba8Pixel> parse_pad_color(std::string_view text);

}  // namespace vantilo::slice
