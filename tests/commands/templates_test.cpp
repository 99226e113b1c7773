// Saved slice templates: the file format read strictly per template, written
// back unchanged, evaluated against images of any size (the shared vectors),
// and the store's rule of never overwriting a damaged file silently.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "commands/templates/store.h"
#include "commands/templates/template.h"
#include "support/temp_dir.h"

namespace vantilo::templates {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A literal that does not parse is meant to stop here, at value(), and not reach the checks of the
// test using it.
Json parsed(const std::string& text) { return parse_json(text).value(); }

// The list is pasted in as it stands, so callers pass it with its own square brackets and can put
// broken entries inside. The version is a parameter so that the refused values 0 and 2 can be
// built too.
std::string file_of(const std::string& templates_json, int version = 1) {
    return R"({"format":"vantilo-templates","version":)" + std::to_string(version) + R"(,"templates":)" +
           templates_json + "}";
}

// The null members are spelled out because the round trip test compares this object with what
// to_json writes, and a key present on one side alone makes two objects unequal.
const std::string kRules =
    R"({"name":"Icons","rules":{"grid":{"mode":"count","across":4,"down":4,"offsetX":0,"offsetY":0,"spacingX":0,)"
    R"("spacingY":0,"remainder":"keep"},"padColor":null},"nameTemplate":"{name}_{row:2}_{col:2}","trim":null})";
// The slice says trim false while the template has trim settings, so a result without trimming can
// only come from the slice's own choice. The slice sits at index 0, which the pointers like
// /rects/slices/0/trim below rely on.
const std::string kRects =
    R"({"name":"Cards","rects":{"sourceWidth":1024,"sourceHeight":768,"slices":[{"name":"ace","rect":{"x":0,"y":0,)"
    R"("width":100,"height":140},"enabled":true,"formatOverride":"webp","qualityOverride":80,"customFileName":null,)"
    R"("padColor":"#ff000080","trim":false}]},"nameTemplate":null,"trim":{"threshold":0,"margin":1}})";

// --- The shared vectors -------------------------------------------------------

TEST(TemplateVectors, EvaluateAsTheFileSays) {
    Json vectors = parsed(read_file(std::string(VANTILO_SOURCE_DIR) + "/tests/vectors/templates.json"));
    // Without a lower bound, an empty list of cases would skip the loop and pass having checked
    // nothing.
    ASSERT_GE(vectors["cases"].size(), 10u);
    for (const Json& c : vectors["cases"]) {
        const std::string name = c["name"].get<std::string>();
        SCOPED_TRACE(name);
        auto item = read_template(c["template"]);
        // An ASSERT returns from the whole test, so a case that fails here also keeps the later
        // cases from running.
        ASSERT_TRUE(item) << item.error().text;
        // A vector without "fit" is evaluated as skip.
        Fit fit = parse_fit(c.value("fit", std::string("skip"))).value();
        auto slices = evaluate_template(*item, c["image"][0].get<std::uint32_t>(), c["image"][1].get<std::uint32_t>(),
                                        c["stem"].get<std::string>(), fit);
        if (c.contains("failure")) {
            ASSERT_FALSE(slices) << "expected a failure";
            // Any failure text other than "grid" is taken to mean a size mismatch.
            const auto expected =
                c["failure"] == "grid" ? EvaluationFailure::Kind::Grid : EvaluationFailure::Kind::SizeMismatch;
            EXPECT_EQ(slices.error().kind, expected);
            continue;
        }
        ASSERT_TRUE(slices) << slices.error().text;
        // This has to stop the test on a difference, because the loop below uses one index for
        // both lists.
        ASSERT_EQ(slices->size(), c["slices"].size());
        for (std::size_t i = 0; i < slices->size(); ++i) {
            const Json& want = c["slices"][i];
            const auto& got = (*slices)[i];
            EXPECT_EQ(got.name, want["name"].get<std::string>());
            EXPECT_EQ(got.rect, (CropRect{want["rect"][0], want["rect"][1], want["rect"][2], want["rect"][3]})) << i;
            EXPECT_EQ(got.enabled, want.value("enabled", true)) << i;
            // Vectors list just what matters to them: a missing padColor counts as null, which
            // then has to come out as an empty optional, and a missing enabled counts as true.
            const Json pad = want.value("padColor", Json(nullptr));
            EXPECT_EQ(got.pad_color, pad.is_null() ? std::nullopt : std::optional<std::string>(pad)) << i;
        }
    }
}

TEST(TemplateEvaluation, TheSizeMismatchSaysBothSizes) {
    auto item = read_template(parsed(kRects)).value();
    // The sample was made for 1024 x 768, and with Skip another size is refused. The message gives
    // the image's size first, then the template's.
    auto slices = evaluate_template(item, 800, 600, "x", Fit::Skip);
    ASSERT_FALSE(slices);
    EXPECT_EQ(slices.error().text, "图片尺寸为 800×600，模板是为 1024×768 的图片制作的");
}

// Three copies of one slice that differ in trim alone: false turns trimming off, null takes the
// template's threshold 0 and margin 1, and settings of its own (9 and 2) win over the template's.
TEST(TemplateEvaluation, SlicesThatFollowTakeTheTemplatesTrim) {
    Json rects = parsed(kRects);
    rects["rects"]["slices"].push_back(rects["rects"]["slices"][0]);
    rects["rects"]["slices"][1]["trim"] = nullptr;
    rects["rects"]["slices"].push_back(rects["rects"]["slices"][0]);
    // Unsigned literals give the same number type that the JSON parser gives a non-negative
    // integer, so the reader sees what a file would have given it.
    rects["rects"]["slices"][2]["trim"] = {{"threshold", 9u}, {"margin", 2u}};
    auto slices = evaluate_template(read_template(rects).value(), 1024, 768, "x", Fit::Skip).value();
    ASSERT_EQ(slices.size(), 3u);
    using Choice = slice::ItemTrim::Choice;
    EXPECT_EQ(slices[0].trim, (slice::ItemTrim{Choice::Off, {}}));
    EXPECT_EQ(slices[1].trim, (slice::ItemTrim{Choice::On, {0, 1}}));
    EXPECT_EQ(slices[2].trim, (slice::ItemTrim{Choice::On, {9, 2}}));
    EXPECT_EQ(slices[0].format_override, OutputFormat::Webp);
    EXPECT_EQ(slices[0].quality_override, 80);
}

// --- Reading and writing ------------------------------------------------------

TEST(TemplateFiles, RoundTripByteForByte) {
    TemplateFile file = parse_templates(file_of("[" + kRules + "," + kRects + "]"));
    // The streamed problems[0] is evaluated only when the assertion fails, when there is at least
    // one problem, so the empty list is not indexed.
    ASSERT_TRUE(file.problems.empty()) << file.problems[0];
    ASSERT_EQ(file.templates.size(), 2u);
    std::string written = serialise_templates(file.templates);
    EXPECT_EQ(written.back(), '\n');
    // Pins the layout on disk: two spaces of indentation, and the list broken over lines.
    EXPECT_NE(written.find("\n  \"templates\": [\n"), std::string::npos) << written;
    TemplateFile again = parse_templates(written);
    ASSERT_TRUE(again.problems.empty());
    // The first text came from compact JSON, so it cannot match byte for byte. What must hold is
    // that written text, read and written again, stays the same.
    EXPECT_EQ(serialise_templates(again.templates), written);
    EXPECT_EQ(to_json(again.templates[1]), parsed(kRects));
    EXPECT_EQ(to_json(again.templates[0]), parsed(kRules));
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique in its table.
struct WholeFileCase {
    const char* name;
    std::string text;
    // Compared as a prefix, so a case may leave out the detail that follows, as NotJson does with
    // the parser's own message.
    std::string problem;
};

// Keep this below kRules: globals of one source file are initialised from top to bottom, and the
// table copies that string while it is being built.
const WholeFileCase kWholeFileCases[] = {
    {"NotJson", "{\"format\":", "模板文件已损坏: "},
    {"OtherFormat", R"({"format":"vantilo-layout","version":1,"templates":[]})",
     "模板文件已损坏: not a templates file (\"format\" is not \"vantilo-templates\")"},
    {"NewerVersion", file_of("[" + kRules + "]", 2), "模板文件已损坏: version 2 is newer than this program reads (1)"},
    {"VersionZero", file_of("[]", 0), "模板文件已损坏: \"version\" is not a whole number of at least 1"},
    {"TemplatesNotAList", R"({"format":"vantilo-templates","version":1,"templates":{}})",
     "模板文件已损坏: \"templates\" is not a list"},
};

class WholeFileProblems : public testing::TestWithParam<WholeFileCase> {};

TEST_P(WholeFileProblems, AreOneProblemAndNoTemplates) {
    TemplateFile file = parse_templates(GetParam().text);
    // Matters most for NewerVersion, whose list holds a perfectly good template that still must
    // not be loaded.
    EXPECT_TRUE(file.templates.empty());
    ASSERT_EQ(file.problems.size(), 1u);
    // substr stops at the end of a shorter message, so that case compares unequal and does not
    // throw.
    EXPECT_EQ(file.problems[0].substr(0, GetParam().problem.size()), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(Files, WholeFileProblems, testing::ValuesIn(kWholeFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns the sample with one value replaced, or added if the last key of the pointer is missing,
// as BothLayouts does with /rects. It works on a freshly parsed copy, so the shared samples stay
// as they are.
std::string with(const std::string& json, const std::string& pointer, const Json& value) {
    Json item = parsed(json);
    item[Json::json_pointer(pointer)] = value;
    return item.dump();
}

struct EntryCase {
    const char* name;
    std::string entry;
    std::string problem;  // of the entry, which is the second in the file
};

// Apart from the bare 7, an entry is a valid sample with one change, so the reported problem can
// be traced to that change. Several values sit one step past a limit: 101 characters, a threshold
// of 255, a margin of 4097. Messages count templates and slices from 1 and quote the name as it
// was read, blanks included, or empty when there is none.
const EntryCase kEntryCases[] = {
    {"NotAnObject", "7", "template 2 (\"\"): invalid type: integer `7`, expected struct Template"},
    {"BothLayouts", with(kRules, "/rects", parsed(kRects)["rects"]),
     "template 2 (\"Icons\"): a template holds exactly one of `rules` and `rects`"},
    {"NoLayout", with(kRules, "/rules", nullptr),
     "template 2 (\"Icons\"): a template holds exactly one of `rules` and `rects`"},
    {"BlankName", with(kRules, "/name", "   "), "template 2 (\"   \"): the name must have 1 to 100 characters"},
    {"LongName", with(kRules, "/name", std::string(101, 'n')),
     "template 2 (\"" + std::string(101, 'n') + "\"): the name must have 1 to 100 characters"},
    {"UnknownMode", with(kRules, "/rules/grid/mode", "rows"),
     "template 2 (\"Icons\"): unknown variant `rows`, expected one of `count`, `cell`"},
    {"ZeroAcross", with(kRules, "/rules/grid/across", 0u),
     "template 2 (\"Icons\"): invalid value: integer `0`, expected across of at least 1"},
    {"FloatDown", with(kRules, "/rules/grid/down", 2.5),
     "template 2 (\"Icons\"): invalid type: floating point `2.5`, expected u32"},
    {"BadPadColour", with(kRules, "/rules/padColor", "red"),
     "template 2 (\"Icons\"): invalid value: string \"red\", expected a colour like #rrggbb or #rrggbbaa"},
    {"BadNameTemplate", with(kRules, "/nameTemplate", "{nme}"), "template 2 (\"Icons\"): unknown token"},
    {"TrimThreshold", with(kRules, "/trim", Json{{"threshold", 255u}, {"margin", 0u}}),
     "template 2 (\"Icons\"): invalid value: integer `255`, expected a threshold of 0 to 254"},
    {"TrimMargin", with(kRules, "/trim", Json{{"threshold", 0u}, {"margin", 4097u}}),
     "template 2 (\"Icons\"): invalid value: integer `4097`, expected a margin of 0 to 4096"},
    {"NoSlices", with(kRects, "/rects/slices", Json::array()), "template 2 (\"Cards\"): the template has no slices"},
    {"EmptyRect", with(kRects, "/rects/slices/0/rect/width", 0u),
     "template 2 (\"Cards\"): slice 1 has an empty rectangle"},
    {"SliceTrimTrue", with(kRects, "/rects/slices/0/trim", true),
     "template 2 (\"Cards\"): invalid value: boolean `true`, expected null, false or trim settings"},
    {"ZeroSourceSize", with(kRects, "/rects/sourceHeight", 0u),
     "template 2 (\"Cards\"): the source size must be at least 1 x 1"},
    {"DuplicateName", with(kRects, "/name", "Icons"), "template 2 (\"Icons\"): an earlier template has this name"},
};

class DamagedEntries : public testing::TestWithParam<EntryCase> {};

// The bad entry stands between two good ones, which shows that reading goes on after it.
TEST_P(DamagedEntries, AreSkippedAndTheOthersLoad) {
    TemplateFile file = parse_templates(file_of("[" + kRules + "," + GetParam().entry + "," + kRects + "]"));
    ASSERT_EQ(file.problems.size(), 1u);
    EXPECT_EQ(file.problems[0].substr(0, GetParam().problem.size()), GetParam().problem) << file.problems[0];
    std::vector<std::string> names;
    for (const auto& item : file.templates)
        names.push_back(item.name);
    // The cases made from kRects also show that a refused entry does not reserve its name:
    // NoSlices is refused as "Cards", and the good "Cards" after it still loads without a
    // duplicate problem.
    EXPECT_EQ(names, (std::vector<std::string>{"Icons", "Cards"}));
}

INSTANTIATE_TEST_SUITE_P(Entries, DamagedEntries, testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TemplateFiles, NamesAreTrimmedAndComparedCaseSensitively) {
    // Both entries are the same template apart from the name, so if case were ignored the second
    // would be reported as a duplicate.
    TemplateFile file =
        parse_templates(file_of("[" + with(kRules, "/name", "  Icons  ") + "," + with(kRules, "/name", "icons") + "]"));
    ASSERT_TRUE(file.problems.empty());
    ASSERT_EQ(file.templates.size(), 2u);
    EXPECT_EQ(file.templates[0].name, "Icons");
    EXPECT_EQ(file.templates[1].name, "icons");
    // A hundred characters of three bytes each is still a valid name.
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "图";
    EXPECT_TRUE(valid_name(hundred));
    EXPECT_FALSE(valid_name(hundred + "图"));
}

// --- The store ----------------------------------------------------------------

class TemplateStoreFiles : public testing::Test {
protected:
    // Keeps the order of the listing, so the comparisons below check positions as well as names.
    std::vector<std::string> names(const Listing& listing) {
        std::vector<std::string> out;
        for (const auto& item : listing.templates)
            out.push_back(item.name);
        return out;
    }
    // The name is set after reading, so it does not pass through the reader's trimming and checks.
    // Templates made here differ in nothing but their names.
    SliceTemplate named(const std::string& name) {
        SliceTemplate item = read_template(parsed(kRules)).value();
        item.name = name;
        return item;
    }

    // The order of these members matters: each initialiser uses the one before it, and destruction
    // runs backwards, so the store is gone before its folder.
    TempDir m_dir;
    // The fixture does not create "config", so a first save has to manage without that folder.
    fs::path m_file = m_dir.path() / "config" / "templates.json";
    TemplateStore m_store{m_file};
};

// One running sequence, where each step starts from the list the step before it left behind.
TEST_F(TemplateStoreFiles, SaveRenameDeleteAndTheFileOnDisk) {
    // No file has been written yet, and that counts as an empty list, not as an error.
    EXPECT_TRUE(m_store.list()->templates.empty());
    ASSERT_TRUE(m_store.save(named("A"), false));
    ASSERT_TRUE(m_store.save(named("B"), false));
    EXPECT_EQ(m_store.save(named("A"), false).error().text, "已有同名模板: A");
    // With true, an existing name is replaced where it stands: A stays ahead of B and does not
    // move to the end.
    EXPECT_EQ(names(m_store.save(named("A"), true).value()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(m_store.rename("A", "B").error().text, "已有同名模板: B");
    EXPECT_EQ(m_store.rename("Z", "Y").error().text, "没有这个模板: Z");
    // Renaming keeps the position too, so C takes A's place in front of B.
    EXPECT_EQ(names(m_store.rename("A", "C").value()), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(names(m_store.remove("B").value()), (std::vector<std::string>{"C"}));
    EXPECT_EQ(m_store.remove("B").error().text, "没有这个模板: B");
    EXPECT_EQ(read_file(m_file), serialise_templates({named("C")}));
    // The file could be read in full before each change, so no copy was due.
    EXPECT_FALSE(fs::exists(m_file.string() + ".damaged"));
}

TEST_F(TemplateStoreFiles, ADamagedFileIsKeptBeforeItIsOverwritten) {
    fs::create_directories(m_file.parent_path());
    // One good template followed by an entry that is not an object: part of the file loads, and
    // the 7 would be lost on the next write.
    const std::string damaged = file_of("[" + kRules + ",7]");
    write_file(m_file, damaged);
    // Occupies the copy's name beforehand, to show that an older copy is replaced and does not
    // block the save.
    write_file(m_file.string() + ".damaged", "an older copy");
    Listing listed = m_store.list().value();
    EXPECT_EQ(names(listed), std::vector<std::string>{"Icons"});
    ASSERT_EQ(listed.problems.size(), 1u);
    EXPECT_EQ(read_file(m_file), damaged) << "listing changes nothing";

    Listing saved = m_store.save(named("New"), false).value();
    EXPECT_EQ(names(saved), (std::vector<std::string>{"Icons", "New"}));
    // The first problem is the unreadable entry found while loading, the second the notice that
    // the old file was kept.
    ASSERT_EQ(saved.problems.size(), 2u);
    EXPECT_EQ(saved.problems[1], "原模板文件未能完整读取，已另存为 " + m_file.string() + ".damaged");
    // The copy has the bytes from before the save, including the entry that could not be read.
    EXPECT_EQ(read_file(m_file.string() + ".damaged"), damaged);
    // The file is clean now: the next change keeps no copy and reports nothing.
    Listing again = m_store.save(named("Newer"), false).value();
    EXPECT_TRUE(again.problems.empty());
    EXPECT_EQ(read_file(m_file.string() + ".damaged"), damaged);
}

TEST_F(TemplateStoreFiles, AFileThatIsNotTextIsKeptToo) {
    fs::create_directories(m_file.parent_path());
    // Neither byte can occur in UTF-8 text, so here nothing at all can be recovered from the file.
    write_file(m_file, std::string("\xff\xfe", 2));
    Listing saved = m_store.save(named("A"), false).value();
    // The save still succeeds, starting from an empty list.
    EXPECT_EQ(names(saved), std::vector<std::string>{"A"});
    EXPECT_EQ(read_file(m_file.string() + ".damaged"), std::string("\xff\xfe", 2));
}

TEST_F(TemplateStoreFiles, ExportAndImportRenameClashes) {
    ASSERT_TRUE(m_store.save(named("A"), false));
    ASSERT_TRUE(m_store.save(named("B"), false));
    const fs::path exported = m_dir.path() / "out.json";
    // B exists, but one unknown name refuses the whole export, and the next line checks that no
    // partial file is left.
    EXPECT_EQ(m_store.export_to({"B", "Q"}, exported).error().text, "没有这个模板: Q");
    EXPECT_FALSE(fs::exists(exported));
    ASSERT_TRUE(m_store.export_to({"B", "A"}, exported));
    // The exported order is that of the request, B then A, not that of the store.
    EXPECT_EQ(read_file(exported), serialise_templates({named("B"), named("A")}));

    // Importing the store's own export makes both names clash. The stored templates stay, and the
    // incoming ones take the first free number.
    ImportOutcome first = m_store.import_from(exported).value();
    EXPECT_EQ(first.added, (std::vector<std::string>{"B (2)", "A (2)"}));
    // Now "B" and "B (2)" are both taken, so the search moves on to 3.
    ImportOutcome second = m_store.import_from(exported).value();
    EXPECT_EQ(second.added, (std::vector<std::string>{"B (3)", "A (3)"}));
    EXPECT_EQ(names(second.listing), (std::vector<std::string>{"A", "B", "B (2)", "A (2)", "B (3)", "A (3)"}));

    // Valid JSON, but a list and not a templates object, so the message about a damaged file
    // follows the one about the failed import.
    write_file(m_dir.path() / "bad.json", "[]");
    EXPECT_TRUE(
        m_store.import_from(m_dir.path() / "bad.json").error().text.starts_with("读取模板文件失败: 模板文件已损坏: "));
    EXPECT_EQ(m_store.import_from(m_dir.path() / "none.json").error().text,
              "文件不存在: " + (m_dir.path() / "none.json").string());
    // Two saved and two from each import; the failed imports added nothing.
    EXPECT_EQ(m_store.list()->templates.size(), 6u);
}

// The suffix " (2)" takes 4 characters, so a name already at the limit of 100 is cut to 96 before
// it is appended.
TEST(FreeNames, StayWithinTheNameLength) {
    SliceTemplate long_one;
    long_one.name = std::string(100, 'x');
    std::string free = free_name(long_one.name, {long_one});
    EXPECT_EQ(free, std::string(96, 'x') + " (2)");
    EXPECT_TRUE(valid_name(free));
}

}  // namespace
}  // namespace vantilo::templates
