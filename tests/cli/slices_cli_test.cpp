// export_slices through vantilo-cli: the summary on stdout, one progress
// event per enabled slice on stderr, and the failures of the whole call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "bridge/json.h"
#include "imaging/image.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

using testing_support::encode_png;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::sample_image;
using testing_support::TempDir;
using testing_support::write_file;

// Passes export_slices a JSON call through the executable and checks the reply on standard output,
// the event lines on standard error and the files in the output folder. The fixture writes a
// source image, slice() builds one element, args() places the elements in a full call and invoke()
// runs it and returns the finished result. The streaming test starts the program itself, because
// it has to look at the output folder while the program is still running.
class SlicesCli : public testing::Test {
protected:
    void SetUp() override {
        // A private copy, so that the program's data folder lands in the temporary folder.
        std::filesystem::copy_file(VANTILO_CLI_PATH, m_cli);
        // At 12×10, a slice at (2,1) that is 3 wide and 4 high lies inside, while one 50 wide
        // passes the right edge.
        write_file(m_source, encode_png(sample_image(PixelLayout::Rgba8, 12, 10)));
    }

    ProcessResult invoke(const Json& args) {
        return run_process({m_cli.string(), "invoke", "export_slices", to_compact_text(args)});
    }

    Json args(Json slices, const std::string& strategy) const {
        Json json = Json::object();
        json["sourcePath"] = m_source.string();
        json["outputDir"] = m_out.string();
        json["slices"] = std::move(slices);
        json["defaultFormat"] = "png";
        json["defaultQuality"] = nullptr;
        json["conflictStrategy"] = strategy;
        return json;
    }

    TempDir m_dir;
    // This path and the two below are built from m_dir, which therefore has to be declared first.
    // Nothing creates m_out here, so a test can tell whether the program made it.
    std::filesystem::path m_cli = m_dir / "vantilo-cli";
    std::filesystem::path m_source = m_dir / "source.png";
    std::filesystem::path m_out = m_dir / "out";
};

// The name is pasted into JSON text without escaping, so it must not contain quotes or
// backslashes. Optional keys are left out and added by the tests that need them.
Json slice(const std::string& name, std::uint32_t width, bool enabled = true) {
    auto json = parse_json(R"({"name":")" + name + R"(","rect":{"x":2,"y":1,"width":)" + std::to_string(width) +
                           R"(,"height":4},"enabled":)" + (enabled ? "true" : "false") + "}");
    return json ? json.value() : Json();
}

TEST_F(SlicesCli, PrintsTheSummaryAndOneEventLinePerEnabledSlice) {
    std::filesystem::create_directories(m_out);
    write_file(m_out / "a.png", "old");
    write_file(m_out / "a (1).png", "old");
    // One slice for each outcome: "off" is disabled and not counted, "a" is written, "zero" fails
    // for its width of 0, and "b" reaches past the image and is padded with white.
    Json slices = Json::array({slice("off", 3, false), slice("a", 3), slice("zero", 0), slice("b", 50)});
    slices[3]["formatOverride"] = "jpeg";
    slices[3]["padColor"] = "#ffffff";

    // Spelled with a capital, this strategy does not replace files: a.png and "a (1).png" are
    // taken, so the new file becomes "a (2).png". The event still shows the name a.png.
    auto result = invoke(args(slices, "Overwrite"));
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(
        result.err,
        "{\"event\":\"slice-export-progress\",\"payload\":{\"current\":1,\"total\":3,\"fileName\":\"a.png\"}}\n"
        "{\"event\":\"slice-export-progress\",\"payload\":{\"current\":2,\"total\":3,\"fileName\":\"zero.png\"}}\n"
        "{\"event\":\"slice-export-progress\",\"payload\":{\"current\":3,\"total\":3,\"fileName\":\"b.jpg\"}}\n");

    // The sizes are read from disk, as the encoded length is not known beforehand. In the expected
    // reply, index 2 is the position of "zero" among all four slices, although it is the second of
    // three in the events.
    auto total = std::filesystem::file_size(m_out / "a (2).png") + std::filesystem::file_size(m_out / "b.jpg");
    EXPECT_EQ(result.out, R"({"successCount":2,"failedCount":1,"skippedCount":0,"outputDir":")" + m_out.string() +
                              R"(","totalSize":)" + std::to_string(total) +
                              R"(,"failures":[{"index":2,"fileName":"zero.png","error":"切片区域无效"}]})" + "\n");
    EXPECT_EQ(read_file(m_out / "a.png"), "old");
}

TEST_F(SlicesCli, OneMalformedElementRefusesTheCallBeforeAnythingHappens) {
    Json slices = Json::array({slice("a", 3), slice("b", 3, false)});
    // The bad value sits in a disabled slice, which shows that all elements are checked before any
    // is exported or the output folder is made.
    slices[1]["formatOverride"] = "jpg";
    auto result = invoke(args(slices, "skip"));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out,
              "\"invalid args `slices` for command `export_slices`: unknown variant `jpg`, expected one of `png`, "
              "`jpeg`, `webp`, `gif`, `bmp`, `tiff`\"\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(std::filesystem::exists(m_out));
}

TEST_F(SlicesCli, AnUnreadableSourceFailsTheCallWithoutEvents) {
    write_file(m_source, "not an image");
    auto result = invoke(args(Json::array({slice("a", 3)}), "skip"));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out.rfind("\"图片解码失败: ", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
    // Unlike refused arguments, a source that cannot be decoded leaves the output folder behind.
    EXPECT_TRUE(std::filesystem::is_directory(m_out));
}

// The events are written while the batch runs, not collected until its end.
// Standard error is a one-page pipe that the test leaves unread at first, so
// the program blocks on an event line long before its last slice: when the
// first line arrives, most of the batch cannot have been written yet.
TEST_F(SlicesCli, EventLinesStreamWhileTheBatchRuns) {
    constexpr int kSlices = 200;
    Json slices = Json::array();
    for (int i = 0; i < kSlices; ++i)
        slices.push_back(slice("s" + std::to_string(i), 2));
    std::string args_text = to_compact_text(args(slices, "skip"));

    int err_pipe[2];
    ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    // An event line takes about 90 bytes, so one page of 4096 holds some 45 of the 200. The usual
    // Linux capacity of 64 KiB would hold them all, and the program could finish before the first
    // read.
    ASSERT_GE(::fcntl(err_pipe[1], F_SETPIPE_SZ, 4096), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The duplicate on descriptor 2 stays open in the child, while O_CLOEXEC closes both original
    // ends there.
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::string cli = m_cli.string();
    std::string verb = "invoke", command = "export_slices";
    char* argv[] = {cli.data(), verb.data(), command.data(), args_text.data(), nullptr};
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv, environ);
    // The parent's write end is closed next; while it stayed open, the reading loop below would
    // never see the end of the pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(err_pipe[1]);
    ASSERT_EQ(spawned, 0);

    std::string err;
    char c = 0;
    // Reads single bytes so that nothing after the first newline is consumed, which keeps the
    // later line count exact.
    while (::read(err_pipe[0], &c, 1) == 1 && c != '\n')
        err += c;
    EXPECT_EQ(err, R"({"event":"slice-export-progress","payload":{"current":1,"total":200,"fileName":"s0.png"}})");
    auto written = std::distance(std::filesystem::directory_iterator(m_out), {});
    // With about 45 lines in the pipe the program is blocked well below the limit of 100 files.
    EXPECT_LT(written, kSlices / 2);

    char buffer[4096];
    // Starts at 1 for the line already read above.
    std::size_t lines = 1;
    for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;)
        lines += std::count(buffer, buffer + n, '\n');
    ::close(err_pipe[0]);
    int status = 0;
    // Waiting comes after the pipe is drained; in the other order the program would stay blocked
    // on a full pipe and both sides would hang.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(lines, std::size_t(kSlices));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_out), {}), kSlices);
}

}  // namespace
}  // namespace vantilo
