// The templates.* operations without a window: strict arguments refused on
// the calling thread, the store's files changed on the service's own thread.

#include "shell/template_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "shell/grants.h"
#include "shell_test_support.h"

namespace vantilo::shell {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;
using testing_support::UiThread;

// Binary mode keeps line ends as they are on disk, so the check for a final '\n' means the same on
// each platform. A file that cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every key is spelled out, null ones too, because the tests compare this value whole with what
// templates.save returns. The refusal table dumps it during its own initialisation, so this
// definition has to stay above that table.
const Json kTemplate = Json::parse(
    R"({"name":"Icons","rules":{"grid":{"mode":"count","across":2,"down":2,"offsetX":0,"offsetY":0,"spacingX":0,)"
    R"("spacingY":0,"remainder":"keep"},"padColor":null},"nameTemplate":null,"trim":null})");

class TemplateOperations : public testing::Test {
protected:
    void SetUp() override { m_service.add_operations(m_router); }
    // The service is stopped while the UI thread, the router and the scratch folder still exist,
    // since members are destroyed after TearDown.
    void TearDown() override { m_service.stop(); }

    // Gives the reply whichever way it comes: a refusal fills it during the router call, while a
    // store operation needs one step of the UI thread. The callback writes to a local variable, so
    // it has to run before this returns.
    Reply call(const std::string& name, const Json& args) {
        std::optional<Reply> reply;
        m_router.call(name, args, [&](Reply r) { reply = std::move(r); });
        if (!reply) {
            EXPECT_TRUE(m_ui.run_one()) << name << " never answered";
        }
        return reply.value_or(Reply::failure("no reply"));
    }
    // For calls that must succeed: a failure is recorded with its text, and the reply is parsed in
    // either case.
    Json result(const std::string& name, const Json& args) {
        Reply reply = call(name, args);
        EXPECT_TRUE(reply.success) << name << ": " << reply.json;
        return Json::parse(reply.json);
    }

    // Declaration order matters from here on: the file path is built from the folder, and the
    // service takes both the path and the UI thread's poster.
    ScratchFolder m_dir{"vantilo-templates"};
    fs::path m_file = m_dir / "app_data" / "templates.json";
    UiThread m_ui;
    OperationRouter m_router{Grants(configured_grants()), "main"};
    TemplateService m_service{m_file, m_ui.poster()};
};

TEST_F(TemplateOperations, AreGrantedToTheWindow) {
    Grants grants(configured_grants());
    for (const char* name : {"templates.list", "templates.save", "templates.rename", "templates.delete",
                             "templates.export", "templates.import"})
        EXPECT_TRUE(grants.allows("main", name)) << name;
}

TEST_F(TemplateOperations, SaveListRenameDeleteExportImport) {
    EXPECT_EQ(result("templates.list", Json::object()), Json::parse(R"({"templates":[],"problems":[]})"));
    Json saved = result("templates.save", {{"template", kTemplate}, {"replace", false}});
    EXPECT_EQ(saved["templates"], Json::array({kTemplate}));
    // With `replace` false, a name already in the store is refused instead of overwritten.
    Reply again = call("templates.save", {{"template", kTemplate}, {"replace", false}});
    EXPECT_FALSE(again.success);
    EXPECT_EQ(again.json, to_compact_text(Json("已有同名模板: Icons")));

    // Spaces around the new name are trimmed, so "  Tiles " is stored as "Tiles".
    Json renamed = result("templates.rename", {{"from", "Icons"}, {"to", "  Tiles "}});
    EXPECT_EQ(renamed["templates"][0]["name"], "Tiles");
    const fs::path exported = m_dir / "out.json";
    EXPECT_EQ(result("templates.export", {{"names", {"Tiles"}}, {"path", exported.string()}}), Json::object());
    // Tiles is still in the store when its own export is read back, so the import keeps both and
    // names the newcomer "Tiles (2)".
    Json imported = result("templates.import", {{"path", exported.string()}});
    EXPECT_EQ(imported["added"], Json::array({"Tiles (2)"}));
    EXPECT_EQ(imported["templates"].size(), 2u);
    EXPECT_EQ(imported["problems"], Json::array());
    Json deleted = result("templates.delete", {{"name", "Tiles"}});
    EXPECT_EQ(deleted["templates"].size(), 1u);
    EXPECT_EQ(deleted["templates"][0]["name"], "Tiles (2)");
    // The store's file has to end with a line break after the last change.
    EXPECT_EQ(read_bytes(m_file).back(), '\n');
}

struct RefusalCase {
    const char* name;
    const char* operation;
    // JSON text, parsed when the test runs; `expected` is plain text that the test wraps into a
    // JSON string.
    std::string args;
    std::string expected;
};

// The first row has two errors, a template with neither `rules` nor `rects` and no `replace` key;
// its expected text names `template`, which fixes the order of the checks.
const RefusalCase kRefusals[] = {
    {"SaveWithoutReplace", "templates.save", R"({"template":{"name":"x","rules":null,"rects":null}})",
     "invalid args `template` for command `templates.save`: a template holds exactly one of `rules` and `rects`"},
    {"SaveReplaceNotBool", "templates.save", R"({"template":)" + kTemplate.dump() + R"(,"replace":"yes"})",
     "invalid args `replace` for command `templates.save`: invalid type: string \"yes\", expected a boolean"},
    {"RenameToBlank", "templates.rename", R"({"from":"a","to":"  "})",
     "invalid args `to` for command `templates.rename`: invalid value: string \"  \", expected a template name of 1 "
     "to 100 characters"},
    {"DeleteWithoutName", "templates.delete", "{}",
     "invalid args `name` for command `templates.delete`: command templates.delete missing required key name"},
    {"ExportRelativePath", "templates.export", R"({"names":[],"path":"out.json"})",
     "invalid args `path` for command `templates.export`: invalid value: string \"out.json\", expected an absolute "
     "path"},
    {"ImportNumberPath", "templates.import", R"({"path":3})",
     "invalid args `path` for command `templates.import`: invalid type: integer `3`, expected a string"},
};

class TemplateRefusals : public TemplateOperations, public testing::WithParamInterface<RefusalCase> {};

TEST_P(TemplateRefusals, AreAnsweredAtOnceAndTouchNothing) {
    std::optional<Reply> reply;
    m_router.call(GetParam().operation, Json::parse(GetParam().args), [&](Reply r) { reply = std::move(r); });
    // ASSERT ends the test when there is no reply, so the dereferences below have a value. The UI
    // thread is not run here, so an answer counts only if it came inside the router call.
    ASSERT_TRUE(reply) << "refused on the calling thread";
    EXPECT_FALSE(reply->success);
    EXPECT_EQ(reply->json, to_compact_text(Json(GetParam().expected)));
    // A refused call must not even create the store's file.
    EXPECT_FALSE(fs::exists(m_file));
}

INSTANTIATE_TEST_SUITE_P(Arguments, TemplateRefusals, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo::shell
