/*
 * Probes paths in a temporary directory and checks which image format is settled on, or at which
 * stage the probe stops. A table of cases puts a file, a folder or nothing at a path and compares
 * the outcome. Two further tests hand a successful probe on to read_header_size, once with a whole
 * PNG and once with one cut short.
 */
#include "imaging/probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "imaging/image.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

using testing_support::TempDir;

// What the case puts at its path before probing it.
enum class Make { File, Folder, Nothing };

// One path, made by the case, and what the probe makes of it: the format it
// settles on, or the stage at which it stops.
struct ProbeCase {
    const char* name;
    const char* file_name;
    Make make;
    std::string content;
    std::optional<ImageFormat> format;
    // Exactly one of format and stage is set in a case: the test branches on format and reads
    // stage unchecked when format is empty.
    std::optional<ProbeStage> stage;
};

// Relies on sample_image's default size, which the header test expects to be 3 by 2.
std::string png_3x2() { return testing_support::encode_png(testing_support::sample_image(PixelLayout::Rgba8)); }

// PNG bytes named a.jpg give Png, while text named a.bmp still gives Bmp, so a settled format does
// not prove the content is an image. The missing file and the folder have a known extension yet
// stop at Open.
const ProbeCase kProbeCases[] = {
    {"SignatureNamesTheFormat", "a.png", Make::File, png_3x2(), ImageFormat::Png, std::nullopt},
    {"SignatureBeatsTheExtension", "a.jpg", Make::File, png_3x2(), ImageFormat::Png, std::nullopt},
    {"ExtensionWithoutASignature", "a.bmp", Make::File, "not an image", ImageFormat::Bmp, std::nullopt},
    {"NeitherSignatureNorExtension", "a.txt", Make::File, "not an image", std::nullopt, ProbeStage::Unrecognised},
    {"EmptyFileWithoutExtension", "a", Make::File, "", std::nullopt, ProbeStage::Unrecognised},
    {"MissingFile", "missing.png", Make::Nothing, "", std::nullopt, ProbeStage::Open},
    {"Folder", "folder.png", Make::Folder, "", std::nullopt, ProbeStage::Open},
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, SettlesTheFormatOrNamesTheStage) {
    const ProbeCase& c = GetParam();
    TempDir dir;
    auto path = dir / c.file_name;
    if (c.make == Make::Folder)
        std::filesystem::create_directory(path);
    else if (c.make == Make::File)
        testing_support::write_file(path, c.content);
    auto probed = probe_image_file(path.string());
    if (c.format) {
        ASSERT_TRUE(probed) << probed.error().cause;
        EXPECT_EQ(probed->format, *c.format);
    } else {
        ASSERT_FALSE(probed);
        EXPECT_EQ(probed.error().stage, *c.stage);
        // Only the file system's stages carry a cause, in its own words.
        EXPECT_EQ(probed.error().cause.empty(), *c.stage == ProbeStage::Unrecognised);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Probe, testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeHeader, ReadsTheSizeWithoutDecoding) {
    TempDir dir;
    testing_support::write_file(dir / "a.png", png_3x2());
    auto probed = probe_image_file((dir / "a.png").string());
    ASSERT_TRUE(probed);
    auto size = read_header_size(*probed);
    ASSERT_TRUE(size) << size.error().cause;
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(*size, (ImageSize{3, 2}));
}

TEST(ProbeHeader, ADamagedHeaderStopsAtTheHeaderStageWithTheCodecsCause) {
    TempDir dir;
    // Twelve bytes keep the 8-byte PNG signature and the first chunk's length, so the probe still
    // succeeds; the width and height, at bytes 16 to 23, are gone.
    testing_support::write_file(dir / "a.png", png_3x2().substr(0, 12));
    auto probed = probe_image_file((dir / "a.png").string());
    ASSERT_TRUE(probed);
    auto size = read_header_size(*probed);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().stage, ProbeStage::Header);
    EXPECT_FALSE(size.error().cause.empty());
}

}  // namespace
}  // namespace vantilo
