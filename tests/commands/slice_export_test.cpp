// The batch slice export end to end on a temporary folder: clipping and
// padding, conflicts, per-slice failures, the summary and the progress events.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "commands/command_table.h"
#include "commands/slice/export.h"
#include "common/app_state.h"
#include "common/messages.h"
#include "imaging/budget.h"
#include "imaging/convert.h"
#include "imaging/load.h"
#include "imaging/region.h"
#include "imaging/write.h"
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

// Both sizes must stay at 26 or below for source_pixel: it multiplies the coordinates by 10, and
// 25 * 10 = 250 is the last multiple that fits in a byte without wrapping.
constexpr std::uint32_t kWidth = 20;
constexpr std::uint32_t kHeight = 16;

// The source's pixels: opaque and distinct everywhere, except two pixels of
// the top-right corner, one fully and one half transparent.
Rgba8Pixel source_pixel(std::uint32_t x, std::uint32_t y) {
    // Tested before the general formula, since both special pixels would otherwise come out
    // opaque. The red of 200 is invisible here and lets a test notice if it leaks into a
    // composite.
    if (x == kWidth - 1 && y == 0)
        return {200, 0, 0, 0};
    if (x == kWidth - 2 && y == 0)
        return {0, 200, 0, 128};
    return {std::uint8_t(x * 10), std::uint8_t(y * 10), 100, 255};
}

DecodedImage source_image() {
    DecodedImage image = DecodedImage::blank(kWidth, kHeight, PixelLayout::Rgba8);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            Rgba8Pixel p = source_pixel(x, y);
            std::uint8_t* at = image.u8().data() + (std::size_t(y) * kWidth + x) * 4;
            at[0] = p.red, at[1] = p.green, at[2] = p.blue, at[3] = p.alpha;
        }
    return image;
}

// Reads four bytes per pixel without checking layout or range, so the image has to be Rgba8 and
// the caller has to check its size first.
Rgba8Pixel pixel(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* at = image.u8().data() + (std::size_t(y) * image.width + x) * 4;
    return {at[0], at[1], at[2], at[3]};
}

// Going through std::to_string prints the channels as numbers; streaming a std::uint8_t would
// print characters.
std::string describe(Rgba8Pixel p) {
    return "(" + std::to_string(p.red) + "," + std::to_string(p.green) + "," + std::to_string(p.blue) + "," +
           std::to_string(p.alpha) + ")";
}

// The optional fields (pad colour, format, quality and custom name) stay at their defaults; a test
// that needs one sets it on the returned item.
SliceExportItem item(std::string name, CropRect rect, bool enabled = true) {
    SliceExportItem slice;
    slice.name = std::move(name);
    slice.rect = rect;
    slice.enabled = enabled;
    return slice;
}

// Gives each test its own folder with a freshly written source. The output folder is deliberately
// not created, so a test that needs files in it beforehand has to make it itself.
class SliceExport : public testing::Test {
protected:
    void SetUp() override { write_file(m_source, encode_png(source_image())); }

    // Leaves the default format and encoder settings as the request type initialises them; the
    // file names expected by the tests show that this means PNG.
    SliceExportRequest request(std::vector<SliceExportItem> slices, std::string strategy = "rename") const {
        SliceExportRequest r;
        r.source_path = m_source.string();
        r.output_dir = m_out.string();
        r.slices = std::move(slices);
        r.conflict_strategy = std::move(strategy);
        return r;
    }

    // Runs the export and checks the rule that every enabled slice ends up in exactly one of the
    // three counters. Tests that expect the whole command to fail call export_slices directly
    // instead.
    SliceExportResult run(const SliceExportRequest& r) {
        auto result = export_slices(r, m_events);
        EXPECT_TRUE(result.has_value()) << result.error().text;
        // EXPECT_TRUE does not stop the test, so an empty result is returned rather than reading a
        // value that is not there.
        if (!result)
            return {};
        EXPECT_EQ(result->success_count + result->failed_count + result->skipped_count, enabled_count(r));
        return result.value();
    }

    static std::uint64_t enabled_count(const SliceExportRequest& r) {
        std::uint64_t count = 0;
        for (const auto& slice : r.slices)
            count += slice.enabled ? 1 : 0;
        return count;
    }

    // Converts whatever was written to Rgba8 so that pixel() can read it. On failure it returns an
    // empty image, which the callers' size checks then report.
    DecodedImage read_back(const std::string& name) const {
        auto image = load_image_file((m_out / name).string());
        EXPECT_TRUE(image.has_value()) << name << ": " << (image ? "" : image.error().text);
        return image ? to_rgba8(image.value()) : DecodedImage{};
    }

    // Declared first because the paths below are built from it, and members are initialised in
    // declaration order.
    TempDir m_dir;
    std::filesystem::path m_source = m_dir / "source.png";
    // Two levels that do not exist yet, so the export has to create the parent folder as well.
    std::filesystem::path m_out = m_dir / "out" / "slices";
    RecordingSink m_events;
};

// --- Clipping and padding ------------------------------------------------

struct GeometryCase {
    const char* name;
    CropRect rect;
    std::optional<std::string> pad;
    std::uint32_t width, height;     // of the written slice
    // For a region that starts beyond the image this is the last column or row, since the start is
    // clamped into the image.
    std::uint32_t first_x, first_y;  // source pixel at the slice's top-left corner
    // Must be set whenever width or height reaches past the image, because the test dereferences
    // it for those pixels.
    std::optional<Rgba8Pixel> fill;  // what lies outside the image, when padded
};

const Rgba8Pixel kRed{255, 0, 0, 255};

// {15, 2, 10, 10} reaches column 25 of 20: without a pad it is cut to 5 columns, with one it keeps
// 10, the last 5 filled. {30, 2, 4, 3} starts past the edge, so x is clamped to 19: one column
// remains when clipped, or four with padding. Leading hashes are optional and may repeat, six or
// eight digits are read, and an unreadable colour such as "#f00" acts like no pad. No case touches
// row 0, whose two see-through pixels would be mixed with the pad.
const GeometryCase kGeometryCases[] = {
    {"inside", {2, 3, 4, 5}, std::nullopt, 4, 5, 2, 3, std::nullopt},
    {"inside_ignores_pad", {2, 3, 4, 5}, "#ff0000", 4, 5, 2, 3, std::nullopt},
    {"inside_ignores_unreadable_pad", {2, 3, 4, 5}, "#zz", 4, 5, 2, 3, std::nullopt},
    {"past_right_edge_clipped", {15, 2, 10, 10}, std::nullopt, 5, 10, 15, 2, std::nullopt},
    {"past_right_edge_padded", {15, 2, 10, 10}, "#ff0000", 10, 10, 15, 2, kRed},
    {"past_right_edge_two_hashes", {15, 2, 10, 10}, "##ff0000", 10, 10, 15, 2, kRed},
    {"past_right_edge_unreadable_pad", {15, 2, 10, 10}, "#f00", 5, 10, 15, 2, std::nullopt},
    {"past_both_edges_translucent_pad", {16, 12, 6, 6}, "00ff0080", 6, 6, 16, 12, Rgba8Pixel{0, 255, 0, 128}},
    {"starts_right_of_image", {30, 2, 4, 3}, std::nullopt, 1, 3, 19, 2, std::nullopt},
    {"starts_right_of_image_padded", {30, 2, 4, 3}, "#ff0000", 4, 3, 19, 2, kRed},
    {"starts_below_image", {1, 40, 2, 2}, std::nullopt, 2, 1, 1, 15, std::nullopt},
};

// Adds the parameter through WithParamInterface because SliceExport already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class SliceGeometryOnDisk : public SliceExport, public testing::WithParamInterface<GeometryCase> {};

TEST_P(SliceGeometryOnDisk, ClipsAndPads) {
    const auto& c = GetParam();
    SliceExportItem slice = item("s", c.rect);
    slice.pad_color = c.pad;
    SliceExportResult result = run(request({slice}));
    ASSERT_EQ(result.success_count, 1u);

    DecodedImage written = read_back("s.png");
    ASSERT_EQ(written.width, c.width);
    ASSERT_EQ(written.height, c.height);
    for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x) {
            // The written slice is mapped back to the source by adding its first source pixel;
            // whatever falls outside the image has to be the fill.
            std::uint32_t source_x = c.first_x + x, source_y = c.first_y + y;
            bool from_image = source_x < kWidth && source_y < kHeight;
            Rgba8Pixel expected = from_image ? source_pixel(source_x, source_y) : *c.fill;
            ASSERT_EQ(pixel(written, x, y), expected)
                << "at " << x << "," << y << ": " << describe(pixel(written, x, y));
        }
}

INSTANTIATE_TEST_SUITE_P(Slices, SliceGeometryOnDisk, testing::ValuesIn(kGeometryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SliceExport, TransparentPixelsShowThePadColourAndStayOpaque) {
    // Covers columns 17 to 21: an opaque pixel, the half transparent one, the fully transparent
    // one, then two columns beyond the image.
    SliceExportItem slice = item("corner", {17, 0, 5, 2});
    slice.pad_color = "#0000ff";
    ASSERT_EQ(run(request({slice})).success_count, 1u);

    DecodedImage written = read_back("corner.png");
    ASSERT_EQ(written.width, 5u);
    ASSERT_EQ(written.height, 2u);
    EXPECT_EQ(pixel(written, 0, 0), source_pixel(17, 0));
    // Half-transparent green over opaque blue: a mix, fully opaque.
    Rgba8Pixel half = pixel(written, 1, 0);
    EXPECT_EQ(half.alpha, 255);
    EXPECT_EQ(half.red, 0);
    // Green is about 200 * 128 / 255 = 100 and blue about 255 * 127 / 255 = 127. The looser bounds
    // leave room for a different rounding.
    EXPECT_GT(half.green, 90);
    EXPECT_GT(half.blue, 120);
    // Fully transparent red: nothing of it remains.
    EXPECT_EQ(pixel(written, 2, 0), (Rgba8Pixel{0, 0, 255, 255}));
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(pixel(written, x, y).alpha, 255) << x << "," << y;
}

TEST(SliceCompositing, AnythingOverAnOpaqueColourIsOpaque) {
    // All 256 values are tried because a rounding error could give 254 for just some of them. The
    // counter is an int, as a std::uint8_t would wrap at 255 and never end the loop.
    for (int alpha = 0; alpha <= 255; ++alpha)
        for (Rgba8Pixel bottom :
             {Rgba8Pixel{0, 0, 0, 255}, Rgba8Pixel{255, 255, 255, 255}, Rgba8Pixel{9, 99, 199, 255}})
            ASSERT_EQ(composite_over(Rgba8Pixel{255, 128, 0, std::uint8_t(alpha)}, bottom).alpha, 255) << alpha;
}

TEST(SliceCompositing, TransparentKeepsTheBottomAndOpaqueReplacesIt) {
    Rgba8Pixel bottom{1, 2, 3, 40};
    // The bottom comes back unchanged, including its own alpha of 40; it is not made opaque.
    EXPECT_EQ(composite_over(Rgba8Pixel{9, 9, 9, 0}, bottom), bottom);
    EXPECT_EQ(composite_over(Rgba8Pixel{9, 8, 7, 255}, bottom), (Rgba8Pixel{9, 8, 7, 255}));
    // Over a fully transparent bottom there is nothing to add, so the top keeps its alpha.
    EXPECT_EQ(composite_over(Rgba8Pixel{9, 8, 7, 100}, Rgba8Pixel{0, 0, 0, 0}).alpha, 100);
}

TEST(SliceCanvas, RefusesCanvasesBeyondTheBudget) {
    // Fixes the limit for this test, so the outcome does not depend on the limit otherwise in
    // force.
    ScopedPixelBudget budget(512ull * 1024 * 1024);
    DecodedImage region = DecodedImage::blank(1, 1, PixelLayout::Rgba8);
    // The first pair needs more bytes than 64 bits can count, so a size computed without an
    // overflow check could go wrong. The second has 268435456 pixels, which is below the limit's
    // number, but 1073741824 bytes at four per pixel; it is refused because the bytes count.
    for (auto [width, height] : {std::pair{4294967295u, 4294967295u}, std::pair{65536u, 4096u}}) {
        auto canvas = extend_with_pad(region, width, height, kRed);
        ASSERT_FALSE(canvas.has_value());
        // rfind with position 0 tests for a prefix; the details after it are left open.
        EXPECT_EQ(canvas.error().text.rfind("切片尺寸过大: ", 0), 0u) << canvas.error().text;
    }
}

TEST_F(SliceExport, EverySliceIsWrittenAsEightBitRgba) {
    // A 16-bit grey source: each sample v must arrive as (v + 128) / 257.
    DecodedImage grey = DecodedImage::blank(4, 1, PixelLayout::Grey16);
    // Chosen around the rounding: 128 gives 256 / 257 = 0 and is the largest value that still
    // becomes 0, 32896 is exactly 128 * 257, and 65535 must reach 255 without overflowing.
    const std::uint16_t values[] = {0, 128, 32896, 65535};
    std::copy(std::begin(values), std::end(values), grey.u16().begin());
    // Replaces the source that SetUp wrote.
    write_file(m_source, encode_png(grey));
    ASSERT_EQ(run(request({item("g", {0, 0, 4, 1})})).success_count, 1u);

    // Loaded directly rather than with read_back, which converts to Rgba8 and would hide a slice
    // written in another layout.
    auto written = load_image_file((m_out / "g.png").string());
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->layout, PixelLayout::Rgba8);
    for (std::uint32_t x = 0; x < 4; ++x) {
        auto expected = std::uint8_t((values[x] + 128) / 257);
        EXPECT_EQ(pixel(written.value(), x, 0), (Rgba8Pixel{expected, expected, expected, 255})) << x;
    }
}

// --- Encoder settings ----------------------------------------------------

struct SettingsCase {
    const char* name;
    OutputFormat default_format;
    // When set, it decides both the encoder and the file's extension.
    std::optional<OutputFormat> format_override;
    std::optional<std::uint8_t> default_quality;
    // Wins over default_quality, and also takes effect when no default is given.
    std::optional<std::uint8_t> quality_override;
    std::optional<std::uint8_t> default_png_compression;
    const char* file_name;
    OutputFormat written_format;
    // In the order quality, PNG compression, and a third setting that no case here sets.
    EncoderSettings expected;  // what the written file must equal when encoded directly
};

// The pairs of qualities lie far apart, such as 90 and 20, so that picking the wrong one changes
// the encoded bytes. The case without any quality checks that its absence is passed on to the
// encoder instead of a number filled in by the export.
const SettingsCase kSettingsCases[] = {
    {"override_without_default",
     OutputFormat::Png,
     OutputFormat::Jpeg,
     std::nullopt,
     10,
     std::nullopt,
     "s.jpg",
     OutputFormat::Jpeg,
     {10, std::nullopt, std::nullopt}},
    {"override_beats_default",
     OutputFormat::Jpeg,
     std::nullopt,
     90,
     20,
     std::nullopt,
     "s.jpg",
     OutputFormat::Jpeg,
     {20, std::nullopt, std::nullopt}},
    {"default_quality",
     OutputFormat::Jpeg,
     std::nullopt,
     30,
     std::nullopt,
     std::nullopt,
     "s.jpg",
     OutputFormat::Jpeg,
     {30, std::nullopt, std::nullopt}},
    {"no_quality_at_all",
     OutputFormat::Jpeg,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "s.jpg",
     OutputFormat::Jpeg,
     {std::nullopt, std::nullopt, std::nullopt}},
    {"png_compression_passed_on",
     OutputFormat::Png,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     0,
     "s.png",
     OutputFormat::Png,
     {std::nullopt, 0, std::nullopt}},
    {"override_to_tiff",
     OutputFormat::Gif,
     OutputFormat::Tiff,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "s.tiff",
     OutputFormat::Tiff,
     {}},
    {"gif_default",
     OutputFormat::Gif,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "s.gif",
     OutputFormat::Gif,
     {}},
};

class SliceSettings : public SliceExport, public testing::WithParamInterface<SettingsCase> {};

// The settings are not visible in a finished file, so the test encodes the same region itself with
// the expected settings and compares the two files byte for byte.
TEST_P(SliceSettings, ReachTheEncoder) {
    const auto& c = GetParam();
    // Lies inside the image and away from row 0, so neither clipping nor transparency affects the
    // comparison.
    const CropRect rect{1, 1, 8, 6};
    SliceExportItem slice = item("s", rect);
    slice.format_override = c.format_override;
    slice.quality_override = c.quality_override;
    SliceExportRequest r = request({slice});
    r.default_format = c.default_format;
    r.default_quality = c.default_quality;
    r.default_png_compression = c.default_png_compression;
    SliceExportResult result = run(r);
    ASSERT_EQ(result.success_count, 1u) << (result.failures.empty() ? "" : result.failures[0].error);

    // Needs no extension, because the format is handed to the writer explicitly.
    auto direct = m_dir / "direct";
    ASSERT_TRUE(
        write_image_file(copy_region_rgba8(source_image(), rect), direct.string(), c.written_format, c.expected));
    // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two binary files.
    EXPECT_TRUE(read_file(m_out / c.file_name) == read_file(direct)) << "the slice was encoded with other settings";
    EXPECT_EQ(result.total_size, std::filesystem::file_size(direct));
}

INSTANTIATE_TEST_SUITE_P(Slices, SliceSettings, testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Conflicts -----------------------------------------------------------

struct ConflictCase {
    const char* name;
    std::string strategy;
    const char* written;  // the file the slice went to; nullptr when skipped
};

// Just the exact lower-case words "overwrite" and "skip" are recognised; any other text, even
// "Overwrite" or an empty string, renames. As "a.png" and "a (1).png" are both taken, the first
// free name is "a (2).png".
const ConflictCase kConflictCases[] = {
    {"overwrite", "overwrite", "a.png"},
    {"skip", "skip", nullptr},
    {"capital_overwrite_renames", "Overwrite", "a (2).png"},
    {"empty_renames", "", "a (2).png"},
    {"any_text_renames", "rename", "a (2).png"},
};

class SliceConflict : public SliceExport, public testing::WithParamInterface<ConflictCase> {};

TEST_P(SliceConflict, WithTwoFilesPresent) {
    // The export has not run yet, so the folder must exist before the old files can be put in it.
    std::filesystem::create_directories(m_out);
    write_file(m_out / "a.png", "old a");
    write_file(m_out / "a (1).png", "old a1");
    SliceExportResult result = run(request({item("a", {0, 0, 3, 3})}, GetParam().strategy));

    ASSERT_EQ(m_events.payloads.size(), 1u);
    // The event carries the planned name even if the slice is then renamed or skipped.
    EXPECT_EQ(m_events.payloads[0], R"({"current":1,"total":1,"fileName":"a.png"})");
    EXPECT_EQ(read_file(m_out / "a (1).png"), "old a1");
    if (GetParam().written == nullptr) {
        EXPECT_EQ(result.skipped_count, 1u);
        // A skipped slice adds nothing to the size, although a file of that name is present.
        EXPECT_EQ(result.total_size, 0u);
        EXPECT_EQ(read_file(m_out / "a.png"), "old a");
        return;
    }
    EXPECT_EQ(result.success_count, 1u);
    EXPECT_EQ(read_back(GetParam().written).width, 3u);
    EXPECT_EQ(result.total_size, std::filesystem::file_size(m_out / GetParam().written));
    // With overwrite, "a.png" is the file just replaced, so its old text is expected in the other
    // cases only.
    if (std::string(GetParam().written) != "a.png") {
        EXPECT_EQ(read_file(m_out / "a.png"), "old a");
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, SliceConflict, testing::ValuesIn(kConflictCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SameNameCase {
    const char* name;
    std::string strategy;
    std::uint64_t success, skipped;
    // Must be listed in sorted order; a space sorts before a dot, so "a (1).png" comes before
    // "a.png".
    std::vector<std::string> files;
};

const SameNameCase kSameNameCases[] = {
    {"overwrite", "overwrite", 2, 0, {"a.png"}},
    {"skip", "skip", 1, 1, {"a.png"}},
    {"rename", "rename", 2, 0, {"a (1).png", "a.png"}},
};

class SliceSameName : public SliceExport, public testing::WithParamInterface<SameNameCase> {};

// The folder starts out empty, so the conflict arises between two slices of one batch. The second
// has to see the first one's name as taken, even though files are written on worker threads.
TEST_P(SliceSameName, SecondSliceFindsTheFirst) {
    SliceExportResult result = run(request({item("a", {0, 0, 2, 2}), item("a", {0, 0, 4, 4})}, GetParam().strategy));
    EXPECT_EQ(result.success_count, GetParam().success);
    EXPECT_EQ(result.skipped_count, GetParam().skipped);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_out))
        files.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before comparing.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, GetParam().files);
    // Overwrite leaves the second slice's pixels, skip the first's.
    if (GetParam().strategy != "rename") {
        // The first slice is 2 pixels wide and the second 4, so the width tells whose pixels the
        // file holds.
        EXPECT_EQ(read_back("a.png").width, GetParam().strategy == "overwrite" ? 4u : 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, SliceSameName, testing::ValuesIn(kSameNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SliceExport, ConflictIsResolvedBeforeTheGeometry) {
    std::filesystem::create_directories(m_out);
    write_file(m_out / "a.png", "old");
    // The region has zero width and would fail if it were looked at. Being skipped instead shows
    // that the name is settled first.
    SliceExportResult skipped = run(request({item("a", {0, 0, 0, 5})}, "skip"));
    EXPECT_EQ(skipped.skipped_count, 1u);
    EXPECT_TRUE(skipped.failures.empty());

    // Renamed and then failing: the record still names the planned file.
    SliceExportResult failed = run(request({item("a", {0, 0, 0, 5})}, "rename"));
    ASSERT_EQ(failed.failures.size(), 1u);
    EXPECT_EQ(failed.failures[0].file_name, "a.png");
    EXPECT_EQ(failed.failures[0].error, "切片区域无效");
    // The name chosen by renaming must not leave an empty file behind when the slice then fails.
    EXPECT_FALSE(std::filesystem::exists(m_out / "a (1).png"));
}

// --- Failures, summary and events ----------------------------------------

TEST_F(SliceExport, FailuresAreRecordedAndTheBatchGoesOn) {
    std::filesystem::create_directories(m_out / "existing");
    SliceExportItem custom = item("ignored", {0, 0, 2, 2});
    // The name is used as given, blanks included, so the file is " c .png".
    custom.custom_file_name = " c ";
    // It starts in the last column, so without a pad it would be clipped to 1 by 16 and succeed.
    // With one the full canvas is needed: 100000 * 100000 pixels of four bytes, about 40 GB.
    SliceExportItem huge = item("huge", {19, 0, 100000, 100000});
    huge.pad_color = "#000000";
    // Two numberings apply to this list: failures give the index in the whole list, disabled
    // slices included, while events count just the enabled ones. "empty" is thus failure index 3
    // but event 2 of 7.
    auto r = request({
        item("off0", {0, 0, 0, 0}, false),  // 0
        item("a", {0, 0, 4, 4}),            // 1
        item("off2", {0, 0, 1, 1}, false),  // 2
        item("empty", {3, 3, 0, 2}),        // 3: empty region
        item("missing/b", {0, 0, 2, 2}),    // 4: folder not there
        item("../escape", {0, 0, 2, 2}),    // 5: outside the folder
        item("existing/d", {0, 0, 2, 2}),   // 6
        huge,                               // 7: canvas too large
        custom,                             // 8
    });
    std::vector<bool> existed_at_event;
    // Records at the time of each event whether "a.png" is there, because after the run the order
    // could no longer be seen.
    m_events.on_event = [&](std::size_t) { existed_at_event.push_back(std::filesystem::exists(m_out / "a.png")); };
    SliceExportResult result = run(r);

    EXPECT_EQ(result.success_count, 3u);
    EXPECT_EQ(result.failed_count, 4u);
    EXPECT_EQ(result.skipped_count, 0u);
    EXPECT_EQ(result.output_dir, m_out.string());
    ASSERT_EQ(result.failures.size(), 4u);
    EXPECT_EQ(result.failures[0].index, 3u);
    EXPECT_EQ(result.failures[0].file_name, "empty.png");
    EXPECT_EQ(result.failures[0].error, "切片区域无效");
    EXPECT_EQ(result.failures[1].index, 4u);
    EXPECT_EQ(result.failures[1].file_name, "missing/b.png");
    EXPECT_EQ(result.failures[1].error.rfind("创建文件失败: ", 0), 0u) << result.failures[1].error;
    EXPECT_EQ(result.failures[2].index, 5u);
    // The expected text comes from the same message function as the export's, so this checks which
    // error is raised and for which name, not its wording.
    EXPECT_EQ(result.failures[2].error, msg::slice_name_outside("../escape.png").error().text);
    EXPECT_EQ(result.failures[3].index, 7u);
    EXPECT_EQ(result.failures[3].error.rfind("切片尺寸过大: ", 0), 0u) << result.failures[3].error;

    EXPECT_FALSE(std::filesystem::exists(m_out.parent_path() / "escape.png"));
    // The sum covers the three files written; failed slices contribute nothing.
    EXPECT_EQ(result.total_size, std::filesystem::file_size(m_out / "a.png") +
                                     std::filesystem::file_size(m_out / "existing" / "d.png") +
                                     std::filesystem::file_size(m_out / " c .png"));

    // Slices that will fail are announced as well, so current runs to 7 without gaps.
    const std::vector<std::string> expected_payloads = {
        R"({"current":1,"total":7,"fileName":"a.png"})",
        R"({"current":2,"total":7,"fileName":"empty.png"})",
        R"({"current":3,"total":7,"fileName":"missing/b.png"})",
        R"({"current":4,"total":7,"fileName":"../escape.png"})",
        R"({"current":5,"total":7,"fileName":"existing/d.png"})",
        R"({"current":6,"total":7,"fileName":"huge.png"})",
        R"({"current":7,"total":7,"fileName":" c .png"})",
    };
    EXPECT_EQ(m_events.payloads, expected_payloads);
    EXPECT_EQ(m_events.names, std::vector<std::string>(7, "slice-export-progress"));
    // Each event goes out before its slice is written. (Slices are written on
    // worker threads, so an earlier slice may still be in progress when a
    // later event goes out; slice_workers_test.cpp covers the order.)
    ASSERT_EQ(existed_at_event.size(), 7u);
    EXPECT_FALSE(existed_at_event[0]);
}

TEST_F(SliceExport, EmptyOrAllDisabledListStillPreparesTheBatch) {
    for (auto slices : {std::vector<SliceExportItem>{}, std::vector{item("a", {0, 0, 1, 1}, false)}}) {
        // Removed each time, so the second list also has to create the folder itself.
        std::filesystem::remove_all(m_dir / "out");
        auto result = export_slices(request(slices), m_events);
        ASSERT_TRUE(result.has_value()) << result.error().text;
        // The whole reply is compared as text, which also fixes the order of its keys.
        EXPECT_EQ(to_compact_text(to_json(result.value())),
                  R"({"successCount":0,"failedCount":0,"skippedCount":0,"outputDir":")" + m_out.string() +
                      R"(","totalSize":0,"failures":[]})");
        EXPECT_TRUE(std::filesystem::is_directory(m_out));
        EXPECT_TRUE(std::filesystem::is_empty(m_out));
    }
    EXPECT_TRUE(m_events.payloads.empty());

    // The source is still loaded, so a bad one fails the command; the folder stays.
    std::filesystem::remove_all(m_dir / "out");
    write_file(m_source, "not an image");
    // Even with no slices to cut, the source is decoded. The folder checked below shows that it is
    // created before that step.
    auto result = export_slices(request({}), m_events);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text.rfind("图片解码失败: ", 0), 0u) << result.error().text;
    EXPECT_TRUE(std::filesystem::is_directory(m_out));
}

TEST_F(SliceExport, WholeBatchFailuresComeBeforeAnySlice) {
    // Without a source the command as a whole fails, rather than each slice by itself, and no
    // progress event may have gone out.
    std::filesystem::remove(m_source);
    auto missing = export_slices(request({item("a", {0, 0, 1, 1})}), m_events);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "无法打开文件: No such file or directory (os error 2)");
    EXPECT_TRUE(std::filesystem::is_directory(m_out));

    // The source is put back so that the output folder is the one thing wrong in the second half.
    write_file(m_source, encode_png(source_image()));
    write_file(m_dir / "file", "x");
    auto r = request({item("a", {0, 0, 1, 1})});
    // A regular file stands where the folder should be, and the error has to say that it is not a
    // directory.
    r.output_dir = (m_dir / "file").string();
    auto not_a_folder = export_slices(r, m_events);
    ASSERT_FALSE(not_a_folder.has_value());
    EXPECT_EQ(not_a_folder.error().text, "创建输出目录失败: Not a directory (os error 20)");
    EXPECT_TRUE(m_events.payloads.empty());
}

// --- Through the command table -------------------------------------------

TEST_F(SliceExport, MalformedDisabledElementRefusesTheWholeCall) {
    // Here rect is an array of four numbers, while the coordinates tests pass an object with named
    // fields; the reader takes both.
    auto args = parse_json(R"({"sourcePath":")" + m_source.string() + R"(","outputDir":")" + m_out.string() +
                           R"(","slices":[{"name":"a","rect":[0,0,2,2],"enabled":true},)"
                           R"({"name":"b","rect":[0,0,2,2],"enabled":false,"qualityOverride":300}],)"
                           R"("defaultFormat":"png","conflictStrategy":"skip"})");
    ASSERT_TRUE(args.has_value());
    AppState state = AppState::for_folder(m_dir.path());
    // Two levels of result: has_value says that the command was found and ran, success whether it
    // accepted its arguments.
    auto reply = Dispatcher(command_table()).dispatch("export_slices", args.value(), CallContext{state, m_events});
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->success);
    // The reply's text is itself JSON, so an error message arrives with its quotation marks.
    EXPECT_EQ(reply->json,
              R"("invalid args `slices` for command `export_slices`: invalid value: integer `300`, expected u8")");
    // Arguments are read in full before anything is touched, so not even the output folder exists,
    // although the bad value sits in a disabled slice.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out"));
    EXPECT_TRUE(m_events.payloads.empty());

    (*args)["slices"][1]["qualityOverride"] = nullptr;
    // A null override counts as not given, so the same call now succeeds.
    reply = Dispatcher(command_table()).dispatch("export_slices", args.value(), CallContext{state, m_events});
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->success) << reply->json;
    EXPECT_TRUE(std::filesystem::exists(m_out / "a.png"));
}

}  // namespace
}  // namespace vantilo::slice
