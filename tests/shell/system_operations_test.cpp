// The opener, the user's folders and the engine's version over a fake host:
// an address outside the allow-list never reaches the platform, and the
// system's refusals come back in the shell's words.

#include "shell/system_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "shell/grants.h"
#include "shell_test_support.h"

namespace vantilo::shell {
namespace {

using testing_support::FakeHost;
using testing_support::Replies;
using testing_support::ScratchFolder;

// Calls the opener, folder and version operations through a router with the configured grants,
// over a fake host that notes its calls and keeps the callback of each launch. A refused address
// or path is answered at once and leaves the call list empty. An accepted one stays unanswered
// until the test invokes the stored callback, with an empty value for success or a LaunchFailure
// for a refusal by the system. Folder questions are answered within the call from a map that the
// test fills.
class SystemOperations : public testing::Test {
protected:
    void SetUp() override {
        add_opener_operations(m_router, m_host);
        add_system_operations(m_router, m_host);
    }

    // Declared before the router, whose handlers are registered with it, so it is destroyed after
    // the router.
    FakeHost m_host;
    OperationRouter m_router{Grants(configured_grants()), "main"};
    Replies m_replies;
};

struct OpenUrlCase {
    const char* name;
    Json args;
    const char* refusal;  // empty: handed to the system
};

// The refusal is passed on as a C string, so kOpenerRefusalText has to end in a null character.
// The row with the newline starts with an allowed address, which shows that looking at the scheme
// alone is not enough. A missing key and a value of the wrong type give different texts.
const OpenUrlCase kOpenUrlCases[] = {
    {"https", Json{{"url", "https://example.com/a?b#c"}}, ""},
    {"mailto", Json{{"url", "mailto:someone@example.com"}}, ""},
    {"file", Json{{"url", "file:///etc/passwd"}}, kOpenerRefusalText.data()},
    {"javascript", Json{{"url", "javascript:alert(1)"}}, kOpenerRefusalText.data()},
    {"smuggled_newline", Json{{"url", "https://example.com/\nfile:///etc/passwd"}}, kOpenerRefusalText.data()},
    {"app_content", Json{{"url", "app://localhost/index.html"}}, kOpenerRefusalText.data()},
    {"missing", Json::object(),
     "invalid args `url` for command `opener.open_url`: command opener.open_url missing required key url"},
    {"not_text", Json{{"url", 7}},
     "invalid args `url` for command `opener.open_url`: invalid type: integer `7`, expected a string"},
};

class OpenUrl : public SystemOperations, public testing::WithParamInterface<OpenUrlCase> {};

TEST_P(OpenUrl, OnlyAllowedAddressesReachTheSystem) {
    const OpenUrlCase& c = GetParam();
    m_router.call("opener.open_url", c.args, m_replies.collector());
    // An empty refusal has the terminator as its first character and marks a row that must reach
    // the system.
    if (*c.refusal != '\0') {
        ASSERT_EQ(m_replies.size(), 1u);
        EXPECT_FALSE(m_replies.only().success);
        EXPECT_EQ(m_replies.only().json, to_compact_text(Json(c.refusal)));
        EXPECT_TRUE(m_host.calls.empty());
        return;
    }
    const std::string url = c.args["url"].get<std::string>();
    EXPECT_EQ(m_host.calls, std::vector<std::string>{"open_url " + url});
    EXPECT_EQ(m_replies.size(), 0u) << "answered when the system has";
    ASSERT_EQ(m_host.launches.size(), 1u);
    // An empty value reports success, and only then does the page get its reply, a JSON null.
    m_host.launches[0]({});
    ASSERT_EQ(m_replies.size(), 1u);
    EXPECT_EQ(m_replies.only().json, "null");
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenUrl, testing::ValuesIn(kOpenUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemOperations, ALaunchTheSystemRefusesFailsWithItsCause) {
    m_router.call("opener.open_url", Json{{"url", "tel:+4930123456"}}, m_replies.collector());
    ASSERT_EQ(m_host.launches.size(), 1u);
    // The reply is put together from both parts of the failure, the address and the system's
    // cause, as "cannot open", the address, a colon and the cause.
    m_host.launches[0](Unexpected(LaunchFailure{"tel:+4930123456", "No application is registered"}));
    ASSERT_EQ(m_replies.size(), 1u);
    EXPECT_FALSE(m_replies.only().success);
    EXPECT_EQ(m_replies.only().json,
              to_compact_text(Json("cannot open tel:+4930123456: No application is registered")));
}

TEST_F(SystemOperations, RevealsOnlyAnItemThatExists) {
    ScratchFolder folder("vantilo-reveal");
    // The scratch folder has just been created empty, so this name in it cannot exist.
    const std::string missing = (folder / "missing.png").string();
    m_router.call("opener.reveal_item", Json{{"path", missing}}, m_replies.collector());
    ASSERT_EQ(m_replies.size(), 1u);
    EXPECT_EQ(m_replies.only().json, to_compact_text(Json("cannot reveal " + missing + ": no such file or folder")));
    EXPECT_TRUE(m_host.calls.empty());

    // A second collector keeps this reply apart from the failure above, so the count of one below
    // refers to this call alone.
    Replies revealed;
    // A folder counts as an item that can be revealed, not only a file.
    m_router.call("opener.reveal_item", Json{{"path", folder.path().string()}}, revealed.collector());
    EXPECT_EQ(m_host.calls, std::vector<std::string>{"reveal_item " + folder.path().string()});
    ASSERT_EQ(m_host.launches.size(), 1u);
    // The file manager did not answer and opening the folder failed too.
    m_host.launches[0](Unexpected(LaunchFailure{"file:///tmp", "no handler"}));
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed.only().json, to_compact_text(Json("cannot open file:///tmp: no handler")));
}

// The key is present but null, so the error speaks of the type and not of a missing key. The host
// must not be called in either case.
TEST_F(SystemOperations, RevealWithoutAPathIsRefused) {
    m_router.call("opener.reveal_item", Json{{"path", nullptr}}, m_replies.collector());
    ASSERT_EQ(m_replies.size(), 1u);
    EXPECT_EQ(m_replies.only().json,
              to_compact_text(Json("invalid args `path` for command `opener.reveal_item`: invalid type: null, "
                                   "expected a string")));
    EXPECT_TRUE(m_host.calls.empty());
}

struct FolderCase {
    const char* operation;
    UserFolder folder;
};

constexpr FolderCase kFolderCases[] = {
    {"path.home_dir", UserFolder::Home},          {"path.desktop_dir", UserFolder::Desktop},
    {"path.document_dir", UserFolder::Documents}, {"path.download_dir", UserFolder::Downloads},
    {"path.picture_dir", UserFolder::Pictures},   {"path.temp_dir", UserFolder::Temp},
};

class Folder : public SystemOperations, public testing::WithParamInterface<FolderCase> {};

TEST_P(Folder, AnswersTheSystemsFolder) {
    // Only the folder under test is filled in, so an operation tied to the wrong folder finds
    // nothing and fails instead of answering with the same path.
    m_host.folders[GetParam().folder] = "/home/u/Folder";
    m_router.call(GetParam().operation, Json::object(), m_replies.collector());
    ASSERT_EQ(m_replies.size(), 1u);
    EXPECT_EQ(m_replies.only().json, R"("/home/u/Folder")");
}

// The map is left empty here. The error starts with the operation's name, for example
// "path.home_dir: the folder is not known on this system".
TEST_P(Folder, FailsWhenTheSystemDoesNotKnowIt) {
    m_router.call(GetParam().operation, Json::object(), m_replies.collector());
    ASSERT_EQ(m_replies.size(), 1u);
    EXPECT_FALSE(m_replies.only().success);
    EXPECT_EQ(m_replies.only().json,
              to_compact_text(Json(std::string(GetParam().operation) + ": the folder is not known on this system")));
}

// The operation names contain dots, which gtest does not accept in test names; case2 is
// path.document_dir.
INSTANTIATE_TEST_SUITE_P(Folders, Folder, testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Getting the version text back also shows that the operation is granted to "main", since the
// router would otherwise answer with its "not allowed" text.
TEST_F(SystemOperations, ShellVersionIsTheEngines) {
    m_router.call("app.shell_version", Json::object(), m_replies.collector());
    ASSERT_EQ(m_replies.size(), 1u);
    EXPECT_EQ(m_replies.only().json, R"("FakeEngine 1.2.3")");
}

}  // namespace
}  // namespace vantilo::shell
