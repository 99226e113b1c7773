// Stopping a batch slice export part way: the slices already written stay
// whole, no slice starts after the stop, every slice not started is a failure
// "已取消" in order, and the counts still add up to the enabled slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "commands/command_table.h"
#include "commands/slice/export.h"
#include "common/app_state.h"
#include "common/cancel.h"
#include "imaging/convert.h"
#include "imaging/load.h"
#include "imaging/region.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo::slice {
namespace {

using testing_support::encode_png;
using testing_support::sample_image;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::uint32_t kSide = 4;     // every slice is a kSide x kSide cell
constexpr std::uint32_t kColumns = 8;  // of the source, in cells
constexpr std::uint32_t kRows = 5;
constexpr std::size_t kDisabled = 3;    // this element is left out, not counted
constexpr std::size_t kUncuttable = 1;  // this one fails on its own (nothing to cut)
constexpr const char* kCancelled = "已取消";

// Counts the progress events and, on the one numbered `stop_at` (from 1),
// asks the batch to stop.
class StoppingSink final : public EventSink {
public:
    StoppingSink(CancelToken& token, std::size_t stop_at) : m_token(token), m_stop_at(stop_at) {}
    void emit(std::string_view event, const std::string&) override {
        if (event != kProgressEvent)
            return;
        if (++m_events == m_stop_at)
            m_token.request();
    }
    std::size_t events() const { return m_events; }

private:
    CancelToken& m_token;
    std::size_t m_stop_at;
    std::size_t m_events = 0;
};

std::vector<SliceExportItem> grid_batch() {
    std::vector<SliceExportItem> items;
    for (std::uint32_t n = 0; n < kColumns * kRows; ++n) {
        SliceExportItem item;
        item.name = "cell_" + std::to_string(n);
        item.rect = {n % kColumns * kSide, n / kColumns * kSide, kSide, kSide};
        item.enabled = n != kDisabled;
        items.push_back(item);
    }
    items[kUncuttable].rect.width = 0;
    return items;
}

struct CancelCase {
    const char* name;
    std::size_t workers;
    std::size_t stop_at;  // progress event that stops the batch (0: never)
    const char* strategy;
};

const CancelCase kCancelCases[] = {
    {"serial_at_first_event", 0, 1, "rename"},
    {"serial_after_a_failure", 0, 6, "rename"},
    {"serial_skip", 0, 12, "skip"},
    {"one_worker", 1, 6, "rename"},
    {"three_workers", 3, 6, "overwrite"},
    {"eight_workers_late", 8, 30, "rename"},
    {"serial_at_last_event", 0, kColumns* kRows - 1, "rename"},
    {"never_stopped", 3, 0, "rename"},
};

class SliceCancel : public testing::TestWithParam<CancelCase> {
protected:
    void SetUp() override {
        m_source_image = sample_image(PixelLayout::Rgba8, kColumns * kSide, kRows * kSide);
        write_file(m_source, encode_png(m_source_image));
    }

    TempDir m_dir;
    std::filesystem::path m_source = m_dir / "source.png";
    std::filesystem::path m_out = m_dir / "out";
    DecodedImage m_source_image;
};

TEST_P(SliceCancel, WrittenSlicesStayAndTheRestAreCancelledInOrder) {
    const CancelCase& c = GetParam();
    SliceExportRequest request;
    request.source_path = m_source.string();
    request.output_dir = m_out.string();
    request.slices = grid_batch();
    request.conflict_strategy = c.strategy;
    const std::size_t enabled = request.slices.size() - 1;

    CancelToken token;
    StoppingSink sink(token, c.stop_at);
    auto result = export_slices(request, sink, c.workers, token);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->success_count + result->failed_count + result->skipped_count, enabled);
    EXPECT_EQ(result->skipped_count, 0u);

    // The failures come in processing order: the slice that fails on its own
    // (when it was started), then only stopped ones, to the end of the batch.
    std::vector<std::size_t> cancelled;
    for (const SliceFailure& failure : result->failures) {
        if (failure.index == kUncuttable && failure.error != kCancelled) {
            EXPECT_EQ(failure.error, "切片区域无效");
            continue;
        }
        EXPECT_EQ(failure.error, kCancelled) << failure.index;
        EXPECT_EQ(failure.file_name, request.slices[failure.index].name + ".png");
        cancelled.push_back(failure.index);
    }
    EXPECT_TRUE(std::is_sorted(cancelled.begin(), cancelled.end()));
    if (!cancelled.empty()) {
        EXPECT_EQ(cancelled.back(), request.slices.size() - 1);
        // A suffix of the enabled slices: none of them was written.
        std::size_t expected = cancelled.front();
        for (std::size_t index : cancelled) {
            if (expected == kDisabled)
                ++expected;
            EXPECT_EQ(index, expected);
            ++expected;
        }
    }

    if (c.stop_at == 0) {
        EXPECT_TRUE(cancelled.empty());
        EXPECT_EQ(sink.events(), enabled);
    } else {
        // No slice is announced after the stop.
        EXPECT_EQ(sink.events(), c.stop_at);
        if (c.workers == 0) {
            // One slice after another: the slice whose event stopped the
            // batch is the first one not started.
            EXPECT_EQ(cancelled.size(), enabled - (c.stop_at - 1));
            EXPECT_EQ(result->failed_count, cancelled.size() + (c.stop_at > 2 ? 1 : 0));
        } else {
            // On workers, the slices announced before the stop may or may
            // not have started by then.
            EXPECT_GE(cancelled.size(), enabled - (c.stop_at - 1));
        }
    }

    // On disk: exactly the slices written, each whole, and no temporary file.
    std::set<std::string> expected_files;
    std::set<std::size_t> failed;
    for (const SliceFailure& failure : result->failures)
        failed.insert(failure.index);
    for (std::size_t index = 0; index < request.slices.size(); ++index)
        if (request.slices[index].enabled && !failed.contains(index))
            expected_files.insert(request.slices[index].name + ".png");
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_out))
        found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected_files);
    EXPECT_EQ(found.size(), result->success_count);

    std::uint64_t total = 0;
    for (const std::string& name : expected_files) {
        const auto path = m_out / name;
        total += std::filesystem::file_size(path);
        auto written = load_image_file(path.string());
        ASSERT_TRUE(written.has_value()) << name << ": " << written.error().text;
        const SliceExportItem& item = request.slices[std::stoul(name.substr(5))];
        DecodedImage expected = copy_region_rgba8(m_source_image, item.rect);
        DecodedImage actual = to_rgba8(written.value());
        ASSERT_EQ(actual.width, kSide) << name;
        ASSERT_EQ(actual.height, kSide) << name;
        EXPECT_TRUE(std::equal(actual.u8().begin(), actual.u8().end(), expected.u8().begin())) << name;
    }
    EXPECT_EQ(result->total_size, total);
}

INSTANTIATE_TEST_SUITE_P(Batches, SliceCancel, testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SliceCancelToken, RequestedBeforeTheBatchStopsEverySliceWithoutAnEvent) {
    TempDir dir;
    write_file(dir / "source.png", encode_png(sample_image(PixelLayout::Rgba8, 8, 8)));
    SliceExportRequest request;
    request.source_path = (dir / "source.png").string();
    request.output_dir = (dir / "out").string();
    request.slices = grid_batch();
    request.conflict_strategy = "rename";

    CancelToken token;
    token.request();
    StoppingSink sink(token, 0);
    auto result = export_slices(request, sink, 2, token);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->success_count, 0u);
    EXPECT_EQ(result->failed_count, request.slices.size() - 1);
    EXPECT_EQ(result->failures.front().index, 0u);
    EXPECT_EQ(result->failures.front().error, kCancelled);
    EXPECT_EQ(sink.events(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// Through the command table, as the window and vantilo-cli call it: a stop
// left over from before the call is forgotten when the export starts, and a
// stop during it ends the batch with the reply in its usual shape.
TEST(SliceCancelToken, TheCommandClearsAnEarlierStopAndHonoursANewOne) {
    TempDir dir;
    write_file(dir / "source.png", encode_png(sample_image(PixelLayout::Rgba8, 8, 8)));
    Json slices = Json::array();
    for (std::uint32_t n = 0; n < 6; ++n)
        slices.push_back(Json{{"name", "s" + std::to_string(n)}, {"rect", {n, 0u, 2u, 2u}}, {"enabled", true}});
    Json args = Json{{"sourcePath", (dir / "source.png").string()},
                     {"outputDir", (dir / "out").string()},
                     {"slices", slices},
                     {"defaultFormat", "png"},
                     {"conflictStrategy", "overwrite"}};
    AppState state = AppState::for_folder(dir.path());
    CancelToken token;

    token.request();
    NullEventSink quiet;
    auto reply = Dispatcher(command_table()).dispatch("export_slices", args, CallContext{state, quiet, &token});
    ASSERT_TRUE(reply && reply->success) << (reply ? reply->json : "no reply");
    EXPECT_EQ(parse_json(reply->json)->value("successCount", 0), 6);
    EXPECT_FALSE(token.requested());

    StoppingSink stopping(token, 3);
    reply = Dispatcher(command_table()).dispatch("export_slices", args, CallContext{state, stopping, &token});
    ASSERT_TRUE(reply && reply->success) << (reply ? reply->json : "no reply");
    auto summary = parse_json(reply->json);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->value("successCount", 0) + summary->value("failedCount", 0), 6);
    EXPECT_GE(summary->value("failedCount", 0), 4);
    const Json& last = (*summary)["failures"].back();
    EXPECT_EQ(to_compact_text(last), R"({"index":5,"fileName":"s5.png","error":"已取消"})");
}

}  // namespace
}  // namespace vantilo::slice
