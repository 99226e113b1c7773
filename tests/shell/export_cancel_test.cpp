// export.cancel: answered at once on the UI thread, even while the command
// thread is busy with the export it stops, and the export then ends early
// with its reply in the usual shape.

#include "shell/export_operations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "common/app_state.h"
#include "imaging/write.h"
#include "shell/bridge.h"
#include "shell/grants.h"
#include "fake_host.h"
#include "shell_test_support.h"

namespace vantilo::shell {
namespace {

using testing_support::ScratchFolder;
using testing_support::UiThread;

TEST(ExportCancel, SetsTheTokenAndAnswersNullAtOnce) {
    OperationRouter router(Grants(configured_grants()), "main");
    CancelToken token;
    add_export_operations(router, token);
    for (int call = 0; call < 2; ++call) {
        std::optional<Reply> reply;
        router.call("export.cancel", Json::object(), [&](Reply r) { reply = std::move(r); });
        ASSERT_TRUE(reply) << "answered before the call returns";
        EXPECT_TRUE(reply->success);
        EXPECT_EQ(reply->json, "null");
        EXPECT_TRUE(token.requested());
    }
    EXPECT_TRUE(Grants(configured_grants()).allows("main", "export.cancel"));
    EXPECT_TRUE(is_known_operation("export.cancel"));
}

// The host as the bridge sees it: scripts run in the page are recorded, and
// posted tasks go to a UI thread played by the test that lets a poster get
// at most one task ahead of it. The export's progress events are posted, so
// the export can never finish while the test holds the page back.
class BridgeHost final : public testing_support::FakeHost {
public:
    void post(std::function<void()> task) override { ui.post(std::move(task)); }

    // Runs posted tasks until the reply to call `id` has been delivered, and
    // returns its JSON (empty when it never came).
    std::string run_until_reply(const std::string& id) {
        const std::string prefix = "window.__vantilo_reply(\"" + id + "\",";
        for (;;) {
            for (const std::string& script : scripts)
                if (script.rfind(prefix, 0) == 0)
                    return script.substr(prefix.size());
            if (!ui.run_one())
                return {};
        }
    }

    UiThread ui{1};
};

// The summary in a successful reply's script tail ("true,{...});").
std::optional<Json> summary_of(const std::string& reply) {
    const std::string head = "true,";
    const std::string tail = ");";
    if (reply.rfind(head, 0) != 0 || reply.size() < head.size() + tail.size())
        return std::nullopt;
    auto summary = parse_json(reply.substr(head.size(), reply.size() - head.size() - tail.size()));
    if (!summary)
        return std::nullopt;
    return summary.value();
}

class ExportCancelThroughTheBridge : public testing::Test {
protected:
    void SetUp() override {
        add_export_operations(m_router, m_token);
        DecodedImage image = DecodedImage::blank(2 * kSlices, 2, PixelLayout::Rgba8);
        for (std::size_t i = 0; i < image.u8().size(); ++i)
            image.u8()[i] = std::uint8_t(i * 13);
        ASSERT_TRUE(write_image_file(image, (m_dir / "source.png").string(), OutputFormat::Png, EncoderSettings{}));
    }

    // Before the bridge stops its command thread: nothing may wait for a
    // page that is no longer read.
    void TearDown() override { m_host.ui.release(); }

    std::string export_call(const std::string& id) const {
        Json slices = Json::array();
        for (std::uint32_t n = 0; n < kSlices; ++n)
            slices.push_back(Json{{"name", "s" + std::to_string(n)}, {"rect", {2 * n, 0u, 2u, 2u}}, {"enabled", true}});
        Json args = Json{{"sourcePath", (m_dir / "source.png").string()},
                         {"outputDir", (m_dir / "out").string()},
                         {"slices", slices},
                         {"defaultFormat", "png"},
                         {"conflictStrategy", "overwrite"}};
        return to_compact_text(Json{{"id", id}, {"name", "export_slices"}, {"args", args}});
    }

    static constexpr std::uint32_t kSlices = 20;
    ScratchFolder m_dir{"vantilo-export-cancel"};
    AppState m_state = AppState::for_folder(m_dir.path());
    Dispatcher m_dispatcher{command_table()};
    OperationRouter m_router{Grants(configured_grants()), "main"};
    BinaryReplyStore m_binary;
    CancelToken m_token;
    BridgeHost m_host;
    Bridge m_bridge{m_host, m_dispatcher, m_state, m_router, m_binary, "app://localhost/__vantilo/binary/", m_token};
};

TEST_F(ExportCancelThroughTheBridge, StopsTheRunningExportWithoutWaitingBehindIt) {
    m_bridge.on_message(export_call("1"));
    // The first progress event: the export is running, and is held back at
    // its next events until the page reads them.
    ASSERT_TRUE(m_host.ui.run_one());
    ASSERT_EQ(m_host.scripts.size(), 1u);
    EXPECT_EQ(m_host.scripts[0].rfind("window.__vantilo_event(\"slice-export-progress\",", 0), 0u);

    m_bridge.on_message(R"({"id":"2","name":"export.cancel","args":{}})");
    ASSERT_EQ(m_host.scripts.size(), 2u) << "answered before on_message returned";
    EXPECT_EQ(m_host.scripts[1], "window.__vantilo_reply(\"2\",true,null);");

    std::string reply = m_host.run_until_reply("1");
    auto summary = summary_of(reply);
    ASSERT_TRUE(summary) << reply;
    const auto written = summary->value("successCount", 0u);
    const auto failed = summary->value("failedCount", 0u);
    EXPECT_EQ(written + failed, kSlices);
    // The page was at the first event: the slices announced by then and by
    // the one event posted ahead of it may have started; no later one.
    EXPECT_LE(written, 2u);
    for (const Json& failure : (*summary)["failures"])
        EXPECT_EQ(failure.value("error", ""), "已取消");
    EXPECT_EQ(to_compact_text((*summary)["failures"].back()), R"({"index":19,"fileName":"s19.png","error":"已取消"})");

    // The next export starts afresh.
    m_bridge.on_message(export_call("3"));
    reply = m_host.run_until_reply("3");
    summary = summary_of(reply);
    ASSERT_TRUE(summary) << reply;
    EXPECT_EQ(summary->value("successCount", 0u), kSlices);
    EXPECT_EQ(summary->value("failedCount", 1u), 0u);
}

TEST_F(ExportCancelThroughTheBridge, WithNoExportRunningItChangesNothing) {
    m_bridge.on_message(R"({"id":"1","name":"export.cancel"})");
    ASSERT_EQ(m_host.scripts.size(), 1u);
    EXPECT_EQ(m_host.scripts[0], "window.__vantilo_reply(\"1\",true,null);");
    m_bridge.on_message(export_call("2"));
    const std::string reply = m_host.run_until_reply("2");
    auto summary = summary_of(reply);
    ASSERT_TRUE(summary) << reply;
    EXPECT_EQ(summary->value("successCount", 0u), kSlices);
}

}  // namespace
}  // namespace vantilo::shell
