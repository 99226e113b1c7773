// The grants of the window "main", as compiled from shell-config/grants.txt,
// checked through the router that every shell operation passes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/grants.h"
#include "shell/operations.h"

namespace vantilo::shell {
namespace {

struct PermissionCase {
    const char* operation;
    bool granted;
};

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

class Permission : public testing::TestWithParam<PermissionCase> {};

TEST_P(Permission, RouterRunsOnlyGrantedOperations) {
    const auto& param = GetParam();
    OperationRouter router(Grants(configured_grants()), "main");
    bool ran = false;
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
        EXPECT_EQ(replies[0].json, to_compact_text(Json("not allowed: " + std::string(param.operation))));
    }
}

INSTANTIATE_TEST_SUITE_P(MainWindow, Permission, testing::ValuesIn(kPermissionCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Permission, GrantsBelongToTheirWindowLabel) {
    Grants grants(configured_grants());
    EXPECT_TRUE(grants.allows("main", "window.minimize"));
    EXPECT_FALSE(grants.allows("other", "window.minimize"));
    EXPECT_FALSE(grants.allows("", "window.minimize"));
}

TEST(Permission, GrantedOperationWithoutHandlerIsNotFound) {
    OperationRouter router(Grants(configured_grants()), "main");
    std::vector<Reply> replies;
    router.call("window.minimize", Json::object(), [&](Reply reply) { replies.push_back(reply); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].success);
    EXPECT_EQ(replies[0].json, "\"Command window.minimize not found\"");
}

TEST(Permission, ShellNamespaceIsTheDottedNames) {
    EXPECT_TRUE(is_shell_operation("window.minimize"));
    EXPECT_FALSE(is_shell_operation("load_config"));
    EXPECT_FALSE(is_shell_operation("nope"));
}

}  // namespace
}  // namespace vantilo::shell
