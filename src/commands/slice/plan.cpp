/*
 * Turns the batch export's JSON arguments into a request, works out names and pixel regions for
 * its slices, and turns progress and results back into JSON. A slice's name is built by
 * planned_file_name from its custom or plain name, and stays_inside_folder judges that name by its
 * text alone. When a numbered name is wanted, NumberedNames splits the planned name with
 * numbering_parts, then tries numbered_name candidates until its existence check finds one free.
 * It is the one piece here that keeps state between calls. Geometry and pad colour are settled by
 * fit_slice and parse_pad_color, which work from plain values and need no image.
 */
#include "commands/slice/plan.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "common/paths.h"
#include "bridge/args.h"
#include "commands/config_store.h"

namespace vantilo::slice {
namespace {

constexpr std::string_view kCommandName = "export_slices";

// Decodes one UTF-8 sequence at `i`, advancing `i`. A malformed sequence
// yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    constexpr char32_t kReplacement = 0xFFFD;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They fall to
    // the last branch with stray continuation bytes and F5 upwards, which would lie beyond
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        ++i;
        return kReplacement;
    }
    // A sequence cut off by the end of the text gives up only its lead byte, so the bytes after it
    // are decoded afresh on the next calls.
    if (i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    // Each continuation byte adds six bits: E3 80 80 starts as 3, becomes 192, then 12288, which
    // is U+3000 and counts as white space below. `i` moves past the sequence only once every byte
    // has passed.
    for (std::size_t k = 1; k < length; ++k) {
        unsigned char continuation = byte(i + k);
        if ((continuation & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        value = (value << 6) | (continuation & 0x3F);
    }
    i += length;
    return value;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Accepts either letter case, so "fF" gives 15 * 16 + 15 = 255. The -1 for a non-digit can't be
// mistaken for a digit's value, and one bad character rejects the pair.
std::optional<std::uint8_t> hex_pair(char high, char low) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    int h = digit(high), l = digit(low);
    if (h < 0 || l < 0)
        return std::nullopt;
    return std::uint8_t(h * 16 + l);
}

}  // namespace

Result<void> read(const Json& value, SliceExportItem& out) {
    // "trim" came later: an array of the first seven fields still reads.
    auto record = wire::RecordReader::open(value, "SliceExportItem", 8, 7);
    if (!record)
        return Unexpected(record.error());
    auto& r = *record;
    SliceExportItem item;
    wire::Rect rect;
    // The braces evaluate left to right, so the fields are read in the listed order. All of them
    // are tried even after one fails, and the first failure in that order is returned, with `out`
    // still untouched.
    Result<void> results[] = {
        r.required("name", item.name),
        r.required("rect", rect),
        r.required("enabled", item.enabled),
        r.optional("formatOverride", item.format_override),
        r.optional("qualityOverride", item.quality_override),
        r.optional("customFileName", item.custom_file_name),
        r.optional("padColor", item.pad_color),
        r.defaulted("trim", item.trim),
    };
    for (const auto& result : results)
        if (!result)
            return result;
    item.rect = CropRect{rect.x, rect.y, rect.width, rect.height};
    out = std::move(item);
    return {};
}

Result<void> read(const Json& value, CoordinatesRequest& out) {
    auto record = wire::RecordReader::open(value, "CoordinatesRequest", 2);
    if (!record)
        return Unexpected(record.error());
    // Filled on the side so that a failure in either field leaves `out` as it was.
    CoordinatesRequest request;
    if (auto r = record->defaulted("file", request.file); !r)
        return r;
    if (auto r = record->defaulted("css", request.css); !r)
        return r;
    out = std::move(request);
    return {};
}

Result<SliceExportRequest> read_export_request(const Json& args) {
    // The reader carries any failure across the calls below, so they go unchecked one by one. The
    // single ok() test must stay after the last of them, or a failed argument could slip through
    // in a half-filled request.
    wire::ArgReader reader(kCommandName, args);
    SliceExportRequest request;
    reader.required("sourcePath", request.source_path);
    reader.required("outputDir", request.output_dir);
    reader.required("slices", request.slices);
    reader.required("defaultFormat", request.default_format);
    reader.optional("defaultQuality", request.default_quality);
    reader.optional("defaultPngCompression", request.default_png_compression);
    reader.required("conflictStrategy", request.conflict_strategy);
    read_output_options(reader, request.options);
    reader.optional("trim", request.trim);
    reader.optional("coordinates", request.coordinates);
    if (!reader.ok())
        return Unexpected(Failure{reader.failure()});
    return request;
}

Json to_json(const SliceExportProgress& progress) {
    Json json = Json::object();
    json["current"] = progress.current;
    json["total"] = progress.total;
    json["fileName"] = progress.file_name;
    return json;
}

Json to_json(const SliceFailure& failure) {
    Json json = Json::object();
    json["index"] = failure.index;
    json["fileName"] = failure.file_name;
    json["error"] = failure.error;
    return json;
}

Json to_json(const SliceExportResult& result) {
    Json json = Json::object();
    json["successCount"] = result.success_count;
    json["failedCount"] = result.failed_count;
    json["skippedCount"] = result.skipped_count;
    json["outputDir"] = result.output_dir;
    json["totalSize"] = result.total_size;
    Json failures = Json::array();
    for (const auto& failure : result.failures)
        failures.push_back(to_json(failure));
    json["failures"] = std::move(failures);
    // The two keys are present only when coordinates were requested; null then means that file has
    // no path to report, which a receiver can tell apart from not having asked.
    if (result.coordinates_requested) {
        json["coordinatesFile"] = result.coordinates_file ? Json(*result.coordinates_file) : Json(nullptr);
        json["cssFile"] = result.css_file ? Json(*result.css_file) : Json(nullptr);
    }
    return json;
}

// Empty text has none. A malformed byte counts as visible, since it decodes to U+FFFD, which is
// not white space.
bool has_visible_character(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size())
        if (!is_white_space(next_code_point(text, i)))
            return true;
    return false;
}

std::string planned_file_name(const SliceExportItem& item, OutputFormat format) {
    // A blank custom name falls back to the slice's own name, but a usable one is kept exactly as
    // given, with its outer spaces. The extension is always appended, even when the base already
    // contains a dot.
    const std::string& base =
        item.custom_file_name && has_visible_character(*item.custom_file_name) ? *item.custom_file_name : item.name;
    std::string planned = base;
    planned += '.';
    planned += output_format_extension(format);
    return planned;
}

bool stays_inside_folder(std::string_view planned_name) {
    // The operating system stops reading a path at its first NUL, so that is
    // the name it would act on.
    planned_name = planned_name.substr(0, planned_name.find('\0'));
    std::filesystem::path path = path_from_utf8(planned_name);
    if (path.has_root_path())
        return false;
    // Whole components are compared, so "a..b" passes while "a/../b" is refused even though it
    // would end up inside the folder.
    for (const auto& component : path)
        if (component == "..")
            return false;
    return true;
}

ConflictStrategy parse_conflict_strategy(std::string_view text) {
    if (text == "overwrite")
        return ConflictStrategy::Overwrite;
    if (text == "skip")
        return ConflictStrategy::Skip;
    // Any other text, including empty or differently cased, means Rename, the choice that doesn't
    // replace an existing file.
    return ConflictStrategy::Rename;
}

// Keeps only the last path component and splits it at its last dot: "icons/a.tar.gz" gives "a.tar"
// and "gz". A leading dot belongs to the stem, so ".hidden" gets the extension "png", as does
// "a.", whose extension is empty.
NumberingParts numbering_parts(std::string_view planned_name) {
    auto slash = planned_name.find_last_of('/');
    std::string_view component = slash == std::string_view::npos ? planned_name : planned_name.substr(slash + 1);
    NumberingParts parts;
    auto dot = component.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) {
        parts.stem = std::string(component);
    } else {
        parts.stem = std::string(component.substr(0, dot));
        parts.extension = std::string(component.substr(dot + 1));
    }
    if (parts.stem.empty())
        parts.stem = "slice";
    if (parts.extension.empty())
        parts.extension = "png";
    return parts;
}

std::string numbered_name(const NumberingParts& parts, std::uint64_t number) {
    return parts.stem + " (" + std::to_string(number) + ")." + parts.extension;
}

NumberedNames::NumberedNames(std::filesystem::path output_dir, ExistsCheck exists)
    : m_output_dir(std::move(output_dir)), m_exists(std::move(exists)) {}

std::filesystem::path NumberedNames::first_free(std::string_view planned_name) {
    NumberingParts parts = numbering_parts(planned_name);
    // Neither part can contain a slash, so joining them with one keeps different pairs apart.
    // `number` refers into the map, so the loop's increments persist: if 1 and 2 are taken, 3 is
    // returned and the next call starts at 3. Calls on one object must therefore not overlap.
    std::uint64_t& number = m_first_untried.try_emplace(parts.stem + "/" + parts.extension, 1).first->second;
    // Only numbers seen taken are skipped next time; the one returned is
    // checked again, since its write may fail and leave it free.
    for (;; ++number) {
        std::filesystem::path candidate = m_output_dir / path_from_utf8(numbered_name(parts, number));
        if (!m_exists(candidate))
            return candidate;
    }
}

bool NumberedNames::path_exists(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code form doesn't throw. A path that can't be examined counts as absent, so
    // first_free stops there instead of counting on through an unreadable folder.
    return std::filesystem::exists(path, error) && !error;
}

// Moves the origin onto the image, then clips the size. On a 100 x 50 image, a 20 x 10 rectangle
// at (90, 60) becomes 10 x 1 at (90, 49) and is marked short.
SliceGeometry fit_slice(std::uint32_t image_width, std::uint32_t image_height, const CropRect& rect) {
    std::uint32_t last_column = image_width == 0 ? 0 : image_width - 1;
    std::uint32_t last_row = image_height == 0 ? 0 : image_height - 1;
    std::uint32_t x = std::min(rect.x, last_column);
    std::uint32_t y = std::min(rect.y, last_row);
    // Cannot wrap, because x is at most the last column, or 0 when the width is 0. Comparing sizes
    // with what remains also avoids adding x and width, which could overflow.
    std::uint32_t available_width = image_width - x;
    std::uint32_t available_height = image_height - y;
    SliceGeometry geometry;
    geometry.region = CropRect{x, y, std::min(available_width, rect.width), std::min(available_height, rect.height)};
    geometry.short_of_rect = available_width < rect.width || available_height < rect.height;
    return geometry;
}

std::optional<Rgba8Pixel> parse_pad_color(std::string_view text) {
    // Drops any number of leading '#'. For empty text or nothing but '#', the search returns npos,
    // and min turns that into the text's length, since substr would throw on a start past the end.
    auto digits = text.substr(std::min(text.find_first_not_of('#'), text.size()));
    if (digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    // Alpha starts opaque and is replaced only by an eight-digit colour: "#FF8000" gives 255, 128,
    // 0, 255.
    std::array<std::uint8_t, 4> channels = {0, 0, 0, 255};
    for (std::size_t i = 0; i * 2 < digits.size(); ++i) {
        auto channel = hex_pair(digits[2 * i], digits[2 * i + 1]);
        if (!channel)
            return std::nullopt;
        channels[i] = *channel;
    }
    return Rgba8Pixel{channels[0], channels[1], channels[2], channels[3]};
}

}  // namespace vantilo::slice
