// The window's operations over a fake host: which platform call each makes,
// what it answers, and the texts of its refusals.

#include "shell/window_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "shell/grants.h"

namespace vantilo::shell {
namespace {

using testing_support::FakeHost;
using testing_support::Replies;

// Runs the window handlers against a fake host that records platform calls as text. Derived
// fixtures add a table row as parameter and set up the host before calling.
class WindowOperations : public testing::Test {
protected:
    void SetUp() override { add_window_operations(m_router, m_host, m_guard); }

    // Unlike the template operations, these have to answer inside the router call, so no UI thread
    // is stepped. An answer that is absent or doubled fails the test and is replaced by a failure
    // reply.
    Reply call(const std::string& name, const Json& args = Json::object()) {
        Replies replies;
        m_router.call(name, args, replies.collector());
        EXPECT_EQ(replies.size(), 1u) << name << " answers once, at once";
        return replies.size() == 1 ? replies.only() : Reply::failure("no reply");
    }

    // The host and the guard are declared before the router because its handlers work on both;
    // members are destroyed in reverse, so the router goes first.
    FakeHost m_host;
    CloseGuard m_guard;
    OperationRouter m_router{Grants(configured_grants()), "main"};
};

struct ActionCase {
    const char* operation;
    bool maximized;             // the window's state before the call
    const char* platform_call;  // what the host is asked to do
};

// toggle_maximize has two rows because its platform call depends on the state: a normal window is
// maximized and a maximized one is unmaximized.
constexpr ActionCase kActionCases[] = {
    {"window.minimize", false, "minimize"},
    {"window.maximize", false, "maximize"},
    {"window.unmaximize", true, "unmaximize"},
    {"window.toggle_maximize", false, "maximize"},
    {"window.toggle_maximize", true, "unmaximize"},
    {"window.close", false, "close"},
    {"window.set_focus", false, "focus"},
    {"window.center", false, "center"},
    {"window.start_dragging", false, "start_dragging"},
};

class WindowAction : public WindowOperations, public testing::WithParamInterface<ActionCase> {};

TEST_P(WindowAction, MakesItsPlatformCallAndAnswersNull) {
    // The state is set before the call, since toggle_maximize picks its direction from it.
    m_host.state.maximized = GetParam().maximized;
    Reply reply = call(GetParam().operation);
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.json, "null");
    // Comparing the whole list also rules out a second platform call.
    EXPECT_EQ(m_host.calls, std::vector<std::string>{GetParam().platform_call});
}

// Once the window is gone an action still succeeds with null but reaches no platform call. Queries
// differ: they fail, as they have no value to give.
TEST_P(WindowAction, LeavesAClosedWindowAlone) {
    m_host.open = false;
    Reply reply = call(GetParam().operation);
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.json, "null");
    EXPECT_TRUE(m_host.calls.empty());
}

// Operation names contain dots and toggle_maximize occurs twice, so the tests are named by index
// instead.
INSTANTIATE_TEST_SUITE_P(Actions, WindowAction, testing::ValuesIn(kActionCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

struct SetSizeCase {
    const char* name;
    Json args;
    std::string reply;          // compact JSON
    const char* platform_call;  // empty: none
};

// One text serves all four out-of-range rows, whichever side is wrong. It is built with
// to_compact_text so that it is quoted the way a reply is.
const std::string kBounds =
    to_compact_text(Json("invalid args for command `window.set_size`: width and height must lie in 1..32767"));

const SetSizeCase kSetSizeCases[] = {
    {"whole", Json{{"width", 1000}, {"height", 700}}, "null", "set_size 1000x700"},
    {"rounded", Json{{"width", 999.5}, {"height", 700.4}}, "null", "set_size 1000x700"},
    {"smallest", Json{{"width", 1}, {"height", 1}}, "null", "set_size 1x1"},
    {"largest", Json{{"width", 32767}, {"height", 32767}}, "null", "set_size 32767x32767"},
    {"zero_width", Json{{"width", 0}, {"height", 700}}, kBounds, ""},
    {"negative_height", Json{{"width", 10}, {"height", -1}}, kBounds, ""},
    {"too_wide", Json{{"width", 32768}, {"height", 700}}, kBounds, ""},
    {"too_tall", Json{{"width", 10}, {"height", 1e300}}, kBounds, ""},
    {"missing_height", Json{{"width", 10}},
     to_compact_text(Json("invalid args `height` for command `window.set_size`: command window.set_size missing "
                          "required key height")),
     ""},
    {"width_as_text", Json{{"width", "10"}, {"height", 10}},
     to_compact_text(
         Json("invalid args `width` for command `window.set_size`: invalid type: string \"10\", expected f64")),
     ""},
};

class SetSize : public WindowOperations, public testing::WithParamInterface<SetSizeCase> {};

// Each row fixes the reply and the platform call together, so a refused size must also leave the
// host untouched.
TEST_P(SetSize, ChecksTheBoundsBeforeTheWindowSystem) {
    const SetSizeCase& c = GetParam();
    Reply reply = call("window.set_size", c.args);
    EXPECT_EQ(reply.json, c.reply);
    // Success is derived from the reply text: rows expecting "null" are the accepted ones, the
    // others are refusals.
    EXPECT_EQ(reply.success, c.reply == "null");
    // An empty text in the row means that the host must not be called.
    if (*c.platform_call == '\0')
        EXPECT_TRUE(m_host.calls.empty());
    else
        EXPECT_EQ(m_host.calls, std::vector<std::string>{c.platform_call});
}

INSTANTIATE_TEST_SUITE_P(Cases, SetSize, testing::ValuesIn(kSetSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A valid size for a closed window is treated like the other actions: null, with no platform call.
TEST_F(WindowOperations, SetSizeOfAClosedWindowAnswersNullAndDoesNothing) {
    m_host.open = false;
    Reply reply = call("window.set_size", Json{{"width", 800}, {"height", 600}});
    EXPECT_EQ(reply.json, "null");
    EXPECT_TRUE(m_host.calls.empty());
}

// The page switches the guard on and off through the operation, and the test reads the result from
// the shared CloseGuard object.
TEST_F(WindowOperations, CloseGuardIsSetByThePage) {
    EXPECT_FALSE(m_guard.guarded());
    EXPECT_EQ(call("window.set_close_guard", Json{{"guard", true}}).json, "null");
    EXPECT_TRUE(m_guard.guarded());
    EXPECT_EQ(call("window.set_close_guard", Json{{"guard", false}}).json, "null");
    EXPECT_FALSE(m_guard.guarded());

    // Called without arguments, so the required key is missing.
    Reply missing = call("window.set_close_guard");
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.json, to_compact_text(Json("invalid args `guard` for command `window.set_close_guard`: command "
                                                 "window.set_close_guard missing required key guard")));
    Reply text = call("window.set_close_guard", Json{{"guard", "yes"}});
    EXPECT_EQ(text.json, to_compact_text(Json("invalid args `guard` for command `window.set_close_guard`: invalid "
                                              "type: string \"yes\", expected a boolean")));
    // The guard was off before the two refused calls and has to be off still; a refusal must not
    // change it.
    EXPECT_FALSE(m_guard.guarded());
    EXPECT_TRUE(m_host.calls.empty());
}

struct QueryCase {
    const char* operation;
    std::string reply;  // compact JSON, from the fake host's values below
};

// Sizes, positions, the scale factor and the title rely on the fake host's defaults, while states,
// theme and monitors are set in WindowQuery. A whole scale factor is written as 2, without a
// decimal part.
const QueryCase kQueryCases[] = {
    {"window.inner_size", R"({"width":1600,"height":1000})"},
    {"window.outer_size", R"({"width":1640,"height":1040})"},
    {"window.inner_position", R"({"x":120,"y":80})"},
    {"window.outer_position", R"({"x":100,"y":60})"},
    {"window.cursor_position", R"({"x":700,"y":500})"},
    {"window.scale_factor", "2"},
    {"window.is_maximized", "true"},
    {"window.is_minimized", "false"},
    {"window.is_fullscreen", "false"},
    {"window.is_focused", "true"},
    {"window.is_decorated", "false"},
    {"window.is_resizable", "true"},
    {"window.is_visible", "true"},
    {"window.title", R"("Vantilo")"},
    {"window.theme", R"("dark")"},
    {"window.current_monitor",
     R"({"name":"Screen","size":{"width":3840,"height":2160},"position":{"x":0,"y":0},"scaleFactor":2})"},
    {"window.primary_monitor", "null"},
    {"window.available_monitors",
     R"([{"name":"Screen","size":{"width":3840,"height":2160},"position":{"x":0,"y":0},"scaleFactor":2},)"
     R"({"name":null,"size":{"width":1920,"height":1080},"position":{"x":3840,"y":0},"scaleFactor":1}])"},
};

class WindowQuery : public WindowOperations, public testing::WithParamInterface<QueryCase> {
protected:
    void SetUp() override {
        // The base SetUp registers the handlers; without this call the router would have none for
        // these operations.
        WindowOperations::SetUp();
        // True and false are mixed so that a handler that reads the wrong flag is likely to show
        // up.
        m_host.state = WindowState{.maximized = true,
                                   .minimized = false,
                                   .fullscreen = false,
                                   .focused = true,
                                   .decorated = false,
                                   .resizable = true,
                                   .visible = true};
        m_host.theme_value = Theme::Dark;
        const MonitorInfo screen{"Screen", {3840, 2160}, {0, 0}, 2};
        m_host.current = screen;
        // The second monitor has no name, which has to appear as null in the list. No primary
        // monitor is set, so that query answers null as well.
        m_host.all_monitors = {screen, MonitorInfo{std::nullopt, {1920, 1080}, {3840, 0}, 1}};
    }
};

TEST_P(WindowQuery, AnswersTheHostsValue) {
    Reply reply = call(GetParam().operation);
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.json, GetParam().reply);
    // A query reads values and must not leave an action in the host's record.
    EXPECT_TRUE(m_host.calls.empty());
}

// With the window closed there is no value to report, so each query fails with the same text.
TEST_P(WindowQuery, FailsOnceTheWindowHasClosed) {
    m_host.open = false;
    Reply reply = call(GetParam().operation);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.json, R"("the window is closed")");
}

INSTANTIATE_TEST_SUITE_P(Queries, WindowQuery, testing::ValuesIn(kQueryCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Every window operation the window is granted has its handler here, so no
// host has to supply one.
TEST_F(WindowOperations, AnswersEveryGrantedWindowOperation) {
    Grants grants(configured_grants());
    for (auto name : known_operations()) {
        // "window." has seven characters. Shorter names are no problem, as substr cuts at the end
        // and the comparison then fails.
        if (name.substr(0, 7) != "window." || !grants.allows("main", name))
            continue;
        // No arguments are passed, so operations that need some refuse the call. That is enough
        // here, because a refusal comes from a handler and its text differs from the not-found
        // text.
        Reply reply = call(std::string(name));
        EXPECT_NE(reply.json, to_compact_text(Json(command_not_found_text(name)))) << name;
    }
}

}  // namespace
}  // namespace vantilo::shell
