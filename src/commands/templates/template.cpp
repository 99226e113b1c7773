/*
 * Turns saved slice templates from JSON into checked values and back, and lays them over an image
 * to produce the slices to export. Reading goes from the whole file to single entries and then to
 * the rules or rectangles inside each. A fault in the file's frame yields no templates, while a
 * fault in one entry drops only that entry. Evaluation takes a template already in memory and
 * either generates grid cells or copies the stored rectangles, clipping them when asked. The
 * functions keep no state between calls, but the name tables are shared by reading and writing,
 * and their order carries meaning.
 */
#include "commands/templates/template.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "bridge/args.h"
#include "common/messages.h"

namespace vantilo::templates {
namespace {

// Position 0 is read as GridMode::Count and position 1 as CellSize; the writer picks its text by
// the same positions, so reordering would change the meaning of stored files.
constexpr std::array<std::string_view, 2> kModeNames = {"count", "cell"};
// A position in this table is cast straight to layout::Remainder and back, so the order has to
// follow that enum's values.
constexpr std::array<std::string_view, 3> kRemainderNames = {"keep", "drop", "pad"};
// Same order as the Fit enum, since parse_fit casts the position.
constexpr std::array<std::string_view, 2> kFitNames = {"skip", "clip"};

// A failure with free text, for rules that span several fields and so have no single offending
// value to quote.
Unexpected<Failure> cause(std::string text) { return Unexpected(Failure{std::move(text)}); }

// Counts characters rather than bytes: "é" is 0xC3 0xA9 in UTF-8, and 0xA9 & 0xC0 gives 0x80, so
// only the first byte counts and the result is 1.
std::size_t code_points(std::string_view text) {
    // Every byte that does not continue a sequence starts a character.
    return std::size_t(std::count_if(text.begin(), text.end(),
                                     [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

// Wraps the layout namespace's settings in a type of this namespace, for the read overload below;
// the rules reader unwraps it again.
struct GridField {
    layout::GridSettings settings;
};

// Fills a local copy and assigns `out` only at the end, so a failed read leaves the caller's value
// as it was. The other readers here do the same.
Result<void> read(const Json& value, GridField& out) {
    auto record = wire::RecordReader::open(value, "GridSettings", 8);
    if (!record)
        return Unexpected(record.error());
    auto& r = *record;
    layout::GridSettings grid;
    std::size_t mode = 0;
    std::size_t remainder = 0;
    std::string mode_text;
    std::string remainder_text = "keep";
    // A braced list is evaluated left to right, so every field is read before the loop looks at
    // the outcomes, and the failure reported is the first in this order.
    Result<void> results[] = {
        r.required("mode", mode_text),           r.required("across", grid.across),
        r.required("down", grid.down),           r.defaulted("offsetX", grid.offset_x),
        r.defaulted("offsetY", grid.offset_y),   r.defaulted("spacingX", grid.spacing_x),
        r.defaulted("spacingY", grid.spacing_y), r.defaulted("remainder", remainder_text),
    };
    for (const auto& result : results)
        if (!result)
            return result;
    if (auto read_mode = wire::read_enum(Json(mode_text), kModeNames, mode); !read_mode)
        return read_mode;
    if (auto read_remainder = wire::read_enum(Json(remainder_text), kRemainderNames, remainder); !read_remainder)
        return read_remainder;
    // Both counts are unusable at zero in either mode, so this is refused while reading instead of
    // later, for each image.
    if (grid.across == 0)
        return wire::invalid_value(Json(grid.across), "across of at least 1");
    if (grid.down == 0)
        return wire::invalid_value(Json(grid.down), "down of at least 1");
    grid.mode = mode == 0 ? layout::GridMode::Count : layout::GridMode::CellSize;
    grid.remainder = layout::Remainder(remainder);
    out.settings = grid;
    return {};
}

// An absent colour passes; only a colour that is given has to parse.
Result<void> check_pad_color(const std::optional<std::string>& color) {
    if (color && !slice::parse_pad_color(*color))
        return wire::invalid_value(Json(*color), "a colour like #rrggbb or #rrggbbaa");
    return {};
}

Result<void> read(const Json& value, GridRules& out) {
    auto record = wire::RecordReader::open(value, "Rules", 2);
    if (!record)
        return Unexpected(record.error());
    GridField grid;
    GridRules rules;
    if (auto r = record->required("grid", grid); !r)
        return r;
    if (auto r = record->optional("padColor", rules.pad_color); !r)
        return r;
    if (auto r = check_pad_color(rules.pad_color); !r)
        return r;
    rules.grid = grid.settings;
    out = std::move(rules);
    return {};
}

Result<void> read(const Json& value, FixedRects& out) {
    auto record = wire::RecordReader::open(value, "Rects", 3);
    if (!record)
        return Unexpected(record.error());
    FixedRects rects;
    Result<void> results[] = {
        record->required("sourceWidth", rects.source_width),
        record->required("sourceHeight", rects.source_height),
        record->required("slices", rects.slices),
    };
    for (const auto& result : results)
        if (!result)
            return result;
    // The source size is what evaluation compares with the image to decide whether the rectangles
    // fit, so a zero here could not describe any image.
    if (rects.source_width == 0 || rects.source_height == 0)
        return cause("the source size must be at least 1 x 1");
    // A template without slices could never produce output, so it is refused here; evaluation can
    // then read an empty result after clipping as a size mismatch.
    if (rects.slices.empty())
        return cause("the template has no slices");
    for (std::size_t i = 0; i < rects.slices.size(); ++i) {
        const slice::SliceExportItem& item = rects.slices[i];
        // Slices are numbered from 1 in messages: the entry at i = 2 is reported as "slice 3".
        if (item.rect.width == 0 || item.rect.height == 0)
            return cause("slice " + std::to_string(i + 1) + " has an empty rectangle");
        if (auto r = check_pad_color(item.pad_color); !r)
            return cause("slice " + std::to_string(i + 1) + ": " + r.error().text);
    }
    out = std::move(rects);
    return {};
}

// An explicit null counts as absent. `object` must already be known to be a JSON object.
bool present(const Json& object, const char* key) { return object.contains(key) && !object.at(key).is_null(); }

Json rect_json(const CropRect& rect) {
    Json json = Json::object();
    json["x"] = rect.x;
    json["y"] = rect.y;
    json["width"] = rect.width;
    json["height"] = rect.height;
    return json;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The template's trim, for a slice that follows it.
slice::ItemTrim carried_trim(const slice::ItemTrim& own, const std::optional<slice::TrimSettings>& template_trim) {
    // A slice with a choice of its own keeps it, and without a template trim a following slice is
    // left following.
    if (own.choice != slice::ItemTrim::Choice::Follow || !template_trim)
        return own;
    return slice::ItemTrim{slice::ItemTrim::Choice::On, *template_trim};
}

// Shared by the two ways fixed rectangles can fail, so both give the same kind and text. The
// message helper returns a failed result, from which only the text is taken.
Unexpected<EvaluationFailure> size_mismatch(std::uint32_t width, std::uint32_t height, const FixedRects& rects) {
    return Unexpected(EvaluationFailure{
        EvaluationFailure::Kind::SizeMismatch,
        msg::template_size_mismatch(width, height, rects.source_width, rects.source_height).error().text});
}

}  // namespace

// Only the ends are cut: " a b " has its first kept character at 1 and its last at 3, giving three
// characters, "a b". A name of nothing but spaces becomes empty, which valid_name then rejects.
std::string trimmed_name(std::string_view name) {
    constexpr std::string_view kSpaces = " \t\r\n";
    auto first = name.find_first_not_of(kSpaces);
    if (first == std::string_view::npos)
        return {};
    auto last = name.find_last_not_of(kSpaces);
    return std::string(name.substr(first, last - first + 1));
}

// The empty check is needed on its own, because an empty name equals its trimmed form and is
// within the length limit.
bool valid_name(std::string_view name) {
    return !name.empty() && trimmed_name(name) == name && code_points(name) <= kMaxNameLength;
}

Result<SliceTemplate> read_template(const Json& value) {
    if (!value.is_object())
        return wire::invalid_type(value, "struct Template");
    auto record = wire::RecordReader::open(value, "Template", 5);
    if (!record)
        return Unexpected(record.error());
    SliceTemplate item;
    std::string name;
    if (auto r = record->required("name", name); !r)
        return Unexpected(r.error());
    // Trimming comes before the check, so spaces around a name are accepted and dropped rather
    // than reported, and do not count towards the limit.
    item.name = trimmed_name(name);
    if (!valid_name(item.name))
        return cause("the name must have 1 to " + std::to_string(kMaxNameLength) + " characters");
    const bool has_rules = present(value, "rules");
    // Equal answers mean both or neither are present, and either way the layout would be
    // ambiguous.
    if (has_rules == present(value, "rects"))
        return cause("a template holds exactly one of `rules` and `rects`");
    if (has_rules) {
        GridRules rules;
        if (auto r = read(value.at("rules"), rules); !r)
            return Unexpected(r.error());
        item.layout = std::move(rules);
    } else {
        FixedRects rects;
        if (auto r = read(value.at("rects"), rects); !r)
            return Unexpected(r.error());
        item.layout = std::move(rects);
    }
    if (auto r = record->optional("nameTemplate", item.name_template); !r)
        return Unexpected(r.error());
    // Placeholders are checked on reading, so a bad name pattern stops the template here and not
    // in the middle of an export.
    if (item.name_template)
        if (auto checked = layout::check_name_template(*item.name_template); !checked)
            return Unexpected(checked.error());
    if (auto r = record->optional("trim", item.trim); !r)
        return Unexpected(r.error());
    return item;
}

Result<void> read(const Json& value, SliceTemplate& out) {
    auto item = read_template(value);
    if (!item)
        return Unexpected(item.error());
    out = std::move(item.value());
    return {};
}

// Every key is written, with null for an absent value, so the shape of a slice does not depend on
// its contents.
Json to_json(const slice::SliceExportItem& item) {
    Json json = Json::object();
    json["name"] = item.name;
    json["rect"] = rect_json(item.rect);
    json["enabled"] = item.enabled;
    json["formatOverride"] = item.format_override ? Json(output_format_name(*item.format_override)) : Json(nullptr);
    json["qualityOverride"] = item.quality_override ? Json(*item.quality_override) : Json(nullptr);
    json["customFileName"] = optional_text(item.custom_file_name);
    json["padColor"] = optional_text(item.pad_color);
    json["trim"] = slice::to_json(item.trim);
    return json;
}

Json to_json(const SliceTemplate& item) {
    Json json = Json::object();
    json["name"] = item.name;
    // Only the key of the layout held is written, which keeps the output within the reader's rule
    // of exactly one of `rules` and `rects`.
    if (const auto* rules = std::get_if<GridRules>(&item.layout)) {
        const layout::GridSettings& g = rules->grid;
        Json grid = Json::object();
        grid["mode"] = kModeNames[g.mode == layout::GridMode::Count ? 0 : 1];
        grid["across"] = g.across;
        grid["down"] = g.down;
        grid["offsetX"] = g.offset_x;
        grid["offsetY"] = g.offset_y;
        grid["spacingX"] = g.spacing_x;
        grid["spacingY"] = g.spacing_y;
        // The enum value is used as an index, so it must lie within the three names of the table.
        grid["remainder"] = kRemainderNames[std::size_t(g.remainder)];
        Json rules_json = Json::object();
        rules_json["grid"] = std::move(grid);
        rules_json["padColor"] = optional_text(rules->pad_color);
        json["rules"] = std::move(rules_json);
    } else {
        const auto& rects = std::get<FixedRects>(item.layout);
        Json slices = Json::array();
        for (const auto& slice_item : rects.slices)
            slices.push_back(to_json(slice_item));
        Json rects_json = Json::object();
        rects_json["sourceWidth"] = rects.source_width;
        rects_json["sourceHeight"] = rects.source_height;
        rects_json["slices"] = std::move(slices);
        json["rects"] = std::move(rects_json);
    }
    json["nameTemplate"] = optional_text(item.name_template);
    json["trim"] = item.trim ? slice::to_json(*item.trim) : Json(nullptr);
    return json;
}

// Never fails as a call: what goes wrong is told in `problems`. The checks on the frame return
// early with an empty list, and only then are entries read one by one.
TemplateFile parse_templates(std::string_view text) {
    TemplateFile file;
    auto json = parse_json(text);
    if (!json) {
        file.problems.push_back(msg::templates_damaged(json.error().text));
        return file;
    }
    if (!json->is_object() || !json->contains("format") || json->at("format") != kFormatName) {
        file.problems.push_back(
            msg::templates_damaged("not a templates file (\"format\" is not \"" + std::string(kFormatName) + "\")"));
        return file;
    }
    const Json* version = json->contains("version") ? &json->at("version") : nullptr;
    // The type is tested before the value is fetched, so -1, 1.5 or "1" ends as a problem and not
    // as a wrong conversion.
    if (version == nullptr || !version->is_number_unsigned() || version->get<std::uint64_t>() == 0) {
        file.problems.push_back(msg::templates_damaged("\"version\" is not a whole number of at least 1"));
        return file;
    }
    // A newer file is refused whole, since its entries may mean something this reader does not
    // know.
    if (version->get<std::uint64_t>() > kFormatVersion) {
        file.problems.push_back(msg::templates_damaged("version " + std::to_string(version->get<std::uint64_t>()) +
                                                       " is newer than this program reads (" +
                                                       std::to_string(kFormatVersion) + ")"));
        return file;
    }
    if (!json->contains("templates") || !json->at("templates").is_array()) {
        file.problems.push_back(msg::templates_damaged("\"templates\" is not a list"));
        return file;
    }
    std::set<std::string> names;
    // Counts skipped entries too, so the number in a problem is the entry's place in the file,
    // starting at 1.
    std::uint64_t number = 0;
    for (const Json& entry : json->at("templates")) {
        ++number;
        // Taken from the raw entry before it is read, so that a problem can name an entry that
        // fails; it stays empty when there is no text name.
        std::string shown;
        if (entry.is_object() && entry.contains("name") && entry.at("name").is_string())
            shown = entry.at("name").get<std::string>();
        auto item = read_template(entry);
        if (!item) {
            file.problems.push_back(msg::template_skipped(number, shown, item.error().text));
            continue;
        }
        // Compares trimmed names, so "Grid" and " Grid " clash and the first wins. A name is
        // recorded only once its entry has read well, so a broken entry does not block a later
        // good one of the same name.
        if (!names.insert(item->name).second) {
            file.problems.push_back(msg::template_skipped(number, shown, "an earlier template has this name"));
            continue;
        }
        file.templates.push_back(std::move(item.value()));
    }
    return file;
}

std::string serialise_templates(const std::vector<SliceTemplate>& templates) {
    Json list = Json::array();
    for (const SliceTemplate& item : templates)
        list.push_back(to_json(item));
    Json json = Json::object();
    json["format"] = kFormatName;
    json["version"] = kFormatVersion;
    json["templates"] = std::move(list);
    return to_pretty_text(json) + "\n";
}

// The match is exact, so "Skip" gives nothing.
std::optional<Fit> parse_fit(std::string_view text) {
    for (std::size_t i = 0; i < kFitNames.size(); ++i)
        if (kFitNames[i] == text)
            return Fit(i);
    return std::nullopt;
}

Result<std::vector<slice::SliceExportItem>, EvaluationFailure> evaluate_template(const SliceTemplate& item,
                                                                                 std::uint32_t width,
                                                                                 std::uint32_t height,
                                                                                 std::string_view stem, Fit fit) {
    std::vector<slice::SliceExportItem> slices;
    // Rules adapt to any size the grid accepts, so `fit` plays no part in this branch.
    if (const auto* rules = std::get_if<GridRules>(&item.layout)) {
        auto cells = layout::generate_grid(width, height, rules->grid);
        if (!cells)
            return Unexpected(
                EvaluationFailure{EvaluationFailure::Kind::Grid, msg::template_grid(cells.error().text).error().text});
        // A view into `item` or into the constant, with no copy; `item` outlives the loop.
        const std::string_view name_template = item.name_template ? *item.name_template : kDefaultRulesNameTemplate;
        slices.reserve(cells->size());
        for (std::size_t i = 0; i < cells->size(); ++i) {
            const layout::GridCell& cell = (*cells)[i];
            slice::SliceExportItem out;
            out.name = layout::expand_name(name_template, stem, i + 1, cell);
            out.rect = CropRect{cell.x, cell.y, cell.width, cell.height};
            out.enabled = true;
            // Cells that lie wholly on the image get no pad colour, even when the rules have one.
            if (cell.padded)
                out.pad_color = rules->pad_color;
            out.trim = carried_trim(out.trim, item.trim);
            slices.push_back(std::move(out));
        }
        return slices;
    }

    const auto& rects = std::get<FixedRects>(item.layout);
    const bool same_size = rects.source_width == width && rects.source_height == height;
    if (!same_size && fit == Fit::Skip)
        return size_mismatch(width, height, rects);
    // `i` is the place in the template and not in the result. If the second of three rectangles is
    // dropped, the others still get index 1 and 3, so names stay the same across image sizes.
    for (std::size_t i = 0; i < rects.slices.size(); ++i) {
        slice::SliceExportItem out = rects.slices[i];
        if (!same_size) {
            const CropRect& r = out.rect;
            // A rectangle starting at or beyond an edge has nothing left to show. Dropping it also
            // guarantees that the subtractions below give at least 1 and cannot wrap.
            if (r.x >= width || r.y >= height)
                continue;
            // In 64 bits: a rectangle's far edge may lie past 2^32.
            const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t(r.x) + r.width, width);
            const std::uint64_t bottom = std::min<std::uint64_t>(std::uint64_t(r.y) + r.height, height);
            // With x = 80, width = 50 and an image 100 wide, the far edge is min(130, 100) = 100
            // and the new width 20. `r` refers to the rectangle being replaced, which works
            // because the new one is built in full before it is assigned.
            out.rect = CropRect{r.x, r.y, std::uint32_t(right - r.x), std::uint32_t(bottom - r.y)};
        }
        // Without a name pattern the slice keeps its stored name. The pattern sees the rectangle
        // after clipping.
        if (item.name_template) {
            // A rectangle has no grid position: it is row 1, and its column
            // is its place in the template, like {index}.
            const layout::GridCell cell{out.rect.x, out.rect.y,           out.rect.width, out.rect.height,
                                        1,          std::uint32_t(i + 1), false};
            out.name = layout::expand_name(*item.name_template, stem, i + 1, cell);
        }
        out.trim = carried_trim(out.trim, item.trim);
        slices.push_back(std::move(out));
    }
    // Clipping can drop every rectangle; that is reported as a mismatch instead of succeeding with
    // nothing to export.
    if (slices.empty())
        return size_mismatch(width, height, rects);
    return slices;
}

}  // namespace vantilo::templates
