// The slice export's decisions that need no pixels: argument reading, file
// names, conflict numbering, geometry and pad colours.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands/slice/plan.h"
#include "support/temp_dir.h"

namespace vantilo::slice {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

// gtest wants a std::string back from a name generator, and the tables hold plain const char*
// names. Each name becomes part of a test's name, so it must be unique within its table and use
// only letters, digits and underscores.
std::string case_name(const char* name) { return name; }

// --- Arguments -----------------------------------------------------------

// A complete, valid argument object with one slice element spliced in.
std::string args_with_slice(const std::string& element) {
    // The element text goes between the brackets as it is, with no quoting and no commas added.
    // One argument may therefore hold several elements, provided it brings its own comma, as
    // bad_element_after_good_one does.
    return R"({"sourcePath":"in.png","outputDir":"out","slices":[)" + element +
           R"(],"defaultFormat":"png","conflictStrategy":"skip"})";
}

// Serves as the good first element in front of a bad one, so that row shows the reader checks past
// the first element.
constexpr const char* kValidElement = R"({"name":"a","rect":{"x":0,"y":0,"width":1,"height":1},"enabled":true})";

struct RefusalCase {
    const char* name;
    std::string args;
    // The complete error text, key and command included, not just a fragment to search for.
    std::string expected;
};

// Must stay above kRefusalCases. Both are built at start-up in the order they are defined in this
// file, and the table's rows read this string while they are being built.
const std::string kPrefix = "invalid args `slices` for command `export_slices`: ";

// Every row is well-formed JSON that the reader must refuse. The slices_not_a_list row also lacks
// conflictStrategy, yet the error names slices, which pins the order in which keys are checked.
// Two rows show that a disabled element is read as strictly as an enabled one. The numbers sit
// just outside the accepted type: 256 is one above the largest u8, -1 is one below the smallest
// u32, and 1.0 is refused for its decimal point although its value is whole.
const RefusalCase kRefusalCases[] = {
    {"missing_source", R"({"outputDir":"out","slices":[],"defaultFormat":"png","conflictStrategy":"skip"})",
     "invalid args `sourcePath` for command `export_slices`: command export_slices missing required key sourcePath"},
    {"missing_strategy_after_valid_slices", R"({"sourcePath":"a","outputDir":"o","slices":[],"defaultFormat":"png"})",
     "invalid args `conflictStrategy` for command `export_slices`: command export_slices missing required key "
     "conflictStrategy"},
    {"slices_not_a_list", R"({"sourcePath":"a","outputDir":"o","slices":{},"defaultFormat":"png"})",
     kPrefix + "invalid type: map, expected a sequence"},
    {"disabled_element_without_rect", args_with_slice(R"({"name":"a","enabled":false})"),
     kPrefix + "missing field `rect`"},
    {"disabled_element_with_bad_format",
     args_with_slice(R"({"name":"a","rect":[0,0,1,1],"enabled":false,"formatOverride":"jpg"})"),
     kPrefix + "unknown variant `jpg`, expected one of `png`, `jpeg`, `webp`, `gif`, `bmp`, `tiff`"},
    {"quality_above_255", args_with_slice(R"({"name":"a","rect":[0,0,1,1],"enabled":true,"qualityOverride":256})"),
     kPrefix + "invalid value: integer `256`, expected u8"},
    {"negative_rect_width",
     args_with_slice(R"({"name":"a","rect":{"x":0,"y":0,"width":-1,"height":1},"enabled":true})"),
     kPrefix + "invalid value: integer `-1`, expected u32"},
    {"fractional_rect_x", args_with_slice(R"({"name":"a","rect":{"x":1.0,"y":0,"width":1,"height":1},"enabled":true})"),
     kPrefix + "invalid type: floating point `1.0`, expected u32"},
    {"enabled_as_text", args_with_slice(R"({"name":"a","rect":[0,0,1,1],"enabled":"true"})"),
     kPrefix + "invalid type: string \"true\", expected a boolean"},
    {"name_null", args_with_slice(R"({"name":null,"rect":[0,0,1,1],"enabled":true})"),
     kPrefix + "invalid type: null, expected a string"},
    {"pad_colour_number", args_with_slice(R"({"name":"a","rect":[0,0,1,1],"enabled":true,"padColor":255})"),
     kPrefix + "invalid type: integer `255`, expected a string"},
    {"bad_element_after_good_one", args_with_slice(std::string(kValidElement) + R"(,{"name":"b","enabled":true})"),
     kPrefix + "missing field `rect`"},
    {"default_format_in_capitals",
     R"({"sourcePath":"a","outputDir":"o","slices":[],"defaultFormat":"PNG","conflictStrategy":"skip"})",
     "invalid args `defaultFormat` for command `export_slices`: unknown variant `PNG`, expected one of `png`, "
     "`jpeg`, `webp`, `gif`, `bmp`, `tiff`"},
    {"default_quality_256",
     R"({"sourcePath":"a","outputDir":"o","slices":[],"defaultFormat":"png","defaultQuality":256,)"
     R"("conflictStrategy":"skip"})",
     "invalid args `defaultQuality` for command `export_slices`: invalid value: integer `256`, expected u8"},
    {"strategy_not_text",
     R"({"sourcePath":"a","outputDir":"o","slices":[],"defaultFormat":"png","conflictStrategy":null})",
     "invalid args `conflictStrategy` for command `export_slices`: invalid type: null, expected a string"},
};

class ArgumentRefusal : public testing::TestWithParam<RefusalCase> {};

// Parsing and reading are separate steps, and a row whose JSON does not parse stops at the first
// assertion. A typo in the table therefore cannot pass for the refusal under test.
TEST_P(ArgumentRefusal, NamesTheFirstBadKey) {
    auto args = parse_json(GetParam().args);
    ASSERT_TRUE(args.has_value()) << GetParam().args;
    auto request = read_export_request(args.value());
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().text, GetParam().expected);
}

// ValuesIn copies the table during start-up, so the table has to be defined above this line. The
// same holds for the other suites here.
INSTANTIATE_TEST_SUITE_P(Slices, ArgumentRefusal, testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return case_name(info.param.name); });

// A record may be an object with named keys or an array read by position. Slices "a" and "b" are
// objects, one with an object rect and one with an array rect, while "c" is an array throughout.
// Unrecognised keys at the top level, in a slice and in a rect must be passed over without an
// error.
TEST(SliceArguments, ReadEveryFieldInEitherRecordForm) {
    auto args = parse_json(R"({
        "sourcePath": "in.png", "outputDir": "out", "defaultFormat": "webp", "defaultQuality": null,
        "defaultPngCompression": 9, "conflictStrategy": "rename", "unknown": true,
        "slices": [
            {"name": "a", "rect": {"x": 1, "y": 2, "width": 3, "height": 4, "extra": 0}, "enabled": true,
             "formatOverride": "jpeg", "qualityOverride": 40, "customFileName": "c", "padColor": "#fff",
             "id": "ignored"},
            {"name": "b", "rect": [5, 6, 7, 4294967295], "enabled": false, "formatOverride": null},
            ["c", [0, 0, 1, 1], true, "gif", 7, null, "000000"]
        ]})");
    ASSERT_TRUE(args.has_value());
    auto request = read_export_request(args.value());
    ASSERT_TRUE(request.has_value()) << request.error().text;
    EXPECT_EQ(request->source_path, "in.png");
    EXPECT_EQ(request->output_dir, "out");
    EXPECT_EQ(request->default_format, OutputFormat::Webp);
    // An explicit null reads the same as a key left out.
    EXPECT_EQ(request->default_quality, std::nullopt);
    EXPECT_EQ(request->default_png_compression, 9);
    // The strategy stays plain text at this stage. Turning it into a ConflictStrategy is left to
    // parse_conflict_strategy, so an unrecognised word is not an argument error.
    EXPECT_EQ(request->conflict_strategy, "rename");
    // This has to be an ASSERT, because the code below indexes the list and a shorter one would be
    // read past its end.
    ASSERT_EQ(request->slices.size(), 3u);

    const auto& a = request->slices[0];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.rect, (CropRect{1, 2, 3, 4}));
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.format_override, OutputFormat::Jpeg);
    EXPECT_EQ(a.quality_override, 40);
    EXPECT_EQ(a.custom_file_name, "c");
    EXPECT_EQ(a.pad_color, "#fff");

    const auto& b = request->slices[1];
    // An array rect is read as x, y, width, height. The height is the largest u32, so the top of
    // the range is accepted here and only cut to the image later, by fit_slice.
    EXPECT_EQ(b.rect, (CropRect{5, 6, 7, 4294967295u}));
    EXPECT_FALSE(b.enabled);
    // formatOverride is null in the input, while the three fields checked after it are missing
    // altogether. Both must end up as nullopt.
    EXPECT_EQ(b.format_override, std::nullopt);
    EXPECT_EQ(b.quality_override, std::nullopt);
    EXPECT_EQ(b.custom_file_name, std::nullopt);
    EXPECT_EQ(b.pad_color, std::nullopt);

    // Positions run name, rect, enabled, format, quality, custom file name, pad colour. The null
    // in sixth place is needed to keep "000000" in seventh.
    const auto& c = request->slices[2];
    EXPECT_EQ(c.format_override, OutputFormat::Gif);
    EXPECT_EQ(c.quality_override, 7);
    EXPECT_EQ(c.pad_color, "000000");
}

// The compact text is compared whole, so a reordered, renamed or additional key fails. The counts
// 3, 1 and 2 all differ, which makes two swapped counters show up as well.
TEST(SliceArguments, RecordsSerialiseInFieldOrder) {
    SliceExportResult result{3, 1, 2, "out/dir", 1234, {SliceFailure{4, "a.png", "切片区域无效"}}};
    EXPECT_EQ(to_compact_text(to_json(result)),
              R"({"successCount":3,"failedCount":1,"skippedCount":2,"outputDir":"out/dir","totalSize":1234,)"
              R"("failures":[{"index":4,"fileName":"a.png","error":"切片区域无效"}]})");
    EXPECT_EQ(to_compact_text(to_json(SliceExportProgress{2, 5, "b.jpg"})),
              R"({"current":2,"total":5,"fileName":"b.jpg"})");
}

// --- Names ---------------------------------------------------------------

struct NameCase {
    const char* name;
    std::string slice_name;
    // nullopt means no custom name was given. An empty or blank string is a separate input that
    // has to lead to the same fallback.
    std::optional<std::string> custom;
    OutputFormat format;
    std::string expected;
};

// A custom name wins as soon as it holds one character that is not white space, and it is then
// used untrimmed: "  b " gives "  b .png". Blank means Unicode white space, so U+3000 counts but
// the zero-width space does not. The extension is always appended, never swapped, so "a.png"
// exported as JPEG becomes "a.png.jpg". Slashes pass through here; stays_inside_folder is what
// judges them.
const NameCase kNameCases[] = {
    {"png", "a", std::nullopt, OutputFormat::Png, "a.png"},
    {"jpeg_is_jpg", "a", std::nullopt, OutputFormat::Jpeg, "a.jpg"},
    {"webp", "a", std::nullopt, OutputFormat::Webp, "a.webp"},
    {"gif", "a", std::nullopt, OutputFormat::Gif, "a.gif"},
    {"bmp", "a", std::nullopt, OutputFormat::Bmp, "a.bmp"},
    {"tiff_keeps_four_letters", "a", std::nullopt, OutputFormat::Tiff, "a.tiff"},
    {"custom_name_wins", "a", "b", OutputFormat::Png, "b.png"},
    {"custom_keeps_surrounding_blanks", "a", "  b ", OutputFormat::Png, "  b .png"},
    {"custom_of_spaces_falls_back", "a", "   ", OutputFormat::Png, "a.png"},
    {"custom_empty_falls_back", "a", "", OutputFormat::Png, "a.png"},
    {"custom_of_unicode_blanks_falls_back", "a", "\t\u3000\u00a0\u2028\n", OutputFormat::Png, "a.png"},
    {"zero_width_space_is_not_white_space", "a", "\u200b", OutputFormat::Png, "\u200b.png"},
    {"empty_name_kept", "", std::nullopt, OutputFormat::Png, ".png"},
    {"name_used_unchanged", " x/y ", "\r", OutputFormat::Gif, " x/y .gif"},
    {"existing_extension_not_replaced", "a.png", std::nullopt, OutputFormat::Jpeg, "a.png.jpg"},
};

class PlannedName : public testing::TestWithParam<NameCase> {};

TEST_P(PlannedName, FromNameCustomNameAndFormat) {
    SliceExportItem item;
    item.name = GetParam().slice_name;
    item.custom_file_name = GetParam().custom;
    // The format is passed in, so the caller has to settle override against default before asking
    // for a name.
    EXPECT_EQ(planned_file_name(item, GetParam().format), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Slices, PlannedName, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return case_name(info.param.name); });

struct FolderCase {
    const char* name;
    std::string planned;
    bool inside;
};

// The check looks at path components, so "...png" is fine while any ".." component is refused,
// even in "sub/../a.png", which would end up inside again. The last row needs its explicit length
// of 9: built from the bare literal, the string would stop at the NUL and hold only "..", and the
// embedded NUL would go untested.
const FolderCase kFolderCases[] = {
    {"plain", "a.png", true},
    {"subfolder", "sub/a.png", true},
    {"dots_in_name", "...png", true},
    {"dot_component", "./a.png", true},
    {"backslash_is_a_plain_character", "..\\a.png", true},
    {"parent", "../a.png", false},
    {"parent_deeper", "sub/../../a.png", false},
    {"parent_inside_is_refused_too", "sub/../a.png", false},
    {"absolute", "/tmp/a.png", false},
    {"double_slash_root", "//a.png", false},
    {"nul_ends_the_name", std::string("..\0/a.png", 9), false},
};

class FolderContainment : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderContainment, RefusesNamesThatLeaveTheFolder) {
    // Only the planned name is passed in, so the answer comes from its text and not from a
    // particular output folder.
    EXPECT_EQ(stays_inside_folder(GetParam().planned), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Slices, FolderContainment, testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return case_name(info.param.name); });

// --- Conflicts -----------------------------------------------------------

TEST(ConflictStrategyText, OnlyExactNamesOverwriteOrSkip) {
    EXPECT_EQ(parse_conflict_strategy("overwrite"), ConflictStrategy::Overwrite);
    EXPECT_EQ(parse_conflict_strategy("skip"), ConflictStrategy::Skip);
    // Case, a trailing blank and a newline all count as differences. Any such text falls back to
    // Rename, so a misspelt "overwrite" leads to a numbered file and not to a replaced one.
    for (const char* text : {"Overwrite", "SKIP", "", "rename", "overwrite ", "skip\n"})
        EXPECT_EQ(parse_conflict_strategy(text), ConflictStrategy::Rename) << text;
}

struct NumberingCase {
    const char* name;
    std::string planned;
    std::string first_numbered;
};

// The last dot separates stem from extension unless it is the first character, so ".png" is all
// stem and becomes ".png (1).png", while "..png" splits into "." and "png". A missing or empty
// extension becomes png.
const NumberingCase kNumberingCases[] = {
    {"plain", "a.png", "a (1).png"},
    {"last_dot_splits", "a.b.jpg", "a.b (1).jpg"},
    {"folder_dropped", "sub/dir/a.gif", "a (1).gif"},
    {"leading_dot_only_is_all_stem", ".png", ".png (1).png"},
    {"leading_dots", "..png", ". (1).png"},
    {"no_dot_gets_png", "name", "name (1).png"},
    {"trailing_dot_gets_png", "a.", "a (1).png"},
    {"blanks_kept", " a .webp", " a  (1).webp"},
};

class NumberedName : public testing::TestWithParam<NumberingCase> {};

TEST_P(NumberedName, SplitsTheLastComponent) {
    // The number is supplied directly, so this covers only the splitting and joining, without any
    // search for a free name.
    EXPECT_EQ(numbered_name(numbering_parts(GetParam().planned), 1), GetParam().first_numbered);
}

INSTANTIATE_TEST_SUITE_P(Slices, NumberedName, testing::ValuesIn(kNumberingCases),
                         [](const auto& info) { return case_name(info.param.name); });

TEST(NumberedNames, TakesTheFirstFreeNumberInTheOutputFolderItself) {
    TempDir dir;
    write_file(dir / "a.png", "x");
    write_file(dir / "a (1).png", "x");
    std::filesystem::create_directory(dir / "a (2).png");  // any entry counts, folders too
    // The folder really exists and is empty, so "sub/a (1).png" would be free. Getting "a (3).png"
    // from the output folder shows that the folder part is dropped, not that "sub" was unusable.
    std::filesystem::create_directory(dir / "sub");
    NumberedNames names(dir.path());
    EXPECT_EQ(names.first_free("a.png"), dir / "a (3).png");
    // The folder part of the planned name is not carried over.
    EXPECT_EQ(names.first_free("sub/a.png"), dir / "a (3).png");
    // The search starts at 1 and does not offer the planned name itself, even though "b.png" is
    // free here. Whether there is a conflict at all must be decided before calling first_free.
    EXPECT_EQ(names.first_free("b.png"), dir / "b (1).png");
}

TEST(NumberedNames, MatchesThePlainSearchAtLinearCost) {
    std::set<std::filesystem::path> existing;
    std::size_t checks = 0;
    // The set stands in for the disk, so nothing is written to "out". It is captured by reference,
    // which lets names inserted after this point count as taken on the next call.
    NumberedNames names("out", [&](const std::filesystem::path& path) {
        ++checks;
        return existing.count(path) != 0;
    });
    existing.insert("out/a (3).png");  // a gap the search must fill first
    std::vector<std::string> found;
    constexpr int kSlices = 2000;
    for (int i = 0; i < kSlices; ++i) {
        auto path = names.first_free("a.png");
        found.push_back(path.filename().string());
        // Plays the part of writing the file. Without it the next call would be given the same
        // path again.
        existing.insert(path);
    }
    EXPECT_EQ(found[0], "a (1).png");
    EXPECT_EQ(found[1], "a (2).png");
    EXPECT_EQ(found[2], "a (4).png");
    // The 2000 names use the numbers 1 to 2001, with 3 skipped because it was already taken.
    EXPECT_EQ(found[kSlices - 1], "a (" + std::to_string(kSlices + 1) + ").png");
    // Allows two checks for each name and one more for the number already taken, 4001 in all.
    // Starting again from 1 on every call would take about two million.
    EXPECT_LE(checks, std::size_t(2 * kSlices + 1));

    // A number handed out but never written (the write failed) is offered again.
    auto unused = names.first_free("a.png");
    // No number is reserved by asking for it, so a caller must create the file before requesting
    // the next name, or two slices would share one path.
    EXPECT_EQ(names.first_free("a.png"), unused);
}

// --- Geometry ------------------------------------------------------------

struct GeometryCase {
    const char* name;
    std::uint32_t image_width, image_height;
    CropRect rect;
    CropRect region;
    // True in each row where the region is narrower or lower than the requested rect.
    bool short_of_rect;
};

// The start is first pulled back to the last column or row, then the size is cut to what remains:
// x 1200 in a 1000-wide image becomes 999, which leaves a width of 1. In huge_width, x plus width
// wraps around in 32 bits to 998, so the cut must not rely on that sum. An empty image has no last
// column, and the start has to stay at 0 instead of wrapping below it. Zero sizes are kept, not
// refused.
const GeometryCase kGeometryCases[] = {
    {"inside", 1000, 800, {100, 50, 200, 100}, {100, 50, 200, 100}, false},
    {"whole_image", 1000, 800, {0, 0, 1000, 800}, {0, 0, 1000, 800}, false},
    {"past_right_edge", 1000, 800, {950, 0, 100, 100}, {950, 0, 50, 100}, true},
    {"past_bottom_edge", 1000, 800, {0, 750, 10, 100}, {0, 750, 10, 50}, true},
    {"starts_right_of_image", 1000, 800, {1200, 0, 100, 100}, {999, 0, 1, 100}, true},
    {"starts_below_image", 1000, 800, {0, 5000, 10, 10}, {0, 799, 10, 1}, true},
    {"huge_width", 1000, 800, {999, 0, 4294967295u, 1}, {999, 0, 1, 1}, true},
    {"zero_width", 1000, 800, {5, 5, 0, 10}, {5, 5, 0, 10}, false},
    {"zero_height_past_edge", 1000, 800, {1500, 5, 10, 0}, {999, 5, 1, 0}, true},
    {"empty_image", 0, 0, {0, 0, 5, 5}, {0, 0, 0, 0}, true},
};

class SliceFit : public testing::TestWithParam<GeometryCase> {};

TEST_P(SliceFit, PullsBackAndClips) {
    const auto& c = GetParam();
    SliceGeometry geometry = fit_slice(c.image_width, c.image_height, c.rect);
    EXPECT_EQ(geometry.region, c.region);
    EXPECT_EQ(geometry.short_of_rect, c.short_of_rect);
}

INSTANTIATE_TEST_SUITE_P(Slices, SliceFit, testing::ValuesIn(kGeometryCases),
                         [](const auto& info) { return case_name(info.param.name); });

// --- Pad colours ---------------------------------------------------------

struct ColorCase {
    const char* name;
    std::string text;
    // nullopt means the text is refused as a colour.
    std::optional<Rgba8Pixel> expected;
};

const ColorCase kColorCases[] = {
    {"bare", "ff0000", Rgba8Pixel{255, 0, 0, 255}},
    {"hash", "#ff0000", Rgba8Pixel{255, 0, 0, 255}},
    {"two_hashes", "##ff0000", Rgba8Pixel{255, 0, 0, 255}},
    {"with_alpha", "#ff000080", Rgba8Pixel{255, 0, 0, 128}},
    {"mixed_case", "#A0b1C2", Rgba8Pixel{0xa0, 0xb1, 0xc2, 255}},
    {"transparent", "#12345600", Rgba8Pixel{0x12, 0x34, 0x56, 0}},
    {"short_form", "#f00", std::nullopt},
    {"not_hex", "#gg0000", std::nullopt},
    {"empty", "", std::nullopt},
    {"only_hashes", "###", std::nullopt},
    {"seven_digits", "#ff00000", std::nullopt},
    {"ten_digits", "ff000000ff", std::nullopt},
    {"leading_blank", " ff0000", std::nullopt},
    {"hash_inside", "ff#0000", std::nullopt},
    {"sign", "+f0000", std::nullopt},
    {"non_ascii", "ff00\u00e9", std::nullopt},
};

class PadColorText : public testing::TestWithParam<ColorCase> {};

TEST_P(PadColorText, ReadsSixOrEightHexDigits) { EXPECT_EQ(parse_pad_color(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Slices, PadColorText, testing::ValuesIn(kColorCases),
                         [](const auto& info) { return case_name(info.param.name); });

}  // namespace
}  // namespace vantilo::slice
