/*
 * Checks what an opened picture shows at each zoom level, and how the store keeps opened pictures
 * under their ids. The document tests build a Document, mostly from generated images in memory,
 * and compare its levels, tiles and pixel readouts with the same result computed directly through
 * to_rgba8, reduce_by_half or the file decoder. The store tests write small pictures into a
 * temporary folder, open them and follow ids(), which lists the most recently used first. The
 * order of calls matters there, since both opening and finding a document move it to the front.
 */
#include "view/document_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/image_info_commands.h"
#include "imaging/budget.h"
#include "imaging/convert.h"
#include "imaging/load.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo::view {
namespace {

using testing_support::Bytes;
using testing_support::encode_jpeg;
using testing_support::encode_png;
using testing_support::encode_tiff;
using testing_support::sample_image;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::uint8_t> samples_of(const DecodedImage& image) { return {image.u8().begin(), image.u8().end()}; }

// The samples of pixel (x, y) as the decoder stored them, as doubles.
std::vector<double> stored_samples(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    const unsigned channels = channel_count(image.layout);
    // Widening y before the multiplication keeps the index in std::size_t. In a 7-wide RGBA image,
    // pixel (2, 1) starts at sample (1 * 7 + 2) * 4 = 36.
    const std::size_t first = (std::size_t(y) * image.width + x) * channels;
    std::vector<double> values;
    for (unsigned c = 0; c < channels; ++c) {
        // A double holds 8-bit, 16-bit and 32-bit float samples exactly, so the result can be
        // compared with ==.
        switch (sample_type(image.layout)) {
        case SampleType::U8: values.push_back(image.u8()[first + c]); break;
        case SampleType::U16: values.push_back(image.u16()[first + c]); break;
        case SampleType::F32: values.push_back(image.f32()[first + c]); break;
        }
    }
    return values;
}

// --- What a document shows of each layout -----------------------------------

struct LayoutCase {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    PixelLayout layout;
    const char* short_name;
    const char* file_name;
    std::function<Bytes(const DecodedImage&)> encode;
};

const LayoutCase kLayoutCases[] = {
    {"Grey8", PixelLayout::Grey8, "grey8", "a.tif", [](const DecodedImage& i) { return encode_tiff(i); }},
    {"GreyAlpha8", PixelLayout::GreyAlpha8, "greya8", "a.tif", [](const DecodedImage& i) { return encode_tiff(i); }},
    {"Rgb8", PixelLayout::Rgb8, "rgb8", "a.tif", [](const DecodedImage& i) { return encode_tiff(i); }},
    {"Rgba8", PixelLayout::Rgba8, "rgba8", "a.tif", [](const DecodedImage& i) { return encode_tiff(i); }},
    {"Grey16", PixelLayout::Grey16, "grey16", "a.tif", [](const DecodedImage& i) { return encode_tiff(i); }},
    {"GreyAlpha16", PixelLayout::GreyAlpha16, "greya16", "a.tif", [](const DecodedImage& i) { return encode_tiff(i); }},
    {"Rgb16", PixelLayout::Rgb16, "rgb16", "a.tif", [](const DecodedImage& i) { return encode_tiff(i); }},
    {"Rgba16", PixelLayout::Rgba16, "rgba16", "a.tif", [](const DecodedImage& i) { return encode_tiff(i); }},
    {"RgbF32", PixelLayout::RgbF32, "rgbf32", "a.tif", [](const DecodedImage& i) { return encode_tiff(i); }},
    {"RgbaF32", PixelLayout::RgbaF32, "rgbaf32", "a.tif", [](const DecodedImage& i) { return encode_tiff(i); }},
    {"Rgba16Png", PixelLayout::Rgba16, "rgba16", "a.png", [](const DecodedImage& i) { return encode_png(i); }},
    {"GreyAlpha16Png", PixelLayout::GreyAlpha16, "greya16", "a.png",
     [](const DecodedImage& i) { return encode_png(i); }},
    // Written as 8-bit RGBA by the JPEG library itself.
    {"Grey8Jpeg", PixelLayout::Grey8, "grey8", "a.jpg", [](const DecodedImage& i) { return encode_jpeg(i); }},
    {"Rgb8Jpeg", PixelLayout::Rgb8, "rgb8", "a.jpg", [](const DecodedImage& i) { return encode_jpeg(i); }},
};

class DocumentLayouts : public testing::TestWithParam<LayoutCase> {};

// Decodes the file once directly and once through the store, and takes the first result as the
// expected value for the second. Reading the written file back, rather than reusing the sample
// image, keeps the comparison valid for JPEG, which is lossy.
TEST_P(DocumentLayouts, LevelZeroIsTheProgramsConversionAndPixelsReadAsStored) {
    const auto& param = GetParam();
    TempDir dir;
    const auto path = (dir / param.file_name).string();
    // The unequal sides matter: a swap of x and y would read other samples or fall outside the
    // image.
    write_file(path, param.encode(sample_image(param.layout, 7, 5)));
    auto decoded = load_image_file(path);
    ASSERT_TRUE(decoded) << decoded.error().text;
    ASSERT_EQ(decoded->layout, param.layout);

    DocumentStore store;
    auto open = store.open(path);
    ASSERT_TRUE(open) << open.error().text;
    const Document& document = (*open)->document;
    EXPECT_EQ(document.source_layout(), param.layout);
    EXPECT_STREQ(layout_short_name(document.source_layout()), param.short_name);
    ASSERT_EQ(document.level_sizes().size(), 1u);
    EXPECT_EQ(samples_of(*document.level(0)), samples_of(to_rgba8(*decoded)));

    for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 7; ++x) {
            // The readout has to give the file's own 16-bit or float values, although the level
            // shown is 8-bit RGBA.
            auto readout = document.pixel(x, y);
            ASSERT_TRUE(readout) << readout.error().text;
            EXPECT_EQ(readout->layout, param.layout);
            EXPECT_EQ(readout->values, stored_samples(*decoded, x, y)) << "pixel (" << x << ", " << y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DocumentLayouts, testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Document, SixteenBitSamplesAreTheIntegersOfTheFile) {
    // The low byte matters: 0x1234 is not 0x12 * 257.
    DecodedImage image = testing_support::solid_image(PixelLayout::Rgb16, 2, 2, {0x1234, 65535, 0});
    auto document = Document::build(image);
    ASSERT_TRUE(document);
    auto readout = document->pixel(1, 1);
    ASSERT_TRUE(readout);
    EXPECT_EQ(readout->values, (std::vector<double>{4660, 65535, 0}));
    // (0x1234 + 128) / 257 = 18.6 -> 18 in the shown pixels.
    EXPECT_EQ(samples_of(*document->level(0)), samples_of(to_rgba8(image)));
    // A literal value beside the comparison above, which would still hold if to_rgba8 itself began
    // to round differently.
    EXPECT_EQ(document->level(0)->u8()[0], 18);
}

struct OutsideCase {
    std::uint32_t x;
    std::uint32_t y;
    const char* expected;
};

TEST(Document, APixelOutsideTheImageIsRefused) {
    auto document = Document::build(sample_image(PixelLayout::Rgba16, 7, 5));
    ASSERT_TRUE(document);
    // The first two are one step past the right and the bottom edge, with the other coordinate
    // valid. Each coordinate needs its own check: (7, 0) has the flat index 0 * 7 + 7 = 7, which
    // is that of pixel (0, 1). In the last case y * width + x would wrap in 32 bits.
    const OutsideCase cases[] = {
        {7, 0, "pixel (7, 0) is outside the 7 × 5 image"},
        {0, 5, "pixel (0, 5) is outside the 7 × 5 image"},
        {UINT32_MAX, UINT32_MAX, "pixel (4294967295, 4294967295) is outside the 7 × 5 image"},
    };
    for (const auto& c : cases) {
        auto readout = document->pixel(c.x, c.y);
        ASSERT_FALSE(readout);
        EXPECT_EQ(readout.error().text, c.expected);
    }
}

TEST(Document, EveryLevelIsTheReductionOfTheOneAbove) {
    auto document = Document::build(sample_image(PixelLayout::GreyAlpha8, 600, 3));
    ASSERT_TRUE(document);
    // 600 x 3 halves to 300 x 2 and 150 x 1, where both sides fit a 256-pixel tile.
    ASSERT_EQ(document->level_sizes().size(), 3u);
    for (std::size_t level = 0; level < 3; ++level) {
        EXPECT_EQ(document->level(level)->width, document->level_sizes()[level].width);
        EXPECT_EQ(document->level(level)->height, document->level_sizes()[level].height);
        if (level > 0) {
            EXPECT_EQ(samples_of(*document->level(level)), samples_of(reduce_by_half(*document->level(level - 1))));
        }
    }
}

TEST(Document, OnlyTheSmallLevelsAreHeld) {
    // 2400 x 1600: levels 2400 x 1600, 1200 x 800, 600 x 400, 300 x 200, 150 x 100.
    auto document = Document::build(sample_image(PixelLayout::Rgba8, 2400, 1600));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->level_sizes().size(), 5u);
    const std::size_t bytes[] = {2400u * 1600 * 4, 1200u * 800 * 4, 600u * 400 * 4, 300u * 200 * 4, 150u * 100 * 4};
    // Building makes level 0 alone; a smaller level waits for the first call that needs it.
    EXPECT_EQ(document->level_bytes(), bytes[0]);
    // Level 3 needs levels 1 and 2 on the way, which are let go of afterwards.
    auto level3 = document->level(3);
    EXPECT_EQ(samples_of(*level3), samples_of(reduce_by_half(reduce_by_half(reduce_by_half(*document->level(0))))));
    EXPECT_EQ(document->level_bytes(), bytes[0] + bytes[3]);
    // Level 4 is made from the level 3 held, and kept.
    EXPECT_EQ(samples_of(*document->level(4)), samples_of(reduce_by_half(*level3)));
    // The same pointer both times shows a level that is kept, not an equal copy made again.
    EXPECT_EQ(document->level(4), document->level(4));
    EXPECT_EQ(document->level_bytes(), bytes[0] + bytes[3] + bytes[4]);
    // Levels 1 and 2 are made again whenever asked for, and never kept.
    auto level2 = document->level(2);
    EXPECT_EQ(samples_of(reduce_by_half(*level2)), samples_of(*level3));
    // level2 is still held here, so a newly made image cannot sit at its address, and different
    // pointers prove that the level was made again.
    EXPECT_NE(document->level(2), level2);
    EXPECT_EQ(samples_of(*document->level(1)), samples_of(reduce_by_half(*document->level(0))));
    // The calls for levels 1 and 2 have left the held bytes where they were, at 15,660,000.
    EXPECT_EQ(document->level_bytes(), bytes[0] + bytes[3] + bytes[4]);
}

// Every tile of every level, the partial ones at odd edges included, has the
// samples of the whole level there, whether the level is held or its tiles
// are made from level 0.
TEST(Document, EveryTileOfEveryLevelIsThatPartOfTheLevel) {
    struct Size {
        std::uint32_t width, height, tile;
    };
    // With tiles of 64 the first image has seven levels, from 2401 x 1603 down to 38 x 26. In the
    // others one side starts at 1 or reaches it before the last level, and 1 x 1 has a single
    // level.
    for (const Size size : {Size{2401, 1603, 64}, Size{1000, 8, 16}, Size{7, 129, 4}, Size{1, 1, 1}, Size{33, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", tiles of " << size.tile);
        auto document = Document::build(sample_image(PixelLayout::Rgba8, size.width, size.height), size.tile);
        ASSERT_TRUE(document);
        const auto sizes = document->level_sizes();
        for (std::size_t index = 0; index < sizes.size(); ++index) {
            // Asked for once per level, since a level that is not kept would otherwise be made
            // again for each tile.
            const auto whole = document->level(index);
            for (std::uint32_t row = 0; row < tile_rows(sizes[index], size.tile); ++row) {
                for (std::uint32_t column = 0; column < tile_columns(sizes[index], size.tile); ++column) {
                    const CropRect rect = *tile_rect(sizes[index], column, row, size.tile);
                    // The area brings its own rectangle, because its image may be just a part of
                    // the level: area.rect counts from that image's corner, rect from the level's.
                    const LevelArea area = document->area(index, rect);
                    ASSERT_EQ(copy_rect_bytes(*area.image, area.rect), copy_rect_bytes(*whole, rect))
                        << "level " << index << ", tile " << column << ", " << row;
                }
            }
        }
    }
}

TEST(Document, QuickLookTilesAreLarger) {
    // Tiles of 512 end the levels at widths 1500, 750 and 375; tiles of 256 would need a fourth
    // level, 188 wide.
    auto document = Document::build(sample_image(PixelLayout::Rgba8, 1500, 1000), kQuickLookTileSize);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->tile_size(), kQuickLookTileSize);
    EXPECT_EQ(document->level_sizes().size(), 3u);
}

TEST(Document, AnRgbaCopyOverTheBudgetIsRefused) {
    // 10 x 10 grey is 100 bytes decoded, 400 in 8-bit RGBA.
    ScopedPixelBudget budget(200);
    auto document = Document::build(sample_image(PixelLayout::Grey8, 10, 10));
    ASSERT_FALSE(document);
    // over_budget_cause gets the 400 bytes of the RGBA copy, not the 100 of the source, so the
    // text shows which of the two was refused.
    EXPECT_EQ(document.error().text, "图片尺寸过大: " + over_budget_cause(10, 10, 400));
}

// --- The store -----------------------------------------------------------------

class Store : public testing::Test {
protected:
    // A small PNG per name, each of its own width so that they can be told apart.
    std::string file(const std::string& name, std::uint32_t width = 3) {
        auto path = (m_dir / name).string();
        write_file(path, encode_png(sample_image(PixelLayout::Rgb8, width, 2)));
        return path;
    }

    // Returns null after a recorded failure, since gtest's fatal ASSERT macros need a function
    // that returns void; the test itself goes on.
    std::shared_ptr<const OpenDocument> open(DocumentStore& store, const std::string& path) {
        auto open = store.open(path);
        EXPECT_TRUE(open) << open.error().text;
        return open ? *open : nullptr;
    }

    // gtest makes a new fixture for each test, so each one starts with an empty folder that goes
    // away with the fixture.
    TempDir m_dir;
};

TEST_F(Store, OpenTellsWhatOpenImageTellsOfTheFile) {
    const auto path = file("picture.png", 5);
    DocumentStore store;
    // The qualified call is needed: in its own initializer, open already names the new local
    // variable.
    auto open = this->open(store, path);
    ASSERT_TRUE(open);
    auto metadata = open_image(path);
    ASSERT_TRUE(metadata);
    // Comparing the JSON covers whatever fields to_json writes, without listing them here.
    EXPECT_EQ(to_json(open->file), to_json(*metadata));
    EXPECT_EQ(open->file.file_name, "picture.png");
    EXPECT_EQ(open->document.width(), 5u);
    EXPECT_EQ(open->document.height(), 2u);
    EXPECT_EQ(open->id.size(), 36u);
}

TEST_F(Store, FailuresAreTheLoadStepsOwnTexts) {
    const auto missing = (m_dir / "missing.png").string();
    const auto damaged = (m_dir / "damaged.png").string();
    write_file(damaged, testing_support::truncated(encode_png(sample_image(PixelLayout::Rgb8, 40, 40)), 60));
    const auto folder = m_dir.path().string();
    for (const auto& path : {missing, damaged, folder}) {
        // A fresh store per path, so that the empty id list below speaks for this failure alone.
        DocumentStore store;
        auto open = store.open(path);
        ASSERT_FALSE(open) << path;
        auto load = load_image_file(path);
        ASSERT_FALSE(load);
        EXPECT_EQ(open.error().text, load.error().text);
        EXPECT_TRUE(store.ids().empty());
    }
}

TEST_F(Store, IdsAreUniqueAndFindMarksADocumentAsUsed) {
    DocumentStore store;
    auto a = open(store, file("a.png"));
    auto b = open(store, file("b.png"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(store.ids(), (std::vector<std::string>{b->id, a->id}));
    // The lookup is itself the step under test: it moves a in front of b, which the next line
    // reads from ids().
    EXPECT_EQ(store.find(a->id), a);
    EXPECT_EQ(store.ids(), (std::vector<std::string>{a->id, b->id}));
    EXPECT_EQ(store.find("no-such-id"), nullptr);
}

TEST_F(Store, AFifthDocumentClosesTheLeastRecentlyUsed) {
    DocumentStore store;
    std::vector<std::shared_ptr<const OpenDocument>> opened;
    for (int n = 0; n < 4; ++n)
        opened.push_back(open(store, file("image" + std::to_string(n) + ".png", 3 + n)));
    // The first is used again, so the second is now the least recently used.
    EXPECT_TRUE(store.find(opened[0]->id));
    // After the four opens and the lookup the order is 0, 3, 2, 1. The store is full, so this open
    // drops the picture at the end, number 1.
    auto fifth = open(store, file("image4.png", 7));
    ASSERT_TRUE(fifth);
    EXPECT_EQ(store.ids(), (std::vector<std::string>{fifth->id, opened[0]->id, opened[3]->id, opened[2]->id}));
    EXPECT_EQ(store.find(opened[1]->id), nullptr);
    // Whoever still holds the closed document can read it to the end.
    EXPECT_EQ(opened[1]->document.width(), 4u);
}

TEST_F(Store, QuickLooksStandForThePictureAndPushOutNoDocument) {
    // 2000 x 1200 into 1000 x 1000: shown at 1/2, so a quarter (500 x 300) is enough.
    const auto photo = (m_dir / "photo.jpg").string();
    write_file(photo, testing_support::encode_jpeg(sample_image(PixelLayout::Rgb8, 2000, 1200)));
    DocumentStore store;
    std::vector<std::shared_ptr<const OpenDocument>> opened;
    // Fills the store to its default capacity of four, so a quick look that counted as a document
    // would close one of these.
    for (int n = 0; n < 4; ++n)
        opened.push_back(open(store, file("image" + std::to_string(n) + ".png", 3 + n)));
    std::vector<std::string> looks;
    for (int n = 0; n < 3; ++n) {
        auto look = store.open_quick_look(photo, 1000, 1000);
        ASSERT_TRUE(look) << look.error().text;
        // Two checks are needed: the result may hold an error, and without an error the pointer
        // may still be null, as for the PNG below.
        ASSERT_TRUE(*look);
        EXPECT_TRUE((*look)->quick_look);
        EXPECT_EQ((*look)->file.width, 2000u);
        EXPECT_EQ((*look)->file.height, 1200u);
        EXPECT_EQ((*look)->document.width(), 500u);
        EXPECT_EQ((*look)->document.height(), 300u);
        EXPECT_EQ((*look)->document.tile_size(), kQuickLookTileSize);
        looks.push_back((*look)->id);
    }
    // The four pictures stay; of the quick looks, the two newest.
    for (const auto& document : opened)
        EXPECT_TRUE(store.find(document->id)) << document->file.file_name;
    // Its id is not that of a later look, although the file and the box were the same.
    EXPECT_FALSE(store.find(looks[0]));
    EXPECT_TRUE(store.find(looks[1]));
    EXPECT_TRUE(store.find(looks[2]));
    // A PNG has none.
    auto none = store.open_quick_look(file("flat.png", 900), 10, 10);
    // Having no quick look is an answer, not an error: the result holds a null pointer.
    ASSERT_TRUE(none) << none.error().text;
    EXPECT_FALSE(*none);
}

TEST_F(Store, CloseForgetsTheDocumentOnce) {
    DocumentStore store;
    auto a = open(store, file("a.png"));
    auto b = open(store, file("b.png"));
    ASSERT_TRUE(a && b);
    // Watches the document without keeping it alive, so that the check after close can tell
    // whether the store let go of it.
    std::weak_ptr<const OpenDocument> watch = a;
    // A copy, because a->id goes away with the document.
    const std::string id = a->id;
    // The test's own pointer has to go first, or watch could not expire.
    a.reset();
    EXPECT_TRUE(store.close(id));
    EXPECT_TRUE(watch.expired()) << "nobody else held it, so it is freed at once";
    EXPECT_FALSE(store.close(id));
    EXPECT_EQ(store.find(id), nullptr);
    EXPECT_EQ(store.ids(), (std::vector<std::string>{b->id}));
}

TEST_F(Store, ACapacityOfOneKeepsOnlyTheNewest) {
    DocumentStore store(1);
    auto a = open(store, file("a.png"));
    auto b = open(store, file("b.png"));
    // a is still valid although the store has dropped its document, because the pointer shares
    // ownership.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(store.ids(), (std::vector<std::string>{b->id}));
}

}  // namespace
}  // namespace vantilo::view
