// Requests whose images would not fit in memory: each is refused with a text
// of ours before anything is allocated for it, nothing is written, and the
// process goes on.

#include "imaging/budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/json.h"
#include "commands/command_table.h"
#include "commands/handlers.h"
#include "common/app_state.h"
#include "support/allocation_probe.h"
#include "support/bytes.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The largest single allocation a refused request may make: the 64 x 64
// source, the file and the reply are far below it; any image it asked for is
// far above it.
constexpr std::size_t kSmallAllocation = 16u * 1024 * 1024;

// Placeholders in the arguments and the expected text.
constexpr std::string_view kSourceMark = "{source}";
// The grey source takes 64 × 64 × 1 = 4096 bytes, so it fits a budget of 8192, while the same
// picture at four bytes a pixel takes 16384 and does not.
constexpr std::string_view kGreySourceMark = "{grey}";
constexpr std::string_view kOutMark = "{out}";
// Filled in at run time, because the machine's own budget depends on its physical memory and
// cannot be written into the table.
constexpr std::string_view kBudgetMark = "{budget}";

// Where a command's failure text is found: the reply itself, or, for the
// batch export, the first failure of a batch that succeeds.
enum class TextIn { Reply, FirstSliceFailure };

// One refused request: the command, its arguments as a JSON template, the budget in force and the
// complete error text, which is compared for equality and not as a fragment.
struct BudgetCase {
    const char* name;
    const char* command;
    const char* args;      // with {source} and {out}
    // Any other value replaces the machine's budget for the whole test, which lets a 64 × 64
    // picture count as too large.
    std::uint64_t budget;  // 0: the machine's own budget
    TextIn text_in;
    const char* expected;  // with {budget}
};

// The source is square, so a resize that keeps proportions gives a square: width 300000 becomes
// 300000 × 300000, and a box of 4294967295 × 100000 yields 100000 × 100000. An oversized crop is
// reported with the source's 64 × 64, not the size asked for. Byte counts in the texts use four
// bytes a pixel: 64 × 64 × 4 = 16384. At 4294967295 squared that product no longer fits 64 bits,
// so the text states the overflow instead of a number.
const BudgetCase kBudgetCases[] = {
    {"ExportWidthBeyondMemory", "export_image",
     R"({"config":{"sourcePath":"{source}","format":"png","outputPath":"{out}/result.png",)"
     R"("resize":{"resizeEnabled":true,"resizeMode":"width","resizeValue":300000,"resizeFilter":"lanczos3"}}})",
     0, TextIn::Reply, "图片缩放失败: 结果尺寸 300000 × 300000 过大，内存不足"},
    {"ExportLongestSideBeyondMemory", "export_image",
     R"({"config":{"sourcePath":"{source}","format":"jpeg","outputPath":"{out}/result.jpg",)"
     R"("resize":{"resizeEnabled":true,"resizeMode":"longest","resizeValue":250000,"resizeFilter":"nearest"}}})",
     0, TextIn::Reply, "图片缩放失败: 结果尺寸 250000 × 250000 过大，内存不足"},
    {"ExportCropBeyondBudget", "export_image",
     R"({"config":{"sourcePath":"{source}","format":"png","outputPath":"{out}/result.png",)"
     R"("crop":{"x":0,"y":0,"width":4294967295,"height":4294967295}}})",
     4096, TextIn::Reply, "图片尺寸过大: 64 × 64 像素需要 16384 字节，超过内存上限 4096 字节"},
    {"ResizeToTheThirtyTwoBitLimit", "resize_image",
     R"({"config":{"sourcePath":"{source}","targetWidth":4294967295,"targetHeight":4294967295,"filter":"triangle"}})",
     0, TextIn::Reply, "图片缩放失败: 结果尺寸 4294967295 × 4294967295 过大，内存不足"},
    {"ResizeWideBoxBeyondMemory", "resize_image",
     R"({"config":{"sourcePath":"{source}","targetWidth":4294967295,"targetHeight":100000,"filter":"catmull-rom"}})", 0,
     TextIn::Reply, "图片缩放失败: 结果尺寸 100000 × 100000 过大，内存不足"},
    {"ResizeBeyondBudget", "resize_image",
     R"({"config":{"sourcePath":"{source}","targetWidth":128,"targetHeight":128,"filter":"nearest"}})", 32768,
     TextIn::Reply, "图片缩放失败: 结果尺寸 128 × 128 过大，内存不足"},
    {"DpiCopyBeyondBudget", "resize_image",
     R"({"config":{"sourcePath":"{grey}","targetWidth":64,"targetHeight":64,"filter":"triangle","dpi":300}})", 8192,
     TextIn::Reply, "图片尺寸过大: 64 × 64 像素需要 16384 字节，超过内存上限 8192 字节"},
    {"CropBeyondBudget", "crop_image",
     R"({"sourcePath":"{source}","x":0,"y":0,"width":4294967295,"height":4294967295})", 4096, TextIn::Reply,
     "图片尺寸过大: 64 × 64 像素需要 16384 字节，超过内存上限 4096 字节"},
    {"SlicePadCanvasBeyondMemory", "export_slices",
     R"({"sourcePath":"{source}","outputDir":"{out}","defaultFormat":"png","conflictStrategy":"overwrite",)"
     R"("slices":[{"name":"huge","rect":[0,0,100000,100000],"enabled":true,"padColor":"#ff0000"}]})",
     0, TextIn::FirstSliceFailure,
     "切片尺寸过大: 100000 × 100000 像素需要 40000000000 字节，超过内存上限 {budget} 字节"},
    {"SlicePadCanvasAtTheThirtyTwoBitLimit", "export_slices",
     R"({"sourcePath":"{source}","outputDir":"{out}","defaultFormat":"png","conflictStrategy":"overwrite",)"
     R"("slices":[{"name":"huge","rect":[0,0,4294967295,4294967295],"enabled":true,"padColor":"000000"}]})",
     0, TextIn::FirstSliceFailure, "切片尺寸过大: 4294967295 × 4294967295 像素所需的字节数超出 64 位整数范围"},
    {"SliceRegionBeyondBudget", "export_slices",
     R"({"sourcePath":"{source}","outputDir":"{out}","defaultFormat":"png","conflictStrategy":"overwrite",)"
     R"("slices":[{"name":"whole","rect":[0,0,64,64],"enabled":true}]})",
     1024, TextIn::FirstSliceFailure, "切片尺寸过大: 64 × 64 像素需要 16384 字节，超过内存上限 1024 字节"},
};

// Each row gets a fresh fixture and with it its own folder, so files left by one request cannot
// affect the emptiness checks of another.
class BudgetRefusal : public testing::TestWithParam<BudgetCase> {
protected:
    // The output and temp folders are made up front because folder_empty() can only iterate over a
    // folder that exists.
    void SetUp() override {
        fs::create_directories(m_out);
        fs::create_directories(m_temp);
        write_file(m_source, encode_png(sample_image(PixelLayout::Rgb8, 64, 64)));
        write_file(m_grey, encode_png(sample_image(PixelLayout::Grey8, 64, 64)));
    }

    // A default-constructed iterator is the end position, so equality means there is no first
    // entry. A missing folder throws instead of counting as empty.
    bool folder_empty(const fs::path& folder) const {
        return fs::directory_iterator(folder) == fs::directory_iterator();
    }

    // Must stay the first member: the paths below are initialised from it, and members are
    // initialised in declaration order.
    TempDir m_dir;
    fs::path m_source = m_dir / "source.png";
    fs::path m_grey = m_dir / "grey.png";
    fs::path m_out = m_dir / "out";
    fs::path m_temp = m_dir / "temp";
};

// Fills in the row's template, dispatches it in-process under an allocation probe, then checks the
// error text, the largest allocation and both folders.
TEST_P(BudgetRefusal, FailsWithTheTextBeforeAllocatingAndWritesNothing) {
    const BudgetCase& c = GetParam();
    // Declared at test scope so that a small budget is still in force both during the dispatch and
    // when pixel_budget() is read for the expected text.
    std::optional<ScopedPixelBudget> budget;
    if (c.budget != 0)
        budget.emplace(c.budget);
    // Paths are pasted into the JSON unescaped, so the temp folder's path must not contain quotes
    // or backslashes. The parse check below would stop on text that this made invalid.
    std::string args_text = replace_all(c.args, kSourceMark, m_source.string());
    args_text = replace_all(replace_all(args_text, kGreySourceMark, m_grey.string()), kOutMark, m_out.string());
    auto args = parse_json(args_text);
    ASSERT_TRUE(args.has_value()) << args_text;

    AppState state = AppState::for_folder(m_dir.path());
    // Points the working files at a folder the test can inspect afterwards.
    state.temp_dir = m_temp;
    NullEventSink events;
    std::optional<Reply> reply;
    // This and the reply are declared outside the probe's block because they are read after the
    // probe is gone.
    std::size_t largest = 0;
    {
        // The probe covers only the dispatch. Encoding the sources, parsing the arguments and the
        // later checks stay outside the measurement.
        AllocationProbe probe;
        reply = Dispatcher(command_table()).dispatch(c.command, *args, CallContext{state, events});
        largest = probe.largest_request();
    }
    ASSERT_TRUE(reply.has_value());
    auto json = parse_json(reply->json);
    ASSERT_TRUE(json.has_value()) << reply->json;

    // For rows without {budget} the replacement changes nothing.
    std::string expected = replace_all(c.expected, kBudgetMark, std::to_string(pixel_budget()));
    if (c.text_in == TextIn::Reply) {
        EXPECT_FALSE(reply->success);
        // A failed command replies with a bare JSON string, not an object.
        EXPECT_EQ(*json, Json(expected));
    } else {
        // The batch as a whole succeeds although its only slice failed, so the refusal has to be
        // read from the failures list.
        ASSERT_TRUE(reply->success) << reply->json;
        EXPECT_EQ((*json)["successCount"], Json(0));
        EXPECT_EQ((*json)["failedCount"], Json(1));
        EXPECT_EQ((*json)["failures"][0]["error"], Json(expected));
    }
    EXPECT_LT(largest, kSmallAllocation);
    EXPECT_TRUE(folder_empty(m_out));
    EXPECT_TRUE(folder_empty(m_temp));
}

INSTANTIATE_TEST_SUITE_P(Requests, BudgetRefusal, testing::ValuesIn(kBudgetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch goes on after a slice that does not fit: the next one is written.
TEST(BudgetBatch, SliceBeyondTheBudgetDoesNotStopTheBatch) {
    // The oversized slice comes first on purpose: small.png can only appear if the batch continues
    // past the failure. The output folder is not created here, so its existence also comes from
    // the command.
    TempDir dir;
    fs::path source = dir / "source.png";
    write_file(source, encode_png(sample_image(PixelLayout::Rgba8, 8, 8)));
    auto args = parse_json(R"({"sourcePath":")" + source.string() + R"(","outputDir":")" + (dir / "out").string() +
                           R"(","defaultFormat":"png","conflictStrategy":"overwrite","slices":[)"
                           R"({"name":"huge","rect":[4,4,100000,100000],"enabled":true,"padColor":"#00ff00"},)"
                           R"({"name":"small","rect":[0,0,4,4],"enabled":true}]})");
    ASSERT_TRUE(args.has_value());
    AppState state = AppState::for_folder(dir.path());
    NullEventSink events;
    auto reply = Dispatcher(command_table()).dispatch("export_slices", *args, CallContext{state, events});
    ASSERT_TRUE(reply.has_value());
    auto json = parse_json(reply->json);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ((*json)["successCount"], Json(1));
    EXPECT_EQ((*json)["failedCount"], Json(1));
    EXPECT_FALSE(fs::exists(dir / "out" / "huge.png"));
    EXPECT_TRUE(fs::exists(dir / "out" / "small.png"));
}

// --- The budget itself ------------------------------------------------------

struct BytesCase {
    std::uint64_t width;
    std::uint64_t height;
    PixelLayout layout;
    // No value means the byte count does not fit 64 bits. That is distinct from 0, which is the
    // valid result for an empty image.
    std::optional<std::uint64_t> expected;
};

class PixelBytes : public testing::TestWithParam<BytesCase> {};

// The rows sit on both sides of the limit. 4294967295 squared is 18446744065119617025, just under
// 2^64, and fits at one byte a pixel but not at four. 4294967296 squared is exactly 2^64 and
// overflows even at one byte. 65536 × 65536 × 16 gives 68719476736.
TEST_P(PixelBytes, ComputesInSixtyFourBitsAndReportsOverflow) {
    const BytesCase& c = GetParam();
    EXPECT_EQ(pixel_bytes(c.width, c.height, c.layout), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Products, PixelBytes,
                         testing::Values(BytesCase{100000, 100000, PixelLayout::Rgba8, 40000000000ull},
                                         BytesCase{4294967295ull, 4294967295ull, PixelLayout::Grey8,
                                                   18446744065119617025ull},
                                         BytesCase{4294967295ull, 4294967295ull, PixelLayout::Rgba8, std::nullopt},
                                         BytesCase{4294967296ull, 4294967296ull, PixelLayout::Grey8, std::nullopt},
                                         BytesCase{65536, 65536, PixelLayout::RgbaF32, 68719476736ull},
                                         BytesCase{0, 4294967295ull, PixelLayout::Rgba16, 0}));

TEST(PixelBudget, IsHalfThePhysicalMemoryAtMostAndEightGibibytesAtMost) {
    // Both factors are widened before the multiplication, so the product is formed in 64 bits
    // whatever the width of long.
    std::uint64_t physical = std::uint64_t(sysconf(_SC_PHYS_PAGES)) * std::uint64_t(sysconf(_SC_PAGE_SIZE));
    EXPECT_EQ(pixel_budget(), std::min(physical / 2, kPixelBudgetCap));
    {
        // The limit is inclusive: 10 × 25 × 4 = 1000 bytes passes with a budget of 1000, while 10
        // × 26 × 4 = 1040 is refused.
        ScopedPixelBudget small(1000);
        EXPECT_EQ(pixel_budget(), 1000u);
        EXPECT_TRUE(check_pixel_budget(10, 25, PixelLayout::Rgba8));
        auto refused = check_pixel_budget(10, 26, PixelLayout::Rgba8);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text, "图片尺寸过大: 10 × 26 像素需要 1040 字节，超过内存上限 1000 字节");
    }
    // Leaving the block must bring the earlier budget back, otherwise a small one would leak into
    // later tests.
    EXPECT_EQ(pixel_budget(), std::min(physical / 2, kPixelBudgetCap));
}

// --- Through the command-line program ----------------------------------------

struct ChildOutcome {
    // Stays -1 when the child could not be started or waited for, or was ended by a signal. None
    // of the expected statuses match it.
    int exit_status = -1;
    long peak_kib = 0;  // the child's largest resident set
};

// The high-water mark of the resident set of process `pid` once it runs
// `program_name`, in KiB; 0 before its exec, or when it is gone.
long exec_peak_kib(pid_t pid, const std::string& program_name) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name != program_name.substr(0, 15))
        return 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Runs vantilo-cli with its output thrown away, and measures its peak memory.
// The child's own rusage would not do: a forked child's largest resident set
// counts the parent's pages it held until its exec, and this test program may
// hold hundreds of megabytes by then (under the sanitizers, in one process
// with every other test). The new program's own high-water mark is read
// while it runs instead; being a high-water mark, any reading holds every
// peak before it.
ChildOutcome run_cli_measured(const fs::path& cli, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = cli.string();
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ChildOutcome outcome;
    if (child < 0)
        return outcome;
    const std::string name = cli.filename().string();
    int status = 0;
    rusage usage{};
    for (;;) {
        outcome.peak_kib = std::max(outcome.peak_kib, exec_peak_kib(child, name));
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        if (done < 0)
            return outcome;
        usleep(200);
    }
    // A program that ended before any reading: its rusage, which is at
    // least its peak.
    if (outcome.peak_kib == 0)
        outcome.peak_kib = usage.ru_maxrss;
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(BudgetCli, RefusesWithLowPeakMemoryAndStaysAlive) {
    TempDir dir;
    fs::path cli = dir / "vantilo-cli";
    // Running a copy puts the executable inside the test's own folder, where app_data is looked
    // for at the end.
    fs::copy_file(VANTILO_CLI_PATH, cli);
    fs::path source = dir / "source.png";
    write_file(source, encode_png(sample_image(PixelLayout::Rgb8, 64, 64)));
    fs::path out = dir / "out";

    std::string slices =
        R"({"sourcePath":")" + source.string() + R"(","outputDir":")" + out.string() +
        R"(","defaultFormat":"png","conflictStrategy":"overwrite",)"
        R"("slices":[{"name":"huge","rect":[0,0,100000,100000],"enabled":true,"padColor":"#ff0000"}]})";
    std::string resize = R"({"config":{"sourcePath":")" + source.string() +
                         R"(","targetWidth":4294967295,"targetHeight":4294967295,"filter":"lanczos3"}})";
    std::string export_ = R"({"config":{"sourcePath":")" + source.string() + R"(","format":"webp","outputPath":")" +
                          (dir / "result.webp").string() +
                          R"(","resize":{"resizeEnabled":true,"resizeMode":"width","resizeValue":300000,)"
                          R"("resizeFilter":"triangle"}}})";

    // 200 MiB: far above what the program needs for a 64 x 64 source, far
    // below any of the images asked for.
    constexpr long kPeakLimitKib = 200 * 1024;
    struct Call {
        const char* command;
        // A reference is enough, as the argument strings above outlive the loop.
        const std::string& args;
        int exit_status;
    };
    // The batch exits with 0 even though its slice is refused, while the two single-image commands
    // exit with 1.
    for (const Call& call :
         {Call{"export_slices", slices, 0}, Call{"resize_image", resize, 1}, Call{"export_image", export_, 1}}) {
        ChildOutcome outcome = run_cli_measured(cli, {"invoke", call.command, call.args});
        EXPECT_EQ(outcome.exit_status, call.exit_status) << call.command;
        // Guards the upper bound: a child that never ran leaves the peak at 0, which would pass
        // the next check.
        EXPECT_GT(outcome.peak_kib, 0) << call.command;
        EXPECT_LT(outcome.peak_kib, kPeakLimitKib) << call.command;
    }
    EXPECT_FALSE(fs::exists(out / "huge.png"));
    EXPECT_FALSE(fs::exists(dir / "result.webp"));
    fs::path working = dir / "app_data" / "cache" / "temp";
    // The program may never have created its working folder. If it did, nothing may remain in it.
    EXPECT_TRUE(!fs::exists(working) || fs::is_empty(working));
}

}  // namespace
}  // namespace vantilo
