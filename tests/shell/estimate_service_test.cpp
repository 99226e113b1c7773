// The export dialogs' size estimates as the page calls them: arguments
// refused at once on the UI thread, answers posted back from the worker, a
// new estimate taking over from the one before.

#include "shell/estimate_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/messages.h"
#include "imaging/write.h"
#include "shell/grants.h"
#include "shell_test_support.h"

namespace vantilo::shell {
namespace {

using testing_support::ScratchFolder;
using testing_support::UiThread;

// Runs the estimate operations through a router on a real picture, with the test playing the UI
// thread. A refusal or a cancel answers inside the call, while an estimate is worked out on the
// service's worker and its reply waits in m_ui until the test calls run_one(). SetUp writes the
// picture and registers the operations, and call() sorts replies into early and late ones, which
// is how the tests tell the two paths apart.
class EstimateOperations : public testing::Test {
protected:
    void SetUp() override {
        // A plain picture the test writes with the program's own writer.
        DecodedImage image = DecodedImage::blank(200, 120, PixelLayout::Rgb8);
        // The bytes climb by 7 and wrap at 251: index 35 gives 245, index 36 gives 252 % 251 = 1.
        // As 7 and 251 share no factor, the run repeats only after 251 bytes, so the picture is
        // not one flat colour.
        for (std::size_t i = 0; i < image.u8().size(); ++i)
            image.u8()[i] = std::uint8_t(i * 7 % 251);
        // A failure here ends SetUp before the operations are registered; the test body is then
        // skipped, but TearDown still runs.
        ASSERT_TRUE(write_image_file(image, (m_folder / "a.png").string(), OutputFormat::Png, {}).has_value());
        m_service.add_operations(m_router);
    }

    void TearDown() override {
        // Released before stop(), so that the worker is not left waiting on a UI thread that no
        // longer runs tasks while the service shuts down.
        m_ui.release();
        m_service.stop();
    }

    // Calls `operation`; the reply, when it came before the call returned.
    std::optional<Reply> call(const std::string& operation, const std::string& args_text,
                              std::optional<Reply>* later = nullptr) {
        auto args = parse_json(args_text);
        // EXPECT and not ASSERT, which needs a function returning void. A text that does not parse
        // is reported, and the call goes on with a null Json.
        EXPECT_TRUE(args.has_value()) << args_text;
        // The reply may come after this call has returned: what it needs
        // lives as long as the reply function.
        struct State {
            bool returned = false;
            std::optional<Reply> now;
        };
        auto state = std::make_shared<State>();
        m_router.call(operation, args ? *args : Json(), [state, later](Reply reply) {
            if (!state->returned)
                state->now = std::move(reply);
            else if (later != nullptr)
                *later = std::move(reply);
        });
        // Set only after the router has returned: a reply made during the call lands in `now`, one
        // made afterwards in `later`, or is dropped when the caller passed no `later`.
        state->returned = true;
        return state->now;
    }

    // Two slices of 100 x 120 side by side, which together cover the 200 x 120 picture. The path
    // is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
    std::string slices_args() const {
        return R"({"sourcePath":")" + (m_folder / "a.png").string() +
               R"(","slices":[{"name":"a","rect":{"x":0,"y":0,"width":100,"height":120},"enabled":true},)"
               R"({"name":"b","rect":{"x":100,"y":0,"width":100,"height":120},"enabled":true}],)"
               R"("defaultFormat":"jpeg","jpegChroma":"4:2:0"})";
    }

    ScratchFolder m_folder{"vantilo-estimate"};
    // Declared before the service that takes its poster: members are destroyed in reverse order,
    // so the service goes first.
    UiThread m_ui;
    OperationRouter m_router{Grants(configured_grants()), "main"};
    EstimateService m_service{m_ui.poster()};
};

// Being known depends on the name alone, being granted on the window's label too, so each name
// needs both checks.
TEST_F(EstimateOperations, AreKnownAndGranted) {
    for (const char* name : {"export.estimate_image", "export.estimate_slices", "export.cancel_estimate"}) {
        EXPECT_TRUE(is_known_operation(name)) << name;
        EXPECT_TRUE(Grants(configured_grants()).allows("main", name)) << name;
    }
}

struct RefusalCase {
    const char* name;
    const char* operation;
    const char* args;
    // The message as plain text; the test turns it into a JSON string before comparing.
    const char* failure;
};

// The args all parse as JSON, so what is refused is their content. In image_bad_option the wrong
// value sits inside `config`, and the message names `config`, the operation's own argument, not
// the option.
const RefusalCase kRefusals[] = {
    {"image_without_config", "export.estimate_image", "{}",
     "invalid args `config` for command `export.estimate_image`: command export.estimate_image missing required key "
     "config"},
    {"image_bad_option", "export.estimate_image",
     R"({"config":{"sourcePath":"a.png","format":"webp","outputPath":"","webpLossless":"no"}})",
     R"(invalid args `config` for command `export.estimate_image`: invalid type: string "no", expected a boolean)"},
    {"slices_without_format", "export.estimate_slices", R"({"sourcePath":"a.png","slices":[]})",
     "invalid args `defaultFormat` for command `export.estimate_slices`: command export.estimate_slices missing "
     "required key defaultFormat"},
    {"cancel_keep_source_as_string", "export.cancel_estimate", R"({"keepSource":"yes"})",
     R"(invalid args `keepSource` for command `export.cancel_estimate`: invalid type: string "yes", expected a boolean)"},
    {"slices_bad_chroma", "export.estimate_slices",
     R"({"sourcePath":"a.png","slices":[],"defaultFormat":"jpeg","jpegChroma":"4:2:1"})",
     "invalid args `jpegChroma` for command `export.estimate_slices`: unknown variant `4:2:1`, expected one of "
     "`4:4:4`, `4:2:0`"},
};

// Adds only the parameter interface, because EstimateOperations already derives from testing::Test
// and TestWithParam would bring in a second one.
class EstimateRefusals : public EstimateOperations, public testing::WithParamInterface<RefusalCase> {};

TEST_P(EstimateRefusals, AreAnsweredAtOnce) {
    auto reply = call(GetParam().operation, GetParam().args);
    // run_one() is not called here, so a refusal that went through the worker would leave the
    // reply empty and fail.
    ASSERT_TRUE(reply.has_value()) << "answered before the call returns";
    EXPECT_FALSE(reply->success);
    // Compared in JSON form, where quotes inside the message are escaped: string "no" becomes
    // string \"no\".
    EXPECT_EQ(reply->json, to_compact_text(Json(GetParam().failure)));
}

INSTANTIATE_TEST_SUITE_P(Cases, EstimateRefusals, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EstimateOperations, AnswersFromTheWorker) {
    std::optional<Reply> later;
    // An empty result means the arguments were accepted and the work was queued.
    EXPECT_FALSE(call("export.estimate_slices", slices_args(), &later).has_value());
    ASSERT_TRUE(m_ui.run_one());
    ASSERT_TRUE(later.has_value());
    ASSERT_TRUE(later->success) << later->json;
    auto json = parse_json(later->json);
    ASSERT_TRUE(json.has_value());
    EXPECT_GT((*json)["totalBytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ((*json)["estimated"], false);
    ASSERT_EQ((*json)["slices"].size(), 2u);
    // Indexes count from 0, so the second slice carries 1.
    EXPECT_EQ((*json)["slices"][1]["index"], 1);

    // Cleared so that the first answer cannot pass for the second.
    later.reset();
    call("export.estimate_image",
         R"({"config":{"sourcePath":")" + (m_folder / "a.png").string() +
             R"(","format":"png","outputPath":"","crop":{"x":0,"y":0,"width":50,"height":40}}})",
         &later);
    ASSERT_TRUE(m_ui.run_one());
    ASSERT_TRUE(later.has_value());
    ASSERT_TRUE(later->success) << later->json;
    json = parse_json(later->json);
    // The size is that of the crop, 50 x 40, not of the 200 x 120 picture.
    EXPECT_EQ((*json)["width"], 50);
    EXPECT_EQ((*json)["height"], 40);
}

TEST_F(EstimateOperations, ANewEstimateTakesOver) {
    std::optional<Reply> first, second;
    call("export.estimate_slices", slices_args(), &first);
    call("export.estimate_slices", slices_args(), &second);
    // Both calls are made before any reply is run. Each call still gets its own reply, even a
    // stopped one, hence two runs.
    ASSERT_TRUE(m_ui.run_one());
    ASSERT_TRUE(m_ui.run_one());
    ASSERT_TRUE(first.has_value() && second.has_value());
    // The first may have finished before the second came; if not, it was stopped.
    if (!first->success) {
        EXPECT_EQ(first->json, to_compact_text(Json(msg::slice_cancelled().error().text)));
    }
    // Nothing came after the second estimate to stop it, so it must succeed whatever became of the
    // first.
    EXPECT_TRUE(second->success) << second->json;
}

TEST_F(EstimateOperations, CancelAnswersNullAtOnce) {
    // `keepSource` may be absent, true or null; kRefusals holds the string that is refused.
    for (const char* args : {"{}", R"({"keepSource":true})", R"({"keepSource":null})"}) {
        auto reply = call("export.cancel_estimate", args);
        ASSERT_TRUE(reply.has_value()) << args;
        EXPECT_TRUE(reply->success);
        EXPECT_EQ(reply->json, "null");
    }
    // The service still estimates afterwards.
    std::optional<Reply> later;
    // A cancel with nothing running must not linger and stop the next estimate.
    call("export.estimate_slices", slices_args(), &later);
    ASSERT_TRUE(m_ui.run_one());
    ASSERT_TRUE(later.has_value());
    EXPECT_TRUE(later->success) << later->json;
}

}  // namespace
}  // namespace vantilo::shell
