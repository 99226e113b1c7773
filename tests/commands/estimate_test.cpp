// Size estimates before an export: the same steps as the export, the bytes
// counted. A measured size must be the size of the file the export writes.
#include "commands/estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/events.h"
#include "commands/slice/export.h"
#include "common/messages.h"
#include "support/images.h"
#include "support/metadata_fixtures.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Gradients with grain whose strength changes across the picture, so that
// its parts compress differently.
DecodedImage photo(std::uint32_t width, std::uint32_t height) {
    // Each row and column is a pure function of width, height and the fixed seed below, so a case
    // that fails can be repeated with the same bytes.
    DecodedImage image = DecodedImage::blank(width, height, PixelLayout::Rgb8);
    std::uint32_t state = 5;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps at 32 bits, which the generator relies on. One state step
            // per pixel gives all three channels of that pixel the same grain.
            state = state * 1664525u + 1013904223u;
            // Strength runs from 1 at the left edge to 8 at the right: with width 300, x = 0 gives
            // 1 and x = 299 gives 1 + 2392 / 300 = 8.
            int strength = 1 + int(8 * x / width);
            // The top byte is used because the low bits of such a generator repeat after short
            // periods. For strength 3 the remainder is 0 to 6, so the grain is -3 to 3.
            int grain = int(state >> 24) % (2 * strength + 1) - strength;
            std::uint8_t* p = image.u8().data() + (std::size_t(y) * width + x) * 3;
            // The clamp matters at the edges: without it a grain of -1 at x = 0 would turn into
            // 255, a bright dot on a dark edge.
            p[0] = std::uint8_t(std::clamp(int(x * 255 / width) + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(int(y * 255 / height) + grain, 0, 255));
            p[2] = std::uint8_t(std::clamp(128 + int(std::sin(x * 0.05) * 60) + grain, 0, 255));
        }
    return image;
}

// Googletest builds a new fixture for each test, so the folder, the source file and the sources
// object are never carried from one test to the next.
class Estimate : public testing::Test {
protected:
    void SetUp() override {
        // The JPEG carries both a colour profile and EXIF data, so the cases that keep metadata
        // have something to copy and the bytes to count.
        write_file(m_source, jpeg_with_metadata(photo(300, 200), icc_profile(900, "RGB "), exif_block(6)));
    }

    TempDir m_dir;
    // Initialised from m_dir, so it must stay declared after it.
    fs::path m_source = m_dir / "photo.jpg";
    // Shared by the estimate calls within one test; AChangedSourceIsDecodedAgain depends on using
    // the same object twice.
    EstimateSources m_sources;
    // No test calls request() on this token. Tests of cancelling make their own.
    CancelToken m_never;
};

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores. The function changes a config whose paths are already set.
struct ImageCase {
    const char* name;
    std::function<void(ExportConfig&)> adjust;
};

// Each case sets only what it is about; the other settings keep the defaults of ExportConfig, for
// the estimate and the export alike.
const ImageCase kImageCases[] = {
    {"png", [](ExportConfig& c) { c.format = OutputFormat::Png; }},
    {"png_palette_with_dpi",
     [](ExportConfig& c) {
         c.format = OutputFormat::Png;
         c.options.png_palette = true;
         c.dpi = 144;
     }},
    {"jpeg_420_progressive_kept_metadata",
     [](ExportConfig& c) {
         c.format = OutputFormat::Jpeg;
         c.quality = 70;
         c.options.jpeg_chroma = JpegChroma::Quarter;
         c.options.jpeg_progressive = true;
         c.options.keep_icc = true;
         c.options.keep_exif = true;
     }},
    {"webp_lossy_cropped",
     [](ExportConfig& c) {
         c.format = OutputFormat::Webp;
         c.options.webp_lossless = false;
         // Lies wholly inside the 300 x 200 source: it ends at x = 160 and y = 110, so no clipping
         // is involved here.
         c.crop = CropRect{10, 20, 150, 90};
     }},
    {"webp_lossless_scaled",
     [](ExportConfig& c) {
         c.format = OutputFormat::Webp;
         c.resize = ResizeOption{true, "percent", 40, "lanczos3"};
     }},
    {"gif", [](ExportConfig& c) { c.format = OutputFormat::Gif; }},
    {"bmp", [](ExportConfig& c) { c.format = OutputFormat::Bmp; }},
    {"tiff_with_profile",
     [](ExportConfig& c) {
         c.format = OutputFormat::Tiff;
         c.options.keep_icc = true;
     }},
};

class ImageEstimate : public Estimate, public testing::WithParamInterface<ImageCase> {};

TEST_P(ImageEstimate, IsTheSizeOfTheFileTheExportWrites) {
    ExportConfig config;
    config.source_path = m_source.string();
    config.output_path = (m_dir / "out").string();
    GetParam().adjust(config);
    // The estimate runs before the export, while the fresh folder holds no output, so its size
    // cannot come from a finished file.
    auto estimate = estimate_image_export(config, m_sources, m_never);
    ASSERT_TRUE(estimate.has_value()) << estimate.error().text;
    auto exported = export_image(config);
    ASSERT_TRUE(exported.has_value()) << exported.error().text;
    EXPECT_EQ(estimate->total_bytes, exported->file_size);
    // These two checks count most for the cropped and scaled cases, where the result's dimensions
    // differ from the source's.
    EXPECT_EQ(estimate->width, exported->width);
    EXPECT_EQ(estimate->height, exported->height);
    EXPECT_FALSE(estimate->estimated);
    EXPECT_TRUE(estimate->slices.empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, ImageEstimate, testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Estimate, FailsWithTheExportsTexts) {
    ExportConfig config;
    config.source_path = (m_dir / "missing.png").string();
    auto missing = estimate_image_export(config, m_sources, m_never);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, export_image(config).error().text);

    // The source now exists, so cancelling is the one reason left for the calls below to fail.
    config.source_path = m_source.string();
    CancelToken cancelled;
    // Requested before the call, so this covers a token that is already set at the start, not one
    // set midway.
    cancelled.request();
    auto stopped = estimate_image_export(config, m_sources, cancelled);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().text, msg::slice_cancelled().error().text);

    SliceEstimateRequest request;
    request.source_path = m_source.string();
    request.slices.push_back(slice::SliceExportItem{"a", {0, 0, 10, 10}, true, {}, {}, {}, {}, {}});
    auto batch_stopped = estimate_slice_export(request, m_sources, cancelled);
    ASSERT_FALSE(batch_stopped.has_value());
    EXPECT_EQ(batch_stopped.error().text, msg::slice_cancelled().error().text);
}

// A grid of `columns` x `rows` cells over a width x height picture.
std::vector<slice::SliceExportItem> grid(std::uint32_t width, std::uint32_t height, std::uint32_t columns,
                                         std::uint32_t rows) {
    std::vector<slice::SliceExportItem> items;
    for (std::uint32_t row = 0; row < rows; ++row)
        for (std::uint32_t column = 0; column < columns; ++column) {
            // Items are added row by row, so the index is row * columns + column. LargeBatch
            // relies on this to get a column back from an index.
            slice::SliceExportItem item;
            // Distinct names keep the files of one batch from overwriting each other.
            item.name = "s" + std::to_string(row) + "_" + std::to_string(column);
            // Division rounds down. 300 x 200 in 3 x 2 cells gives exact 100 x 100 cells, but a
            // width of 10 in 3 columns gives origins 0, 3 and 6 with width 3, leaving the last
            // pixel column uncovered.
            item.rect = CropRect{column * width / columns, row * height / rows, width / columns, height / rows};
            item.enabled = true;
            items.push_back(item);
        }
    return items;
}

// The real batch's file sizes, by slice index.
std::map<std::uint64_t, std::uint64_t> exported_sizes(const SliceEstimateRequest& estimate_request,
                                                      const fs::path& folder) {
    // The settings are copied field by field. A setting added to the estimate request must be
    // copied here too, or the two runs would be compared under different settings.
    slice::SliceExportRequest request;
    request.source_path = estimate_request.source_path;
    request.output_dir = folder.string();
    request.slices = estimate_request.slices;
    request.default_format = estimate_request.default_format;
    request.default_quality = estimate_request.default_quality;
    request.default_png_compression = estimate_request.default_png_compression;
    request.options = estimate_request.options;
    // Files keep their planned names under this strategy, which the lookup below needs to find
    // them.
    request.conflict_strategy = "overwrite";
    NullEventSink events;
    auto result = slice::export_slices(request, events, 2);
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
    // this function returns a map.
    EXPECT_TRUE(result.has_value());
    std::map<std::uint64_t, std::uint64_t> sizes;
    for (std::size_t index = 0; index < request.slices.size(); ++index) {
        const auto& item = request.slices[index];
        if (!item.enabled)
            continue;
        // The slice's own format wins over the default, and the file name is planned from the
        // result.
        OutputFormat format = item.format_override.value_or(request.default_format);
        std::error_code error;
        auto size = fs::file_size(folder / slice::planned_file_name(item, format), error);
        // A file that cannot be read counts as 0, so the caller's comparison fails for that slice
        // instead of an exception ending the test.
        sizes[index] = error ? 0 : size;
    }
    return sizes;
}

TEST_F(Estimate, ASmallBatchIsMeasuredWhole) {
    SliceEstimateRequest request;
    request.source_path = m_source.string();
    request.slices = grid(300, 200, 3, 2);
    // From here each slice of the 3 x 2 grid differs in one respect, except slice 0, which keeps
    // the batch defaults.
    request.slices[1].enabled = false;
    request.slices[2].format_override = OutputFormat::Webp;
    request.slices[3].quality_override = 40;
    // The source ends at 300 x 200, so only 50 x 50 pixels of this rectangle hold picture. Slice 5
    // takes the same rectangle with a pad colour, so the two cover both ways of treating the
    // overhang.
    request.slices[4].rect = CropRect{250, 150, 100, 100};  // past the corner: clipped
    request.slices[5].rect = CropRect{250, 150, 100, 100};
    request.slices[5].pad_color = "#ff000080";  // padded to the whole rectangle
    request.default_format = OutputFormat::Jpeg;
    request.options.jpeg_chroma = JpegChroma::Quarter;
    request.options.keep_icc = true;
    auto estimate = estimate_slice_export(request, m_sources, m_never);
    ASSERT_TRUE(estimate.has_value()) << estimate.error().text;
    EXPECT_FALSE(estimate->estimated);

    auto sizes = exported_sizes(request, m_dir / "small");
    // Must come before the lookups below: operator[] on the map adds a 0 for an index that is
    // absent, which would change the count.
    ASSERT_EQ(estimate->slices.size(), sizes.size());
    std::uint64_t total = 0;
    for (const SliceSize& size : estimate->slices) {
        EXPECT_TRUE(size.measured);
        EXPECT_EQ(size.bytes, sizes[size.index]) << "slice " << size.index;
        total += sizes[size.index];
    }
    EXPECT_EQ(estimate->total_bytes, total);
    EXPECT_EQ(estimate->slices[0].index, 0u);
    EXPECT_EQ(estimate->slices[1].index, 2u);  // the disabled slice is left out, its index counted
}

struct BatchCase {
    const char* name;
    OutputFormat format;
    std::function<void(SliceEstimateRequest&)> adjust;
};

// The chroma and lossless settings are fixed here where the format has them; the PNG case keeps
// the default options.
const BatchCase kBatchCases[] = {
    {"png", OutputFormat::Png, [](SliceEstimateRequest&) {}},
    {"jpeg_420", OutputFormat::Jpeg, [](SliceEstimateRequest& r) { r.options.jpeg_chroma = JpegChroma::Quarter; }},
    {"webp_lossy", OutputFormat::Webp, [](SliceEstimateRequest& r) { r.options.webp_lossless = false; }},
};

// A 2048 x 1280 source, made once: cut into 64 slices of 256 x 160 it holds
// more pixels than a batch measured whole.
const fs::path& large_source() {
    // Declared before the path, so it is built first and destroyed last. The folder lives until
    // the program ends, since the tests that share it each have their own fixture.
    static TempDir folder;
    static const fs::path path = [] {
        fs::path file = folder / "large.png";
        write_file(file, encode_png(photo(2048, 1280)));
        return file;
    }();
    return path;
}

// The fixture still writes its small JPEG, but these tests read the large source instead and use
// m_dir only for the exported files.
class LargeBatch : public Estimate, public testing::WithParamInterface<BatchCase> {};

TEST_P(LargeBatch, IsEstimatedFromASampleWithinTenPercent) {
    SliceEstimateRequest request;
    request.source_path = large_source().string();
    request.slices = grid(2048, 1280, 8, 8);
    request.default_format = GetParam().format;
    GetParam().adjust(request);
    auto estimate = estimate_slice_export(request, m_sources, m_never);
    ASSERT_TRUE(estimate.has_value()) << estimate.error().text;
    EXPECT_TRUE(estimate->estimated);
    // Slices outside the sample are listed too, with an estimated size.
    ASSERT_EQ(estimate->slices.size(), 64u);

    auto sizes = exported_sizes(request, m_dir / "large");
    std::uint64_t total = 0;
    std::size_t measured = 0;
    std::set<std::uint64_t> columns;
    for (const SliceSize& size : estimate->slices) {
        total += sizes[size.index];
        if (size.measured) {
            ++measured;
            // The grid has 8 columns and is filled row by row: slice 37 is row 4, column 5.
            columns.insert(size.index % 8);
            EXPECT_EQ(size.bytes, sizes[size.index]) << "slice " << size.index;
        }
    }
    EXPECT_EQ(measured, kMeasuredSlices);
    // The sample is spread over the grid, not stuck to a few of its columns.
    EXPECT_GE(columns.size(), 6u);
    // Converted to double before subtracting, because the unsigned difference would wrap when the
    // estimate is below the total. 95 estimated against 100 written gives 0.05.
    double error = std::abs(double(estimate->total_bytes) - double(total)) / double(total);
    EXPECT_LT(error, 0.10) << estimate->total_bytes << " estimated, " << total << " written";
}

INSTANTIATE_TEST_SUITE_P(Formats, LargeBatch, testing::ValuesIn(kBatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Estimate, EveryFormatOfASampledBatchIsMeasured) {
    SliceEstimateRequest request;
    request.source_path = large_source().string();
    request.slices = grid(2048, 1280, 8, 8);
    // The only BMP among the 64 slices. If the sample missed it, no measured BMP would be there to
    // base its size on.
    request.slices[37].format_override = OutputFormat::Bmp;
    auto estimate = estimate_slice_export(request, m_sources, m_never);
    ASSERT_TRUE(estimate.has_value());
    // Starts as false, so the test also fails when slice 37 is absent from the result.
    bool bmp_measured = false;
    for (const SliceSize& size : estimate->slices)
        if (size.index == 37)
            bmp_measured = size.measured;
    EXPECT_TRUE(bmp_measured);
}

TEST_F(Estimate, AChangedSourceIsDecodedAgain) {
    ExportConfig config;
    config.source_path = (m_dir / "changing.png").string();
    write_file(config.source_path, encode_png(photo(40, 30)));
    auto first = estimate_image_export(config, m_sources, m_never);
    // Same path and same sources object, but a new width: a picture remembered from the first call
    // would show up as 40 instead of 80.
    write_file(config.source_path, encode_png(photo(80, 30)));
    auto second = estimate_image_export(config, m_sources, m_never);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->width, 40u);
    EXPECT_EQ(second->width, 80u);
}

// A null failure means the arguments must be accepted; otherwise the error text must match
// exactly.
struct ArgsCase {
    const char* name;
    const char* args;
    const char* failure;  // nothing: read
};

// The "everything" case also passes an output folder, showing that a key the estimate has no use
// for is not an error.
const ArgsCase kArgsCases[] = {
    {"minimal", R"({"sourcePath":"a.png","slices":[],"defaultFormat":"png"})", nullptr},
    {"everything",
     R"({"sourcePath":"a.png","slices":[],"defaultFormat":"webp","defaultQuality":80,"defaultPngCompression":9,)"
     R"("webpLossless":false,"jpegChroma":"4:2:0","jpegProgressive":true,"pngPalette":true,"keepIcc":true,)"
     R"("keepExif":false,"outputDir":"ignored"})",
     nullptr},
    {"missing_source", R"({"slices":[],"defaultFormat":"png"})",
     "invalid args `sourcePath` for command `export.estimate_slices`: command export.estimate_slices missing "
     "required key sourcePath"},
    {"format_capitalised", R"({"sourcePath":"a.png","slices":[],"defaultFormat":"PNG"})",
     "invalid args `defaultFormat` for command `export.estimate_slices`: unknown variant `PNG`, expected one of "
     "`png`, `jpeg`, `webp`, `gif`, `bmp`, `tiff`"},
    {"quality_past_eight_bits", R"({"sourcePath":"a.png","slices":[],"defaultFormat":"png","defaultQuality":300})",
     "invalid args `defaultQuality` for command `export.estimate_slices`: invalid value: integer `300`, expected u8"},
    {"chroma_unknown", R"({"sourcePath":"a.png","slices":[],"defaultFormat":"png","jpegChroma":"4:4:0"})",
     "invalid args `jpegChroma` for command `export.estimate_slices`: unknown variant `4:4:0`, expected one of "
     "`4:4:4`, `4:2:0`"},
    {"slice_without_rect", R"({"sourcePath":"a.png","slices":[{"name":"a","enabled":true}],"defaultFormat":"png"})",
     "invalid args `slices` for command `export.estimate_slices`: missing field `rect`"},
};

// Needs no fixture files: only the reading of the arguments is tested, and no case creates the
// "a.png" it names.
class EstimateArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(EstimateArgs, AreReadLikeTheExports) {
    auto args = parse_json(GetParam().args);
    ASSERT_TRUE(args.has_value());
    auto request = read_slice_estimate_request("export.estimate_slices", *args);
    if (GetParam().failure == nullptr) {
        EXPECT_TRUE(request.has_value()) << request.error().text;
    } else {
        ASSERT_FALSE(request.has_value());
        // The left side is compared as a string, so this checks the characters and not the
        // pointers.
        EXPECT_EQ(request.error().text, GetParam().failure);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EstimateArgs, testing::ValuesIn(kArgsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo
