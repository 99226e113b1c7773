// The optional output keys of export_image's config and of export_slices:
// how strictly they are read, and what they do to the files written.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "common/app_state.h"
#include "imaging/metadata.h"
#include "support/bytes.h"
#include "support/commands.h"
#include "support/images.h"
#include "support/metadata_fixtures.h"
#include "support/reference_codecs.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The two profiles differ in their colour space, which decides whether one may go with the written
// pixels. The space in "RGB " belongs to it, since ICC colour space signatures are four characters
// long.
const ByteVector kProfile = icc_profile(2400, "RGB ", 4);
const ByteVector kGreyProfile = icc_profile(400, "GRAY", 6);

// Each test starts with two source pictures in a folder of its own and sends requests to the
// command table as JSON text. The helpers add option keys to a request that is otherwise valid,
// then hand back the written files, so a test can compare bytes or look inside the format.
class OutputOptionsTest : public testing::Test {
protected:
    void SetUp() override {
        // A photograph with a profile and an EXIF block that asks to be
        // turned by 90 degrees (orientation 6).
        DecodedImage picture = sample_image(PixelLayout::Rgb8, 48, 32);
        write_file(m_dir / "photo.jpg", jpeg_with_metadata(picture, kProfile, exif_block(6)));
        write_file(m_dir / "grey.jpg",
                   jpeg_with_metadata(sample_image(PixelLayout::Grey8, 16, 16), kGreyProfile, exif_block(3)));
    }

    // The placeholders are filled by plain text replacement, because the requests are JSON and
    // full of braces of their own. The paths go in unescaped, so the temporary folder's path must
    // hold no quote or backslash.
    std::string expand(const std::string& text) const {
        return replace_all(replace_all(text, "{dir}", m_dir.path().string()), "{src}", (m_dir / "photo.jpg").string());
    }

    Reply call(const std::string& command, const std::string& args_text) {
        auto args = parse_json(expand(args_text));
        // A request that isn't valid JSON is a mistake in the test itself. It is recorded with the
        // unexpanded text, and the call then goes on with a null value instead of reading an
        // absent result.
        EXPECT_TRUE(args.has_value()) << args_text;
        AppState state = AppState::for_folder(m_dir.path());
        NullEventSink events;
        return call_command(command, args ? *args : Json(), CallContext{state, events});
    }

    // export_image of photo.jpg to out.FORMAT with `extra` keys in its config.
    Bytes export_with(const std::string& format, const std::string& extra, const std::string& name = "out") {
        // The format doubles as the extension, so "jpeg" writes out.jpeg. Two exports in one
        // format need different names if both files are to remain on disk.
        fs::path out = m_dir / (name + "." + format);
        // The extra text is pasted straight after the last value of the config, so it must be
        // empty or begin with a comma.
        Reply reply = call("export_image", R"({"config":{"sourcePath":"{src}","format":")" + format +
                                               R"(","outputPath":")" + out.string() + "\"" + extra + "}}");
        EXPECT_TRUE(reply.success) << reply.json;
        // After a failed export the caller gets no bytes, and the failure is already recorded
        // above.
        return reply.success ? read_file(out) : Bytes{};
    }

    // export_slices of photo.jpg, two 24 x 32 slices, with `extra` top-level keys.
    std::vector<Bytes> slices_with(const std::string& format, const std::string& extra) {
        // The counter gives each batch a new folder, slices-0, then slices-1, so a batch never
        // reads files left by an earlier one in the same test.
        std::string folder = "slices-" + std::to_string(m_batches++);
        // The two rectangles lie side by side and cover the whole 48 x 32 photo: one spans x from
        // 0 to 24, the other from 24 to 48.
        Reply reply = call("export_slices",
                           R"({"sourcePath":"{src}","outputDir":"{dir}/)" + folder +
                               R"(","slices":[{"name":"a","rect":{"x":0,"y":0,"width":24,"height":32},"enabled":true},)"
                               R"({"name":"b","rect":{"x":24,"y":0,"width":24,"height":32},"enabled":true}],)"
                               R"("defaultFormat":")" +
                               format + R"(","defaultQuality":80,"conflictStrategy":"overwrite")" + extra + "}");
        EXPECT_TRUE(reply.success) << reply.json;
        // The reply has its own count of failed slices, so success alone isn't taken to mean that
        // both files were written.
        EXPECT_NE(reply.json.find("\"failedCount\":0"), std::string::npos) << reply.json;
        std::vector<Bytes> files;
        // Slices are named by the command, which uses "jpg" for JPEG, while export_with picks its
        // own output path.
        std::string extension = format == "jpeg" ? "jpg" : format;
        for (const char* slice : {"a", "b"})
            files.push_back(read_file(m_dir / folder / (std::string(slice) + "." + extension)));
        return files;
    }

    TempDir m_dir;
    int m_batches = 0;
};

// --- Reading the keys --------------------------------------------------------

struct KeyCase {
    const char* name;
    const char* command;  // export_image: `keys` go into the config; export_slices: top level
    const char* keys;     // ",\"key\":value" pairs
    const char* failure;  // nothing: the call succeeds
};

// Values are never converted: "false", 0 and 1 are all refused where a boolean is expected, while
// null counts as a key left out. Failures of export_image name `config`, because the keys are
// nested in it; those of export_slices name the key itself. With two bad keys, webpLossless is
// reported although keepExif comes first in the text, so the order of the request doesn't decide.
// Key names are case-sensitive, and "JpegChroma" is ignored as unknown.
const KeyCase kKeyCases[] = {
    {"image_all_given", "export_image",
     R"(,"webpLossless":false,"jpegChroma":"4:2:0","jpegProgressive":true,"pngPalette":true,"keepIcc":true,"keepExif":true)",
     nullptr},
    {"image_all_null", "export_image",
     R"(,"webpLossless":null,"jpegChroma":null,"jpegProgressive":null,"pngPalette":null,"keepIcc":null,"keepExif":null)",
     nullptr},
    {"image_lossless_as_string", "export_image", R"(,"webpLossless":"false")",
     R"(invalid args `config` for command `export_image`: invalid type: string "false", expected a boolean)"},
    {"image_progressive_as_number", "export_image", R"(,"jpegProgressive":1)",
     "invalid args `config` for command `export_image`: invalid type: integer `1`, expected a boolean"},
    {"image_chroma_unknown", "export_image", R"(,"jpegChroma":"4:2:2")",
     "invalid args `config` for command `export_image`: unknown variant `4:2:2`, expected one of `4:4:4`, `4:2:0`"},
    {"image_chroma_other_spelling", "export_image", R"(,"jpegChroma":"420")",
     "invalid args `config` for command `export_image`: unknown variant `420`, expected one of `4:4:4`, `4:2:0`"},
    {"image_chroma_as_number", "export_image", R"(,"jpegChroma":420)",
     "invalid args `config` for command `export_image`: invalid type: integer `420`, expected one of `4:4:4`, `4:2:0`"},
    {"image_palette_as_object", "export_image", R"(,"pngPalette":{})",
     "invalid args `config` for command `export_image`: invalid type: map, expected a boolean"},
    {"image_keep_icc_as_sequence", "export_image", R"(,"keepIcc":[true])",
     "invalid args `config` for command `export_image`: invalid type: sequence, expected a boolean"},
    {"image_keep_exif_as_number", "export_image", R"(,"keepExif":0)",
     "invalid args `config` for command `export_image`: invalid type: integer `0`, expected a boolean"},
    {"image_first_bad_key_reported", "export_image", R"(,"keepExif":0,"webpLossless":"x")",
     R"(invalid args `config` for command `export_image`: invalid type: string "x", expected a boolean)"},
    {"slices_all_given", "export_slices",
     R"(,"webpLossless":false,"jpegChroma":"4:4:4","jpegProgressive":false,"pngPalette":false,"keepIcc":false,"keepExif":false)",
     nullptr},
    {"slices_lossless_as_number", "export_slices", R"(,"webpLossless":0)",
     "invalid args `webpLossless` for command `export_slices`: invalid type: integer `0`, expected a boolean"},
    {"slices_chroma_unknown", "export_slices", R"(,"jpegChroma":"4:1:1")",
     "invalid args `jpegChroma` for command `export_slices`: unknown variant `4:1:1`, expected one of `4:4:4`, "
     "`4:2:0`"},
    {"slices_chroma_capitalised_key_is_ignored", "export_slices", R"(,"JpegChroma":"bad")", nullptr},
    {"slices_progressive_as_string", "export_slices", R"(,"jpegProgressive":"yes")",
     R"(invalid args `jpegProgressive` for command `export_slices`: invalid type: string "yes", expected a boolean)"},
    {"slices_palette_as_float", "export_slices", R"(,"pngPalette":1.0)",
     "invalid args `pngPalette` for command `export_slices`: invalid type: floating point `1.0`, expected a boolean"},
    {"slices_keep_icc_as_string", "export_slices", R"(,"keepIcc":"true")",
     R"(invalid args `keepIcc` for command `export_slices`: invalid type: string "true", expected a boolean)"},
    {"slices_keep_exif_as_sequence", "export_slices", R"(,"keepExif":[])",
     "invalid args `keepExif` for command `export_slices`: invalid type: sequence, expected a boolean"},
};

// Each row runs with a fresh folder, which the checks for absent output files rely on.
class OptionKeys : public OutputOptionsTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(OptionKeys, AreReadStrictly) {
    const auto& c = GetParam();
    // Both requests are complete and valid without the extra keys, so a failure can come only from
    // the keys. They go inside the config object for export_image and beside the other arguments
    // for export_slices.
    std::string args = std::string(c.command) == "export_image"
                           ? R"({"config":{"sourcePath":"{src}","format":"png","outputPath":"{dir}/out.png")" +
                                 std::string(c.keys) + "}}"
                           : R"({"sourcePath":"{src}","outputDir":"{dir}/out","slices":[{"name":"s","rect":)"
                             R"({"x":0,"y":0,"width":4,"height":4},"enabled":true}],"defaultFormat":"png",)"
                             R"("conflictStrategy":"rename")" +
                                 std::string(c.keys) + "}";
    Reply reply = call(c.command, args);
    if (c.failure == nullptr) {
        EXPECT_TRUE(reply.success) << reply.json;
        return;
    }
    EXPECT_FALSE(reply.success);
    // The text is compared in full, so a change of wording in the argument reader shows up here.
    EXPECT_EQ(reply.json, to_compact_text(Json(c.failure)));
    // Refused before anything is read or written.
    EXPECT_FALSE(fs::exists(m_dir / "out.png"));
    // The folder itself must be absent, which shows that the refusal comes before the output
    // folder is created.
    EXPECT_FALSE(fs::exists(m_dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionKeys, testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputOptionsTest, TheBatchsOwnKeysAreReportedBeforeTheNewOnes) {
    // The request has two faults, no conflictStrategy and a bad jpegChroma. Only the missing key
    // may be reported.
    Reply reply = call("export_slices", R"({"sourcePath":"{src}","outputDir":"{dir}/out","slices":[],)"
                                        R"("defaultFormat":"png","jpegChroma":"bad"})");
    EXPECT_EQ(reply.json, to_compact_text(Json("invalid args `conflictStrategy` for command `export_slices`: command "
                                               "export_slices missing required key conflictStrategy")));
}

// A case for the config given as an array, where values are known by their place and not by a key.
// The tail is pasted after the eighth value, so it is empty or begins with a comma.
struct ArrayCase {
    const char* name;
    const char* tail;     // the values after the first eight
    const char* failure;  // nothing: the call succeeds
};

// The tail adds to the eight fixed values: one more makes nine, six make fourteen and seven make
// fifteen. The tenth place takes the chroma text and the other five added places take booleans,
// with null allowed in each. The row of fifteen is refused for its length even though its first
// fourteen values are good.
const ArrayCase kArrayCases[] = {
    {"eight_values_as_always", "", nullptr},
    {"nine_values", R"(,true)", nullptr},
    {"all_fourteen_values", R"(,false,"4:2:0",true,true,true,true)", nullptr},
    {"fourteen_with_nulls", R"(,null,null,null,null,null,null)", nullptr},
    {"fifteen_values", R"(,true,"4:4:4",false,false,false,false,1)",
     "invalid args `config` for command `export_image`: invalid length 15, expected struct ExportConfig with 14 "
     "elements"},
    {"a_bad_ninth_value", R"(,"x")",
     R"(invalid args `config` for command `export_image`: invalid type: string "x", expected a boolean)"},
};

// Combines the array cases with the fixture, so the photo exists and the accepted rows can carry
// out a real export.
class ExportConfigArray : public OutputOptionsTest, public testing::WithParamInterface<ArrayCase> {};

TEST_P(ExportConfigArray, TakesTheOldLengthAndTheNewOne) {
    const auto& c = GetParam();
    // These are exactly eight values, nulls included, so an empty tail tests the shortest accepted
    // array.
    Reply reply = call("export_image", R"({"config":["{src}",null,null,"png",null,null,"{dir}/out.png",null)" +
                                           std::string(c.tail) + "]}");
    if (c.failure == nullptr) {
        EXPECT_TRUE(reply.success) << reply.json;
        return;
    }
    EXPECT_EQ(reply.json, to_compact_text(Json(c.failure)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportConfigArray, testing::ValuesIn(kArrayCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputOptionsTest, AShortArrayStillNamesTheLengthItAlwaysNeeded) {
    // Seven values are below the minimum, and the message asks for 8 elements. The message for an
    // array that is too long names 14 instead, so the two limits are reported separately.
    Reply reply = call("export_image", R"({"config":["{src}",null,null,"png",null,null,"{dir}/out.png"]})");
    EXPECT_EQ(reply.json, to_compact_text(Json("invalid args `config` for command `export_image`: invalid length 7, "
                                               "expected struct ExportConfig with 8 elements")));
}

// --- What they do ------------------------------------------------------------

TEST_F(OutputOptionsTest, KeptProfileAndExifAreTheSourcesWithTheOrientationUpright) {
    // The photo's EXIF block has orientation 6, but the written one must equal a block built with
    // 1. A viewer that follows the tag then shows the written pixels as they are stored.
    const ByteVector upright = exif_block(1);
    for (const std::string format : {"png", "jpeg", "webp", "tiff"}) {
        Bytes file = export_with(format, R"(,"keepIcc":true,"keepExif":true)", "kept-" + format);
        // Each format keeps this data in a place of its own and needs its own reader. Both values
        // start empty, so data that wasn't found can be told from data that is wrong.
        std::optional<ByteVector> profile, exif;
        if (format == "png") {
            profile = png_icc(file);
            exif = png_exif(file);
        } else if (format == "jpeg") {
            JpegInfo info = jpeg_info(file);
            profile = info.icc;
            exif = info.exif;
        } else if (format == "webp") {
            // WebP files are made of chunks with four-letter types. The profile is in ICCP and the
            // EXIF block in EXIF, without regard here to their order.
            for (const auto& chunk : webp_chunks(file)) {
                if (chunk.type == "ICCP")
                    profile = chunk.data;
                if (chunk.type == "EXIF")
                    exif = chunk.data;
            }
        } else {
            profile = tiff_icc(file);
        }
        // The value is read on the next line, so a missing profile has to end the test here.
        ASSERT_TRUE(profile.has_value()) << format;
        // The profile must come through byte for byte; unlike the EXIF block, it isn't altered on
        // the way.
        EXPECT_EQ(*profile, kProfile) << format;
        if (format == "tiff") {
            EXPECT_FALSE(exif.has_value());
        } else {
            ASSERT_TRUE(exif.has_value()) << format;
            EXPECT_EQ(*exif, upright) << format;
        }
    }
}

TEST_F(OutputOptionsTest, EachKindIsKeptOnlyWhenAskedFor) {
    // One key is switched off explicitly here and left out in the next export, so both ways of not
    // asking are tried beside a key that is on.
    JpegInfo profile_only = jpeg_info(export_with("jpeg", R"(,"keepIcc":true,"keepExif":false)", "icc"));
    EXPECT_TRUE(profile_only.icc.has_value());
    EXPECT_FALSE(profile_only.exif.has_value());
    JpegInfo exif_only = jpeg_info(export_with("jpeg", R"(,"keepExif":true)", "exif"));
    EXPECT_FALSE(exif_only.icc.has_value());
    EXPECT_TRUE(exif_only.exif.has_value());
    // false and null are the same as leaving the key out.
    Bytes absent = export_with("jpeg", "", "absent");
    // Whole files can be compared because the source and the effective settings are the same, and
    // only the output name differs.
    EXPECT_EQ(export_with("jpeg", R"(,"keepIcc":false,"keepExif":false)", "false"), absent);
    EXPECT_EQ(export_with("jpeg", R"(,"keepIcc":null,"keepExif":null)", "null"), absent);
    // Without the keys neither kind is written, so metadata from the source reaches the output
    // only on request.
    EXPECT_FALSE(jpeg_info(absent).icc.has_value());
    EXPECT_FALSE(jpeg_info(absent).exif.has_value());
}

TEST_F(OutputOptionsTest, OptionsOfOtherFormatsChangeNothing) {
    // These are valid values that belong to WebP, JPEG and PNG. The test would therefore notice if
    // a format picked up an option meant for another.
    const std::string others = R"(,"webpLossless":false,"jpegChroma":"4:2:0","jpegProgressive":true,"pngPalette":true)";
    EXPECT_EQ(export_with("bmp", others, "with"), export_with("bmp", "", "without"));
    // The two keep keys are added for GIF as well, so the photo's profile and EXIF block must
    // leave no trace in its bytes.
    EXPECT_EQ(export_with("gif", others + R"(,"keepIcc":true,"keepExif":true)", "with"),
              export_with("gif", "", "without"));
    // pngPalette is left out of this comparison because it is PNG's own option and may change the
    // file.
    EXPECT_EQ(export_with("png", R"(,"webpLossless":false,"jpegChroma":"4:2:0")", "with"),
              export_with("png", "", "without"));
}

TEST_F(OutputOptionsTest, AGreyProfileStaysWithGreyPixelsOnly) {
    std::string grey_source = (m_dir / "grey.jpg").string();
    // The source path is written out because {src} stands for the colour photo. This export keeps
    // the picture grey, so its grey profile still fits.
    Reply grey = call("export_image", R"({"config":{"sourcePath":")" + grey_source +
                                          R"(","format":"jpeg","outputPath":"{dir}/grey-out.jpg","keepIcc":true}})");
    ASSERT_TRUE(grey.success) << grey.json;
    JpegInfo info = jpeg_info(read_file(m_dir / "grey-out.jpg"));
    ASSERT_TRUE(info.icc.has_value());
    EXPECT_EQ(*info.icc, kGreyProfile);
    // Slices are colour pictures: a grey profile would not describe them.
    Reply sliced = call("export_slices", R"({"sourcePath":")" + grey_source +
                                             R"(","outputDir":"{dir}/grey-slices","slices":[{"name":"s","rect":)"
                                             R"({"x":0,"y":0,"width":8,"height":8},"enabled":true}],)"
                                             R"("defaultFormat":"png","conflictStrategy":"rename","keepIcc":true})");
    ASSERT_TRUE(sliced.success) << sliced.json;
    // The request succeeds all the same: a profile that doesn't fit the pixels is left out without
    // a failure.
    EXPECT_FALSE(png_icc(read_file(m_dir / "grey-slices" / "s.png")).has_value());
}

TEST_F(OutputOptionsTest, EverySliceOfTheBatchGetsTheOptions) {
    // The loops check both files of a batch, so an option applied only to the first slice would be
    // caught.
    for (const Bytes& file : slices_with("jpeg", R"(,"jpegChroma":"4:2:0","jpegProgressive":true,"keepIcc":true)")) {
        JpegInfo info = jpeg_info(file);
        // 0xC2 is the marker of a progressive JPEG frame; a baseline frame has 0xC0.
        EXPECT_EQ(info.frame_marker, 0xC2);
        // Each byte holds a component's horizontal and vertical sampling factors. 0x22 is 2 x 2
        // for brightness and 0x11 is 1 x 1 for the two colour components, so colour has half the
        // resolution both ways, which is 4:2:0.
        EXPECT_EQ(info.sampling, (std::vector<std::uint8_t>{0x22, 0x11, 0x11}));
        ASSERT_TRUE(info.icc.has_value());
        EXPECT_EQ(*info.icc, kProfile);
        EXPECT_FALSE(info.exif.has_value());
    }
    for (const Bytes& file : slices_with("webp", R"(,"webpLossless":false,"keepExif":true)")) {
        std::vector<std::string> types;
        for (const auto& chunk : webp_chunks(file)) {
            types.push_back(chunk.type);
            if (chunk.type == "EXIF") {
                // The orientation is reset in slices just as in a whole export: the source says 6
                // and the slice must say 1.
                EXPECT_EQ(chunk.data, exif_block(1));
            }
        }
        // Comparing the full list fixes the order and rules out other chunks, such as ICCP, which
        // wasn't asked for. VP8X is the extended header that a WebP file with metadata needs. "VP8
        // " with its space is lossy image data, where lossless data would be "VP8L".
        EXPECT_EQ(types, (std::vector<std::string>{"VP8X", "VP8 ", "EXIF"}));
    }
    for (const Bytes& file : slices_with("png", R"(,"pngPalette":true)")) {
        auto chunks = png_chunks(file);
        // The first chunk is indexed next, so an empty list must stop the test.
        ASSERT_FALSE(chunks.empty());
        // A PNG starts with its IHDR chunk, whose data holds four bytes of width, four of height
        // and one of bit depth. The colour type is therefore at offset 4 + 4 + 1 = 9.
        EXPECT_EQ(chunks[0].data[9], 3);  // colour type: palette
    }
}

}  // namespace
}  // namespace vantilo
