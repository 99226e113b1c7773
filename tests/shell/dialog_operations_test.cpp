// The dialog operations over a fake host: the request each hands to the
// platform, the reply once the dialog closes, and the argument texts.

#include "shell/dialog_operations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_host.h"
#include "shell/grants.h"

namespace vantilo::shell {
namespace {

using testing_support::FakeHost;
using testing_support::Replies;

// Fixture for the tests below: a router that calls as window "main", with the dialog operations
// registered against a fake host. The fake records requests and keeps the answer callbacks, so a
// test decides when a dialog closes. m_host is declared before m_router and so is destroyed after
// it.
class DialogOperations : public testing::Test {
protected:
    // This title is the fallback: the cases expect it when the arguments carry no title or a null
    // one.
    void SetUp() override { add_dialog_operations(m_router, m_host, "Window Title"); }

    FakeHost m_host;
    OperationRouter m_router{Grants(configured_grants()), "main"};
    Replies m_replies;
};

// One row holds a call, the box request it should produce, the answer the test then gives and the
// reply expected from it.
struct MessageCase {
    const char* name;
    const char* operation;
    Json args;
    MessageIcon icon;
    MessageButtons buttons;
    const char* title;
    bool yes;           // the user's answer
    const char* reply;  // compact JSON
};

// Without a kind, a message shows Info and a confirm shows Question; a recognised kind replaces
// that icon, and the unknown "loud" falls back to Info instead of failing. A message replies null
// whether the answer is true or false, while a confirm replies with the answer itself.
const MessageCase kMessageCases[] = {
    {"message", "dialog.message", Json{{"message", "Saved"}}, MessageIcon::Info, MessageButtons::Ok, "Window Title",
     false, "null"},
    {"message_warning_titled", "dialog.message", Json{{"message", "Careful"}, {"title", "T"}, {"kind", "warning"}},
     MessageIcon::Warning, MessageButtons::Ok, "T", true, "null"},
    {"message_unknown_kind", "dialog.message", Json{{"message", "m"}, {"kind", "loud"}}, MessageIcon::Info,
     MessageButtons::Ok, "Window Title", true, "null"},
    {"confirm_yes", "dialog.confirm", Json{{"message", "Replace?"}}, MessageIcon::Question, MessageButtons::YesNo,
     "Window Title", true, "true"},
    {"confirm_no_error", "dialog.confirm", Json{{"message", "Replace?"}, {"kind", "error"}, {"title", nullptr}},
     MessageIcon::Error, MessageButtons::YesNo, "Window Title", false, "false"},
};

class MessageBox : public DialogOperations, public testing::WithParamInterface<MessageCase> {};

TEST_P(MessageBox, AnswersWhenTheBoxCloses) {
    const MessageCase& c = GetParam();
    m_router.call(c.operation, c.args, m_replies.collector());
    ASSERT_EQ(m_host.message_boxes.size(), 1u);
    // The reply has to wait for the callback. An early one would let the page go on before the
    // user has answered.
    EXPECT_EQ(m_replies.size(), 0u) << "no answer while the box is open";
    const MessageBoxRequest& request = m_host.message_boxes[0];
    EXPECT_EQ(request.message, c.args["message"].get<std::string>());
    EXPECT_EQ(request.title, c.title);
    EXPECT_EQ(request.icon, c.icon);
    EXPECT_EQ(request.buttons, c.buttons);
    // Calling the callback the fake kept plays the user closing the box; exactly one reply must
    // follow.
    m_host.message_answers[0](c.yes);
    ASSERT_EQ(m_replies.size(), 1u);
    EXPECT_TRUE(m_replies.only().success);
    EXPECT_EQ(m_replies.only().json, c.reply);
}

// The name of the row becomes the test's suffix, so it must be unique in its table and made of
// letters, digits or underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, MessageBox, testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FileDialogCase {
    const char* name;
    const char* operation;
    Json args;
    FileDialogMode mode;
    bool multiple;
    // Nullopt stands for a cancelled dialog, which is not the same as an empty list: with
    // "multiple" set, the first replies null and the second [].
    std::optional<std::vector<std::string>> chosen;
    const char* reply;  // compact JSON
};

// The reply's shape follows the "multiple" argument, not the number of paths: one path comes back
// as a bare string when it is off, and as an array when it is on.
const FileDialogCase kFileDialogCases[] = {
    {"open_one", "dialog.open", Json::object(), FileDialogMode::OpenFile, false, std::vector<std::string>{"/p/a.png"},
     R"("/p/a.png")"},
    {"open_cancelled", "dialog.open", Json::object(), FileDialogMode::OpenFile, false, std::nullopt, "null"},
    {"open_many", "dialog.open", Json{{"multiple", true}}, FileDialogMode::OpenFile, true,
     std::vector<std::string>{"/p/a.png", "/p/b.png"}, R"(["/p/a.png","/p/b.png"])"},
    {"open_many_none", "dialog.open", Json{{"multiple", true}}, FileDialogMode::OpenFile, true,
     std::vector<std::string>{}, "[]"},
    {"open_many_cancelled", "dialog.open", Json{{"multiple", true}}, FileDialogMode::OpenFile, true, std::nullopt,
     "null"},
    {"folder", "dialog.open", Json{{"directory", true}}, FileDialogMode::OpenFolder, false,
     std::vector<std::string>{"/p/out"}, R"("/p/out")"},
    {"save", "dialog.save", Json{{"defaultPath", "/p/a.png"}}, FileDialogMode::Save, false,
     std::vector<std::string>{"/p/b.png"}, R"("/p/b.png")"},
    // Saving reads neither flag, whatever it holds.
    {"save_ignores_open_flags", "dialog.save", Json{{"multiple", "x"}, {"directory", true}}, FileDialogMode::Save,
     false, std::vector<std::string>{"/p/c.png"}, R"("/p/c.png")"},
};

class FileDialog : public DialogOperations, public testing::WithParamInterface<FileDialogCase> {};

TEST_P(FileDialog, AnswersWhenTheDialogCloses) {
    const FileDialogCase& c = GetParam();
    m_router.call(c.operation, c.args, m_replies.collector());
    ASSERT_EQ(m_host.file_dialogs.size(), 1u);
    EXPECT_EQ(m_replies.size(), 0u);
    EXPECT_EQ(m_host.file_dialogs[0].mode, c.mode);
    EXPECT_EQ(m_host.file_dialogs[0].multiple, c.multiple);
    // The dialog closes here with the row's choice; until then the router has replied nothing.
    m_host.file_answers[0](c.chosen);
    ASSERT_EQ(m_replies.size(), 1u);
    EXPECT_TRUE(m_replies.only().success);
    EXPECT_EQ(m_replies.only().json, c.reply);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDialog, testing::ValuesIn(kFileDialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Filters are accepted in two forms, which may be mixed in one list: an object with name and
// extensions, and a pair such as ["All", ["*"]]. Both end up as the same filter type, in the order
// given, with the case of "JPG" kept.
TEST_F(DialogOperations, FileDialogGetsTitlePathAndFilters) {
    m_router.call("dialog.open",
                  Json{{"title", "Open"},
                       {"defaultPath", "/p"},
                       {"filters", Json::array({Json{{"name", "Images"}, {"extensions", {"png", "JPG"}}},
                                                Json::array({"All", Json::array({"*"})})})}},
                  m_replies.collector());
    ASSERT_EQ(m_host.file_dialogs.size(), 1u);
    const FileDialogRequest& request = m_host.file_dialogs[0];
    EXPECT_EQ(request.title, "Open");
    EXPECT_EQ(request.default_path, "/p");
    ASSERT_EQ(request.filters.size(), 2u);
    EXPECT_EQ(request.filters[0].name, "Images");
    EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"png", "JPG"}));
    EXPECT_EQ(request.filters[1].name, "All");
    EXPECT_EQ(request.filters[1].extensions, std::vector<std::string>{"*"});
}

// The text is the plain failure message; the test turns it into JSON before comparing.
struct RefusedCase {
    const char* name;
    const char* operation;
    Json args;
    const char* text;
};

// Covers a missing key, wrong types and a fault nested inside a filter. The message names the
// top-level argument, so a filter lacking its extensions is reported under `filters`.
const RefusedCase kRefusedCases[] = {
    {"message_missing", "dialog.message", Json::object(),
     "invalid args `message` for command `dialog.message`: command dialog.message missing required key message"},
    {"confirm_title_number", "dialog.confirm", Json{{"message", "m"}, {"title", 3}},
     "invalid args `title` for command `dialog.confirm`: invalid type: integer `3`, expected a string"},
    {"open_multiple_text", "dialog.open", Json{{"multiple", "yes"}},
     "invalid args `multiple` for command `dialog.open`: invalid type: string \"yes\", expected a boolean"},
    {"open_filter_without_extensions", "dialog.open", Json{{"filters", Json::array({Json{{"name", "Images"}}})}},
     "invalid args `filters` for command `dialog.open`: missing field `extensions`"},
    {"save_filters_not_a_list", "dialog.save", Json{{"filters", "png"}},
     "invalid args `filters` for command `dialog.save`: invalid type: string \"png\", expected a sequence"},
};

class RefusedDialog : public DialogOperations, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDialog, FailsBeforeAnyDialogOpens) {
    const RefusedCase& c = GetParam();
    m_router.call(c.operation, c.args, m_replies.collector());
    ASSERT_EQ(m_replies.size(), 1u);
    EXPECT_FALSE(m_replies.only().success);
    // A failure reply is a JSON string, so the quotes in a text such as string "yes" arrive
    // escaped.
    EXPECT_EQ(m_replies.only().json, to_compact_text(Json(c.text)));
    // The arguments are checked before the host is touched, so a refused call leaves no trace of a
    // dialog.
    EXPECT_TRUE(m_host.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedDialog, testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo::shell
