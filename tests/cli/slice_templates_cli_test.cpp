// vantilo-cli slice with saved templates, trim and the coordinates file, end
// to end on generated images.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "support/images.h"
#include "support/reference_codecs.h"
#include "cli/cli_folder.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Runs the slice verb on two generated images and two template files and checks the exit status,
// the names of the files written and the messages. The CliTemplates fixture writes these inputs
// anew for each test and runs the copy with their folder as working folder, so arguments and
// expected messages can use short relative names. The table compares names and messages; the two
// tests after it open an output to check a clipped image's size and a frame's position.
const std::string kIcons =
    R"({"name":"Icons","rules":{"grid":{"mode":"count","across":2,"down":2,"offsetX":0,"offsetY":0,"spacingX":0,)"
    R"("spacingY":0,"remainder":"keep"},"padColor":null},"nameTemplate":null,"trim":null})";
// Fixed rectangles made for a 130×90 image. On the 64×48 image "hero" (0..40 by 0..30) still fits,
// while "corner" (50..90 by 40..70) crosses the right and bottom edges, which is what the --fit
// rows rely on.
const std::string kCards =
    R"({"name":"Cards","rects":{"sourceWidth":130,"sourceHeight":90,"slices":[)"
    R"({"name":"hero","rect":{"x":0,"y":0,"width":40,"height":30},"enabled":true,"formatOverride":null,)"
    R"("qualityOverride":null,"customFileName":null,"padColor":null,"trim":null},)"
    R"({"name":"corner","rect":{"x":50,"y":40,"width":40,"height":30},"enabled":true,"formatOverride":null,)"
    R"("qualityOverride":null,"customFileName":null,"padColor":null,"trim":null}]},"nameTemplate":null,"trim":null})";

// Pastes the entries in as text without checking them, so a caller can include one that is not a
// template.
std::string templates_file(const std::string& entries) {
    return R"({"format":"vantilo-templates","version":1,"templates":[)" + entries + "]}";
}

class CliTemplates : public testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(VANTILO_CLI_PATH, m_dir / "vantilo-cli");
        // The space in the name has to survive in the argument, the output names and the messages.
        // The size equals the source size recorded in kCards.
        write_file(m_dir / "my sheet.png", encode_png(sample_image(PixelLayout::Rgba8, 130, 90)));
        write_file(m_dir / "small.png", encode_png(sample_image(PixelLayout::Rgba8, 64, 48)));
        write_file(m_dir / "icons.json", templates_file(kIcons));
        // The trailing 7 is a damaged entry. The program warns about it as template 3, counting
        // from one, and still offers the two good ones, so its other message speaks of 2
        // templates.
        write_file(m_dir / "both.json", templates_file(kIcons + "," + kCards + ",7"));
    }

    ProcessResult run(std::vector<std::string> args) {
        return run_in_folder(m_dir / "vantilo-cli", m_dir.path(), std::move(args));
    }

    // Gives an empty set when the folder was not created, so a refused run and a folder without
    // files look the same here.
    std::set<std::string> files_in(const std::string& folder) { return files_below(m_dir / folder); }

    TempDir m_dir;
};

struct TemplateCase {
    const char* name;
    std::vector<std::string> args;
    int exit_status;
    std::set<std::string> expected_files;  // in out/
    const char* in_output;                 // printed on standard output or error
};

// Status 1 marks an image that was skipped and 64 a usage error; neither leaves files in out/.
// Without --fit, rectangles made for another size are skipped, and "clip" cuts them instead. A
// bare --trim may be followed by another option, while in "--trim 3,1" the next word is its value
// and not an image. In a coordinates name, {name} becomes the image's name without its extension.
const TemplateCase kCases[] = {
    {"rules_template",
     {"slice", "my sheet.png", "--template", "icons.json", "--out", "out"},
     0,
     {"my sheet_01_01.png", "my sheet_01_02.png", "my sheet_02_01.png", "my sheet_02_02.png"},
     ""},
    {"named_template_and_a_warning_for_the_damaged_entry",
     {"slice", "my sheet.png", "--template", "both.json", "--template-name", "Cards", "--out", "out"},
     0,
     {"hero.png", "corner.png"},
     "both.json: template 3 (\"\"): invalid type: integer `7`, expected struct Template"},
    {"rects_on_another_size_skip",
     {"slice", "small.png", "--template", "both.json", "--template-name", "Cards", "--out", "out"},
     1,
     {},
     "small.png: 图片尺寸为 64×48，模板是为 130×90 的图片制作的"},
    {"rects_on_another_size_clip",
     {"slice", "small.png", "--template", "both.json", "--template-name", "Cards", "--fit", "clip", "--out", "out"},
     0,
     {"hero.png", "corner.png"},
     ""},
    {"coordinates_and_css",
     {"slice", "my sheet.png", "--template", "icons.json", "--trim", "--coordinates", "--css", "--out", "out"},
     0,
     {"my sheet_01_01.png", "my sheet_01_02.png", "my sheet_02_01.png", "my sheet_02_02.png", "my sheet.json",
      "my sheet.css"},
     "  coordinates: out/my sheet.json"},
    {"coordinates_named_and_trim_values",
     {"slice", "--trim", "3,1", "my sheet.png", "--grid", "1x1", "--coordinates", "{name}-map.json", "--out", "out"},
     0,
     {"my sheet_1_1.png", "my sheet-map.json"},
     ""},
    {"usage_two_templates_without_a_name",
     {"slice", "my sheet.png", "--template", "both.json", "--out", "out"},
     64,
     {},
     "both.json holds 2 templates: choose one with --template-name (\"Icons\", \"Cards\")"},
    {"usage_unknown_template_name",
     {"slice", "my sheet.png", "--template", "both.json", "--template-name", "Nope", "--out", "out"},
     64,
     {},
     "both.json holds no template named \"Nope\""},
    {"usage_fit_without_template",
     {"slice", "my sheet.png", "--grid", "2x2", "--fit", "clip", "--out", "out"},
     64,
     {},
     "--fit goes with --template"},
    {"usage_grid_option_with_template",
     {"slice", "my sheet.png", "--template", "icons.json", "--offset", "1,1", "--out", "out"},
     64,
     {},
     "--offset applies to --grid and --cell, not --template"},
    {"usage_trim_threshold",
     {"slice", "my sheet.png", "--grid", "1x1", "--trim=255", "--out", "out"},
     64,
     {},
     "--trim"},
    {"usage_bad_fit",
     {"slice", "my sheet.png", "--template", "icons.json", "--fit", "stretch", "--out", "out"},
     64,
     {},
     "--fit takes skip or clip"},
    {"usage_missing_template_file",
     {"slice", "my sheet.png", "--template", "none.json", "--out", "out"},
     64,
     {},
     "文件不存在: none.json"},
};

class CliTemplateTable : public CliTemplates, public testing::WithParamInterface<TemplateCase> {};

TEST_P(CliTemplateTable, WritesTheExpectedFiles) {
    const TemplateCase& c = GetParam();
    auto result = run(c.args);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
    EXPECT_EQ(files_in("out"), c.expected_files);
    // Both streams are joined for the search, so a row does not have to say where its message is
    // printed.
    EXPECT_NE((result.out + result.err).find(c.in_output), std::string::npos) << result.out << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliTemplateTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTemplates, ClippedRectsAreCutToTheImage) {
    auto result = run(
        {"slice", "small.png", "--template", "both.json", "--template-name", "Cards", "--fit", "clip", "--out", "out"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    auto corner = reference_decode_png(m_dir / "out" / "corner.png");
    ASSERT_TRUE(corner);
    // "corner" starts at x 50, y 40 and is 40×30. In a 64×48 image that leaves 64 - 50 = 14
    // columns and 48 - 40 = 8 rows.
    EXPECT_EQ(corner->width, 14u);
    EXPECT_EQ(corner->height, 8u);
}

TEST_F(CliTemplates, TheJsonReplyNamesTheCoordinatesFile) {
    // 2x1 means two across and one down, so the 130×90 image gives two slices of 65×90.
    auto result = run({"slice", "my sheet.png", "--grid", "2x1", "--coordinates", "--json", "--out", "out"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    Json line = parse_json(result.out).value();
    // The path is reported relative, in the form in which --out was given, and not made absolute.
    EXPECT_EQ(line["reply"]["coordinatesFile"], "out/my sheet.json");
    EXPECT_TRUE(line["reply"]["cssFile"].is_null());
    Json coordinates = parse_json(read_file(m_dir / "out" / "my sheet.json")).value();
    // The name ends in row, then column: 1_2 is the first row's second slice, so it starts at x =
    // 65, y = 0.
    EXPECT_EQ(coordinates["frames"]["my sheet_1_2"]["frame"], (Json{{"x", 65}, {"y", 0}, {"w", 65}, {"h", 90}}));
}

}  // namespace
}  // namespace vantilo
