// The grants of the window "main", as compiled from shell-config/grants.txt,
// checked through the router that every shell operation passes.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "shell/grants.h"
#include "shell/operations.h"
#include "shell/dialog_operations.h"
#include "shell/path_operations.h"
#include "shell/system_operations.h"
#include "shell/window_operations.h"
#include "fake_host.h"

namespace vantilo::shell {
namespace {

// Runs operation names through a router built from the configured grants for the label "main",
// mostly with small handlers that only note that they ran. The table of known operations is held
// against the grants and against the names the shell's modules register, so a name granted or
// registered there without a table entry makes a test fail. The data folder tests use the real
// handler with an application state built from fixed paths. Handlers answer within the call, so
// the replies are read as soon as it returns.
struct PermissionCase {
    const char* operation;
    bool granted;
};

// The last four rows show that names are matched exactly: a capital letter, a trailing space, the
// bare namespace and the empty name are all refused although window.minimize is granted.
constexpr PermissionCase kPermissionCases[] = {
    {"window.minimize", true},
    {"window.maximize", true},
    {"window.unmaximize", true},
    {"window.toggle_maximize", true},
    {"window.close", true},
    {"window.center", true},
    {"window.set_focus", true},
    {"window.set_size", true},
    {"window.start_dragging", true},
    {"window.inner_size", true},
    {"window.available_monitors", true},
    {"window.theme", true},
    {"dialog.open", true},
    {"dialog.save", true},
    {"dialog.message", true},
    {"dialog.confirm", true},
    {"opener.open_url", true},
    {"opener.reveal_item", true},
    {"app.version", true},
    {"app.data_folders", true},
    {"event.emit_to", true},
    {"path.join", true},
    {"path.picture_dir", true},
    // Never granted.
    {"window.set_title", false},
    {"window.set_position", false},
    {"window.set_min_size", false},
    {"window.set_max_size", false},
    {"window.set_fullscreen", false},
    {"window.set_always_on_top", false},
    {"window.show", false},
    {"window.hide", false},
    {"window.set_decorations", false},
    {"window.set_icon", false},
    {"opener.open_path", false},
    {"Window.minimize", false},
    {"window.minimize ", false},
    {"window", false},
    {"", false},
};

// The plain tests further down use the same suite name. That works because the parameterized ones
// are registered as MainWindow/Permission, so gtest does not see two fixture classes in one suite.
class Permission : public testing::TestWithParam<PermissionCase> {};

TEST_P(Permission, RouterRunsOnlyGrantedOperations) {
    const auto& param = GetParam();
    OperationRouter router(Grants(configured_grants()), "main");
    bool ran = false;
    // A handler is added for the refused names as well, so that a refusal can only come from the
    // grants and not from a missing handler.
    router.add(param.operation, [&](const Json&, OperationReply reply) {
        ran = true;
        reply(Reply::result(Json(nullptr)));
    });
    std::vector<Reply> replies;
    router.call(param.operation, Json::object(), [&](Reply reply) { replies.push_back(reply); });

    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(ran, param.granted);
    EXPECT_EQ(replies[0].success, param.granted);
    if (!param.granted) {
        // The error is itself a JSON string, quotes included: for window.show the reply is "not
        // allowed: window.show" in quotes.
        EXPECT_EQ(replies[0].json, to_compact_text(Json("not allowed: " + std::string(param.operation))));
    }
}

// Operation names contain dots and even a space, which gtest does not accept in test names.
// Counting from zero, case23 is window.set_title, the first refused row.
INSTANTIATE_TEST_SUITE_P(MainWindow, Permission, testing::ValuesIn(kPermissionCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Permission, GrantsBelongToTheirWindowLabel) {
    Grants grants(configured_grants());
    EXPECT_TRUE(grants.allows("main", "window.minimize"));
    EXPECT_FALSE(grants.allows("other", "window.minimize"));
    // An empty label is not a wildcard; it has no grants of its own.
    EXPECT_FALSE(grants.allows("", "window.minimize"));
}

// The grant is there but no handler was added, and the reply differs from the "not allowed" text.
// This keeps the two causes apart for the caller.
TEST(Permission, GrantedOperationWithoutHandlerIsNotFound) {
    OperationRouter router(Grants(configured_grants()), "main");
    std::vector<Reply> replies;
    router.call("window.minimize", Json::object(), [&](Reply reply) { replies.push_back(reply); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].success);
    EXPECT_EQ(replies[0].json, "\"Command window.minimize not found\"");
}

// The operation table is the list the end-to-end test walks: every name the
// window is not granted is refused there too, so a grant for a name outside
// the table, or a handler missing from it, would go unchecked.
TEST(OperationTable, HoldsEveryGrantOnceAndOnlyShellNames) {
    std::set<std::string_view> seen;
    for (auto name : known_operations()) {
        EXPECT_TRUE(is_shell_operation(name)) << name;
        // The second member is false when the name was already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(seen.insert(name).second) << name << " is listed twice";
    }
    // Covers the grants of every window label, not just those of "main".
    for (const auto& grant : configured_grants())
        EXPECT_TRUE(is_known_operation(grant.operation)) << grant.operation << " is granted but not in the table";
    EXPECT_FALSE(is_known_operation("window"));
    EXPECT_FALSE(is_known_operation("window.minimize "));
    EXPECT_FALSE(is_known_operation(""));
}

TEST(OperationTable, ListsThePathOperations) {
    OperationRouter router(Grants(configured_grants()), "main");
    add_path_operations(router);
    auto names = router.handler_names();
    // With no names the loop below would pass without checking anything.
    EXPECT_FALSE(names.empty());
    for (const auto& name : names)
        EXPECT_TRUE(is_known_operation(name)) << name;
}

// The window's, dialogs' and system's operations are registered by the
// platform-neutral code for every host; each one is in the table.
TEST(OperationTable, ListsThePlatformOperations) {
    // The operations are only registered here and never called, so the fake host needs no
    // preparation. The names are read back from the router, which means an operation added to one
    // of these functions is covered without a change to this test.
    OperationRouter router(Grants(configured_grants()), "main");
    testing_support::FakeHost host;
    CloseGuard guard;
    add_window_operations(router, host, guard);
    add_dialog_operations(router, host, "title");
    add_opener_operations(router, host);
    add_system_operations(router, host);
    auto names = router.handler_names();
    EXPECT_FALSE(names.empty());
    for (const auto& name : names)
        EXPECT_TRUE(is_known_operation(name)) << name;
}

struct DataFoldersCase {
    const char* name;
    Json args;
    bool success;
    std::string reply;  // the compact JSON of the reply
};

// Null arguments count as no arguments, while a single unknown key fails the call and is named in
// the error. The expected paths follow from the home folder /home/u that the test passes in.
const DataFoldersCase kDataFoldersCases[] = {
    {"no_arguments", Json::object(), true,
     R"({"config":"/home/u/.config/vantilo","cache":"/home/u/.cache/vantilo","portable":false})"},
    {"null_arguments", Json(nullptr), true,
     R"({"config":"/home/u/.config/vantilo","cache":"/home/u/.cache/vantilo","portable":false})"},
    {"unexpected_key", Json{{"folder", "config"}}, false,
     to_compact_text(Json("invalid args `folder` for command `app.data_folders`: unexpected key, expected none"))},
};

class DataFolders : public testing::TestWithParam<DataFoldersCase> {};

TEST_P(DataFolders, AnswersTheFoldersChosenAtStartUp) {
    const DataFoldersCase& c = GetParam();
    // The first two values are absent, so both folders are derived from /home/u, giving
    // /home/u/.config/vantilo and /home/u/.cache/vantilo. The lambda answers false for every path,
    // and the state comes out as not portable.
    const AppState state = AppState::choose("/usr/bin", {std::nullopt, std::nullopt, "/home/u"},
                                            [](const std::filesystem::path&) { return false; });
    OperationRouter router(Grants(configured_grants()), "main");
    add_data_folder_operation(router, state);
    std::vector<Reply> replies;
    router.call("app.data_folders", c.args, [&](Reply reply) { replies.push_back(reply); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].success, c.success);
    EXPECT_EQ(replies[0].json, c.reply);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFolders, testing::ValuesIn(kDataFoldersCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In the portable layout the cache lies inside the configuration folder: /opt/v gives
// /opt/v/app_data and /opt/v/app_data/cache. In the layout above the two are separate trees.
TEST(DataFolders, PortableBesideTheProgram) {
    EXPECT_EQ(to_compact_text(data_folders_json(AppState::for_folder("/opt/v"))),
              R"({"config":"/opt/v/app_data","cache":"/opt/v/app_data/cache","portable":true})");
}

TEST(OperationTable, EveryOperationNotGrantedIsRefusedBeforeItsHandler) {
    Grants grants(configured_grants());
    // Counts the names that were really checked. If every name in the table were granted, the loop
    // would skip them all and the test would pass without testing a refusal.
    int refused = 0;
    for (auto name : known_operations()) {
        if (grants.allows("main", name))
            continue;
        // A new router for each name holds just that one handler, so ran can only be set by the
        // operation being tried.
        OperationRouter router(grants, "main");
        bool ran = false;
        router.add(std::string(name), [&](const Json&, OperationReply reply) {
            ran = true;
            reply(Reply::result(Json(nullptr)));
        });
        std::vector<Reply> replies;
        router.call(name, Json{{"title", "changed"}}, [&](Reply reply) { replies.push_back(reply); });
        ASSERT_EQ(replies.size(), 1u) << name;
        EXPECT_FALSE(ran) << name;
        EXPECT_FALSE(replies[0].success) << name;
        EXPECT_EQ(replies[0].json, to_compact_text(Json(not_allowed_text(name)))) << name;
        ++refused;
    }
    // The table lists operations that are left out on purpose.
    EXPECT_GT(refused, 0);
}

// The dot sets a shell operation apart: load_config has an underscore but no dot and is not one.
TEST(Permission, ShellNamespaceIsTheDottedNames) {
    EXPECT_TRUE(is_shell_operation("window.minimize"));
    EXPECT_FALSE(is_shell_operation("load_config"));
    EXPECT_FALSE(is_shell_operation("nope"));
}

}  // namespace
}  // namespace vantilo::shell
