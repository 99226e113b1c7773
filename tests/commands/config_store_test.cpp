/*
 * Checks how the configuration file is loaded and saved, using real files in a temporary folder
 * for each test. A load ends in one of three ways: a record with defaults filled in, a parse
 * failure that copies the file to config.json.bak, or a read failure that makes no backup. Loaded
 * records are turned back into compact JSON and compared as text, with the defaults taken from a
 * shared vector file. The save tests fix the exact layout on disk, the round trip and what is left
 * behind when writing fails.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bridge/json.h"
#include "commands/config_store.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The defaults as compact JSON, from the vectors the page's defaultConfig()
// is tested against too: both sides must agree.
std::string defaults_compact() {
    auto json = parse_json(read_file(std::string(VANTILO_SOURCE_DIR) + "/tests/vectors/config_defaults.json"));
    // This runs during static initialisation, where no test can report a failure. The text
    // returned instead matches no record, so the comparisons that use it fail and show the cause.
    return json ? to_compact_text(*json) : std::string("<tests/vectors/config_defaults.json does not read>");
}

// These two and the table below are initialised in order of appearance, and each uses the one
// before it, so the order must be kept. The pointer stays valid because the string is const and
// lives as long as the program.
const std::string kDefaultsText = defaults_compact();
const char* const kDefaultsCompact = kDefaultsText.c_str();

// One file content and its outcome, either the decoded record or a parse failure with backup.
struct LoadCase {
    const char* name;
    std::string content;
    // For files that load: the record, as compact JSON. Empty when damaged.
    const char* expected;
};

// Missing keys take defaults and unknown ones are dropped, but one bad value rejects the whole
// file. Integer fields go by notation: 85.0 and 1e2 are refused for quality although both are
// whole numbers. Fractional fields accept an integer, so a threshold of 4 comes back as 4.0. A
// repeated key is an error at any depth shown, and so are a byte order mark and content after the
// object.
const LoadCase kLoadCases[] = {
    {"empty_object", "{}", kDefaultsCompact},
    {"whitespace_around", " \n{}\n\t", kDefaultsCompact},
    {"only_theme", R"({"theme":"dark"})",
     R"({"recentFiles":[],"defaultExportDir":null,"defaultFormat":"png","defaultQuality":85,)"
     R"("defaultPngCompression":6,"zoomDirection":true,"zoomStep":1.2,"enablePixelGrid":true,)"
     R"("pixelGridThreshold":8.0,"theme":"dark","windowSize":null,"customResolutionPresets":[],)"
     R"("canvasBgMode":"default","canvasBgColor":"#1e1e1e"})"},
    {"every_field_unknown_keys_dropped",
     R"({"canvasBgColor":"#fff","canvasBgMode":"solid","customResolutionPresets":[{"label":"图标","width":64,)"
     R"("height":64,"extra":1}],"windowSize":{"width":1200,"height":800},"theme":"light","pixelGridThreshold":4,)"
     R"("enablePixelGrid":false,"zoomStep":1.5,"zoomDirection":false,"defaultPngCompression":9,)"
     R"("defaultQuality":70,"defaultFormat":"webp","defaultExportDir":"/导出","recentFiles":["/a.png"],"x":[]})",
     R"({"recentFiles":["/a.png"],"defaultExportDir":"/导出","defaultFormat":"webp","defaultQuality":70,)"
     R"("defaultPngCompression":9,"zoomDirection":false,"zoomStep":1.5,"enablePixelGrid":false,)"
     R"("pixelGridThreshold":4.0,"theme":"light","windowSize":{"width":1200,"height":800},)"
     R"("customResolutionPresets":[{"label":"图标","width":64,"height":64}],"canvasBgMode":"solid",)"
     R"("canvasBgColor":"#fff"})"},
    {"nullable_fields_null", R"({"windowSize":null,"defaultExportDir":null})", kDefaultsCompact},
    {"quality_300", R"({"defaultQuality":300})", ""},
    {"quality_negative", R"({"defaultQuality":-1})", ""},
    {"quality_float", R"({"defaultQuality":85.0})", ""},
    {"quality_exponent", R"({"defaultQuality":1e2})", ""},
    {"theme_capitalised", R"({"theme":"Dark"})", ""},
    {"format_extension_name", R"({"defaultFormat":"jpg"})", ""},
    {"zoom_step_string", R"({"zoomStep":"1.2"})", ""},
    {"recent_files_null", R"({"recentFiles":null})", ""},
    {"quality_null", R"({"defaultQuality":null})", ""},
    {"window_size_half", R"({"windowSize":{"width":100}})", ""},
    {"preset_fractional_width", R"({"customResolutionPresets":[{"label":"a","width":1.5,"height":2}]})", ""},
    {"duplicate_key", R"({"theme":"dark","theme":"light"})", ""},
    {"duplicate_nested_key", R"({"windowSize":{"width":1,"width":2,"height":3}})", ""},
    {"empty_file", "", ""},
    {"byte_order_mark", "\xEF\xBB\xBF{}", ""},
    {"trailing_content", "{} {}", ""},
    {"not_an_object", "[]", ""},
};

class ConfigLoad : public testing::TestWithParam<LoadCase> {};

// Writes the row's content, loads it, and checks the result together with the backup beside it.
TEST_P(ConfigLoad, DecodesOrBacksUpTheFile) {
    const LoadCase& c = GetParam();
    TempDir dir;
    auto path = dir / "config.json";
    write_file(path, c.content);

    auto loaded = load_config_file(path);
    if (*c.expected) {
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
        // Compared as text, so key order counts too: the row with every field lists its keys in
        // reverse and must still come out in the record's order.
        EXPECT_EQ(to_compact_text(to_json(loaded.value())), c.expected);
        EXPECT_FALSE(std::filesystem::exists(dir / "config.json.bak"));
    } else {
        ASSERT_FALSE(loaded.has_value());
        // rfind with position 0 can only match at the start, making this a prefix test. The rest
        // of the message is left open.
        EXPECT_EQ(loaded.error().text.rfind("配置文件解析失败，已备份: ", 0), 0u) << loaded.error().text;
        // The backup holds the original bytes, including a byte order mark or an empty content.
        EXPECT_EQ(read_file(dir / "config.json.bak"), c.content);
    }
    // Loading never rewrites the file.
    EXPECT_EQ(read_file(path), c.content);
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigLoad, testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing file is a normal first state, not an error, and loading must not create one.
TEST(ConfigLoadFile, AbsentFileGivesDefaultsAndWritesNothing) {
    TempDir dir;
    auto loaded = load_config_file(dir / "config.json");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(to_compact_text(to_json(loaded.value())), kDefaultsCompact);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ConfigLoadFile, InvalidUtf8IsAReadFailureWithoutBackup) {
    TempDir dir;
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte. The encoding is
    // rejected as a read failure, so the backup made for parse failures does not happen.
    write_file(dir / "config.json", "{\"canvasBgMode\":\"\xC3\x28\"}");
    auto loaded = load_config_file(dir / "config.json");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text, "读取配置文件失败: stream did not contain valid UTF-8");
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json.bak"));
}

TEST(ConfigLoadFile, UnreadablePathIsAReadFailure) {
    TempDir dir;
    // A folder in the file's place exists but cannot be read as a file. Unlike removed
    // permissions, this also fails for a privileged user.
    std::filesystem::create_directory(dir / "config.json");
    auto loaded = load_config_file(dir / "config.json");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text.rfind("读取配置文件失败: ", 0), 0u) << loaded.error().text;
}

TEST(ConfigLoadFile, EveryLoadOfADamagedFileRefreshesTheBackup) {
    TempDir dir;
    write_file(dir / "config.json", "{oops");
    // The first load must replace a backup that already exists. Changing it again before the
    // second load shows that the copy is made every time, not just once.
    write_file(dir / "config.json.bak", "older backup");
    EXPECT_FALSE(load_config_file(dir / "config.json").has_value());
    EXPECT_EQ(read_file(dir / "config.json.bak"), "{oops");
    write_file(dir / "config.json.bak", "changed");
    EXPECT_FALSE(load_config_file(dir / "config.json").has_value());
    EXPECT_EQ(read_file(dir / "config.json.bak"), "{oops");
}

TEST(ConfigSave, WritesTheFileLayout) {
    TempDir dir;
    // Only some fields are set, so the expected text also pins down how untouched defaults are
    // written.
    AppConfig config;
    config.recent_files = {"/图片/a.png", "/b.jpg"};
    config.window_size = WindowSize{1440, 900};
    config.custom_resolution_presets = {{"横幅", 1920, 1080}};
    config.zoom_step = 1.25;
    ASSERT_TRUE(save_config_file(dir / "config.json", config).has_value());
    // The comparison is byte for byte: two-space indentation, non-ASCII text unescaped, an absent
    // folder as null, a whole fractional value as 8.0, and no newline after the last brace.
    EXPECT_EQ(read_file(dir / "config.json"), R"({
  "recentFiles": [
    "/图片/a.png",
    "/b.jpg"
  ],
  "defaultExportDir": null,
  "defaultFormat": "png",
  "defaultQuality": 85,
  "defaultPngCompression": 6,
  "zoomDirection": true,
  "zoomStep": 1.25,
  "enablePixelGrid": true,
  "pixelGridThreshold": 8.0,
  "theme": "auto",
  "windowSize": {
    "width": 1440,
    "height": 900
  },
  "customResolutionPresets": [
    {
      "label": "横幅",
      "width": 1920,
      "height": 1080
    }
  ],
  "canvasBgMode": "default",
  "canvasBgColor": "#1e1e1e"
})");
    // What was saved loads back to the same record.
    auto loaded = load_config_file(dir / "config.json");
    ASSERT_TRUE(loaded.has_value());
    // Comparing the JSON forms covers each field that to_json writes.
    EXPECT_EQ(to_json(loaded.value()), to_json(config));
    // Only the file itself is left: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Saving does not create parent folders. It reports the system's error text with its number and
// leaves the path absent.
TEST(ConfigSave, FailureInAMissingFolderCreatesNothing) {
    TempDir dir;
    auto saved = save_config_file(dir / "gone" / "config.json", AppConfig{});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text, "写入配置文件失败: No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

TEST(ConfigSave, FailureOverAFolderLeavesItAlone) {
    TempDir dir;
    // The folder is empty, so a save that removed the target before writing would succeed here.
    // The check at the end rules that out.
    std::filesystem::create_directory(dir / "config.json");
    auto saved = save_config_file(dir / "config.json", AppConfig{});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text, "写入配置文件失败: Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config.json"));
}

}  // namespace
}  // namespace vantilo
