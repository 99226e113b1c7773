// Trimming slices to their content and the coordinates file written beside
// them: the file is checked against the slices actually on disk (decoded and
// compared with the source), for any number of workers.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "commands/slice/coordinates.h"
#include "commands/slice/export.h"
#include "commands/slice/trim.h"
#include "support/images.h"
#include "support/reference_codecs.h"
#include "support/temp_dir.h"

namespace vantilo::slice {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// A filled rectangle with one alpha for all its pixels. canvas() writes it without clipping, so x
// + width and y + height must stay within the canvas.
struct Spot {
    std::uint32_t x, y, width, height;
    std::uint8_t alpha;
};

// A transparent canvas with rectangles of the given alpha; colours vary by
// position so that a misplaced copy shows.
DecodedImage canvas(std::uint32_t width, std::uint32_t height, const std::vector<Spot>& spots) {
    DecodedImage image = DecodedImage::blank(width, height, PixelLayout::Rgba8);
    auto samples = image.u8();
    for (const Spot& spot : spots)
        for (std::uint32_t y = spot.y; y < spot.y + spot.height; ++y)
            for (std::uint32_t x = spot.x; x < spot.x + spot.width; ++x) {
                // The row offset is widened to std::size_t before the multiplication, and four
                // bytes are stepped per RGBA pixel.
                std::uint8_t* p = samples.data() + (std::size_t(y) * width + x) * 4;
                // The cast wraps modulo 256, so on the 64 pixel wide canvas column 37 gets 259 -
                // 256 = 3. Red alone therefore does not tell columns apart; the other channels
                // help.
                p[0] = std::uint8_t(x * 7);
                p[1] = std::uint8_t(y * 11);
                p[2] = std::uint8_t(x + y);
                // A later spot replaces an earlier one where they overlap, alpha included, with no
                // blending.
                p[3] = spot.alpha;
            }
    return image;
}

// --- Content bounds -----------------------------------------------------------

struct BoundsCase {
    const char* name;
    std::vector<Spot> spots;  // on a 10 x 8 canvas
    // In the order threshold, margin.
    TrimSettings settings;
    // std::nullopt stands for a slice in which no pixel's alpha exceeds the threshold.
    std::optional<CropRect> expected;
};

// A pixel counts as content when its alpha is strictly above the threshold: at threshold 20, alpha
// 20 is dropped and 21 kept. The margin then grows the box and is cut at the slice's edges. For
// the pixel at (1, 6) with margin 3, the left edge 1 - 3 stops at 0 and the right is 2 + 3 = 5,
// the top is 3 and the bottom 7 + 3 stops at 8, giving {0, 3, 5, 5}. With no content there is
// nothing to grow, so a margin of 5 still yields no box.
const BoundsCase kBoundsCases[] = {
    {"OnePixel", {{4, 3, 1, 1, 255}}, {0, 0}, CropRect{4, 3, 1, 1}},
    {"Block", {{2, 1, 3, 4, 255}}, {0, 0}, CropRect{2, 1, 3, 4}},
    {"TwoBlocksSpanned", {{1, 1, 1, 1, 255}, {8, 6, 1, 1, 200}}, {0, 0}, CropRect{1, 1, 8, 6}},
    {"AlphaAtThresholdIsTransparent", {{1, 1, 1, 1, 20}, {5, 5, 1, 1, 21}}, {20, 0}, CropRect{5, 5, 1, 1}},
    {"FaintPixelKeptWithThresholdZero", {{1, 1, 1, 1, 1}, {5, 5, 1, 1, 255}}, {0, 0}, CropRect{1, 1, 5, 5}},
    {"MarginGrows", {{4, 3, 2, 2, 255}}, {0, 1}, CropRect{3, 2, 4, 4}},
    {"MarginStopsAtTheEdges", {{1, 6, 1, 1, 255}}, {0, 3}, CropRect{0, 3, 5, 5}},
    {"HugeMarginIsTheWholeSlice", {{5, 4, 1, 1, 255}}, {0, 4096}, CropRect{0, 0, 10, 8}},
    {"AllBelowThreshold", {{0, 0, 10, 8, 254}}, {254, 0}, std::nullopt},
    {"Empty", {}, {0, 5}, std::nullopt},
};

class ContentBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(ContentBounds, FollowThresholdAndMargin) {
    EXPECT_EQ(content_bounds(canvas(10, 8, GetParam().spots), GetParam().settings), GetParam().expected);
}

// The case name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ContentBounds, testing::ValuesIn(kBoundsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrimSlice, AnEmptySliceBecomesOneTransparentPixel) {
    // Every pixel has alpha 3, which equals the threshold, so nothing counts as content; the
    // margin of 2 must not enlarge the result.
    TrimmedSlice trimmed = trim_slice(canvas(6, 5, {{0, 0, 6, 5, 3}}), {3, 2});
    EXPECT_EQ(trimmed.image.width, 1u);
    EXPECT_EQ(trimmed.image.height, 1u);
    EXPECT_EQ(trimmed.image.u8()[3], 0);
    // The replacement pixel is placed at the slice's own origin, which the export test later sees
    // as slice "c" at (0, 24).
    EXPECT_EQ(trimmed.within, (CropRect{0, 0, 1, 1}));
}

// --- The export ---------------------------------------------------------------

class CoordinatesExport : public testing::Test {
protected:
    // Runs after the members are initialised, so the folder exists and m_source is already painted
    // when the sheet is encoded.
    void SetUp() override { write_file(m_dir.path() / "sheet.png", encode_png(m_source)); }

    // Builds a complete request apart from outputDir, which run() adds. The order of the slices
    // matters: the tests rely on their indices and on the second "a" coming last.
    Json args(const Json& extra) {
        Json slices = Json::array();
        auto slice = [&](const char* name, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
            slices.push_back(
                {{"name", name}, {"rect", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}}, {"enabled", true}});
        };
        slice("a", 0, 0, 32, 24);    // a block of content
        slice("b", 32, 24, 32, 24);  // one faint pixel
        slice("c", 0, 24, 32, 24);   // nothing
        slice("d", 32, 0, 32, 24);   // untouched by trim
        // Index 3 is "d". Its own flag has to win over a trim setting given for the whole request.
        slices[3]["trim"] = false;
        // It covers columns 10 to 39 while the block covers 5 to 14, so trimming leaves columns 10
        // to 14.
        slice("a", 10, 0, 30, 20);  // the name again, over part of the block
        Json json = {{"sourcePath", (m_dir.path() / "sheet.png").string()},
                     {"slices", slices},
                     {"defaultFormat", "png"},
                     {"conflictStrategy", "rename"}};
        // Top-level keys from the test are added last, so they would also replace a default of the
        // same name.
        for (const auto& [key, value] : extra.items())
            json[key] = value;
        return json;
    }

    // Goes through the JSON reader rather than filling a request by hand, so that the parsing of
    // trim and coordinates is exercised together with the export.
    SliceExportResult run(const Json& arguments, const fs::path& out, std::size_t workers) {
        Json with_out = arguments;
        with_out["outputDir"] = out.string();
        auto request = read_export_request(with_out);
        EXPECT_TRUE(request) << request.error().text;
        NullEventSink events;
        return export_slices(request.value(), events, workers).value();
    }

    TempDir m_dir;
    // The faint pixel at (40, 30) lies in slice "b". Its alpha of 10 makes "b" content at
    // threshold 0 and empty at threshold 20, which the two trimming tests use.
    DecodedImage m_source = canvas(64, 48, {{5, 3, 10, 8, 255}, {40, 30, 1, 1, 10}});
};

TEST_F(CoordinatesExport, TheFileDescribesTheSlicesOnDisk) {
    const Json extra = {{"trim", {{"threshold", 0u}, {"margin", 0u}}},
                        {"coordinates", {{"file", "{name}-frames"}, {"css", true}}}};
    const fs::path out = m_dir.path() / "out";
    SliceExportResult result = run(args(extra), out, 2);
    EXPECT_EQ(result.success_count, 5u);
    // {name} is replaced by the source file's stem, "sheet", and the extension is added to the
    // pattern.
    EXPECT_EQ(result.coordinates_file, (out / "sheet-frames.json").string());
    EXPECT_EQ(result.css_file, (out / "sheet-frames.css").string());
    Json reply = to_json(result);
    EXPECT_EQ(reply["coordinatesFile"], (out / "sheet-frames.json").string());

    Json coordinates = parse_json(read_file(out / "sheet-frames.json")).value();
    EXPECT_EQ(coordinates["meta"]["image"], "sheet.png");
    EXPECT_EQ(coordinates["meta"]["format"], "vantilo-coordinates");
    EXPECT_EQ(coordinates["meta"]["size"], (Json{{"w", 64}, {"h", 48}}));
    // The two slices named "a" are keyed by their files' stems.
    std::vector<std::string> keys;
    for (const auto& [key, value] : coordinates["frames"].items())
        keys.push_back(key);
    // The comparison includes order: frames follow the request, so "a (1)" comes last although
    // sorting would put it right after "a".
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "d", "a (1)"}));

    for (const auto& [key, frame] : coordinates["frames"].items()) {
        SCOPED_TRACE(key);
        auto decoded = reference_decode_png(out / frame["file"].get<std::string>());
        // An assertion that stops the test, because the lines below dereference the decoded image.
        ASSERT_TRUE(decoded);
        const Json& f = frame["frame"];
        ASSERT_EQ(decoded->width, f["w"].get<std::uint32_t>());
        ASSERT_EQ(decoded->height, f["h"].get<std::uint32_t>());
        const Json& drawn = frame["sourceRect"];
        // The offset of the trimmed part inside the slice. For the first "a" it is 5 - 0 = 5, for
        // the second 10 - 10 = 0.
        EXPECT_EQ(frame["spriteSourceSize"]["x"], f["x"].get<int>() - drawn["x"].get<int>());
        EXPECT_EQ(frame["spriteSourceSize"]["y"], f["y"].get<int>() - drawn["y"].get<int>());
        EXPECT_EQ(frame["sourceSize"], (Json{{"w", drawn["w"]}, {"h", drawn["h"]}}));
        // Trimmed to nothing: one transparent pixel.
        if (key == "c") {
            EXPECT_EQ(decoded->u8()[3], 0);
            EXPECT_EQ(frame["trimmed"], true);
            continue;
        }
        // The frame is in source coordinates, so cutting it out of the source must give the file's
        // pixels again. std::equal takes its length from the region, which is why the decoded size
        // has to be asserted first.
        const auto region = copy_region_rgba8(m_source, CropRect{f["x"], f["y"], f["w"], f["h"]});
        EXPECT_TRUE(std::equal(region.u8().begin(), region.u8().end(), decoded->u8().begin()));
    }
    EXPECT_EQ(coordinates["frames"]["a"]["frame"], (Json{{"x", 5}, {"y", 3}, {"w", 10}, {"h", 8}}));
    // Columns 10 to 14 and rows 3 to 10 are where this slice meets the block, hence 5 by 8.
    EXPECT_EQ(coordinates["frames"]["a (1)"]["frame"], (Json{{"x", 10}, {"y", 3}, {"w", 5}, {"h", 8}}));
    EXPECT_EQ(coordinates["frames"]["c"]["frame"], (Json{{"x", 0}, {"y", 24}, {"w", 1}, {"h", 1}}));
    EXPECT_EQ(coordinates["frames"]["b"]["frame"], (Json{{"x", 40}, {"y", 30}, {"w", 1}, {"h", 1}}));
    EXPECT_EQ(coordinates["frames"]["d"]["trimmed"], false);
    EXPECT_EQ(coordinates["frames"]["d"]["frame"], (Json{{"x", 32}, {"y", 0}, {"w", 32}, {"h", 24}}));
    const std::string css = read_file(out / "sheet-frames.css");
    // The background is shifted by the negated frame origin, so (5, 3) becomes -5px -3px.
    EXPECT_EQ(css.substr(0, css.find('\n')),
              ".a { background: url(\"sheet.png\") -5px -3px; width: 10px; height: 8px; }");
    // The space and both brackets of "a (1)" each turn into an underscore, giving a__1_. The
    // newlines on both sides make this match a whole rule.
    EXPECT_NE(css.find("\n.a__1_ { background: url(\"sheet.png\") -10px -3px; width: 5px; height: 8px; }\n"),
              std::string::npos)
        << css;
}

TEST_F(CoordinatesExport, TheSameFilesForAnyNumberOfWorkers) {
    const Json extra = {{"trim", {{"threshold", 20u}, {"margin", 2u}}}, {"coordinates", {{"file", "{name}.json"}}}};
    std::map<std::string, std::string> first;
    // The run with 0 must stay first, since its files are the reference for the others.
    for (std::size_t workers : {0u, 1u, 3u, 8u}) {
        // A fresh folder per run keeps the rename strategy from seeing the previous run's files.
        const fs::path out = m_dir.path() / ("out" + std::to_string(workers));
        run(args(extra), out, workers);
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(out))
            files[entry.path().filename().string()] = read_file(entry.path());
        // Five slices and the coordinates file; no style sheet was requested.
        EXPECT_EQ(files.size(), 6u);
        if (workers == 0)
            first = files;
        else
            EXPECT_EQ(files, first) << workers << " workers";
    }
    Json coordinates = parse_json(first["sheet.json"]).value();
    // The block {5, 3, 10, 8} grown by 2 on each side: 5 - 2 = 3, 3 - 2 = 1, 10 + 4 = 14, 8 + 4 =
    // 12.
    EXPECT_EQ(coordinates["frames"]["a"]["frame"], (Json{{"x", 3}, {"y", 1}, {"w", 14}, {"h", 12}}));
    EXPECT_EQ(coordinates["frames"]["b"]["frame"], (Json{{"x", 32}, {"y", 24}, {"w", 1}, {"h", 1}}))
        << "the faint pixel is at the threshold: the slice is empty";
}

TEST_F(CoordinatesExport, AFileNameOutsideTheFolderIsAFailureAndTheSlicesStay) {
    const fs::path out = m_dir.path() / "out";
    SliceExportResult result = run(args({{"coordinates", {{"file", "../{name}"}, {"css", true}}}}), out, 1);
    EXPECT_EQ(result.success_count, 5u);
    // The counters cover slices alone, so the rejected coordinates file appears in failures
    // without raising failed_count.
    EXPECT_EQ(result.failed_count, 0u);
    ASSERT_EQ(result.failures.size(), 1u);
    // The slices have indices 0 to 4; the coordinates file is reported under the next one, 5.
    EXPECT_EQ(result.failures[0].index, 5u);
    EXPECT_EQ(result.failures[0].error, "坐标文件名指向输出目录之外: ../sheet.json");
    Json reply = to_json(result);
    EXPECT_TRUE(reply["coordinatesFile"].is_null());
    EXPECT_TRUE(reply["cssFile"].is_null());
    EXPECT_FALSE(fs::exists(m_dir.path() / "sheet.json"));
}

TEST_F(CoordinatesExport, WithoutTheKeysTheReplyHasNoNewKeys) {
    SliceExportResult result = run(args(Json::object()), m_dir.path() / "out", 1);
    Json reply = to_json(result);
    EXPECT_FALSE(reply.contains("coordinatesFile"));
    EXPECT_FALSE(reply.contains("cssFile"));
    // "c" has no content, so any trimming would have shrunk it to a single pixel.
    auto decoded = reference_decode_png(m_dir.path() / "out" / "c.png");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 32u) << "no trim unless asked";
}

struct KeyCase {
    const char* name;
    // Merged over a request that is otherwise well formed, so the expected error has to come from
    // this key.
    Json extra;
    std::string expected;
};

// The limit of 254 fits the strict comparison: alpha ends at 255, so a threshold of 255 could keep
// no pixel. The messages are compared in full, including the argument they name.
const KeyCase kKeyCases[] = {
    {"ThresholdTooHigh",
     {{"trim", {{"threshold", 255u}, {"margin", 0u}}}},
     "invalid args `trim` for command `export_slices`: invalid value: integer `255`, expected a threshold of 0 to "
     "254"},
    {"MarginMissing",
     {{"trim", {{"threshold", 0u}}}},
     "invalid args `trim` for command `export_slices`: missing field `margin`"},
    {"TrimTrue",
     {{"trim", true}},
     "invalid args `trim` for command `export_slices`: invalid type: boolean `true`, expected struct TrimSettings"},
    {"CssNotBool",
     {{"coordinates", {{"css", 1}}}},
     "invalid args `coordinates` for command `export_slices`: invalid type: integer `1`, expected a boolean"},
    {"FileNotText",
     {{"coordinates", {{"file", 1}}}},
     "invalid args `coordinates` for command `export_slices`: invalid type: integer `1`, expected a string"},
};

class NewKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(NewKeys, AreReadStrictly) {
    Json json = {{"sourcePath", "x.png"},
                 {"outputDir", "out"},
                 {"slices", Json::array()},
                 {"defaultFormat", "png"},
                 {"conflictStrategy", "rename"}};
    for (const auto& [key, value] : GetParam().extra.items())
        json[key] = value;
    auto request = read_export_request(json);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, NewKeys, testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A CSS identifier may not begin with a digit, nor with a hyphen followed by a digit, so those
// names get a leading underscore. Non-ASCII characters are allowed in identifiers and stay as they
// are, and an empty name still has to give a usable class.
TEST(CssNames, AreSafe) {
    EXPECT_EQ(css_class_name("hero_01"), "hero_01");
    EXPECT_EQ(css_class_name("01"), "_01");
    EXPECT_EQ(css_class_name("a b.c/d"), "a_b_c_d");
    EXPECT_EQ(css_class_name("-1"), "_-1");
    EXPECT_EQ(css_class_name(""), "_");
    EXPECT_EQ(css_class_name("图"), "图");
}

}  // namespace
}  // namespace vantilo::slice
