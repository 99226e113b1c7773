// The grid generator and naming template against the shared vectors that the
// web interface is tested against too.
#include <gtest/gtest.h>

#include "bridge/json.h"
#include "commands/layout/grid.h"
#include "support/temp_dir.h"

namespace vantilo::layout {
namespace {

// Text that doesn't parse becomes an empty array, which the caller refuses before its loop.
// Otherwise a broken vector file would pass with no case checked.
Json load_vectors() {
    auto text = testing_support::read_file(std::string(VANTILO_SOURCE_DIR) + "/tests/vectors/slice_grid.json");
    auto json = parse_json(text);
    return json ? json.value() : Json::array();
}

TEST(GridLayout, MatchesTheSharedVectors) {
    Json vectors = load_vectors();
    ASSERT_FALSE(vectors.empty());
    for (const Json& v : vectors) {
        SCOPED_TRACE(v["name"].get<std::string>());
        GridSettings settings;
        // A mode other than "count" is taken as a cell size, so a misspelt mode in the vectors
        // isn't reported here.
        settings.mode = v["mode"] == "count" ? GridMode::Count : GridMode::CellSize;
        settings.across = v["across"];
        settings.down = v["down"];
        // A vector without an offset or spacing keeps the defaults of GridSettings, so those
        // defaults are tested too.
        if (v.contains("offset")) {
            settings.offset_x = v["offset"][0];
            settings.offset_y = v["offset"][1];
        }
        if (v.contains("spacing")) {
            settings.spacing_x = v["spacing"][0];
            settings.spacing_y = v["spacing"][1];
        }
        std::string remainder = v.value("remainder", "keep");
        settings.remainder = remainder == "keep"   ? Remainder::Keep
                             : remainder == "drop" ? Remainder::Drop
                                                   : Remainder::Pad;

        auto cells = generate_grid(v["image"][0], v["image"][1], settings);
        // An error vector needs only the refusal; its template and cells are not looked at.
        if (v.value("error", false)) {
            EXPECT_FALSE(cells.has_value());
            continue;
        }
        ASSERT_TRUE(cells.has_value()) << cells.error().text;
        std::string name_template = v["template"];
        ASSERT_TRUE(check_name_template(name_template).has_value());
        const Json& expected = v["cells"];
        // This has to stop the test on a mismatch, because the loop below indexes the generated
        // cells by the expected count.
        ASSERT_EQ(cells->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const GridCell& cell = (*cells)[i];
            const Json& e = expected[i];
            EXPECT_EQ(cell.x, e[0]);
            EXPECT_EQ(cell.y, e[1]);
            EXPECT_EQ(cell.width, e[2]);
            EXPECT_EQ(cell.height, e[3]);
            // Names count from one: the cell at i = 0 is expanded with index 1.
            EXPECT_EQ(expand_name(name_template, v["stem"].get<std::string>(), i + 1, cell), e[4]);
            // The sixth value of an expected cell is optional. A row of five values, x, y, width,
            // height and name, demands a cell that isn't padded.
            EXPECT_EQ(cell.padded, e.size() > 5 && e[5].get<bool>());
        }
    }
}

TEST(NameTemplate, RefusesUnknownTokensAndStrayBraces) {
    // In turn: an unknown token, a brace left open, a closing brace alone, a width that isn't a
    // number, a width on a token that takes none, an empty template and a blank one.
    for (const char* bad : {"{nam}", "{index", "a}", "{index:x}", "{name:2}", "", "  "})
        EXPECT_FALSE(check_name_template(bad).has_value()) << bad;
    // Doubled braces are accepted around text that is no token, where single ones would be refused
    // as an unknown token.
    for (const char* good : {"{name}", "{{literal}}", "tile-{index:4}", "{row}x{col}"})
        EXPECT_TRUE(check_name_template(good).has_value()) << good;
}

TEST(GridLayout, RefusesHugeGrids) {
    // Cells of 1 x 1 on a 2000 x 2000 image would make 4,000,000 cells, which must come back as an
    // error instead of a list.
    GridSettings settings{GridMode::CellSize, 1, 1};
    EXPECT_FALSE(generate_grid(2000, 2000, settings).has_value());
}

}  // namespace
}  // namespace vantilo::layout
