// The hooks every host reports through: content requests served only on the
// app's origin, messages taken only from the allowed origin, navigation kept
// on it, new windows never opened, links handed to the system only when the
// opener may open them, the close guard and file drags.

#include "shell/page_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"

namespace vantilo::shell {
namespace {

using testing_support::FakeHost;

// Builds the page hooks for one window over a fake host and calls them directly, noting what
// reaches the page in three vectors and what reaches the system in the host's call list. Each
// address of the origin table goes through serving, messages and navigation, so the three have to
// agree on what the allowed origin is. Link requests are tried against both the decision function
// and the hook that acts on it. The close guard is shared by the test and the hooks, so setting it
// later changes the answer of hooks already built.
WindowDefinition app_window(bool opener) {
    WindowDefinition window;
    window.label = "main";
    window.content_scheme = "app";
    window.content_host = "localhost";
    window.allowed_origin = "app://localhost";
    window.opener = opener;
    return window;
}

class PagePolicy : public testing::Test {
protected:
    // The handlers capture the fixture, so the returned hooks must not be called after the test
    // object is gone. Each call builds a new set of hooks, but all sets write to the same vectors
    // and use the same host and guard.
    HostHooks hooks(bool opener = true) {
        PageHandlers page;
        page.serve = [this](std::string_view path, ServeResponder respond) {
            served.emplace_back(path);
            // Answers before returning, so a test can read the answer right after serve. The body
            // differs from the refusal's "not found", which shows who answered.
            respond(ServedFile{200, "text/plain", "served", {}});
        };
        page.message = [this](std::string_view body) { messages.emplace_back(body); };
        page.window_event = [this](std::string_view event, std::string payload) {
            // Name and payload are joined by one space, so an event without data is noted as
            // "close-requested null".
            events.push_back(std::string(event) + " " + payload);
        };
        return checked_hooks(app_window(opener), m_host, m_guard, std::move(page));
    }

    FakeHost m_host;
    CloseGuard m_guard;
    std::vector<std::string> served;
    std::vector<std::string> messages;
    std::vector<std::string> events;
};

struct OriginCase {
    const char* uri;
    bool same_origin;
};

constexpr OriginCase kOriginCases[] = {
    {"app://localhost/index.html", true},
    {"app://localhost/assets/a.js?v=1", true},
    {"app://localhost", true},
    {"app://localhost.evil/index.html", false},
    {"app://localhost@evil/index.html", false},
    {"app://localhost:8080/index.html", false},
    {"app://other/index.html", false},
    {"https://localhost/index.html", false},
    {"about:blank", false},
    {"", false},
};

class Origin : public PagePolicy, public testing::WithParamInterface<OriginCase> {};

TEST_P(Origin, ContentIsServedOnlyOnTheAppsOrigin) {
    auto checked = hooks();
    std::vector<ServedFile> answers;
    checked.serve(GetParam().uri, "/index.html", [&](ServedFile file) { answers.push_back(std::move(file)); });
    // A refused request must be answered too, and exactly once. The assertion also ends the test
    // before answers[0] is read from an empty vector.
    ASSERT_EQ(answers.size(), 1u);
    if (GetParam().same_origin) {
        EXPECT_EQ(served, std::vector<std::string>{"/index.html"});
        EXPECT_EQ(answers[0].body, "served");
    } else {
        EXPECT_TRUE(served.empty());
        EXPECT_EQ(answers[0].status, 404);
        EXPECT_EQ(answers[0].content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(answers[0].body, "not found");
    }
}

TEST_P(Origin, MessagesAreTakenOnlyWhileTheViewShowsTheAllowedOrigin) {
    hooks().message(GetParam().uri, R"({"id":"1","name":"load_config"})");
    EXPECT_EQ(messages.size(), GetParam().same_origin ? 1u : 0u);
}

TEST_P(Origin, TheViewNavigatesOnlyWithinTheAllowedOrigin) {
    EXPECT_EQ(hooks().navigate(GetParam().uri), GetParam().same_origin);
}

INSTANTIATE_TEST_SUITE_P(Uris, Origin, testing::ValuesIn(kOriginCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

struct NewWindowCase {
    const char* name;
    bool opener;
    NewWindowRequest request;
    bool handed_to_system;
};

// Apart from "script", which changes two values, each refused row differs from "clicked_link" in
// one value, so a failing row points at the condition that broke.
const NewWindowCase kNewWindowCases[] = {
    {"clicked_link", true, {"https://example.com/", true, 1, false}, true},
    {"mail_link", true, {"mailto:a@example.com", true, 1, false}, true},
    {"no_opener", false, {"https://example.com/", true, 1, false}, false},
    {"script", true, {"https://example.com/", false, 0, false}, false},
    {"middle_button", true, {"https://example.com/", true, 2, false}, false},
    {"with_modifier", true, {"https://example.com/", true, 1, true}, false},
    {"file_link", true, {"file:///etc/passwd", true, 1, false}, false},
    {"javascript_link", true, {"javascript:alert(1)", true, 1, false}, false},
    {"own_content", true, {"app://localhost/index.html", true, 1, false}, false},
};

class NewWindow : public PagePolicy, public testing::WithParamInterface<NewWindowCase> {};

TEST_P(NewWindow, OnlyAClickedAllowedLinkGoesToTheSystem) {
    const NewWindowCase& c = GetParam();
    // The decision and the hook get the same request, so a hook that opened links without asking
    // the decision function would fail below.
    EXPECT_EQ(hands_link_to_system(app_window(c.opener), c.request), c.handed_to_system);
    hooks(c.opener).new_window(c.request);
    if (c.handed_to_system)
        EXPECT_EQ(m_host.calls, std::vector<std::string>{"open_url " + c.request.url});
    else
        EXPECT_TRUE(m_host.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NewWindow, testing::ValuesIn(kNewWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PagePolicy, CloseIsHandedToThePageWhileGuarded) {
    auto checked = hooks();
    EXPECT_TRUE(checked.close_requested());
    EXPECT_TRUE(events.empty());
    m_guard.set(true);
    // False holds the window open, and the page is told instead. With the guard off, the close
    // goes ahead and no event is sent, so the count stays at one.
    EXPECT_FALSE(checked.close_requested());
    EXPECT_EQ(events, std::vector<std::string>{"close-requested null"});
    m_guard.set(false);
    EXPECT_TRUE(checked.close_requested());
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(PagePolicy, FileDragsBecomeThePagesEvents) {
    auto checked = hooks();
    checked.file_drag(FileDrag{DragPhase::Enter, {"/p/a.png", "/p/b c.png"}, {10, 20}});
    // Leave has no use for paths or a position, so its payload is null, not an object with an
    // empty list.
    checked.file_drag(FileDrag{DragPhase::Leave, {}, {0, 0}});
    checked.file_drag(FileDrag{DragPhase::Drop, {"/p/a.png"}, {30, 40}});
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"(drag-enter {"paths":["/p/a.png","/p/b c.png"],"position":{"x":10,"y":20}})",
                          "drag-leave null",
                          R"(drag-drop {"paths":["/p/a.png"],"position":{"x":30,"y":40}})",
                      }));
}

}  // namespace
}  // namespace vantilo::shell
