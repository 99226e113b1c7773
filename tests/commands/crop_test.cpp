/*
 * Checks crop_image in two ways: called directly, and through the command table with JSON
 * arguments. The direct tests encode a sample image to TIFF beside the working folder, crop it
 * into that folder, then decode the resulting PNG with a reference decoder to compare size, layout
 * and pixels. Sources and results sit in different folders, so an empty working folder shows that
 * a refused crop left nothing behind. The error cases compare message texts, which also reveals
 * which check ran first.
 */
#include "commands/crop_command.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "common/app_state.h"
#include "common/file_io.h"
#include "imaging/convert.h"
#include "imaging/region.h"
#include "support/commands.h"
#include "support/images.h"
#include "support/reference_codecs.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Sources go into m_dir and crops into m_temp inside it. Keep them apart, or working_files would
// count the sources too.
class CropImage : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(m_temp); }

    // A source of `layout` stored as TIFF, which holds every layout as it is.
    std::string source(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
        // The counter gives "source-0.tiff", "source-1.tiff" and so on, so a second source in one
        // test does not overwrite the first.
        fs::path path = m_dir / ("source-" + std::to_string(m_sources++) + ".tiff");
        write_file(path, encode_tiff(sample_image(layout, width, height)));
        return path.string();
    }

    std::vector<fs::path> working_files() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(m_temp))
            files.push_back(entry.path());
        return files;
    }

    TempDir m_dir;
    // Built from m_dir, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path m_temp = m_dir / "temp";
    int m_sources = 0;
};

TEST_F(CropImage, CutsTheRectangleIntoAWorkingPng) {
    auto result = crop_image(m_temp, source(PixelLayout::Rgb8, 1000, 800), 100, 50, 200, 100);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->width, 200u);
    EXPECT_EQ(result->height, 100u);
    fs::path path(result->path);
    EXPECT_EQ(path.parent_path(), m_temp);
    // The name is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
    // b.
    EXPECT_TRUE(
        std::regex_match(path.filename().string(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png")))
        << path.filename();
    auto written = reference_decode_png(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->layout, PixelLayout::Rgba8);
    DecodedImage expected = copy_region_rgba8(sample_image(PixelLayout::Rgb8, 1000, 800), CropRect{100, 50, 200, 100});
    EXPECT_EQ(written->pixels, expected.pixels);
}

class CropLayouts : public CropImage, public testing::WithParamInterface<PixelLayout> {};

// The 5 by 4 rectangle at 2,1 ends at column 7 and row 5, inside the 9 by 7 source, so clipping
// plays no part. The expected pixels come from copy_region_rgba8, so this proves agreement with
// that function, not the converted values on their own.
TEST_P(CropLayouts, WritesEightBitRgbaWhateverTheSource) {
    auto result = crop_image(m_temp, source(GetParam(), 9, 7), 2, 1, 5, 4);
    ASSERT_TRUE(result) << result.error().text;
    auto written = reference_decode_png(result->path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->layout, PixelLayout::Rgba8);
    EXPECT_EQ(written->pixels, copy_region_rgba8(sample_image(GetParam(), 9, 7), CropRect{2, 1, 5, 4}).pixels);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CropLayouts,
                         testing::Values(PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8,
                                         PixelLayout::Rgba8, PixelLayout::Grey16, PixelLayout::GreyAlpha16,
                                         PixelLayout::Rgb16, PixelLayout::Rgba16, PixelLayout::RgbF32,
                                         PixelLayout::RgbaF32));

struct EdgeCase {
    const char* name;
    std::uint32_t x, y, width, height;
    std::uint32_t expected_width, expected_height;  // 0: fails with "裁剪区域超出图片边界"
};

// Far edges are clipped: 900 + 500 passes 1000, which leaves 100 columns. The 4294967295 sizes
// catch 32-bit wrapping, since 999 + 4294967295 would come out as 998, left of the origin. An
// origin equal to the width or height is already outside.
const EdgeCase kEdgeCases[] = {
    {"ClippedAtBothFarEdges", 900, 700, 500, 500, 100, 100},
    {"LastColumnWithHugeWidth", 999, 0, 4294967295u, 1, 1, 1},
    {"LastRowWithHugeHeight", 0, 799, 3, 4294967295u, 3, 1},
    {"WholeImage", 0, 0, 1000, 800, 1000, 800},
    {"OriginAtTheWidth", 1000, 0, 1, 1, 0, 0},
    {"OriginAtTheHeight", 0, 800, 1, 1, 0, 0},
    {"OriginFarOutside", 4294967295u, 4294967295u, 1, 1, 0, 0},
};

class CropEdges : public CropImage, public testing::WithParamInterface<EdgeCase> {};

TEST_P(CropEdges, ClipsTheFarEdgesAndRefusesAnOriginOutside) {
    const EdgeCase& c = GetParam();
    auto result = crop_image(m_temp, source(PixelLayout::Grey8, 1000, 800), c.x, c.y, c.width, c.height);
    if (c.expected_width == 0) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "裁剪区域超出图片边界");
        EXPECT_TRUE(working_files().empty());
        return;
    }
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->width, c.expected_width);
    EXPECT_EQ(result->height, c.expected_height);
    auto written = reference_decode_png(result->path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, c.expected_width);
    EXPECT_EQ(written->height, c.expected_height);
}

// These names become part of the gtest names, so they must be unique and use letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Rectangles, CropEdges, testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The source does not exist, so getting the size text instead of the load text proves the order of
// the two checks.
TEST_F(CropImage, ZeroSizeFailsBeforeTheSourceIsOpened) {
    std::string missing = (m_dir / "missing.png").string();
    for (auto [width, height] : {std::pair{0u, 10u}, std::pair{10u, 0u}, std::pair{0u, 0u}}) {
        auto result = crop_image(m_temp, missing, 0, 0, width, height);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "裁剪区域宽高必须大于 0");
    }
    EXPECT_TRUE(working_files().empty());
}

TEST_F(CropImage, AMissingSourceFailsWithTheLoadText) {
    // The origin is far out on purpose: the load failure has to be reported, not a bounds failure.
    auto result = crop_image(m_temp, (m_dir / "missing.png").string(), 5000, 5000, 1, 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "无法打开文件: " + os_error_text(ENOENT));
}

TEST_F(CropImage, AMissingWorkingFolderFailsWithTheCreateText) {
    // Source and rectangle are both valid here, which leaves creating the output as the step that
    // fails.
    auto result = crop_image(m_dir / "no-such-folder", source(PixelLayout::Rgb8, 4, 4), 0, 0, 2, 2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "创建文件失败: " + os_error_text(ENOENT));
}

TEST_F(CropImage, EveryCallWritesANewFileAndLeavesTheSourceAlone) {
    std::string path = source(PixelLayout::Rgba8, 20, 10);
    std::string before = read_file(path);
    auto first = crop_image(m_temp, path, 1, 1, 5, 5);
    auto second = crop_image(m_temp, path, 1, 1, 5, 5);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first->path, second->path);
    EXPECT_TRUE(fs::exists(first->path));
    EXPECT_TRUE(fs::exists(second->path));
    // Same input and rectangle, so the two files differ in name but not in bytes.
    EXPECT_EQ(read_file(first->path), read_file(second->path));
    EXPECT_EQ(read_file(path), before);
}

// --- Through the command table ---------------------------------------------------

class CropCommand : public CropImage {
protected:
    // Arguments as the page sends them: JSON text.
    Reply call(const std::string& args_text) {
        Json args = parse_json(args_text).value();
        AppState state = AppState::for_folder(m_dir.path());
        // Sends the crop into the folder that the tests inspect.
        state.temp_dir = m_temp;
        NullEventSink events;
        return call_command("crop_image", args, CallContext{state, events});
    }
};

TEST_F(CropCommand, RepliesWithPathWidthAndHeightInOrder) {
    std::string path = source(PixelLayout::Rgb16, 30, 20);
    Reply reply = call(R"({"sourcePath":)" + to_compact_text(Json(path)) + R"(,"x":25,"y":0,"width":10,"height":4})");
    ASSERT_TRUE(reply.success) << reply.json;
    Json result = parse_json(reply.json).value();
    std::vector<std::string> keys;
    // Collects the keys in the order the object holds them. Sorted keys would give height, path,
    // width and fail the comparison.
    for (const auto& [key, value] : result.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "width", "height"}));
    // The source is 30 wide and x is 25, so the requested 10 columns are clipped to 5.
    EXPECT_EQ(result["width"], 5);
    EXPECT_EQ(result["height"], 4);
    EXPECT_EQ(fs::path(result["path"].get<std::string>()).parent_path(), m_temp);
}

TEST_F(CropCommand, ReadsTheArgumentsInOrderBeforeAnythingElse) {
    // Width 0 would fail too, but the malformed x comes first.
    Reply bad_x = call(R"({"sourcePath":"missing","x":-1,"y":0,"width":0,"height":1})");
    EXPECT_FALSE(bad_x.success);
    EXPECT_NE(bad_x.json.find("`x`"), std::string::npos) << bad_x.json;
    Reply no_height = call(R"({"sourcePath":"missing","x":0,"y":0,"width":1})");
    EXPECT_FALSE(no_height.success);
    EXPECT_NE(no_height.json.find("height"), std::string::npos) << no_height.json;
    Reply zero = call(R"({"sourcePath":"missing","x":0,"y":0,"width":0,"height":1})");
    // A failure replies with a JSON string, hence the quotes inside the expected text.
    EXPECT_EQ(zero.json, "\"裁剪区域宽高必须大于 0\"");
}

}  // namespace
}  // namespace vantilo
