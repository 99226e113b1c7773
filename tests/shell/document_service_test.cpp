// The document operations and the tile routes, without a window: the UI
// thread is played by the test, which runs what the service posts to it.

#include "shell/document_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imaging/write.h"
#include "shell/grants.h"
#include "../support/unpack_tile.h"
#include "shell_test_support.h"

namespace vantilo::shell {
namespace {

// --- Parsing the routes ------------------------------------------------------

struct GoodPathCase {
    const char* name;
    const char* path;
    // Holds either a tile or a region request, so the comparison also checks which route was
    // recognised.
    DocumentRequest expected;
};

// Tile numbers come as level, column, row, and region numbers as x, y, width, height; differing
// values such as 10/20/30/40 would expose a swap. The largest row uses 4294967295, the top of the
// unsigned 32-bit range. Parsing accepts it because whether a tile exists is decided later,
// against the document.
const GoodPathCase kGoodPaths[] = {
    {"FirstTile", "/__vantilo/tile/0b5e-aa/0/0/0", TileRequest{"0b5e-aa", 0, 0, 0}},
    {"LargestNumbers", "/__vantilo/tile/id/4294967295/4294967295/4294967295",
     TileRequest{"id", 4294967295u, 4294967295u, 4294967295u}},
    {"Uuid", "/__vantilo/tile/6f1c2a2e-3b7d-4c1e-9a55-0d2b1e6f7a10/3/12/7",
     TileRequest{"6f1c2a2e-3b7d-4c1e-9a55-0d2b1e6f7a10", 3, 12, 7}},
    {"Region", "/__vantilo/region/abc/10/20/30/40", RegionRequest{"abc", CropRect{10, 20, 30, 40}}},
    {"OnePixelRegion", "/__vantilo/region/abc/0/0/1/1", RegionRequest{"abc", CropRect{0, 0, 1, 1}}},
};

class GoodPaths : public testing::TestWithParam<GoodPathCase> {};

TEST_P(GoodPaths, Parse) {
    auto request = parse_document_route(GetParam().path);
    ASSERT_TRUE(request) << request.error().text;
    EXPECT_TRUE(*request == GetParam().expected);
    EXPECT_TRUE(is_document_route(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(Routes, GoodPaths, testing::ValuesIn(kGoodPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected text serves twice: as the parser's error and as the body of the 400 answer.
struct BadPathCase {
    const char* name;
    const char* path;
    const char* expected;
};

constexpr const char* kTileUsage = "malformed path: expected /__vantilo/tile/<id>/<level>/<column>/<row>";
constexpr const char* kRegionUsage = "malformed path: expected /__vantilo/region/<id>/<x>/<y>/<width>/<height>";

// The rows also pin the order of checks. A wrong number of segments gives the usage text before
// any segment is read, and an empty segment still counts: "id//0/0" has four parts, so its level
// is blamed, while a trailing slash adds a fifth and gives the usage text. Segments are not
// percent-decoded, so "%31" is refused although it encodes the digit 1. The number limit is tested
// one past the range, at 4294967296.
const BadPathCase kBadPaths[] = {
    {"NothingAfterTheRoute", "/__vantilo/tile/", kTileUsage},
    {"OnlyAnId", "/__vantilo/tile/id", kTileUsage},
    {"MissingRow", "/__vantilo/tile/id/0/0", kTileUsage},
    {"ExtraSegment", "/__vantilo/tile/id/0/0/0/0", kTileUsage},
    {"TrailingSlash", "/__vantilo/tile/id/0/0/0/", kTileUsage},
    {"RegionMissingHeight", "/__vantilo/region/id/0/0/1", kRegionUsage},
    {"RegionExtraSegment", "/__vantilo/region/id/0/0/1/1/1", kRegionUsage},
    {"EmptyId", "/__vantilo/tile//0/0/0", "malformed document id: \"\""},
    {"EncodedId", "/__vantilo/tile/a%2Fb/0/0/0", "malformed document id: \"a%2Fb\""},
    {"IdTooLong", "/__vantilo/tile/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/0/0/0",
     "malformed document id: \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\""},
    {"EmptyLevel", "/__vantilo/tile/id//0/0", "malformed level: \"\" is not a whole number from 0 to 4294967295"},
    {"WordForAColumn", "/__vantilo/tile/id/0/one/0",
     "malformed column: \"one\" is not a whole number from 0 to 4294967295"},
    {"DigitsThenLetters", "/__vantilo/tile/id/0/0/1a",
     "malformed row: \"1a\" is not a whole number from 0 to 4294967295"},
    {"Negative", "/__vantilo/tile/id/-1/0/0", "malformed level: \"-1\" is not a whole number from 0 to 4294967295"},
    {"PlusSign", "/__vantilo/tile/id/+1/0/0", "malformed level: \"+1\" is not a whole number from 0 to 4294967295"},
    {"Fraction", "/__vantilo/tile/id/0/1.0/0", "malformed column: \"1.0\" is not a whole number from 0 to 4294967295"},
    {"LeadingZero", "/__vantilo/tile/id/0/01/0", "malformed column: \"01\" is not a whole number from 0 to 4294967295"},
    {"PercentEncodedDigit", "/__vantilo/tile/id/%31/0/0",
     "malformed level: \"%31\" is not a whole number from 0 to 4294967295"},
    {"JustOverflowing", "/__vantilo/tile/id/0/4294967296/0",
     "malformed column: \"4294967296\" is not a whole number from 0 to 4294967295"},
    {"FarOverflowing", "/__vantilo/tile/id/0/0/99999999999999999999",
     "malformed row: \"99999999999999999999\" is not a whole number from 0 to 4294967295"},
    {"RegionNegativeX", "/__vantilo/region/id/-5/0/1/1",
     "malformed x: \"-5\" is not a whole number from 0 to 4294967295"},
    {"RegionZeroWidth", "/__vantilo/region/id/0/0/0/1", "malformed region: width and height must be at least 1"},
    {"RegionZeroHeight", "/__vantilo/region/id/0/0/1/0", "malformed region: width and height must be at least 1"},
};

class BadPaths : public testing::TestWithParam<BadPathCase> {};

TEST_P(BadPaths, AreAnswered400WithTheReason) {
    const auto& param = GetParam();
    auto request = parse_document_route(param.path);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().text, param.expected);

    // The store is empty, so a well-formed path would get 404 here; a 400 shows that the syntax is
    // judged before the document is looked up.
    view::DocumentStore store;
    ServedFile answer = answer_document_route(store, param.path);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, param.expected);
}

INSTANTIATE_TEST_SUITE_P(Routes, BadPaths, testing::ValuesIn(kBadPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// The route prefix includes its closing slash and must stand at the start of the path. Hence
// "/__vantilo/tile" and "/__vantilo/tiles/..." are left to others, as is a path that merely
// contains the prefix.
TEST(DocumentRoutes, OnlyPathsBelowTheTwoRoutesAreTheirs) {
    for (const char* path : {"/", "/index.html", "/__vantilo/binary/abc", "/__vantilo/tile", "/__vantilo/tiles/a/0/0/0",
                             "/__vantilo/region", "/x/__vantilo/tile/a/0/0/0"})
        EXPECT_FALSE(is_document_route(path)) << path;
}

// --- Answering ---------------------------------------------------------------

// One 600 x 300 document: levels 600 x 300, 300 x 150 and 150 x 75; 3 x 2 tiles
// on level 0, 2 x 1 on level 1.
class Answers : public testing::Test {
protected:
    void SetUp() override {
        // Four bytes a pixel make rows of 2400 bytes, so i / 2400 is the row number. Starting one
        // row further down adds 2400 * 7 + 1 = 16801, which is 161 modulo 256. As 161 is odd, the
        // first byte of a row repeats only after 256 rows; without the row term it would repeat
        // after 8, and a tile cut from the wrong row could pass.
        DecodedImage image = DecodedImage::blank(600, 300, PixelLayout::Rgba8);
        for (std::size_t i = 0; i < image.u8().size(); ++i)
            image.u8()[i] = std::uint8_t(i * 7 + i / 2400);
        auto added = m_store.add(std::move(image), ImageMetadata{});
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests never use
        // m_open while it is null.
        ASSERT_TRUE(added);
        m_open = *added;
    }

    ServedFile get(const std::string& path) { return answer_document_route(m_store, path); }

    // Builds the path in the order the parser reads it: level, column, row.
    std::string tile_path(std::uint32_t level, std::uint32_t column, std::uint32_t row) {
        return "/__vantilo/tile/" + m_open->id + "/" + std::to_string(level) + "/" + std::to_string(column) + "/" +
               std::to_string(row);
    }

    view::DocumentStore m_store;
    // Shared with the store, so the test can still read the pixels and the id after the store has
    // closed the document.
    std::shared_ptr<const view::OpenDocument> m_open;
};

// The rectangle is in pixels of the tile's own level, not of level 0.
struct TileAnswerCase {
    std::uint32_t level;
    std::uint32_t column;
    std::uint32_t row;
    CropRect rect;
};

TEST_F(Answers, TilesArePackedRowsOfTheirRectangles) {
    // Tiles are 256 pixels a side, and those at the right and bottom edges are cut short, not
    // padded. On level 0, column 2 starts at 512 and is 600 - 512 = 88 wide; row 1 starts at 256
    // and is 300 - 256 = 44 high. On level 1, column 1 is 300 - 256 = 44 wide. Level 2 fits in a
    // single tile.
    const TileAnswerCase cases[] = {
        {0, 0, 0, {0, 0, 256, 256}}, {0, 2, 0, {512, 0, 88, 256}}, {0, 2, 1, {512, 256, 88, 44}},
        {1, 0, 0, {0, 0, 256, 150}}, {1, 1, 0, {256, 0, 44, 150}}, {2, 0, 0, {0, 0, 150, 75}},
    };
    for (const auto& c : cases) {
        ServedFile answer = get(tile_path(c.level, c.column, c.row));
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
        EXPECT_EQ(answer.content_type, "image/png");
        // The PNG is unpacked to RGBA bytes at the expected size, so the comparison below is about
        // pixels and does not depend on how the encoder compressed them.
        auto tile = vantilo::testing_support::unpack_tile(answer.body, c.rect.width, c.rect.height);
        ASSERT_TRUE(tile) << "tile (" << c.level << ", " << c.column << ", " << c.row << ")";
        // Compared whole, but not printed whole when they differ.
        EXPECT_TRUE(tile->rgba == view::copy_rect_bytes(*m_open->document.level(c.level), c.rect))
            << "tile (" << c.level << ", " << c.column << ", " << c.row << ")";
        // A tile may be cached for a year, 365 * 86400 seconds, without asking again. That holds
        // as long as the pixels behind an id never change.
        ASSERT_EQ(answer.headers.size(), 1u);
        EXPECT_EQ(answer.headers[0].first, "Cache-Control");
        EXPECT_EQ(answer.headers[0].second, "max-age=31536000, immutable");
    }
}

TEST_F(Answers, ARegionIsTheRawRowsOfLevelZero) {
    // The last ten pixels of the last row: 590 + 10 = 600 and 299 + 1 = 300, so the rectangle
    // touches both far edges without crossing them. Unlike a tile, the body is the bare RGBA
    // bytes, with no PNG around them.
    ServedFile answer = get("/__vantilo/region/" + m_open->id + "/590/299/10/1");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(answer.body == view::copy_rect_bytes(*m_open->document.level(0), CropRect{590, 299, 10, 1}));
    ServedFile whole = get("/__vantilo/region/" + m_open->id + "/0/0/600/300");
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 600u * 300 * 4);
}

TEST_F(Answers, WhatDoesNotExistIs404WithTheReason) {
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::string id = m_open->id;
    // These paths are well formed, so they pass the parser and fail against the store: first the
    // document, then the level, then the tile or region. The region rows cross an edge by one
    // pixel, such as 299 + 2 = 301 against a height of 300. In the last row x plus width does not
    // fit in 32 bits, and it must be refused all the same.
    const Case cases[] = {
        {"/__vantilo/tile/no-such-id/0/0/0", "unknown document: no-such-id"},
        {"/__vantilo/region/no-such-id/0/0/1/1", "unknown document: no-such-id"},
        {tile_path(3, 0, 0), "document " + id + " has no level 3 (levels 0 to 2)"},
        {tile_path(4294967295u, 0, 0), "document " + id + " has no level 4294967295 (levels 0 to 2)"},
        {tile_path(0, 3, 0), "level 0 has no tile (3, 0) (it has 3 × 2 tiles)"},
        {tile_path(0, 0, 2), "level 0 has no tile (0, 2) (it has 3 × 2 tiles)"},
        {tile_path(1, 2, 0), "level 1 has no tile (2, 0) (it has 2 × 1 tiles)"},
        {"/__vantilo/region/" + id + "/0/0/601/1", "region (0, 0) 601 × 1 is outside the 600 × 300 image"},
        {"/__vantilo/region/" + id + "/599/299/1/2", "region (599, 299) 1 × 2 is outside the 600 × 300 image"},
        {"/__vantilo/region/" + id + "/4294967295/0/4294967295/1",
         "region (4294967295, 0) 4294967295 × 1 is outside the 600 × 300 image"},
    };
    for (const auto& c : cases) {
        ServedFile answer = get(c.path);
        EXPECT_EQ(answer.status, 404) << c.path;
        EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(answer.body, c.expected);
    }
}

// m_open still keeps the document alive here, so the 404 comes from the id being gone from the
// store, not from the pixels being freed.
TEST_F(Answers, AClosedDocumentIsUnknown) {
    ASSERT_TRUE(m_store.close(m_open->id));
    EXPECT_EQ(get(tile_path(0, 0, 0)).status, 404);
}

// --- The operations ------------------------------------------------------------

using testing_support::UiThread;

// Runs the operations through a real router and service, with m_ui in the place of the UI thread.
// Replies to work done elsewhere are posted to m_ui and arrive when the test runs them.
class Operations : public testing::Test {
protected:
    void SetUp() override { m_service.add_operations(m_router); }

    // Calls an operation and returns its reply, running the posted reply when
    // the work went to a thread.
    Reply call(const std::string& name, const Json& args) {
        // The callback writes to this local by reference, so the reply has to arrive before call
        // returns. Argument failures set it inside the router call; otherwise one posted task is
        // run to deliver it.
        std::optional<Reply> reply;
        m_router.call(name, args, [&](Reply r) { reply = std::move(r); });
        if (!reply) {
            EXPECT_TRUE(m_ui.run_one()) << name << " never answered";
        }
        // With no reply at all, a failure is returned, so the calling test goes on to fail its own
        // checks without reading an empty optional.
        return reply.value_or(Reply::failure("no reply"));
    }

    // A 2 x 1 16-bit grey PNG holding 0x1234 and 0xFFFF, written by the
    // program's own encoder into a folder of the test's own.
    std::string write_png(const std::string& name) {
        std::filesystem::create_directories(m_dir);
        const auto path = (m_dir / name).string();
        DecodedImage image{2, 1, PixelLayout::Grey16, PixelVector<std::uint16_t>{0x1234, 0xffff}};
        auto written = write_image_file(image, path, OutputFormat::Png, EncoderSettings{});
        EXPECT_TRUE(written) << written.error().text;
        return path;
    }

    void TearDown() override {
        // The service is stopped before the folder is deleted, so its work is not left reading
        // files that are being removed. Deleting a folder that was never created is no error,
        // which suits the tests that write no file.
        m_service.stop();
        std::filesystem::remove_all(m_dir);
    }

    // The process id separates test processes running side by side, and the fixture's address
    // separates fixtures alive at the same time in one process.
    const std::filesystem::path m_dir =
        std::filesystem::temp_directory_path() / ("vantilo-documents-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    // The order matters: m_service is built from m_ui's poster, so m_ui must exist first, and it
    // is then destroyed after the service.
    UiThread m_ui;
    OperationRouter m_router{Grants(configured_grants()), "main"};
    DocumentService m_service{m_ui.poster()};
};

struct ArgumentCase {
    const char* name;
    const char* operation;
    const char* args;
    const char* expected;
};

// The texts tell three faults apart: an absent key, a wrong type and a number outside u32. A null
// path counts as a wrong type, not as absent. 2.0 is a wrong type too, although it is whole,
// because a number written with a fraction is a floating point one; -1 and 4294967296 are
// integers, so they are invalid values.
const ArgumentCase kArgumentCases[] = {
    {"OpenWithoutPath", "document.open", "{}",
     "invalid args `path` for command `document.open`: command document.open missing required key path"},
    {"OpenWithNumberPath", "document.open", R"({"path":5})",
     "invalid args `path` for command `document.open`: invalid type: integer `5`, expected a string"},
    {"OpenWithNullPath", "document.open", R"({"path":null})",
     "invalid args `path` for command `document.open`: invalid type: null, expected a string"},
    {"CloseWithoutId", "document.close", "{}",
     "invalid args `id` for command `document.close`: command document.close missing required key id"},
    {"CloseWithNumberId", "document.close", R"({"id":1})",
     "invalid args `id` for command `document.close`: invalid type: integer `1`, expected a string"},
    {"PixelWithoutId", "document.pixel", R"({"x":0,"y":0})",
     "invalid args `id` for command `document.pixel`: command document.pixel missing required key id"},
    {"PixelWithoutY", "document.pixel", R"({"id":"a","x":0})",
     "invalid args `y` for command `document.pixel`: command document.pixel missing required key y"},
    {"PixelNegativeX", "document.pixel", R"({"id":"a","x":-1,"y":0})",
     "invalid args `x` for command `document.pixel`: invalid value: integer `-1`, expected u32"},
    {"PixelFractionalY", "document.pixel", R"({"id":"a","x":0,"y":1.5})",
     "invalid args `y` for command `document.pixel`: invalid type: floating point `1.5`, expected u32"},
    {"PixelWholeFloatX", "document.pixel", R"({"id":"a","x":2.0,"y":0})",
     "invalid args `x` for command `document.pixel`: invalid type: floating point `2.0`, expected u32"},
    {"PixelStringX", "document.pixel", R"({"id":"a","x":"1","y":0})",
     "invalid args `x` for command `document.pixel`: invalid type: string \"1\", expected u32"},
    {"PixelOverflowingY", "document.pixel", R"({"id":"a","x":0,"y":4294967296})",
     "invalid args `y` for command `document.pixel`: invalid value: integer `4294967296`, expected u32"},
};

class OperationArguments : public Operations, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(OperationArguments, AreRefusedAtOnceNamingTheArgument) {
    const auto& param = GetParam();
    std::optional<Reply> reply;
    auto args = parse_json(param.args);
    ASSERT_TRUE(args);
    // The router is called directly, not through call(), because that helper would run a posted
    // task and hide a reply that came late.
    m_router.call(param.operation, *args, [&](Reply r) { reply = std::move(r); });
    ASSERT_TRUE(reply) << "an argument failure is answered before any work is queued";
    EXPECT_FALSE(reply->success);
    EXPECT_EQ(reply->json, to_compact_text(Json(param.expected)));
    // Nothing may be left behind either: a refused call that still posted a task would answer
    // twice.
    EXPECT_EQ(m_ui.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Documents, OperationArguments, testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Operations, OpenReadClose) {
    const auto path = write_png("open-read-close.png");
    Reply opened = call("document.open", Json{{"path", path}});
    ASSERT_TRUE(opened.success) << opened.json;
    auto reply = parse_json(opened.json);
    ASSERT_TRUE(reply);
    const std::string id = (*reply)["id"].get<std::string>();
    // The id is new for this open, so its length is checked, 32 digits and 4 hyphens as in a UUID,
    // and its value is copied into the expected reply.
    EXPECT_EQ(id.size(), 36u);
    Json expected = Json::object();
    expected["id"] = id;
    expected["path"] = path;
    expected["fileName"] = std::filesystem::path(path).filename().string();
    expected["width"] = 2;
    expected["height"] = 1;
    expected["format"] = "png";
    expected["fileSize"] = std::filesystem::file_size(path);
    expected["tileSize"] = 256;
    // The image already fits in one 256-pixel tile, so there is a single level, of the image's own
    // size.
    expected["levels"] = Json::array({Json{{"width", 2}, {"height", 1}}});
    expected["layout"] = "grey16";
    expected["channels"] = 1;
    EXPECT_EQ(to_compact_text(*reply), to_compact_text(expected));

    Reply pixel = call("document.pixel", Json{{"id", id}, {"x", 0u}, {"y", 0u}});
    // Pixel values keep the file's full 16 bits: 0x1234 is 4660. The tile further down shows the
    // same pixel reduced to 8 bits.
    EXPECT_EQ(pixel.json, R"({"x":0,"y":0,"layout":"grey16","values":[4660]})");
    pixel = call("document.pixel", Json{{"id", id}, {"x", 1u}, {"y", 0u}});
    EXPECT_EQ(pixel.json, R"({"x":1,"y":0,"layout":"grey16","values":[65535]})");
    // Columns run from 0 to 1, so x = 2 is the first one outside.
    pixel = call("document.pixel", Json{{"id", id}, {"x", 2u}, {"y", 0u}});
    EXPECT_FALSE(pixel.success);
    EXPECT_EQ(pixel.json, R"("pixel (2, 0) is outside the 2 × 1 image")");

    // The tile route answers from a serving thread.
    std::optional<ServedFile> tile;
    // The callback stores the file first and then posts an empty task. The test can therefore wait
    // on m_ui as for the operations, and once run_one has returned true the tile is set.
    m_service.serve("/__vantilo/tile/" + id + "/0/0/0", [&](ServedFile file) {
        tile = std::move(file);
        m_ui.poster()([] {});
    });
    ASSERT_TRUE(m_ui.run_one());
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->status, 200);
    // (0x1234 + 128) / 257 = 18 and 255, grey copied into red, green and blue.
    auto samples = vantilo::testing_support::unpack_tile(tile->body, 2, 1);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->rgba, std::string("\x12\x12\x12\xff\xff\xff\xff\xff", 8));

    Reply closed = call("document.close", Json{{"id", id}});
    EXPECT_TRUE(closed.success);
    EXPECT_EQ(closed.json, "null");
    // Closing twice is reported as a failure, and a pixel read after closing gets the same text,
    // so a stale id is never answered with old data.
    closed = call("document.close", Json{{"id", id}});
    EXPECT_EQ(closed.json, to_compact_text(Json("unknown document: " + id)));
    pixel = call("document.pixel", Json{{"id", id}, {"x", 0u}, {"y", 0u}});
    EXPECT_EQ(pixel.json, to_compact_text(Json("unknown document: " + id)));
}

TEST_F(Operations, AFailedOpenGivesTheLoadStepsText) {
    // The loader's message, with the system's reason and error number, reaches the caller
    // unchanged apart from being quoted as JSON.
    Reply opened = call("document.open", Json{{"path", "/no/such/folder/a.png"}});
    EXPECT_FALSE(opened.success);
    EXPECT_EQ(opened.json, to_compact_text(Json("无法打开文件: No such file or directory (os error 2)")));
}

TEST_F(Operations, AQuickLookStandsForTheJpegItReduces) {
    std::filesystem::create_directories(m_dir);
    const auto photo = (m_dir / "photo.jpg").string();
    DecodedImage image = DecodedImage::blank(1600, 1200, PixelLayout::Rgb8);
    // Rows are 1600 * 3 = 4800 bytes, so i / 4800 is the row number; i % 3 * 60 then sets red,
    // green and blue apart by 0, 60 and 120.
    for (std::size_t i = 0; i < image.u8().size(); ++i)
        image.u8()[i] = std::uint8_t(i / 4800 + i % 3 * 60);
    auto written = write_image_file(image, photo, OutputFormat::Jpeg, EncoderSettings{});
    ASSERT_TRUE(written) << written.error().text;
    // Into 800 x 800 the photo is shown at 1/2: a look at a quarter, in 512-pixel tiles.
    Reply looked = call("document.quick_look", Json{{"path", photo}, {"width", 800u}, {"height", 800u}});
    ASSERT_TRUE(looked.success) << looked.json;
    auto reply = parse_json(looked.json);
    ASSERT_TRUE(reply);
    const std::string id = (*reply)["id"].get<std::string>();
    Json expected = Json::object();
    expected["id"] = id;
    // Width and height remain the photo's, while the one level has the size of the look: 1600 / 4
    // = 400 and 1200 / 4 = 300. A client needs both to scale the look up to the photo's place.
    expected["width"] = 1600;
    expected["height"] = 1200;
    expected["tileSize"] = 512;
    expected["levels"] = Json::array({Json{{"width", 400}, {"height", 300}}});
    EXPECT_EQ(to_compact_text(*reply), to_compact_text(expected));
    // Its tiles under its own id: never the whole decode's.
    ServedFile tile = answer_document_route(m_service.store(), "/__vantilo/tile/" + id + "/0/0/0");
    ASSERT_EQ(tile.status, 200) << tile.body;
    auto look = m_service.store().find(id);
    ASSERT_TRUE(look);
    auto samples = vantilo::testing_support::unpack_tile(tile.body, 400, 300);
    ASSERT_TRUE(samples);
    EXPECT_TRUE(samples->rgba == view::copy_rect_bytes(*look->document.level(0), CropRect{0, 0, 400, 300}));
    // One 512-pixel tile covers the 400 x 300 look, so column 1 does not exist.
    EXPECT_EQ(answer_document_route(m_service.store(), "/__vantilo/tile/" + id + "/0/1/0").status, 404);

    // None for a PNG or a photo the area shows at more than half its size.
    const auto png = write_png("grey.png");
    // An area of 1 x 1 would call for a strong reduction, so here it is the format that rules a
    // look out. For the photo in 1000 x 1000 it is the scale: 1000 / 1600 = 0.625, above one half.
    EXPECT_EQ(call("document.quick_look", Json{{"path", png}, {"width", 1u}, {"height", 1u}}).json, "null");
    EXPECT_EQ(call("document.quick_look", Json{{"path", photo}, {"width", 1000u}, {"height", 1000u}}).json, "null");
    // A file that cannot be opened is a failure, unlike the null above, which means that there is
    // no look to offer.
    Reply missing = call("document.quick_look", Json{{"path", "/no/such/folder/a.jpg"}, {"width", 9u}, {"height", 9u}});
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.json, to_compact_text(Json("无法打开文件: No such file or directory (os error 2)")));
}

// Two separate things are checked for each name: that the configured grants allow it to "main",
// the label the fixture's router is built with, and that it is among the known operations.
TEST_F(Operations, AreGrantedToTheMainWindow) {
    Grants grants(configured_grants());
    for (const char* name : {"document.open", "document.quick_look", "document.close", "document.pixel"}) {
        EXPECT_TRUE(grants.allows("main", name)) << name;
        EXPECT_TRUE(is_known_operation(name)) << name;
    }
}

}  // namespace
}  // namespace vantilo::shell
