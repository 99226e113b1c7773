#pragma once
// Saved slice templates: a layout that travels from one image to the next,
// either as rules (a grid laid over whatever image it meets) or as fixed
// rectangles made on an image of one size. One versioned JSON file holds
// many; the program's own store and exported files share the format.
//
// The page evaluates templates by the same rules; both are tested against
// tests/vectors/templates.json.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/json.h"
#include "commands/layout/grid.h"
#include "commands/slice/plan.h"
#include "commands/slice/trim.h"
#include "common/result.h"

namespace vantilo::templates {

inline constexpr std::string_view kFormatName = "vantilo-templates";
inline constexpr std::uint64_t kFormatVersion = 1;
inline constexpr std::size_t kMaxNameLength = 100;  // characters, after trimming spaces
// The default names of a rules template's slices: numbers padded to two
// digits, so that the files of a grid sort in reading order.
inline constexpr std::string_view kDefaultRulesNameTemplate = "{name}_{row:2}_{col:2}";

struct GridRules {
    layout::GridSettings grid;
    std::optional<std::string> pad_color;  // for padded cells (remainder "pad")
};

struct FixedRects {
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::vector<slice::SliceExportItem> slices;
};

struct SliceTemplate {
    std::string name;
    std::variant<GridRules, FixedRects> layout;
    std::optional<std::string> name_template;  // null: the default of its kind
    std::optional<slice::TrimSettings> trim;   // null: off
};

// The name as stored: spaces around it trimmed.
std::string trimmed_name(std::string_view name);
// 1 to kMaxNameLength characters (UTF-8 code points), no spaces around them.
bool valid_name(std::string_view name);

// One template entry. The failure is a cause in the bridge's words
// ("missing field `rules`", "invalid value: …"), without the entry's number.
Result<SliceTemplate> read_template(const Json& value);
// The same for strict argument reading (templates.save).
Result<void> read(const Json& value, SliceTemplate& out);

Json to_json(const SliceTemplate& item);
Json to_json(const slice::SliceExportItem& item);

// A file's templates and what could not be read of it. Each entry that does
// not read, or whose name an earlier entry has, is one problem
// ("template N (\"name\"): cause") and is left out; a file that is not JSON,
// not this format or of a newer version is one problem and no templates.
struct TemplateFile {
    std::vector<SliceTemplate> templates;
    std::vector<std::string> problems;
};
TemplateFile parse_templates(std::string_view text);

// The file for `templates`: two-space indented, with a final newline.
std::string serialise_templates(const std::vector<SliceTemplate>& templates);

// How fixed rectangles meet an image of another size than theirs.
enum class Fit { Skip, Clip };
std::optional<Fit> parse_fit(std::string_view text);  // "skip", "clip"

struct EvaluationFailure {
    enum class Kind { Grid, SizeMismatch };
    Kind kind = Kind::Grid;
    std::string text;
};

// The slices `item` lays over an image of `width` x `height` named `stem`
// (the file name without extension), in order. A template's trim is carried
// into each slice that follows it. Fails (Grid) when the rules cannot be laid
// on the image, and (SizeMismatch) for fixed rectangles on an image of
// another size with Fit::Skip, or with Fit::Clip when no rectangle is left:
// "图片尺寸为 W×H，模板是为 W'×H' 的图片制作的".
Result<std::vector<slice::SliceExportItem>, EvaluationFailure> evaluate_template(const SliceTemplate& item,
                                                                                 std::uint32_t width,
                                                                                 std::uint32_t height,
                                                                                 std::string_view stem, Fit fit);

}  // namespace vantilo::templates
