// export_image reads PNG (not interlaced) and single-scan JPEG sources in
// bands of rows when it crops or scales, and decodes everything else whole.
// Whichever way it goes, everything observable must be the same: the written
// file's bytes, the reply, and every failure's text, with the previous
// target left as it was.
#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/resize_export_commands.h"
#include "imaging/budget.h"
#include "imaging/rows.h"
#include "imaging/write.h"
#include "support/allocation_probe.h"
#include "support/images.h"
#include "support/metadata_fixtures.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 48;

// What the previous export left at the target.
constexpr const char* kPrevious = "the previous export";

struct Source {
    const char* name;
    const char* file;
    Bytes bytes;
    bool rows = true;  // opens as a RowStream
};

// A progressive JPEG, which the library decodes only whole.
Bytes progressive_jpeg(const TempDir& dir) {
    const fs::path path = dir / "progressive.jpg";
    EncoderSettings settings;
    settings.jpeg_progressive = true;
    EXPECT_TRUE(write_image_file(sample_image(PixelLayout::Rgb8, kWidth, kHeight), path.string(), OutputFormat::Jpeg,
                                 settings));
    return read_file(path);
}

// Sources whose rows take more than the megabyte a band holds, so that the
// crop and the resample meet rows that arrive in more than one band.
constexpr std::uint32_t kWideWidth = 3000;
constexpr std::uint32_t kWideHeight = 120;

std::vector<Source> sources() {
    TempDir dir;
    std::vector<std::uint8_t> cmyk;
    for (std::uint32_t i = 0; i < kWidth * kHeight * 4; ++i)
        cmyk.push_back(std::uint8_t(i * 13));
    const DecodedImage rgb = sample_image(PixelLayout::Rgb8, kWidth, kHeight);
    const ByteVector icc = icc_profile(200, "RGB ");
    const ByteVector exif = exif_block(6);
    const Bytes png = encode_png(sample_image(PixelLayout::Rgba8, kWidth, kHeight));
    const Bytes png_with_blocks = png_with_chunk(png_with_chunk(png, "iCCP", iccp_data(icc)), "eXIf", exif);
    return {
        {"rgba8_png", "s.png", png},
        {"rgb8_png", "s.png", encode_png(rgb)},
        {"grey8_png", "s.png", encode_png(sample_image(PixelLayout::Grey8, kWidth, kHeight))},
        {"grey_alpha8_png", "s.png", encode_png(sample_image(PixelLayout::GreyAlpha8, kWidth, kHeight))},
        {"grey16_png", "s.png", encode_png(sample_image(PixelLayout::Grey16, kWidth, kHeight))},
        {"rgb16_png", "s.png", encode_png(sample_image(PixelLayout::Rgb16, kWidth, kHeight))},
        {"rgba16_png", "s.png", encode_png(sample_image(PixelLayout::Rgba16, kWidth, kHeight))},
        {"palette_png", "s.png", testing_support::palette_png(kWidth, kHeight)},
        {"png_with_profile_and_exif", "s.png", png_with_blocks},
        {"wide_rgba8_png", "s.png", encode_png(sample_image(PixelLayout::Rgba8, kWideWidth, kWideHeight))},
        {"rgb_jpeg", "s.jpg", encode_jpeg(rgb, 90)},
        {"grey_jpeg", "s.jpg", encode_jpeg(sample_image(PixelLayout::Grey8, kWidth, kHeight), 90)},
        {"cmyk_jpeg", "s.jpg", encode_jpeg_cmyk(kWidth, kHeight, cmyk, 95)},
        {"jpeg_with_profile_and_exif", "s.jpg", jpeg_with_metadata(rgb, icc, exif)},
        {"wide_rgb_jpeg", "s.jpg", encode_jpeg(sample_image(PixelLayout::Rgb8, kWideWidth, kWideHeight), 90)},
        // Decoded whole either way.
        {"interlaced_png", "s.png", encode_png(sample_image(PixelLayout::Rgba8, kWidth, kHeight), true), false},
        {"progressive_jpeg", "s.jpg", progressive_jpeg(dir), false},
        {"rgb16_tiff", "s.tiff", encode_tiff(sample_image(PixelLayout::Rgb16, kWidth, kHeight)), false},
    };
}

// A crop in thousandths of the image's sides (more than 1000 reaches past
// them), so that one table fits sources of every size.
struct Crop {
    std::uint32_t x, y, width, height;
};

struct Request {
    const char* name;
    std::optional<Crop> crop;
    std::optional<ResizeOption> resize;
    OutputFormat format = OutputFormat::Png;
};

ResizeOption scale(const char* mode, double value, const char* filter) {
    return ResizeOption{true, mode, value, filter};
}

const std::vector<Request>& requests() {
    static const std::vector<Request> kRequests = {
        {"crop_at_the_top", Crop{0, 0, 500, 300}, {}, OutputFormat::Png},
        {"crop_in_the_middle", Crop{250, 350, 500, 300}, {}, OutputFormat::Png},
        {"crop_at_the_bottom", Crop{300, 700, 400, 300}, {}, OutputFormat::Png},
        {"crop_cut_at_the_corner", Crop{900, 900, 500, 500}, {}, OutputFormat::Png},
        {"crop_cut_at_the_left_edge", Crop{0, 200, 2000, 100}, {}, OutputFormat::Png},
        {"crop_pulled_back_into_the_image", Crop{5000, 5000, 100, 100}, {}, OutputFormat::Png},
        {"crop_of_one_row", Crop{100, 500, 800, 1}, {}, OutputFormat::Png},
        {"crop_of_everything", Crop{0, 0, 1000, 1000}, {}, OutputFormat::Png},
        {"empty_crop_writes_the_source", Crop{100, 100, 0, 500}, {}, OutputFormat::Png},
        {"crop_to_jpeg", Crop{100, 200, 700, 600}, {}, OutputFormat::Jpeg},
        {"crop_to_webp", Crop{100, 200, 700, 600}, {}, OutputFormat::Webp},
        {"crop_to_gif", Crop{100, 200, 700, 600}, {}, OutputFormat::Gif},
        {"crop_to_bmp", Crop{100, 200, 700, 600}, {}, OutputFormat::Bmp},
        {"crop_to_tiff", Crop{100, 200, 700, 600}, {}, OutputFormat::Tiff},
        {"crop_halved_nearest", Crop{100, 100, 800, 800}, scale("percent", 50, "nearest"), OutputFormat::Png},
        {"crop_halved_triangle", Crop{100, 100, 800, 800}, scale("percent", 50, "triangle"), OutputFormat::Png},
        {"crop_halved_catmull_rom", Crop{100, 100, 800, 800}, scale("percent", 50, "catmull-rom"), OutputFormat::Png},
        {"crop_halved_lanczos3", Crop{100, 100, 800, 800}, scale("percent", 50, "lanczos3"), OutputFormat::Jpeg},
        {"crop_enlarged_to_a_width", Crop{400, 0, 200, 1000}, scale("width", 150, "lanczos3"), OutputFormat::Webp},
        {"crop_to_a_height", Crop{0, 300, 1000, 600}, scale("height", 7, "catmull-rom"), OutputFormat::Tiff},
        {"crop_to_the_longest_side", Crop{200, 100, 600, 900}, scale("longest", 40, "triangle"), OutputFormat::Bmp},
        {"crop_reduced_strongly", Crop{0, 0, 1000, 1000}, scale("percent", 4, "lanczos3"), OutputFormat::Png},
        {"crop_at_its_own_size", Crop{100, 100, 500, 500}, scale("percent", 100, "lanczos3"), OutputFormat::Png},
        {"crop_unknown_mode", Crop{100, 100, 500, 500}, scale("Width", 5, "nearest"), OutputFormat::Png},
        {"crop_scaling_disabled", Crop{100, 100, 500, 500}, ResizeOption{false, "width", 5, "nearest"},
         OutputFormat::Gif},
        {"scale_only_halved", {}, scale("percent", 50, "lanczos3"), OutputFormat::Png},
        {"scale_only_enlarged", {}, scale("width", 130, "triangle"), OutputFormat::Tiff},
        {"scale_only_nearest", {}, scale("longest", 30, "nearest"), OutputFormat::Webp},
        {"scale_only_to_jpeg", {}, scale("height", 20, "catmull-rom"), OutputFormat::Jpeg},
        {"scale_only_at_the_same_size", {}, scale("percent", 100, "triangle"), OutputFormat::Png},
        {"neither_crop_nor_scale", {}, {}, OutputFormat::Png},
    };
    return kRequests;
}

std::string extension(OutputFormat format) { return std::string(kOutputFormats[std::size_t(format)].extension); }

ExportConfig config_for(const Request& request, const fs::path& source, std::uint32_t width, std::uint32_t height,
                        const fs::path& out) {
    ExportConfig config;
    config.source_path = source.string();
    config.output_path = out.string();
    config.format = request.format;
    if (request.crop) {
        auto part = [](std::uint32_t side, std::uint32_t thousandths) {
            return std::uint32_t(std::uint64_t(side) * thousandths / 1000);
        };
        config.crop = CropRect{part(width, request.crop->x), part(height, request.crop->y),
                               part(width, request.crop->width), part(height, request.crop->height)};
    }
    config.resize = request.resize;
    // The blocks, where the source has them, are written again.
    config.options.keep_icc = true;
    config.options.keep_exif = true;
    if (request.format == OutputFormat::Png)
        config.dpi = 144.0;
    return config;
}

struct Outcome {
    std::string reply;  // the reply's JSON, or the failure text
    std::string file;   // what is at the target afterwards
};

Outcome run(const ExportConfig& config, ExportReading reading) {
    write_file(config.output_path, kPrevious);
    auto result = export_image(config, reading);
    Outcome outcome{result ? to_compact_text(to_json(*result)) : result.error().text, read_file(config.output_path)};
    fs::remove(config.output_path);
    return outcome;
}

void expect_same(const Outcome& banded, const Outcome& whole) {
    EXPECT_EQ(banded.reply, whole.reply);
    EXPECT_EQ(banded.file.size(), whole.file.size());
    EXPECT_TRUE(banded.file == whole.file) << "the files differ";
}

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

class ExportStreaming : public testing::TestWithParam<Source> {};

TEST_P(ExportStreaming, BandsAndTheWholeImageWriteTheSameFiles) {
    const Source& source = GetParam();
    TempDir dir;
    const fs::path path = dir / source.file;
    write_file(path, source.bytes);
    auto stream = RowStream::open(path.string(), MetadataKinds{});
    ASSERT_EQ(stream != nullptr, source.rows);
    const bool wide = std::string(source.name).find("wide") != std::string::npos;
    const std::uint32_t width = wide ? kWideWidth : kWidth;
    const std::uint32_t height = wide ? kWideHeight : kHeight;
    for (const Request& request : requests()) {
        SCOPED_TRACE(request.name);
        const ExportConfig config =
            config_for(request, path, width, height, dir / ("out." + extension(request.format)));
        Outcome whole = run(config, ExportReading::Whole);
        // The one failure a sound source may meet: an encoder that does not
        // take the pixels' layout (TIFF and grey with alpha).
        if (whole.file == kPrevious) {
            EXPECT_NE(whole.reply.find("编码失败: unsupported pixel layout"), std::string::npos) << whole.reply;
        }
        expect_same(run(config, ExportReading::Banded), whole);
        // Auto picks either way by format and request.
        expect_same(run(config, ExportReading::Auto), whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ExportStreaming, testing::ValuesIn(sources()),
                         [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// The point of the bands: a crop or a scaling of a large source never holds
// its decoded pixels whole, which the whole decode does; at most a quarter
// of them at once, the most a resample's ring of source rows holds.
TEST(ExportStreamingMemory, NeverHoldsTheWholeDecodedSource) {
    TempDir dir;
    const fs::path path = dir / "large.png";
    constexpr std::uint32_t kSide = 2048;  // 16 MiB of 8-bit RGBA, in a small file
    write_file(path, encode_png(solid_image(PixelLayout::Rgba8, kSide, kSide, {10, 200, 30, 255})));
    const std::size_t decoded = std::size_t(kSide) * kSide * 4;
    const std::vector<Request> cases = {
        {"crop", Crop{400, 450, 100, 100}, {}, OutputFormat::Png},
        {"crop_and_scale", Crop{100, 100, 400, 400}, scale("percent", 50, "lanczos3"), OutputFormat::Png},
        {"scale", {}, scale("percent", 25, "triangle"), OutputFormat::Png},
    };
    for (const Request& request : cases) {
        SCOPED_TRACE(request.name);
        const ExportConfig config = config_for(request, path, kSide, kSide, dir / "out.png");
        std::size_t largest = 0;
        {
            AllocationProbe probe;
            ASSERT_TRUE(export_image(config, ExportReading::Banded));
            largest = probe.largest_request();
        }
        EXPECT_LE(largest, decoded / 4);
        AllocationProbe probe;
        ASSERT_TRUE(export_image(config, ExportReading::Whole));
        EXPECT_GE(probe.largest_request(), decoded);
    }
}

// --- Failures ----------------------------------------------------------------

// A source whose rows above `good_rows` decode and whose damage lies below
// them: `damaged` is the truncated file.
struct DamagedSource {
    const char* name;
    const char* file;
    Bytes damaged;
    std::uint32_t good_rows;
};

// Noise, which compresses so little that the file's last tenth holds the
// last rows (libpng reads the image data in blocks of a few kilobytes).
DecodedImage noise_image(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
    DecodedImage image = DecodedImage::blank(width, height, layout);
    std::uint32_t x = 1;
    for (std::uint8_t& sample : image.u8()) {
        x = x * 1103515245u + 12345u;
        sample = std::uint8_t(x >> 16);
    }
    return image;
}

std::vector<DamagedSource> damaged_sources() {
    const Bytes png = encode_png(noise_image(PixelLayout::Rgba8, kWideWidth, kWideHeight));
    const Bytes jpeg = encode_jpeg(noise_image(PixelLayout::Rgb8, kWideWidth, kWideHeight), 90);
    Bytes flipped = png;
    flipped[flipped.size() * 9 / 10] = char(flipped[flipped.size() * 9 / 10] ^ 0x5a);
    return {
        {"truncated_png", "s.png", truncated(png, png.size() * 9 / 10), 20},
        {"damaged_png", "s.png", flipped, 20},
        {"truncated_jpeg", "s.jpg", truncated(jpeg, jpeg.size() * 9 / 10), 16},
    };
}

void PrintTo(const DamagedSource& source, std::ostream* out) { *out << source.name; }

class ExportStreamingDamage : public testing::TestWithParam<DamagedSource> {};

// The whole decode fails on damage anywhere in the source, so a banded read
// reads on to the end after the rows it needs, and fails the same way before
// the target is touched; a refusal of the crop or the scaling comes after
// the damage, as it does after the whole decode.
TEST_P(ExportStreamingDamage, BelowTheCropFailsAsTheWholeDecodeFails) {
    const DamagedSource& source = GetParam();
    TempDir dir;
    const fs::path path = dir / source.file;
    write_file(path, source.damaged);
    {
        // The damage is below the crops: the rows they need are sound.
        auto stream = RowStream::open(path.string(), MetadataKinds{});
        ASSERT_NE(stream, nullptr);
        stream->keep_rows(source.good_rows);
        ASSERT_TRUE(stream->read_to(source.good_rows));
        ASSERT_FALSE(stream->read_to(kWideHeight));
    }
    const std::uint32_t good = source.good_rows * 1000 / kWideHeight;
    const std::vector<Request> cases = {
        {"crop", Crop{100, 0, 500, good}, {}, OutputFormat::Png},
        {"crop_and_scale", Crop{0, 0, 1000, good}, scale("percent", 50, "lanczos3"), OutputFormat::Jpeg},
        {"nearest_scale_that_needs_no_bottom_rows", Crop{0, 0, 1000, good}, scale("height", 1, "nearest"),
         OutputFormat::Png},
    };
    for (std::uint64_t budget : {std::uint64_t(0), std::uint64_t(64)}) {
        std::optional<ScopedPixelBudget> small;
        if (budget != 0)
            small.emplace(budget);
        for (const Request& request : cases) {
            SCOPED_TRACE(std::string(request.name) + (budget != 0 ? ", over the budget" : ""));
            const ExportConfig config = config_for(request, path, kWideWidth, kWideHeight, dir / "out.png");
            Outcome whole = run(config, ExportReading::Whole);
            EXPECT_EQ(whole.reply.rfind("图片解码失败: ", 0), 0u) << whole.reply;
            EXPECT_EQ(whole.file, kPrevious);
            expect_same(run(config, ExportReading::Banded), whole);
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Sources, ExportStreamingDamage, testing::ValuesIn(damaged_sources()),
                         [](const testing::TestParamInfo<DamagedSource>& info) {
                             return std::string(info.param.name);
                         });

TEST(ExportStreamingFailures, SameTextBothWaysAndTheTargetKept) {
    TempDir dir;
    const fs::path png = dir / "s.png";
    write_file(png, encode_png(sample_image(PixelLayout::Rgb8, kWidth, kHeight)));
    struct Case {
        const char* name;
        fs::path source;
        Request request;
        std::uint64_t budget;  // 0: the machine's own
        const char* expected;
    };
    const Case cases[] = {
        {"missing_source",
         dir / "missing.png",
         {"crop", Crop{0, 0, 500, 500}, {}, OutputFormat::Png},
         0,
         // The system's own words follow; they differ between systems.
         "无法打开文件: "},
        {"crop_over_the_budget",
         png,
         {"crop", Crop{0, 0, 500, 500}, {}, OutputFormat::Png},
         2048,
         "图片尺寸过大: 32 × 24 像素需要 3072 字节，超过内存上限 2048 字节"},
        {"crop_before_scaling_over_the_budget",
         png,
         {"crop", Crop{0, 0, 1000, 1000}, scale("percent", 10, "triangle"), OutputFormat::Png},
         4096,
         "图片尺寸过大: 64 × 48 像素需要 12288 字节，超过内存上限 4096 字节"},
        {"scaled_over_the_budget",
         png,
         {"scale", {}, scale("percent", 200, "lanczos3"), OutputFormat::Png},
         16384,
         "图片缩放失败: 结果尺寸 128 × 96 过大，内存不足"},
        {"scaled_beyond_memory",
         png,
         {"scale", Crop{0, 0, 500, 500}, scale("width", 300000, "lanczos3"), OutputFormat::Png},
         0,
         "图片缩放失败: 结果尺寸 300000 × 225000 过大，内存不足"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScopedPixelBudget> budget;
        if (c.budget != 0)
            budget.emplace(c.budget);
        const ExportConfig config = config_for(c.request, c.source, kWidth, kHeight, dir / "out.png");
        Outcome whole = run(config, ExportReading::Whole);
        if (std::string_view(c.expected).ends_with(": "))
            EXPECT_TRUE(whole.reply.starts_with(c.expected) && whole.reply.ends_with(" (os error 2)")) << whole.reply;
        else
            EXPECT_EQ(whole.reply, c.expected);
        EXPECT_EQ(whole.file, kPrevious);
        expect_same(run(config, ExportReading::Banded), whole);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The stream holds the source's bytes and reads it to its end before the
// target is written, so the source may be the target, as with the whole
// decode.
TEST(ExportStreamingFailures, ExportOverItsOwnSource) {
    TempDir dir;
    const struct {
        const char* file;
        Bytes bytes;
    } sources[] = {
        {"s.png", encode_png(sample_image(PixelLayout::Rgba16, kWideWidth, kWideHeight))},
        {"s.jpg", encode_jpeg(sample_image(PixelLayout::Rgb8, kWideWidth, kWideHeight), 90)},
    };
    const Request request{"crop_and_scale", Crop{100, 100, 500, 800}, scale("percent", 50, "catmull-rom"),
                          OutputFormat::Tiff};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.file);
        const fs::path path = dir / source.file;
        write_file(path, source.bytes);
        Outcome elsewhere =
            run(config_for(request, path, kWideWidth, kWideHeight, dir / "out.tiff"), ExportReading::Whole);
        auto over = export_image(config_for(request, path, kWideWidth, kWideHeight, path), ExportReading::Banded);
        ASSERT_TRUE(over) << over.error().text;
        EXPECT_TRUE(read_file(path) == elsewhere.file);

        // A damaged source stays as it was.
        const Bytes damaged = truncated(source.bytes, source.bytes.size() * 9 / 10);
        write_file(path, damaged);
        auto failed = export_image(config_for(request, path, kWideWidth, kWideHeight, path), ExportReading::Banded);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(read_file(path) == damaged);
    }
}

}  // namespace
}  // namespace vantilo
