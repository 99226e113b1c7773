// Real file-system faults under the commands: a full disk, a read-only
// target, the working folder or the output folder removed while the program
// runs. After each, the failure text names its cause, every previous file is
// intact and no temporary file is left beside the target.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/json.h"
#include "common/app_state.h"
#include "common/file_io.h"
#include "imaging/convert.h"
#include "imaging/load.h"
#include "imaging/region.h"
#include "support/commands.h"
#include "support/images.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using testing_support::call_command;
using testing_support::encode_png;
using testing_support::fill_disk;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::ReadOnlyMount;
using testing_support::RecordingSink;
using testing_support::run_process;
using testing_support::SmallDisk;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::uint64_t kDiskSize = 1024 * 1024;
constexpr std::uint32_t kBigSide = 256;  // as PNG noise about 256 KiB: more than any room left below

// Random RGBA pixels: incompressible, so the encoded size is predictable.
DecodedImage noise_image(std::uint32_t width, std::uint32_t height) {
    DecodedImage image = DecodedImage::blank(width, height, PixelLayout::Rgba8);
    std::mt19937 random(7);
    for (auto& sample : image.u8())
        sample = std::uint8_t(random());
    return image;
}

// AtomicWriter's temporary files: ".vantilo-XXXXXX.tmp" beside the target.
bool is_temporary(const std::string& name) { return name.starts_with(".vantilo-") && name.ends_with(".tmp"); }

// Name -> content of every file directly in `folder`.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& folder) {
    Snapshot files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
    return files;
}

Reply dispatch(const AppState& state, std::string_view command, const Json& args, EventSink& events) {
    return call_command(command, args, CallContext{state, events});
}

// The failure text of a reply, or "" when it succeeded.
std::string failure_text(const Reply& reply) {
    if (reply.success)
        return "";
    auto text = parse_json(reply.json);
    return text && text->is_string() ? text->get<std::string>() : reply.json;
}

Json slice_element(const std::string& name, std::uint32_t x, std::uint32_t y, std::uint32_t side) {
    return Json{{"name", name}, {"rect", {x, y, side, side}}, {"enabled", true}};
}

// --- A full disk and a read-only target --------------------------------------

enum class Fault { FullDisk, ReadOnly };
enum class Operation { ExportImage, ExportSlices, SaveConfig, LoadDamagedConfig };

// A configuration that parses but does not decode, larger than any room
// left on the full disk, so its backup copy cannot be made there.
const std::string kDamagedConfig =
    R"({"recentFiles": [")" + std::string(24 * 1024, 'x') + R"("], "defaultQuality": 300})";

// The slices of every export_slices case: two small ones, then two that no
// room left on the disk can hold; the second of each pair replaces a file.
struct SliceShape {
    const char* name;
    std::uint32_t x, side;
    const char* previous;  // content already at the target, or null
};
const SliceShape kSlices[] = {
    {"a", 0, 2, nullptr},
    {"b", 2, 2, "previous b"},
    {"c", 0, kBigSide, nullptr},
    {"d", 0, kBigSide, "previous d"},
};

struct FaultCase {
    const char* name;
    Fault fault;
    Operation operation;
    std::uint64_t leave_free;  // the room left on the full disk
    // The reply's failure text; for export_slices one per slice, "" for a
    // slice that is written.
    std::vector<std::string> outcomes;
};

const std::string kNoSpace = os_error_text(ENOSPC);
const std::string kReadOnly = os_error_text(EROFS);

const FaultCase kFaultCases[] = {
    {"FullDiskExportImage", Fault::FullDisk, Operation::ExportImage, 16 * 1024, {"PNG 编码失败: " + kNoSpace}},
    {"FullDiskExportSlices",
     Fault::FullDisk,
     Operation::ExportSlices,
     64 * 1024,
     {"", "", "PNG 编码失败: " + kNoSpace, "PNG 编码失败: " + kNoSpace}},
    {"FullDiskSaveConfig", Fault::FullDisk, Operation::SaveConfig, 0, {"写入配置文件失败: " + kNoSpace}},
    {"ReadOnlyExportImage", Fault::ReadOnly, Operation::ExportImage, 0, {"创建文件失败: " + kReadOnly}},
    {"ReadOnlyExportSlices",
     Fault::ReadOnly,
     Operation::ExportSlices,
     0,
     {"创建文件失败: " + kReadOnly, "创建文件失败: " + kReadOnly, "创建文件失败: " + kReadOnly,
      "创建文件失败: " + kReadOnly}},
    {"ReadOnlySaveConfig", Fault::ReadOnly, Operation::SaveConfig, 0, {"写入配置文件失败: " + kReadOnly}},
    // The backup's own failure does not change the report, but must not
    // damage the previous backup.
    {"FullDiskBackupOfDamagedConfig",
     Fault::FullDisk,
     Operation::LoadDamagedConfig,
     8 * 1024,
     {"配置文件解析失败，已备份: invalid value: integer `300`, expected u8"}},
    {"ReadOnlyBackupOfDamagedConfig",
     Fault::ReadOnly,
     Operation::LoadDamagedConfig,
     0,
     {"配置文件解析失败，已备份: invalid value: integer `300`, expected u8"}},
};

class FaultyTarget : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { write_file(m_source, encode_png(m_pixels)); }

    // The files the operation finds in its folder before it runs.
    static void seed(Operation operation, const fs::path& folder) {
        switch (operation) {
        case Operation::ExportImage: write_file(folder / "picture.png", "previous picture"); break;
        case Operation::SaveConfig: write_file(folder / "config.json", R"({"theme": "light"})"); break;
        case Operation::LoadDamagedConfig:
            write_file(folder / "config.json", kDamagedConfig);
            write_file(folder / "config.json.bak", "older backup");
            break;
        case Operation::ExportSlices:
            for (const auto& slice : kSlices)
                if (slice.previous)
                    write_file(folder / (std::string(slice.name) + ".png"), slice.previous);
            break;
        }
    }

    // Runs the operation; returns its outcomes and adds the files it wrote to `written`.
    std::vector<std::string> run(Operation operation, const fs::path& folder, const Snapshot& before,
                                 const std::vector<std::string>& expected, std::set<std::string>& written) {
        AppState state = AppState::for_folder(m_dir.path());
        RecordingSink events;
        switch (operation) {
        case Operation::ExportImage: {
            Json config{{"sourcePath", m_source.string()},
                        {"format", "png"},
                        {"outputPath", (folder / "picture.png").string()}};
            Reply reply = dispatch(state, "export_image", Json{{"config", config}}, events);
            if (reply.success)
                written.insert("picture.png");
            return {failure_text(reply)};
        }
        case Operation::SaveConfig: {
            Reply reply = dispatch(state, "save_config", Json{{"config", {{"theme", "dark"}}}}, events);
            if (reply.success)
                written.insert("config.json");
            return {failure_text(reply)};
        }
        case Operation::LoadDamagedConfig: {
            Reply reply = dispatch(state, "load_config", Json::object(), events);
            if (read_file(folder / "config.json.bak") == kDamagedConfig)
                written.insert("config.json.bak");
            return {failure_text(reply)};
        }
        case Operation::ExportSlices: return run_slices(state, folder, before, expected, written);
        }
        return {};
    }

    std::vector<std::string> run_slices(const AppState& state, const fs::path& folder, const Snapshot& before,
                                        const std::vector<std::string>& expected, std::set<std::string>& written) {
        Json slices = Json::array();
        for (const auto& slice : kSlices)
            slices.push_back(slice_element(slice.name, slice.x, 0, slice.side));
        Json args{{"sourcePath", m_source.string()},
                  {"outputDir", folder.string()},
                  {"slices", slices},
                  {"defaultFormat", "png"},
                  {"conflictStrategy", "overwrite"}};

        // Slices may be written side by side; a large one filling the disk
        // while a small one is still being written would make the small one
        // fail too. So each slice's work starts only once every earlier slice
        // expected to be written is in place (at once when they run in turn).
        RecordingSink events;
        events.on_event = [&](std::size_t count) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (std::size_t earlier = 0; earlier + 1 < count; ++earlier) {
                if (!expected[earlier].empty())
                    continue;
                fs::path target = folder / (std::string(kSlices[earlier].name) + ".png");
                auto previous = before.find(target.filename().string());
                auto replaced = [&] {
                    return fs::exists(target) && (previous == before.end() || read_file(target) != previous->second);
                };
                while (!replaced() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        Reply reply = dispatch(state, "export_slices", args, events);
        EXPECT_TRUE(reply.success) << reply.json;
        EXPECT_EQ(events.payloads.size(), std::size(kSlices));
        auto summary = parse_json(reply.json);
        if (!reply.success || !summary)
            return {};

        std::vector<std::string> outcomes(std::size(kSlices));
        for (const auto& failure : (*summary)["failures"]) {
            auto index = failure["index"].get<std::size_t>();
            EXPECT_LT(index, outcomes.size());
            if (index >= outcomes.size())
                continue;
            EXPECT_EQ(failure["fileName"], std::string(kSlices[index].name) + ".png");
            outcomes[index] = failure["error"].get<std::string>();
        }
        std::uint64_t written_count = 0, written_size = 0;
        for (std::size_t index = 0; index < outcomes.size(); ++index) {
            if (!outcomes[index].empty())
                continue;
            std::string name = std::string(kSlices[index].name) + ".png";
            written.insert(name);
            ++written_count;
            written_size += fs::file_size(folder / name);
            auto image = load_image_file((folder / name).string());
            EXPECT_TRUE(image.has_value()) << name << ": " << image.error().text;
            if (!image)
                continue;
            const SliceShape& shape = kSlices[index];
            EXPECT_EQ(to_rgba8(*image).pixels, copy_region_rgba8(m_pixels, {shape.x, 0, shape.side, shape.side}).pixels)
                << name;
        }
        EXPECT_EQ((*summary)["successCount"], written_count);
        EXPECT_EQ((*summary)["failedCount"], outcomes.size() - written_count);
        EXPECT_EQ((*summary)["skippedCount"], 0);
        EXPECT_EQ((*summary)["totalSize"], written_size);
        return outcomes;
    }

    TempDir m_dir;
    DecodedImage m_pixels = noise_image(kBigSide, kBigSide);
    fs::path m_source = m_dir / "source.png";  // never on the faulty file system
    // Declared after m_dir: unmounted before the folder is removed.
    std::optional<SmallDisk> m_disk;
    std::optional<ReadOnlyMount> m_read_only;
};

TEST_P(FaultyTarget, FailsNamingTheCauseAndKeepsThePreviousFiles) {
    const FaultCase& c = GetParam();
    bool config = c.operation == Operation::SaveConfig || c.operation == Operation::LoadDamagedConfig;
    fs::path folder = m_dir / (config ? "app_data" : "out");
    fs::create_directory(folder);
    if (c.fault == Fault::FullDisk) {
        m_disk.emplace(folder, kDiskSize);
        if (!m_disk->mounted())
            GTEST_SKIP() << m_disk->refusal();
        seed(c.operation, folder);
        std::uint64_t room = fill_disk(folder / "filler", c.leave_free);
        ASSERT_GE(room, c.leave_free);
        ASSERT_LT(room, c.leave_free + 16 * 1024);
    } else {
        seed(c.operation, folder);
        m_read_only.emplace(folder);
        if (!m_read_only->mounted())
            GTEST_SKIP() << m_read_only->refusal();
    }
    Snapshot before = snapshot(folder);

    std::set<std::string> written;
    EXPECT_EQ(run(c.operation, folder, before, c.outcomes, written), c.outcomes);

    Snapshot after = snapshot(folder);
    for (const auto& [name, content] : after)
        EXPECT_FALSE(is_temporary(name)) << "temporary file left behind: " << name;
    for (const auto& [name, content] : before)
        if (!written.count(name)) {
            ASSERT_TRUE(after.count(name)) << name << " was removed";
            EXPECT_EQ(after[name], content) << name << " was changed";
        }
    std::set<std::string> expected_names = written;
    for (const auto& [name, content] : before)
        expected_names.insert(name);
    std::set<std::string> names;
    for (const auto& [name, content] : after)
        names.insert(name);
    EXPECT_EQ(names, expected_names);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultyTarget, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An output folder that does not exist yet inside a read-only one: the batch
// fails as a whole, before any slice, naming the cause.
TEST(ReadOnlyOutputFolder, CannotBeCreated) {
    TempDir dir;
    write_file(dir / "source.png", encode_png(noise_image(4, 4)));
    fs::create_directory(dir / "ro");
    ReadOnlyMount read_only(dir / "ro");
    if (!read_only.mounted())
        GTEST_SKIP() << read_only.refusal();
    RecordingSink events;
    Json args{{"sourcePath", (dir / "source.png").string()},
              {"outputDir", (dir / "ro" / "slices").string()},
              {"slices", Json::array({slice_element("a", 0, 0, 2)})},
              {"defaultFormat", "png"},
              {"conflictStrategy", "rename"}};
    Reply reply = dispatch(AppState::for_folder(dir.path()), "export_slices", args, events);
    EXPECT_EQ(failure_text(reply), "创建输出目录失败: " + kReadOnly);
    EXPECT_TRUE(events.payloads.empty());
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

// --- The output folder removed during a slice export ---------------------------

// The folder goes away when the first progress event is sent, before any
// slice's work starts. The batch does not bring back a folder the user
// removed: every slice fails naming the cause, and the summary says so.
TEST(RemovedOutputFolder, EverySliceFailsAndTheBatchFinishes) {
    TempDir dir;
    write_file(dir / "source.png", encode_png(noise_image(8, 8)));
    fs::path out = dir / "slices";
    Json slices = Json::array();
    for (std::uint32_t i = 0; i < 4; ++i)
        slices.push_back(slice_element("s" + std::to_string(i), i, i, 4));
    Json args{{"sourcePath", (dir / "source.png").string()},
              {"outputDir", out.string()},
              {"slices", slices},
              {"defaultFormat", "png"},
              {"conflictStrategy", "rename"}};
    RecordingSink events;
    events.on_event = [&](std::size_t count) {
        if (count == 1)
            fs::remove_all(out);
    };
    Reply reply = dispatch(AppState::for_folder(dir.path()), "export_slices", args, events);
    ASSERT_TRUE(reply.success) << reply.json;
    EXPECT_EQ(events.payloads.size(), 4u);
    auto summary = parse_json(reply.json);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ((*summary)["successCount"], 0);
    EXPECT_EQ((*summary)["failedCount"], 4);
    EXPECT_EQ((*summary)["skippedCount"], 0);
    EXPECT_EQ((*summary)["totalSize"], 0);
    ASSERT_EQ((*summary)["failures"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Json& failure = (*summary)["failures"][i];
        EXPECT_EQ(failure["index"], i);
        EXPECT_EQ(failure["fileName"], "s" + std::to_string(i) + ".png");
        EXPECT_EQ(failure["error"], "创建文件失败: " + os_error_text(ENOENT));
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(snapshot(dir.path()).size(), 1u) << "only the source is left";
}

// --- The working folder removed while vantilo-cli runs -------------------------

struct WorkingFolderCase {
    const char* name;
    const char* command;
    std::string args;  // "$DIR" stands for the test's folder (absolute)
    int exit_status;
    std::string out;  // exact, or with `contains` a part of the line
    bool contains = false;
    const char* creates = nullptr;  // a file below the test's folder the command must write
};

const WorkingFolderCase kWorkingFolderCases[] = {
    {"OpenAbsolute", "open_image", R"({"path":"$DIR/source.png"})", 0, R"("width":6,"height":4)", true},
    {"ExportAbsolute", "export_image",
     R"({"config":{"sourcePath":"$DIR/source.png","format":"png","outputPath":"$DIR/out.png"}})", 0,
     R"({"path":"$DIR/out.png",)", true, "out.png"},
    {"SlicesAbsolute", "export_slices",
     R"({"sourcePath":"$DIR/source.png","outputDir":"$DIR/slices","slices":[{"name":"a","rect":[0,0,2,2],)"
     R"("enabled":true}],"defaultFormat":"png","conflictStrategy":"rename"})",
     0, R"({"successCount":1,)", true, "slices/a.png"},
    {"SaveConfig", "save_config", R"({"config":{"theme":"dark"}})", 0, "null\n", false, "bin/app_data/config.json"},
    {"OpenRelative", "open_image", R"({"path":"source.png"})", 1, "\"文件不存在: source.png\"\n"},
    {"ReadBytesRelative", "read_image_bytes", R"({"path":"source.png"})", 1,
     "\"读取文件失败: " + os_error_text(ENOENT) + "\"\n"},
    {"ExportRelativeSource", "export_image",
     R"({"config":{"sourcePath":"source.png","format":"png","outputPath":"$DIR/out.png"}})", 1,
     "\"无法打开文件: " + os_error_text(ENOENT) + "\"\n"},
    {"ExportRelativeOutput", "export_image",
     R"({"config":{"sourcePath":"$DIR/source.png","format":"png","outputPath":"out.png"}})", 1,
     "\"创建文件失败: " + os_error_text(ENOENT) + "\"\n"},
    {"SlicesRelativeFolder", "export_slices",
     R"({"sourcePath":"$DIR/source.png","outputDir":"slices","slices":[{"name":"a","rect":[0,0,2,2],)"
     R"("enabled":true}],"defaultFormat":"png","conflictStrategy":"rename"})",
     1, "\"创建输出目录失败: " + os_error_text(ENOENT) + "\"\n"},
};

std::string with_folder(std::string text, const fs::path& folder) {
    for (auto at = text.find("$DIR"); at != std::string::npos; at = text.find("$DIR", at))
        text.replace(at, 4, folder.string());
    return text;
}

class RemovedWorkingFolder : public testing::TestWithParam<WorkingFolderCase> {};

// The program starts in a folder that holds "source.png" and is removed
// before the command's arguments arrive on standard input. Absolute paths
// work as ever; relative ones fail with the cause, and nothing crashes.
TEST_P(RemovedWorkingFolder, AbsolutePathsWorkAndRelativeOnesFailCleanly) {
    const WorkingFolderCase& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::copy_file(VANTILO_CLI_PATH, dir / "bin" / "vantilo-cli");
    fs::path working = dir / "working";
    fs::create_directories(working);
    std::string png = encode_png(testing_support::sample_image(PixelLayout::Rgb8, 6, 4));
    write_file(dir / "source.png", png);
    write_file(working / "source.png", png);

    ProcessOptions options;
    options.working_dir = working;
    options.after_start = [&] { fs::remove_all(working); };
    ProcessResult result = run_process({(dir / "bin" / "vantilo-cli").string(), "invoke", c.command, "-"},
                                       with_folder(c.args, dir.path()), options);

    EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
    std::string expected = with_folder(c.out, dir.path());
    if (c.contains)
        EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
    else
        EXPECT_EQ(result.out, expected);
    EXPECT_FALSE(fs::exists(working));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    std::set<std::string> expected_names{"bin", "source.png"};
    if (c.creates) {
        EXPECT_TRUE(fs::is_regular_file(dir / c.creates)) << c.creates;
        expected_names.insert(fs::path(c.creates).begin()->string());
    }
    EXPECT_EQ(names, expected_names);
}

INSTANTIATE_TEST_SUITE_P(Commands, RemovedWorkingFolder, testing::ValuesIn(kWorkingFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo
