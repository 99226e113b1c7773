// The friendly verbs of vantilo-cli, end to end on generated images.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <utility>

#include "bridge/json.h"
#include "support/images.h"
#include "support/metadata_fixtures.h"
#include "support/reference_codecs.h"
#include "cli/cli_folder.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Starts vantilo-cli as its own process on small images made for each test and judges it by exit
// status, output text and the files it leaves. SetUp fills a new temporary folder with a copy of
// the program and its inputs, and run starts that copy with this folder as its place of work, so
// the tests name files by relative paths. CliVerbTable puts one command line per table row through
// the same fixture and compares the resulting file set. The remaining tests read the JSON replies,
// the encoded bytes and the help text. GoogleTest builds a new fixture object for each test, so
// output names such as "out" can repeat without meeting older files.
class CliVerbs : public testing::Test {
protected:
    // The expected sizes and names in the tests below follow from the sizes chosen here: the sheet
    // is 130 x 90 and the JPEG 64 x 48. A change to either shifts results elsewhere, such as the
    // 65 x 45 of the resize test.
    void SetUp() override {
        fs::copy_file(VANTILO_CLI_PATH, m_dir / "vantilo-cli");
        write_file(m_dir / "my sheet.png", encode_png(sample_image(PixelLayout::Rgba8, 130, 90)));
        write_file(m_dir / "图片.jpg", encode_jpeg(sample_image(PixelLayout::Rgb8, 64, 48)));
        // The extension promises an image but the content is plain text, so this input fails when
        // it is read, not when the arguments are checked. That gives exit status 1 instead of 64.
        write_file(m_dir / "broken.png", "not an image");
        // One slice text serves both the bare array and the saved layout, so both rows that use
        // them must write the same hero.png. Its 40 x 30 rectangle lies inside the sheet.
        const std::string slice = R"({"name":"hero","rect":{"x":0,"y":0,"width":40,"height":30},"enabled":true})";
        write_file(m_dir / "rects.json", "[" + slice + "]");
        // As the window saves a layout: the slices beside the template and the crop.
        write_file(
            m_dir / "saved.slices.json",
            R"({"format":"vantilo-layout","version":1,"template":"{name}","crop":null,"slices":[)" + slice + "]}");
    }

    ProcessResult run(std::vector<std::string> args) {
        return run_in_folder(m_dir / "vantilo-cli", m_dir.path(), std::move(args));
    }

    // The whole set is returned, so a comparison catches surplus files as well as missing ones.
    std::set<std::string> files_in(const std::string& folder) { return files_below(m_dir / folder); }

    TempDir m_dir;
};

struct VerbCase {
    const char* name;
    std::vector<std::string> args;
    // 0 when all inputs succeed, 1 when an input fails while the others are still processed, 64
    // when the command line itself is refused.
    int exit_status;
    const char* folder;                    // where to look for output ("" for none)
    std::set<std::string> expected_files;  // relative to folder
};

// A grid is given as columns x rows, while file names carry the row first: 1x2 ends in _1_1 and
// _2_1, 2x1 in _1_1 and _1_2. Cells of 60 x 60 on the 130 x 90 sheet with the remainder dropped
// leave 130 / 60 = 2 columns and 90 / 60 = 1 row, hence t01 and t02.
const VerbCase kVerbCases[] = {
    {"grid_webp",
     {"slice", "my sheet.png", "--grid", "2x2", "--format", "webp", "--out", "out"},
     0,
     "out",
     {"my sheet_1_1.webp", "my sheet_1_2.webp", "my sheet_2_1.webp", "my sheet_2_2.webp"}},
    {"cell_drop_named",
     {"slice", "my sheet.png", "--cell", "60x60", "--remainder", "drop", "--name", "t{index:2}", "--out", "out"},
     0,
     "out",
     {"t01.png", "t02.png"}},
    {"several_files_get_sub_folders",
     {"slice", "my sheet.png", "图片.jpg", "--grid", "1x2", "--format", "jpeg", "--out", "out"},
     0,
     "out",
     {"my sheet/my sheet_1_1.jpg", "my sheet/my sheet_2_1.jpg", "图片/图片_1_1.jpg", "图片/图片_2_1.jpg"}},
    {"one_bad_file_does_not_stop_the_others",
     {"slice", "broken.png", "图片.jpg", "--grid", "2x1", "--out", "out"},
     1,
     "out",
     {"图片/图片_1_1.png", "图片/图片_1_2.png"}},
    {"rects_array", {"slice", "my sheet.png", "--rects", "rects.json", "--out", "out"}, 0, "out", {"hero.png"}},
    {"rects_from_a_saved_layout",
     {"slice", "my sheet.png", "--rects", "saved.slices.json", "--out", "out"},
     0,
     "out",
     {"hero.png"}},
    {"convert",
     {"convert", "my sheet.png", "图片.jpg", "--format", "bmp", "--out", "conv"},
     0,
     "conv",
     {"my sheet.bmp", "图片.bmp"}},
    {"usage_no_layout", {"slice", "my sheet.png", "--out", "out"}, 64, "", {}},
    {"usage_two_layouts", {"slice", "my sheet.png", "--grid", "2x2", "--cell", "5x5", "--out", "out"}, 64, "", {}},
    {"usage_zero_grid", {"slice", "my sheet.png", "--grid", "0x2", "--out", "out"}, 64, "", {}},
    {"usage_bad_template", {"slice", "my sheet.png", "--grid", "2x2", "--name", "{nam}", "--out", "out"}, 64, "", {}},
    {"usage_bad_format", {"convert", "my sheet.png", "--format", "jfif", "--out", "conv"}, 64, "", {}},
    {"usage_unknown_option", {"info", "my sheet.png", "--nope", "1"}, 64, "", {}},
    {"usage_crop_without_rect", {"crop", "my sheet.png", "--out", "c.png"}, 64, "", {}},
    {"usage_resize_two_modes",
     {"resize", "my sheet.png", "--width", "5", "--height", "5", "--out", "r.png"},
     64,
     "",
     {}},
    {"usage_quality_range",
     {"convert", "my sheet.png", "--format", "jpeg", "--quality", "300", "--out", "c"},
     64,
     "",
     {}},
    {"usage_unknown_chroma",
     {"convert", "my sheet.png", "--format", "jpeg", "--jpeg-chroma", "4:2:2", "--out", "c"},
     64,
     "",
     {}},
    {"usage_flag_with_a_value",
     {"convert", "my sheet.png", "--format", "png", "--palette=yes", "--out", "c"},
     64,
     "",
     {}},
    {"usage_flag_of_another_verb", {"info", "my sheet.png", "--keep-icc"}, 64, "", {}},
    {"flags_take_no_value",
     {"slice", "my sheet.png", "--palette", "--grid", "1x1", "--keep-icc", "--out", "out"},
     0,
     "out",
     {"my sheet_1_1.png"}},
};

// The parameter is added here and not in CliVerbs, so the plain TEST_F tests can share the fixture
// without having a row.
class CliVerbTable : public CliVerbs, public testing::WithParamInterface<VerbCase> {};

TEST_P(CliVerbTable, WritesTheExpectedFiles) {
    const VerbCase& c = GetParam();
    auto result = run(c.args);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
    // Tests the first character: an empty folder name skips the comparison of files.
    if (*c.folder) {
        EXPECT_EQ(files_in(c.folder), c.expected_files);
    }
    // A usage error is found before work starts: the message goes to standard error, standard
    // output stays empty for scripts that read it, and no "out" folder appears.
    if (c.exit_status == 64) {
        EXPECT_TRUE(result.out.empty());
        EXPECT_FALSE(result.err.empty());
        EXPECT_FALSE(fs::exists(m_dir / "out"));
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within the table.
INSTANTIATE_TEST_SUITE_P(Cases, CliVerbTable, testing::ValuesIn(kVerbCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliVerbs, JsonLinesCarryTheCommandReplies) {
    auto result = run({"info", "my sheet.png", "broken.png", "--json"});
    EXPECT_EQ(result.exit_status, 1);
    auto newline = result.out.find('\n');
    ASSERT_NE(newline, std::string::npos);
    auto first = parse_json(result.out.substr(0, newline));
    // The rest of the output still ends in a line break, which JSON parsing skips as white space.
    auto second = parse_json(result.out.substr(newline + 1));
    ASSERT_TRUE(first && second) << result.out;
    EXPECT_EQ(first.value()["file"], "my sheet.png");
    EXPECT_EQ(first.value()["reply"]["width"], 130);
    EXPECT_EQ(first.value()["reply"]["height"], 90);
    EXPECT_EQ(second.value()["file"], "broken.png");
    // rfind with position 0 tests for a prefix, so the decoder's own words after it may vary.
    EXPECT_EQ(second.value()["error"].get<std::string>().rfind("读取图片尺寸失败", 0), 0u) << second.value().dump();

    auto sliced = run({"slice", "my sheet.png", "--grid", "3x1", "--out", "out", "--json"});
    EXPECT_EQ(sliced.exit_status, 0) << sliced.err;
    auto reply = parse_json(sliced.out);
    ASSERT_TRUE(reply) << sliced.out;
    EXPECT_EQ(reply.value()["reply"]["successCount"], 3);
    EXPECT_EQ(reply.value()["reply"]["outputDir"], "out");
}

TEST_F(CliVerbs, CropAndResizeGoThroughTheExport) {
    auto cropped = run({"crop", "my sheet.png", "--rect", "10,20,30,40", "--out", "c.png", "--json"});
    ASSERT_EQ(cropped.exit_status, 0) << cropped.out << cropped.err;
    auto reply = parse_json(cropped.out);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.value()["reply"]["width"], 30);
    EXPECT_EQ(reply.value()["reply"]["height"], 40);

    auto resized = run({"resize", "my sheet.png", "--longest", "65", "--out", "r.jpg", "--json"});
    ASSERT_EQ(resized.exit_status, 0) << resized.out << resized.err;
    reply = parse_json(resized.out);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.value()["reply"]["width"], 65);
    // The longest side goes from 130 to 65, a factor of one half, so the height goes from 90 to
    // 45.
    EXPECT_EQ(reply.value()["reply"]["height"], 45);
}

TEST_F(CliVerbs, OutputOptionsReachTheFiles) {
    write_file(m_dir / "tagged.jpg",
               jpeg_with_metadata(sample_image(PixelLayout::Rgb8, 40, 30), icc_profile(1000, "RGB "), exif_block(8)));

    ASSERT_EQ(
        run({"convert", "tagged.jpg", "--format", "webp", "--webp-lossy", "--quality", "60", "--out", "w"}).exit_status,
        0);
    std::vector<std::string> types;
    for (const auto& chunk : webp_chunks(read_file(m_dir / "w" / "tagged.webp")))
        types.push_back(chunk.type);
    // A lossy WebP without extras is a single "VP8 " chunk. An added profile or EXIF block would
    // need further chunks, so this also shows that metadata is dropped unless asked for.
    EXPECT_EQ(types, std::vector<std::string>{"VP8 "});

    ASSERT_EQ(run({"crop", "tagged.jpg", "--rect", "0,0,20,20", "--out", "c.jpg", "--jpeg-chroma", "420",
                   "--progressive", "--keep-icc"})
                  .exit_status,
              0);
    JpegInfo cropped = jpeg_info(read_file(m_dir / "c.jpg"));
    EXPECT_EQ(cropped.frame_marker, 0xC2);
    // Each byte holds horizontal and vertical sampling factors: 0x22 for luma and 0x11 for both
    // chroma channels is 4:2:0, here asked for as "420" without colons.
    EXPECT_EQ(cropped.sampling, (std::vector<std::uint8_t>{0x22, 0x11, 0x11}));
    EXPECT_EQ(cropped.icc, icc_profile(1000, "RGB "));
    EXPECT_FALSE(cropped.exif.has_value());

    ASSERT_EQ(run({"resize", "tagged.jpg", "--percent", "50", "--out", "r.png", "--keep-exif"}).exit_status, 0);
    // The source was built with exif_block(8) but the result must equal exif_block(1), so the
    // block is adjusted on the way and not copied as it stands.
    EXPECT_EQ(png_exif(read_file(m_dir / "r.png")), exif_block(1));
    EXPECT_FALSE(png_icc(read_file(m_dir / "r.png")).has_value());

    ASSERT_EQ(run({"slice", "tagged.jpg", "--grid", "2x1", "--palette", "--out", "s"}).exit_status, 0);
    auto chunks = png_chunks(read_file(m_dir / "s" / "tagged_1_1.png"));
    ASSERT_FALSE(chunks.empty());
    // IHDR comes first in a PNG, and its data begin with width (4 bytes), height (4) and depth
    // (1), which puts the colour type at index 9.
    EXPECT_EQ(chunks[0].data[9], 3);  // colour type: palette

    auto refused = run({"convert", "tagged.jpg", "--format", "jpeg", "--jpeg-chroma", "4:2:2", "--out", "x"});
    EXPECT_EQ(refused.exit_status, 64);
    EXPECT_NE(refused.err.find("--jpeg-chroma takes 4:4:4 or 4:2:0, not \"4:2:2\""), std::string::npos) << refused.err;
}

TEST_F(CliVerbs, HelpDocumentsEveryVerb) {
    auto help = run({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char* verb : {"vantilo-cli info", "vantilo-cli slice", "vantilo-cli crop", "vantilo-cli resize",
                             "vantilo-cli convert", "--remainder", "--webp-lossy", "--jpeg-chroma", "--progressive",
                             "--palette", "--keep-icc", "--keep-exif", "Examples"})
        EXPECT_NE(help.out.find(verb), std::string::npos) << verb;
    // Help wins over the missing input and layout, which would otherwise be a usage error.
    EXPECT_EQ(run({"slice", "--help"}).exit_status, 0);
}

}  // namespace
}  // namespace vantilo
