// The slice export on worker threads must be indistinguishable from one
// slice after another: the same events in the same order, the same summary
// and failures, the same files with the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/slice/export.h"
#include "commands/slice/workers.h"
#include "support/commands.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo::slice {
namespace {

using testing_support::encode_png;
using testing_support::read_file;
using testing_support::RecordingSink;
using testing_support::TempDir;
using testing_support::write_file;

DecodedImage gradient(std::uint32_t width, std::uint32_t height) {
    DecodedImage image = DecodedImage::blank(width, height, PixelLayout::Rgba8);
    auto samples = image.u8();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = samples.data() + (std::size_t(y) * width + x) * 4;
            p[0] = std::uint8_t(x * 3), p[1] = std::uint8_t(y * 5), p[2] = std::uint8_t(x ^ y), p[3] = 255;
        }
    return image;
}

SliceExportItem slice(std::string name, CropRect rect) {
    SliceExportItem item;
    item.name = std::move(name);
    item.rect = rect;
    item.enabled = true;
    return item;
}

// A batch where almost every slice depends on an earlier one: repeated
// names, a name that is an earlier slice's numbered name, a folder that an
// earlier slice's file stands in for, failures in between, and formats whose
// encoders take very different times, so that workers finish out of order.
std::vector<SliceExportItem> tangled_batch() {
    const OutputFormat formats[] = {OutputFormat::Png, OutputFormat::Jpeg, OutputFormat::Gif,
                                    OutputFormat::Bmp, OutputFormat::Webp, OutputFormat::Tiff};
    std::vector<SliceExportItem> items;
    for (std::uint32_t n = 0; n < 36; ++n) {
        std::string name = n % 3 == 0 ? "a" : n % 3 == 1 ? "tile_" + std::to_string(n) : "b";
        SliceExportItem item = slice(name, {n * 7 % 50, n * 5 % 40, 8 + n % 24, 6 + n % 19});
        item.format_override = formats[n % 6] == OutputFormat::Png ? std::nullopt : std::optional(formats[n % 6]);
        if (name == "a")
            item.format_override = std::nullopt;  // every "a" is a.png, so they collide
        if (n % 5 == 0)
            item.pad_color = "#10203040";
        items.push_back(item);
    }
    items[4] = slice("a (2)", {0, 0, 10, 10});           // a number the search would hand out
    items[9] = slice("a", {0, 0, 0, 5});                 // fails: nothing to cut
    items[12].custom_file_name = "../escape";            // fails: outside the folder
    items[15] = slice("folder", {1, 1, 4, 4});           // writes folder.png ...
    items[16] = slice("x", {1, 1, 4, 4});                // ... which this one needs as a folder
    items[16].custom_file_name = "folder.png/inside";    // fails: not a directory
    items[20] = slice("sub/nested", {3, 3, 9, 9});       // into an existing subfolder
    items[21] = slice("sub/nested", {4, 4, 9, 9});       // the same again
    items[25].enabled = false;                           // not exported, not counted
    items[30] = slice("existing_folder", {0, 0, 5, 5});  // a folder is in the way
    return items;
}

struct Outcome {
    std::vector<std::string> events;
    std::string summary;
    std::map<std::string, std::string> files;  // relative name -> bytes
};

class SliceWorkersTest : public testing::TestWithParam<const char*> {
protected:
    Outcome run(std::size_t workers, const std::string& folder) {
        std::filesystem::path out = m_dir / folder;
        std::filesystem::create_directories(out / "sub");
        std::filesystem::create_directories(out / "existing_folder.png");
        write_file(out / "a.png", "was here");
        write_file(out / "b.jpg", "was here too");
        write_file(out / "sub" / "nested.png", "nested before");

        SliceExportRequest request;
        request.source_path = m_source.string();
        request.output_dir = out.string();
        request.slices = tangled_batch();
        request.conflict_strategy = GetParam();
        RecordingSink sink;
        auto result = export_slices(request, sink, workers);
        EXPECT_TRUE(result.has_value());

        Outcome outcome;
        outcome.events = sink.lines();
        if (result) {
            result->output_dir.clear();  // differs by folder only
            outcome.summary = to_compact_text(to_json(*result));
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
            if (entry.is_regular_file())
                outcome.files[entry.path().lexically_relative(out).string()] = read_file(entry.path());
        return outcome;
    }

    void SetUp() override { write_file(m_source, encode_png(gradient(64, 48))); }

    TempDir m_dir;
    std::filesystem::path m_source = m_dir / "source.png";
};

TEST_P(SliceWorkersTest, AnyNumberOfWorkersGivesTheSameBatch) {
    // Event payloads carry only positions and planned names, never folders.
    Outcome alone = run(0, "alone");
    ASSERT_GT(alone.files.size(), 12u);
    ASSERT_NE(alone.summary.find("Not a directory"), std::string::npos) << alone.summary;
    for (std::size_t workers : {1, 2, 3, 8}) {
        // Repeated, since a wrong order only shows when threads interleave
        // badly.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(workers) + " workers, round " + std::to_string(round));
            std::string folder = "w" + std::to_string(workers) + "_" + std::to_string(round);
            Outcome pooled = run(workers, folder);
            EXPECT_EQ(pooled.events, alone.events);
            EXPECT_EQ(pooled.summary, alone.summary);
            ASSERT_EQ(pooled.files.size(), alone.files.size());
            for (const auto& [name, bytes] : alone.files) {
                auto found = pooled.files.find(name);
                ASSERT_NE(found, pooled.files.end()) << name;
                EXPECT_TRUE(found->second == bytes) << name << " differs";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Strategies, SliceWorkersTest, testing::Values("rename", "overwrite", "skip"));

TEST(SliceWorkers, EachEventComesBeforeItsSliceIsWritten) {
    TempDir dir;
    write_file(dir / "source.png", encode_png(gradient(64, 64)));
    SliceExportRequest request;
    request.source_path = (dir / "source.png").string();
    request.output_dir = (dir / "out").string();
    request.conflict_strategy = "rename";
    for (std::uint32_t n = 0; n < 64; ++n)
        request.slices.push_back(slice("t" + std::to_string(n), {n % 8 * 8, n / 8 * 8, 8, 8}));

    RecordingSink sink;
    std::vector<std::string> early;
    sink.on_event = [&](std::size_t count) {
        // The slice announced by this event, and every later one, must not
        // have been written yet.
        for (std::size_t n = count - 1; n < request.slices.size(); ++n)
            if (std::filesystem::exists(dir / "out" / ("t" + std::to_string(n) + ".png")))
                early.push_back("t" + std::to_string(n) + " at event " + std::to_string(count));
    };
    auto result = export_slices(request, sink, 4);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->success_count, 64u);
    EXPECT_TRUE(early.empty()) << early.front();
}

TEST(SliceWorkers, SpellingsOfOneFileShareAKey) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    const std::string key = SliceWorkers::write_key(dir / "real" / "Tile.PNG");
    for (const auto& spelling :
         {dir / "link" / "tile.png", dir / "real" / "." / "TILE.png", dir / "real/" / "tile.png"})
        EXPECT_EQ(SliceWorkers::write_key(spelling), key) << spelling;
    EXPECT_NE(SliceWorkers::write_key(dir / "real" / "tile2.png"), key);
}

}  // namespace
}  // namespace vantilo::slice
