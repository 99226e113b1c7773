/*
 * Sends JSON text through the command table to `resize_image` and `export_image`, then judges each
 * call by its reply and by the files it leaves on disk. The fixture makes a folder per test,
 * writes generated images there as TIFF sources, and gives the commands a separate working folder
 * so that their own output can be counted. Written images are read back with reference decoders
 * and compared with freshly generated samples, so the program's own decoders take no part in
 * judging the results. Tables of cases cover box checks, crop fitting, scaling and argument
 * errors, with placeholders swapped for real paths just before the call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "commands/resize_export_commands.h"
#include "common/app_state.h"
#include "imaging/region.h"
#include "support/commands.h"
#include "support/images.h"
#include "support/reference_codecs.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Quotes and escapes `text` as a JSON string. It serves both to splice paths into argument text
// and to build the full expected reply of a failed call, since an error reply is a bare JSON
// string.
std::string json_string(const std::string& text) { return to_compact_text(Json(text)); }

// Collects the keys in iteration order. The expected lists in the tests are not alphabetical, so
// these checks hold only while `Json` keeps keys in the order of the reply text.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

class ResizeExport : public testing::Test {
protected:
    // `m_temp` is only a path until this runs; the folder has to exist before a resize can write
    // into it or `working_file_count` can list it.
    void SetUp() override { fs::create_directory(m_temp); }

    // A source of `layout` stored as TIFF, which holds every layout as it is.
    std::string source(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
        // The counter gives each source its own name, so a test can hold several without one
        // overwriting another. They land in `m_dir`, outside `m_temp`, and so never count as
        // working files.
        fs::path path = m_dir / ("source-" + std::to_string(m_sources++) + ".tiff");
        write_file(path, encode_tiff(sample_image(layout, width, height)));
        return path.string();
    }

    // A call through the command table, with arguments as the page sends them.
    Reply call(const std::string& command, const std::string& args_text) {
        auto args = parse_json(args_text);
        // `EXPECT_TRUE` rather than `ASSERT_TRUE`, because the fatal form returns without a value
        // and cannot be used in a function that returns a `Reply`. Malformed text is reported and
        // the call goes on with a null `Json`.
        EXPECT_TRUE(args.has_value()) << args_text;
        // The state is built anew for every call, so two calls in one test share nothing but the
        // files on disk.
        AppState state = AppState::for_folder(m_dir.path());
        state.temp_dir = m_temp;
        NullEventSink events;
        return call_command(command, args ? *args : Json(), CallContext{state, events});
    }

    // For calls that should succeed. A failed reply is recorded with its text but does not stop
    // the test; the caller still gets whatever the reply parsed to, or null if it did not parse.
    Json call_ok(const std::string& command, const std::string& args_text) {
        Reply reply = call(command, args_text);
        EXPECT_TRUE(reply.success) << reply.json;
        auto json = parse_json(reply.json);
        return json ? *json : Json();
    }

    // `resize` and `export_` take the bare config object, add the outer `config` argument and
    // return the raw `Reply`, so a test can look at failures, which `call_ok` would report as
    // errors.
    Reply resize(const std::string& config) { return call("resize_image", R"({"config":)" + config + "}"); }
    Reply export_(const std::string& config) { return call("export_image", R"({"config":)" + config + "}"); }

    // Counts the direct entries of `m_temp` by walking the iterator to its end. The folder must
    // exist, as opening an iterator on a missing one throws.
    std::size_t working_file_count() const {
        return std::size_t(std::distance(fs::directory_iterator(m_temp), fs::directory_iterator()));
    }

    // Members are initialised in declaration order, and `m_temp` is built from `m_dir`, so `m_dir`
    // has to stay first.
    TempDir m_dir;
    fs::path m_temp = m_dir / "temp";
    int m_sources = 0;
};

// --- resize_image ------------------------------------------------------------

TEST_F(ResizeExport, ResizeRepliesWithTheRequestedBoxAndWritesTheFittedImage) {
    std::string src = source(PixelLayout::Rgb8, 1000, 500);
    Json result = call_ok("resize_image", R"({"config":{"sourcePath":)" + json_string(src) +
                                              R"(,"targetWidth":300,"targetHeight":300,"filter":"lanczos3"}})");
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"path", "width", "height", "fileSize"}));
    // The reply repeats the requested 300 x 300 box, not the size of the file. The file keeps the
    // proportions of the source: the smaller of 300/1000 and 300/500 is 0.3, which gives the 300 x
    // 150 checked below.
    EXPECT_EQ(result["width"], 300);
    EXPECT_EQ(result["height"], 300);
    fs::path path(result["path"].get<std::string>());
    EXPECT_EQ(path.parent_path(), m_temp);
    // The name must be a lower-case version 4 UUID: the third group starts with the version digit
    // 4, the fourth with 8, 9, a or b for the variant.
    EXPECT_TRUE(
        std::regex_match(path.filename().string(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png")))
        << path.filename();
    EXPECT_EQ(result["fileSize"].get<std::uint64_t>(), fs::file_size(path));
    auto written = reference_decode_png(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, 300u);
    EXPECT_EQ(written->height, 150u);
    EXPECT_EQ(written->layout, PixelLayout::Rgb8);
}

TEST_F(ResizeExport, ResizeEnlargesAndKeepsSixteenBits) {
    std::string src = source(PixelLayout::Rgba16, 10, 5);
    Json result = call_ok("resize_image", R"({"config":{"sourcePath":)" + json_string(src) +
                                              R"(,"targetWidth":20,"targetHeight":20,"filter":"catmull-rom"}})");
    auto written = reference_decode_png(result["path"].get<std::string>());
    ASSERT_TRUE(written);
    // The ratios are 20/10 = 2 and 20/5 = 4; the smaller one wins, so the image doubles to 20 x 10
    // and fits inside the 20 x 20 box.
    EXPECT_EQ(written->width, 20u);
    EXPECT_EQ(written->height, 10u);
    EXPECT_EQ(written->layout, PixelLayout::Rgba16);
}

TEST_F(ResizeExport, ResizeToTheSameSizeWritesTheImageUnchanged) {
    std::string src = source(PixelLayout::Rgb8, 40, 20);
    Json result = call_ok("resize_image", R"({"config":{"sourcePath":)" + json_string(src) +
                                              R"(,"targetWidth":40,"targetHeight":20,"filter":"nearest"}})");
    auto written = reference_decode_png(result["path"].get<std::string>());
    ASSERT_TRUE(written);
    // The sample is generated a second time instead of being kept, which relies on `sample_image`
    // giving the same pixels for the same arguments. TIFF and PNG hold them without loss, so exact
    // equality is fair.
    EXPECT_EQ(written->pixels, sample_image(PixelLayout::Rgb8, 40, 20).pixels);
}

TEST_F(ResizeExport, ResizeWithAnUnknownFilterUsesTheTriangle) {
    std::string src = source(PixelLayout::Rgb8, 40, 20);
    // Resizes the same source with the given filter and returns only the pixels, so that filters
    // can be compared by their effect.
    auto written_with = [&](const char* filter) {
        Json result =
            call_ok("resize_image", R"({"config":{"sourcePath":)" + json_string(src) +
                                        R"(,"targetWidth":17,"targetHeight":17,"filter":")" + filter + R"("}})");
        return reference_decode_png(result["path"].get<std::string>()).value_or(DecodedImage{}).pixels;
    };
    // Filter names are case-sensitive: the capital L makes `Lanczos3` unknown, and it falls back
    // to the triangle without an error. The inequality after it shows that the filters really
    // differ on this image, without which the equality would prove nothing.
    EXPECT_EQ(written_with("Lanczos3"), written_with("triangle"));
    EXPECT_NE(written_with("lanczos3"), written_with("triangle"));
}

TEST_F(ResizeExport, ResizeRecordsTheDpiOnlyWhenGiven) {
    std::string src = source(PixelLayout::Rgb8, 40, 20);
    // Tells whether the written PNG has a pHYs chunk, where PNG stores its pixel density. `dpi` is
    // spliced in as raw JSON, so the same helper can send a number or `null`; `null` counts as not
    // given.
    auto has_phys = [&](const std::string& dpi) {
        Json result = call_ok("resize_image", R"({"config":{"sourcePath":)" + json_string(src) +
                                                  R"(,"targetWidth":20,"targetHeight":20,"filter":"triangle","dpi":)" +
                                                  dpi + "}}");
        for (const auto& chunk : png_chunks(read_file(result["path"].get<std::string>())))
            if (chunk.type == "pHYs")
                return true;
        return false;
    };
    EXPECT_TRUE(has_phys("300"));
    EXPECT_FALSE(has_phys("null"));
}

TEST_F(ResizeExport, TwoResizeCallsWriteTwoFiles) {
    // The source is made once and both calls get the same text, so a different reply can only come
    // from the name chosen for the output file.
    std::string config = R"({"sourcePath":)" + json_string(source(PixelLayout::Grey8, 30, 30)) +
                         R"(,"targetWidth":10,"targetHeight":10,"filter":"triangle"})";
    Reply first = resize(config);
    Reply second = resize(config);
    ASSERT_TRUE(first.success && second.success);
    EXPECT_NE(first.json, second.json);
    EXPECT_EQ(working_file_count(), 2u);
}

struct ResizeFailureCase {
    const char* name;
    const char* config;  // "{src}" stands for a readable source
    // The complete error text, before it is quoted as JSON.
    const char* expected;
};

// The argument cases show how strict parsing is: 10.0 is refused although it is whole, and -1 is
// refused by the type before the box check sees it. 4294967295 is the largest 32-bit value, so it
// parses and passes the box check; a square source fitted into that square box keeps the full
// size, and the call fails on the memory needed.
const ResizeFailureCase kResizeFailures[] = {
    // The box is checked before the source is opened, so a missing one does not matter.
    {"zero_width", R"({"sourcePath":"/no/such/file.png","targetWidth":0,"targetHeight":10,"filter":"triangle"})",
     "目标宽高必须为正整数"},
    {"zero_height", R"({"sourcePath":"{src}","targetWidth":10,"targetHeight":0,"filter":"triangle"})",
     "目标宽高必须为正整数"},
    {"fractional_width", R"({"sourcePath":"{src}","targetWidth":10.0,"targetHeight":10,"filter":"triangle"})",
     "invalid args `config` for command `resize_image`: invalid type: floating point `10.0`, expected u32"},
    {"negative_height", R"({"sourcePath":"{src}","targetWidth":10,"targetHeight":-1,"filter":"triangle"})",
     "invalid args `config` for command `resize_image`: invalid value: integer `-1`, expected u32"},
    {"missing_filter", R"({"sourcePath":"{src}","targetWidth":10,"targetHeight":10})",
     "invalid args `config` for command `resize_image`: missing field `filter`"},
    {"result_too_large",
     R"({"sourcePath":"{src}","targetWidth":4294967295,"targetHeight":4294967295,"filter":"lanczos3"})",
     "图片缩放失败: 结果尺寸 4294967295 × 4294967295 过大，内存不足"},
};

// Deriving from the fixture as well as `WithParamInterface` lets a table-driven test use the same
// helpers as the plain ones.
class ResizeFailures : public ResizeExport, public testing::WithParamInterface<ResizeFailureCase> {};

TEST_P(ResizeFailures, FailWithTheirTextAndWriteNothing) {
    std::string config = GetParam().config;
    std::size_t at = config.find("{src}");
    // A source is made only for the cases that ask for one; 5 is the length of `{src}`. Writing it
    // does not disturb the count below, which looks at `m_temp` alone.
    if (at != std::string::npos)
        config.replace(at, 5, source(PixelLayout::Rgb8, 20, 20));
    Reply reply = resize(config);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.json, json_string(GetParam().expected));
    EXPECT_EQ(working_file_count(), 0u);
}

// GoogleTest needs case names that are unique and made of letters, digits and underscores, which
// is why the tables use names like `zero_width`.
INSTANTIATE_TEST_SUITE_P(Cases, ResizeFailures, testing::ValuesIn(kResizeFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResizeExport, ResizePassesOnTheTextsOfLoadingAndWriting) {
    Reply missing = resize(R"({"sourcePath":"/no/such/file.png","targetWidth":5,"targetHeight":5,"filter":""})");
    // `rfind(text, 0) == 0` is a starts-with test. The prefix includes the opening quote of the
    // JSON string, and what follows the prefix is left open and only printed on failure.
    EXPECT_EQ(missing.json.rfind("\"无法打开文件: ", 0), 0u) << missing.json;

    std::string src = source(PixelLayout::Rgb8, 20, 20);
    // `fs::remove` deletes a directory only when it is empty, which holds here because no resize
    // has written anything yet. The source stays readable, so loading succeeds and the failure
    // comes from creating the output file.
    fs::remove(m_temp);
    Reply no_temp =
        resize(R"({"sourcePath":)" + json_string(src) + R"(,"targetWidth":5,"targetHeight":5,"filter":"triangle"})");
    EXPECT_EQ(no_temp.json.rfind("\"创建文件失败: ", 0), 0u) << no_temp.json;
}

// --- export_image ------------------------------------------------------------

TEST_F(ResizeExport, ExportWithoutCropOrScalingKeepsTheLayout) {
    std::string src = source(PixelLayout::Rgb16, 30, 20);
    std::string out = (m_dir / "out.png").string();
    Json result = call_ok("export_image", R"({"config":{"sourcePath":)" + json_string(src) +
                                              R"(,"format":"png","outputPath":)" + json_string(out) + "}}");
    // The order differs from the `resize_image` reply: here `fileSize` comes straight after
    // `path`.
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"path", "fileSize", "width", "height"}));
    EXPECT_EQ(result["path"], out);
    EXPECT_EQ(result["fileSize"].get<std::uint64_t>(), fs::file_size(out));
    EXPECT_EQ(result["width"], 30);
    EXPECT_EQ(result["height"], 20);
    auto written = reference_decode_png(out);
    ASSERT_TRUE(written);
    // With no crop the pixels reach the encoder in their own layout, so 16-bit samples survive. A
    // crop would turn them into 8-bit RGBA, as the crop cases below check.
    EXPECT_EQ(written->layout, PixelLayout::Rgb16);
    EXPECT_EQ(written->pixels, sample_image(PixelLayout::Rgb16, 30, 20).pixels);
}

struct CropCase {
    const char* name;
    CropRect crop;
    CropRect expected;  // the region of the source that is written; width 0: the whole image as it is
};

// The source is 1000 x 800. A start beyond an edge moves to the last pixel, so x 5000 becomes 999
// and leaves a width of 1, and y 9000 becomes 799 and leaves a height of 1. The size is then cut
// at the edge: x 900 with width 500 keeps 1000 - 900 = 100. A zero width or height means no crop
// at all, even when the start lies outside the image.
const CropCase kCropCases[] = {
    {"inside", {100, 50, 200, 100}, {100, 50, 200, 100}},
    {"past_the_corner", {900, 700, 500, 500}, {900, 700, 100, 100}},
    {"right_of_the_image", {5000, 0, 100, 100}, {999, 0, 1, 100}},
    {"below_the_image", {10, 9000, 30, 30}, {10, 799, 30, 1}},
    {"zero_width", {10, 10, 0, 100}, {0, 0, 0, 0}},
    {"zero_height_outside", {5000, 5000, 10, 0}, {0, 0, 0, 0}},
};

class ExportCrop : public ResizeExport, public testing::WithParamInterface<CropCase> {};

TEST_P(ExportCrop, FitsTheRectangleIntoTheImage) {
    const CropCase& c = GetParam();
    std::string src = source(PixelLayout::Grey8, 1000, 800);
    std::string out = (m_dir / "out.png").string();
    Json crop = {{"x", c.crop.x}, {"y", c.crop.y}, {"width", c.crop.width}, {"height", c.crop.height}};
    Json result = call_ok("export_image", R"({"config":{"sourcePath":)" + json_string(src) + R"(,"crop":)" +
                                              to_compact_text(crop) + R"(,"format":"png","outputPath":)" +
                                              json_string(out) + "}}");
    auto written = reference_decode_png(out);
    ASSERT_TRUE(written);
    // The layout check tells a skipped crop from one that covers the whole image: both would
    // report 1000 x 800, but only the skipped one leaves the pixels grey.
    if (c.expected.width == 0) {
        EXPECT_EQ(result["width"], 1000);
        EXPECT_EQ(result["height"], 800);
        EXPECT_EQ(written->layout, PixelLayout::Grey8);
        EXPECT_EQ(written->pixels, sample_image(PixelLayout::Grey8, 1000, 800).pixels);
        return;
    }
    EXPECT_EQ(result["width"], c.expected.width);
    EXPECT_EQ(result["height"], c.expected.height);
    // A crop delivers 8-bit RGBA even from a grey source, so the expected pixels come from
    // `copy_region_rgba8` and not from the sample directly.
    EXPECT_EQ(written->layout, PixelLayout::Rgba8);
    EXPECT_EQ(written->pixels, copy_region_rgba8(sample_image(PixelLayout::Grey8, 1000, 800), c.expected).pixels);
}

INSTANTIATE_TEST_SUITE_P(Rectangles, ExportCrop, testing::ValuesIn(kCropCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExportScaleCase {
    const char* name;
    // Both fields are spliced into the config as they stand, so `null` is sent as an explicit
    // value and has to mean the same as leaving the key out.
    const char* crop;    // JSON or "null"
    const char* resize;  // JSON or "null"
    std::uint32_t width;
    std::uint32_t height;
};

const ExportScaleCase kExportScaleCases[] = {
    {"scaled_after_the_crop", R"({"x":0,"y":0,"width":200,"height":100})",
     R"({"resizeEnabled":true,"resizeMode":"percent","resizeValue":50,"resizeFilter":"lanczos3"})", 100, 50},
    {"disabled_scaling_ignores_its_keys", "null",
     R"({"resizeEnabled":false,"resizeMode":"width","resizeValue":5,"resizeFilter":"nearest"})", 1000, 800},
    {"unknown_mode_keeps_the_size", "null",
     R"({"resizeEnabled":true,"resizeMode":"Width","resizeValue":5,"resizeFilter":"nearest"})", 1000, 800},
    {"width_mode", "null", R"({"resizeEnabled":true,"resizeMode":"width","resizeValue":250,"resizeFilter":"x"})", 250,
     200},
    {"below_one_pixel", "null",
     R"({"resizeEnabled":true,"resizeMode":"width","resizeValue":0.4,"resizeFilter":"triangle"})", 1, 1},
    {"array_form_records", "[10,10,100,80]", R"([true,"longest",50,"catmull-rom"])", 50, 40},
};

class ExportScale : public ResizeExport, public testing::WithParamInterface<ExportScaleCase> {};

TEST_P(ExportScale, ScalesFromTheSizeAfterTheCrop) {
    const ExportScaleCase& c = GetParam();
    std::string src = source(PixelLayout::Rgb8, 1000, 800);
    std::string out = (m_dir / "out.webp").string();
    Json result = call_ok("export_image", R"({"config":{"sourcePath":)" + json_string(src) + R"(,"crop":)" + c.crop +
                                              R"(,"resize":)" + c.resize + R"(,"format":"webp","outputPath":)" +
                                              json_string(out) + "}}");
    // Unlike `resize_image`, the export reply gives the size of the image actually written, so the
    // reply and the decoded file are held to the same numbers.
    EXPECT_EQ(result["width"], c.width);
    EXPECT_EQ(result["height"], c.height);
    auto written = reference_decode_webp(out);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, c.width);
    EXPECT_EQ(written->height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportScale, testing::ValuesIn(kExportScaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A crop hands the encoder 8-bit RGBA, which GIF takes; an uncropped grey
// image reaches it as grey, which GIF refuses.
TEST_F(ResizeExport, GreyToGifNeedsTheCropsConversion) {
    std::string src = source(PixelLayout::Grey8, 40, 30);
    std::string out = (m_dir / "out.gif").string();
    // Left without its closing brace so that each call can add its own keys before closing the
    // object.
    std::string common = R"({"sourcePath":)" + json_string(src) + R"(,"format":"gif","outputPath":)" + json_string(out);
    Reply uncropped = export_(common + "}");
    EXPECT_FALSE(uncropped.success);
    EXPECT_EQ(uncropped.json.rfind("\"GIF 编码失败: ", 0), 0u) << uncropped.json;
    EXPECT_FALSE(fs::exists(out));

    // The rectangle covers the full 40 x 30 image, so no pixel is cut away and the change of
    // layout is the only difference from the refused call.
    Reply cropped = export_(common + R"(,"crop":{"x":0,"y":0,"width":40,"height":30}})");
    EXPECT_TRUE(cropped.success) << cropped.json;
    auto written = reference_decode_gif(out);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, 40u);
}

TEST_F(ResizeExport, ExportWritesTheFormatAskedWhateverTheExtension) {
    std::string src = source(PixelLayout::Rgb8, 20, 10);
    std::string out = (m_dir / "picture.png").string();
    std::string common = R"({"sourcePath":)" + json_string(src) + R"(,"outputPath":)" + json_string(out);
    Reply jpg = export_(common + R"(,"format":"jpg"})");
    // Format names must match exactly; `jpg` is not taken as another spelling of `jpeg`. The
    // config is refused while it is parsed, so no output file appears.
    EXPECT_EQ(jpg.json, json_string("invalid args `config` for command `export_image`: unknown variant `jpg`, expected "
                                    "one of `png`, `jpeg`, `webp`, `gif`, `bmp`, `tiff`"));
    EXPECT_FALSE(fs::exists(out));

    Reply jpeg = export_(common + R"(,"format":"jpeg","quality":90})");
    ASSERT_TRUE(jpeg.success) << jpeg.json;
    // JPEG data starts with the bytes FF D8 FF, which shows that `format` decided the encoding
    // although the path ends in .png.
    EXPECT_EQ(read_file(out).substr(0, 3), "\xFF\xD8\xFF");
}

TEST_F(ResizeExport, ExportAnswersThePathExactlyAsGiven) {
    std::string src = source(PixelLayout::Rgb8, 20, 10);
    fs::create_directory(m_dir / "sub");
    // Joined as plain text to keep the odd separators. `sub` has to exist, because on POSIX
    // systems the path is resolved through it before `..` leads back out. The file is reached
    // under its plain name while the reply keeps the spelling it was given.
    std::string out = m_dir.path().string() + "/sub/..//./out.bmp";
    Json result = call_ok("export_image", R"({"config":{"sourcePath":)" + json_string(src) +
                                              R"(,"format":"bmp","outputPath":)" + json_string(out) + "}}");
    EXPECT_EQ(result["path"].get<std::string>(), out);
    EXPECT_TRUE(fs::exists(m_dir / "out.bmp"));
}

TEST_F(ResizeExport, ExportOverItsOwnSourceReplacesIt) {
    std::string src = source(PixelLayout::Rgb8, 60, 40);
    Json result = call_ok("export_image", R"({"config":{"sourcePath":)" + json_string(src) +
                                              R"(,"crop":{"x":10,"y":5,"width":20,"height":10},"format":"tiff",)"
                                              R"("outputPath":)" +
                                              json_string(src) + "}}");
    // The source has to be fully read before its path is written, as input and output are the same
    // file. Exporting as TIFF keeps the content in line with the name, and the pixels must be
    // those of the 20 x 10 region.
    auto written = reference_decode_tiff(src);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->pixels, copy_region_rgba8(sample_image(PixelLayout::Rgb8, 60, 40), {10, 5, 20, 10}).pixels);
}

// A failed export over the source must leave the source as it was.
TEST_F(ResizeExport, FailedExportOverItsSourceKeepsIt) {
    std::string src = source(PixelLayout::Grey8, 30, 20);
    std::string before = read_file(src);
    // Uncropped grey to GIF is used because it loads well and fails only in the encoder, the point
    // at which an output file opened too early would already have destroyed the source. The bytes
    // are compared, not just the pixels.
    Reply reply =
        export_(R"({"sourcePath":)" + json_string(src) + R"(,"format":"gif","outputPath":)" + json_string(src) + "}");
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(read_file(src), before);
}

struct ExportFailureCase {
    const char* name;
    const char* config;  // "{src}" and "{dir}" stand for a readable source and a writable folder
    // Only the start of the error text, because the file errors carry further detail after the
    // colon.
    const char* expected_prefix;
};

// Optional records are still checked in full when present: `resizeFilter` is required even with
// `resizeEnabled` false, and a crop without `height` is an error, whereas a height of 0 merely
// switches the crop off. `quality` has to fit in 8 bits, so 256 is the first value refused.
const ExportFailureCase kExportFailures[] = {
    {"missing_source", R"({"sourcePath":"/no/such/file.png","format":"png","outputPath":"{dir}/out.png"})",
     "无法打开文件: "},
    {"missing_folder", R"({"sourcePath":"{src}","format":"png","outputPath":"{dir}/missing/out.png"})",
     "创建文件失败: "},
    {"crop_without_height",
     R"({"sourcePath":"{src}","crop":{"x":0,"y":0,"width":5},"format":"png","outputPath":"{dir}/out.png"})",
     "invalid args `config` for command `export_image`: missing field `height`"},
    {"resize_without_filter",
     R"({"sourcePath":"{src}","resize":{"resizeEnabled":false,"resizeMode":"width","resizeValue":1},)"
     R"("format":"png","outputPath":"{dir}/out.png"})",
     "invalid args `config` for command `export_image`: missing field `resizeFilter`"},
    {"resize_null_value",
     R"({"sourcePath":"{src}","resize":{"resizeEnabled":true,"resizeMode":"width","resizeValue":null,)"
     R"("resizeFilter":"triangle"},"format":"png","outputPath":"{dir}/out.png"})",
     "invalid args `config` for command `export_image`: invalid type: null, expected f64"},
    {"quality_above_255", R"({"sourcePath":"{src}","format":"jpeg","quality":256,"outputPath":"{dir}/out.png"})",
     "invalid args `config` for command `export_image`: invalid value: integer `256`, expected u8"},
    {"missing_output_path", R"({"sourcePath":"{src}","format":"png"})",
     "invalid args `config` for command `export_image`: missing field `outputPath`"},
};

class ExportFailures : public ResizeExport, public testing::WithParamInterface<ExportFailureCase> {};

TEST_P(ExportFailures, FailWithTheirText) {
    std::string config = GetParam().config;
    // The pair type is spelled out because a nested braced list gives `auto` nothing to deduce
    // from. The list is built once, so one source is written per case, whether or not the config
    // uses it, and each token is replaced at its first occurrence only.
    for (auto [token, value] : {std::pair<std::string, std::string>{"{src}", source(PixelLayout::Rgb8, 20, 20)},
                                std::pair<std::string, std::string>{"{dir}", m_dir.path().string()}}) {
        std::size_t at = config.find(token);
        if (at != std::string::npos)
            config.replace(at, token.size(), value);
    }
    Reply reply = export_(config);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.json.rfind("\"" + std::string(GetParam().expected_prefix), 0), 0u) << reply.json;
    EXPECT_FALSE(fs::exists(m_dir / "out.png"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportFailures, testing::ValuesIn(kExportFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo
