// The page's files through the shell's operations, without a window: the
// store under app_data/page, file stamps and layout files. The UI thread is
// played by the test, which runs the replies the service posts to it.

#include "shell/page_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/grants.h"
#include "shell_test_support.h"

namespace vantilo::shell {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;
using testing_support::UiThread;

// Calls the page-file operations through a router and compares the exact JSON of each reply, and
// often the files on disk, with what is expected. A bad argument is answered inside the call and
// queues nothing. Accepted work runs on the service's thread, and its reply waits in m_ui until
// run_one() delivers it; PageFiles::call() covers both paths for one call at a time. The fixture
// does not create the store folder, so tests that plant files in it make it first.
void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Stream buffer iterators keep whitespace and line ends, so the result is the file byte for byte.
// A file that cannot be opened reads as an empty string, without a failure of its own.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file that claims `size` bytes without using the disk for them.
void sparse_file(const fs::path& path, std::uint64_t size) {
    write_bytes(path, "");
    // resize_file needs an existing file, hence the empty write before it. Growing the file only
    // moves its end, on file systems that support holes.
    fs::resize_file(path, size);
}

// Includes subfolders and hidden names, so a leftover temporary file shows up. A set is used
// because directory_iterator gives no fixed order.
std::set<std::string> entries_of(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A failure reply is a JSON string, so expected texts go through the same writer and their quotes
// are escaped in the same way.
std::string json_text(const std::string& text) { return to_compact_text(Json(text)); }

// --- Store names --------------------------------------------------------------

struct NameCase {
    const char* name;
    bool valid;
};

// Single dots are fine, even at the end (`x.`), but two in a row are refused anywhere: `a..b`
// fails although it has no separator. `.hidden`, `-dash` and `_under` fail on their first
// character alone, as `a.b-c_d` shows the same characters are accepted further in.
const NameCase kNameCases[] = {
    {"layouts", true}, {"0", true},          {"a.b-c_d", true}, {"autosave.3f2a", true}, {"x.", true},
    {"", false},       {".hidden", false},   {"-dash", false},  {"_under", false},       {"a..b", false},
    {"..", false},     {"../config", false}, {"a/b", false},    {"a\\b", false},         {"Layouts", false},
    {"a b", false},    {"名字", false},
};

class StoreNames : public testing::TestWithParam<NameCase> {};

TEST_P(StoreNames, FollowTheRule) { EXPECT_EQ(valid_store_name(GetParam().name), GetParam().valid); }

// The cases are numbered because test names allow only letters, digits and underscores, and these
// names are empty or hold dots and slashes.
INSTANTIATE_TEST_SUITE_P(Names, StoreNames, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(StoreNames, AreAtMost128Characters) {
    // 128 is the last length accepted. It counts the name alone, without the `.json` that the file
    // on disk gets.
    EXPECT_TRUE(valid_store_name(std::string(128, 'a')));
    EXPECT_FALSE(valid_store_name(std::string(129, 'a')));
}

// --- The operations ---------------------------------------------------------------

class PageFiles : public testing::Test {
protected:
    void SetUp() override { m_service.add_operations(m_router); }
    // Stops the service's thread while m_ui, which it posts to, still exists.
    void TearDown() override { m_service.stop(); }

    // Calls an operation and returns its reply, running the posted reply when
    // the work went to the service's thread.
    Reply call(const std::string& name, const Json& args) {
        std::optional<Reply> reply;
        // Capturing by reference holds because the reply is expected before this function returns,
        // either inside the router's call or inside run_one().
        m_router.call(name, args, [&](Reply r) { reply = std::move(r); });
        // Runs exactly one posted task, so no other call may be outstanding: its reply would be
        // run in place of this one.
        if (!reply) {
            EXPECT_TRUE(m_ui.run_one()) << name << " never answered";
        }
        // A missing reply becomes a failure with its own text, so the caller's comparison fails
        // instead of reading an empty optional.
        return reply.value_or(Reply::failure("no reply"));
    }

    ScratchFolder m_dir{"vantilo-page-files"};
    // Only the path is formed here; the folder appears when something is first written or a test
    // creates it.
    fs::path m_store = m_dir / "app_data" / "page";
    UiThread m_ui;
    OperationRouter m_router{Grants(configured_grants()), "main"};
    // Last, because it is built from m_store and m_ui, and members are initialised in the order
    // they are declared.
    PageFileService m_service{m_store, m_ui.poster()};
};

struct ArgumentCase {
    const char* name;
    const char* operation;
    std::string args;
    std::string expected;
};

// Must stand above the table that appends it: both are built at start-up in the order written, and
// a row would otherwise use a string that does not exist yet.
const std::string kNameRule =
    ", expected a store name: 1 to 128 characters of a-z, 0-9, \".\", \"_\" and \"-\", starting with a letter or "
    "digit, without \"..\"";

// Arguments are checked in order: WriteBadNameFirst has a wrong name and a wrong text, and only
// the name is reported. A bad name is quoted in the message, but one of 200 characters is given by
// its length instead. Store names may not be paths, while the layout operations take a path and
// refuse a NUL inside it.
const ArgumentCase kArgumentCases[] = {
    {"ReadWithoutName", "store.read", "{}",
     "invalid args `name` for command `store.read`: command store.read missing required key name"},
    {"ReadNumberName", "store.read", R"({"name":7})",
     "invalid args `name` for command `store.read`: invalid type: integer `7`, expected a string"},
    {"ReadOutsideTheFolder", "store.read", R"({"name":"../config"})",
     "invalid args `name` for command `store.read`: invalid value: string \"../config\"" + kNameRule},
    {"ReadAbsolute", "store.read", R"({"name":"/etc/passwd"})",
     "invalid args `name` for command `store.read`: invalid value: string \"/etc/passwd\"" + kNameRule},
    {"ReadEmptyName", "store.read", R"({"name":""})",
     "invalid args `name` for command `store.read`: invalid value: string \"\"" + kNameRule},
    {"ReadLongName", "store.read", R"({"name":")" + std::string(200, 'a') + R"("})",
     "invalid args `name` for command `store.read`: invalid value: a string of 200 bytes" + kNameRule},
    {"WriteWithoutText", "store.write", R"({"name":"a"})",
     "invalid args `text` for command `store.write`: command store.write missing required key text"},
    {"WriteObjectText", "store.write", R"({"name":"a","text":{}})",
     "invalid args `text` for command `store.write`: invalid type: map, expected a string"},
    {"WriteBadNameFirst", "store.write", R"({"name":"a..b","text":5})",
     "invalid args `name` for command `store.write`: invalid value: string \"a..b\"" + kNameRule},
    {"RemoveUpperCase", "store.remove", R"({"name":"Layouts"})",
     "invalid args `name` for command `store.remove`: invalid value: string \"Layouts\"" + kNameRule},
    {"StampWithoutPath", "file.stamp", "{}",
     "invalid args `path` for command `file.stamp`: command file.stamp missing required key path"},
    {"StampNullPath", "file.stamp", R"({"path":null})",
     "invalid args `path` for command `file.stamp`: invalid type: null, expected a string"},
    {"LayoutReadNumberPath", "layout.read", R"({"path":1})",
     "invalid args `path` for command `layout.read`: invalid type: integer `1`, expected a string"},
    {"LayoutWriteWithoutPath", "layout.write", R"({"text":"{}"})",
     "invalid args `path` for command `layout.write`: command layout.write missing required key path"},
    {"LayoutWriteWithoutText", "layout.write", R"({"path":"/tmp/a.json"})",
     "invalid args `text` for command `layout.write`: command layout.write missing required key text"},
    {"LayoutWriteNulInPath", "layout.write", R"({"path":"/tmp/a\u0000b","text":""})",
     "invalid args `path` for command `layout.write`: invalid value: string \"/tmp/a\\u0000b\", expected a string "
     "without NUL characters"},
};

class PageFileArguments : public PageFiles, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(PageFileArguments, AreRefusedAtOnceNamingTheArgument) {
    const auto& param = GetParam();
    auto args = parse_json(param.args);
    ASSERT_TRUE(args) << args.error().text;
    std::optional<Reply> reply;
    // Calls the router directly, because call() would run a posted reply and hide that the refusal
    // had been queued.
    m_router.call(param.operation, *args, [&](Reply r) { reply = std::move(r); });
    ASSERT_TRUE(reply) << "an argument failure is answered before any work is queued";
    EXPECT_FALSE(reply->success);
    EXPECT_EQ(reply->json, json_text(param.expected));
    EXPECT_EQ(m_ui.pending(), 0u);
    // A refused write must not even create the store folder.
    EXPECT_FALSE(fs::exists(m_store));
}

INSTANTIATE_TEST_SUITE_P(Operations, PageFileArguments, testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A text of exactly the limit is taken (and fails only at its target, a
// folder, so that no test writes tens of megabytes); one byte more is refused
// before any work is queued, and the file at the path is left as it was.
TEST_F(PageFiles, TextsAboveTheLimitAreRefusedBeforeAnythingIsWritten) {
    // The name "big" leads to big.json in the store, so a folder of that name makes the accepted
    // write fail at its target.
    fs::create_directories(m_store / "big.json");
    const fs::path layout = m_dir / "kept.json";
    write_bytes(layout, "old");
    struct Case {
        const char* operation;
        std::uint64_t limit;
        Json args;
        std::string refused;
        std::string failed;
    };
    // The limits are 16 MiB and 64 MiB, 16777216 and 67108864 bytes. The refusal gives the length
    // that was sent, one more than the limit.
    const Case cases[] = {
        {"store.write", kStoreTextLimit, Json{{"name", "big"}},
         "invalid args `text` for command `store.write`: invalid length 16777217, expected a text of at most "
         "16777216 bytes",
         "写入页面数据失败: Is a directory (os error 21)"},
        {"layout.write", kLayoutFileLimit, Json{{"path", m_dir.path().string()}},
         "invalid args `text` for command `layout.write`: invalid length 67108865, expected a text of at most "
         "67108864 bytes",
         "写入布局文件失败: Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        Json args = c.args;
        args["text"] = std::string(c.limit + 1, 'x');
        std::optional<Reply> reply;
        m_router.call(c.operation, args, [&](Reply r) { reply = std::move(r); });
        ASSERT_TRUE(reply) << c.operation;
        EXPECT_EQ(reply->json, json_text(c.refused));

        args["text"] = std::string(c.limit, 'x');
        // The two texts tell the stages apart: `invalid length` comes from the argument check,
        // error 21 from the attempt to write.
        EXPECT_EQ(call(c.operation, args).json, json_text(c.failed));
    }
    EXPECT_EQ(read_bytes(layout), "old");
}

TEST_F(PageFiles, StoreWriteReadListRemove) {
    EXPECT_EQ(call("store.list", Json::object()).json, "[]") << "no folder yet: nothing stored";
    EXPECT_EQ(call("store.read", Json{{"name", "layouts"}}).json, "null");

    // In this raw string \" and \n are two characters each. The store must keep the text as it is
    // and not parse it, though it happens to be JSON.
    const std::string text = R"({"切片":[1,2,3],"quote":"\"","nl":"a\nb"})";
    Reply written = call("store.write", Json{{"name", "layouts"}, {"text", text}});
    ASSERT_TRUE(written.success) << written.json;
    EXPECT_EQ(written.json, "null");
    // An empty text is a stored value: it reads back as "", while a name that was never written
    // reads as null.
    ASSERT_TRUE(call("store.write", Json{{"name", "autosave.3f2a"}, {"text", ""}}).success);
    EXPECT_EQ(read_bytes(m_store / "layouts.json"), text);
    EXPECT_EQ(entries_of(m_store), (std::set<std::string>{"autosave.3f2a.json", "layouts.json"}))
        << "no temporary file is left";

    EXPECT_EQ(call("store.read", Json{{"name", "layouts"}}).json, json_text(text));
    EXPECT_EQ(call("store.read", Json{{"name", "autosave.3f2a"}}).json, "\"\"");

    // Sorted by name; sizes and times are the files' own.
    Json expected = Json::array();
    for (const char* name : {"autosave.3f2a", "layouts"}) {
        struct stat info {};
        // The expected size and time are read from the file itself, since the moment of writing
        // cannot be known beforehand.
        ASSERT_EQ(::stat((m_store / (std::string(name) + ".json")).c_str(), &info), 0);
        Json entry = Json::object();
        entry["name"] = name;
        entry["size"] = std::uint64_t(info.st_size);
        // Whole seconds times 1000 plus the nanoseconds cut to milliseconds: 12 s and 345678901 ns
        // give 12345.
        entry["modified"] = std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        expected.push_back(entry);
    }
    EXPECT_EQ(call("store.list", Json::object()).json, to_compact_text(expected));

    // The new text is shorter than the old one, so a write that did not replace the whole file
    // would leave a tail.
    ASSERT_TRUE(call("store.write", Json{{"name", "layouts"}, {"text", "second"}}).success);
    EXPECT_EQ(call("store.read", Json{{"name", "layouts"}}).json, "\"second\"");

    EXPECT_EQ(call("store.remove", Json{{"name", "layouts"}}).json, "null");
    EXPECT_EQ(call("store.read", Json{{"name", "layouts"}}).json, "null");
    EXPECT_EQ(call("store.remove", Json{{"name", "layouts"}}).json, "null") << "removing nothing is no failure";
    // The remaining entry must still carry the time noted earlier: replacing and removing
    // `layouts` does not touch it.
    EXPECT_EQ(call("store.list", Json::object()).json, R"([{"name":"autosave.3f2a","size":0,"modified":)" +
                                                           std::to_string(expected[0]["modified"].get<std::int64_t>()) +
                                                           "}]");
}

TEST_F(PageFiles, CallsTakeEffectInTheOrderTheyWereMade) {
    std::vector<Reply> replies;
    // Replies are stored in order of arrival, and the checks below rely on that matching the order
    // of the calls.
    auto collect = [&](Reply r) { replies.push_back(std::move(r)); };
    m_router.call("store.write", Json{{"name", "a"}, {"text", "one"}}, collect);
    m_router.call("store.write", Json{{"name", "a"}, {"text", "two"}}, collect);
    m_router.call("store.read", Json{{"name", "a"}}, collect);
    m_router.call("store.remove", Json{{"name", "a"}}, collect);
    m_router.call("store.read", Json{{"name", "a"}}, collect);
    // All five calls are queued before the first reply is run, one run for each call.
    for (int n = 0; n < 5; ++n)
        ASSERT_TRUE(m_ui.run_one());
    ASSERT_EQ(replies.size(), 5u);
    // The first read comes after both writes, so "one" or null here would mean that the calls were
    // reordered.
    EXPECT_EQ(replies[2].json, "\"two\"");
    EXPECT_EQ(replies[4].json, "null");
}

TEST_F(PageFiles, TheListHoldsOnlyWhatANameCouldHaveMade) {
    // The name would be valid, but it belongs to a folder, and only files are listed.
    fs::create_directories(m_store / "folder.json");
    // Only kept.json qualifies. The others fail on upper case, a wrong ending, a leading dot, a
    // double dot, or an empty name before `.json`.
    for (const char* file : {"kept.json", "Upper.json", "notes.txt", ".vantilo-Ab12Cd.tmp", "a..b.json", ".json"})
        write_bytes(m_store / file, "{}");
    auto list = parse_json(call("store.list", Json::object()).json);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u) << to_compact_text(*list);
    // Listed without its ending, in the form that store.read takes.
    EXPECT_EQ((*list)[0]["name"], "kept");
}

struct StoreFailureCase {
    const char* name;
    const char* operation;
    // Runs when the store folder already exists and is empty; it may fill the folder or replace
    // it.
    std::function<void(const fs::path& store)> prepare;
    std::string expected;
};

const StoreFailureCase kStoreFailures[] = {
    {"ReadNotUtf8", "store.read",
     [](const fs::path& store) {
         // The literal is split because \xff followed by "cd" would be read as one longer hex
         // escape. Positions count from 1: a, b, then the bad byte as the third.
         write_bytes(store / "x.json",
                     "ab\xff"
                     "cd");
     },
     "读取页面数据失败: 不是 UTF-8 文本（第 3 字节无效）"},
    {"ReadTooLarge", "store.read", [](const fs::path& store) { sparse_file(store / "x.json", kStoreTextLimit + 1); },
     "读取页面数据失败: 文件过大（16777217 字节，上限 16 MiB）"},
    {"ReadAFolder", "store.read", [](const fs::path& store) { fs::create_directories(store / "x.json"); },
     "读取页面数据失败: Is a directory (os error 21)"},
    {"WriteOverAFolder", "store.write", [](const fs::path& store) { fs::create_directories(store / "x.json"); },
     "写入页面数据失败: Is a directory (os error 21)"},
    {"RemoveAFolder", "store.remove", [](const fs::path& store) { fs::create_directories(store / "x.json"); },
     "删除页面数据失败: Is a directory (os error 21)"},
    {"WriteWhereTheFolderIsAFile", "store.write",
     [](const fs::path& store) {
         // The test has just created this folder, so it must go before a file can take its place.
         fs::remove_all(store);
         write_bytes(store, "not a folder");
     },
     "写入页面数据失败: Not a directory (os error 20)"},
    {"ListWhereTheFolderIsAFile", "store.list",
     [](const fs::path& store) {
         // A store folder that does not exist lists as [], but a file in its place is a failure.
         fs::remove_all(store);
         write_bytes(store, "not a folder");
     },
     "列出页面数据失败: Not a directory (os error 20)"},
};

class StoreFailures : public PageFiles, public testing::WithParamInterface<StoreFailureCase> {};

TEST_P(StoreFailures, NameTheCause) {
    fs::create_directories(m_store);
    GetParam().prepare(m_store);
    // store.list takes no arguments. The others use the name "x", which leads to the x.json that
    // the rows prepare, and only store.write needs a text.
    Json args = Json::object();
    if (std::string(GetParam().operation) != "store.list")
        args["name"] = "x";
    if (std::string(GetParam().operation) == "store.write")
        args["text"] = "new";
    Reply reply = call(GetParam().operation, args);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.json, json_text(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Store, StoreFailures, testing::ValuesIn(kStoreFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// --- File stamps ----------------------------------------------------------------

struct StampCase {
    const char* name;
    struct timespec time;
    std::int64_t expected_ms;
};

// Recent keeps 123 of its 123456789 ns, and Epoch stays 0 because 999999 ns is just short of a
// millisecond. In the last row -1 s plus 500999999 ns is -499.000001 ms: -1000 + 500 gives -500,
// where cutting toward zero would give -499.
const StampCase kStampCases[] = {
    {"Recent", {1700000000, 123456789}, 1700000000123},
    {"WholeSecond", {1, 0}, 1000},
    {"Epoch", {0, 999999}, 0},
    // Before 1970 the milliseconds still round toward the past.
    {"HalfASecondBefore1970", {-1, 500999999}, -500},
};

class Stamps : public PageFiles, public testing::WithParamInterface<StampCase> {};

TEST_P(Stamps, GiveTheSizeAndTheModificationTimeInMilliseconds) {
    const fs::path file = m_dir / "image.png";
    write_bytes(file, "12345");
    // utimensat takes the access time first and the modification time second; both are set to the
    // same value.
    struct timespec times[2] = {GetParam().time, GetParam().time};
    // Done after the write, which would otherwise set the modification time to now.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    Reply reply = call("file.stamp", Json{{"path", file.string()}});
    // The five bytes written above give the size 5.
    EXPECT_EQ(reply.json, R"({"size":5,"modified":)" + std::to_string(GetParam().expected_ms) + "}");
}

INSTANTIATE_TEST_SUITE_P(Files, Stamps, testing::ValuesIn(kStampCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageFiles, StampsOfWhatIsNotAFileFail) {
    // Opening a pipe for reading normally waits for a writer, so this also shows that a stamp does
    // not get stuck on one.
    const fs::path fifo = m_dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = (m_dir / "missing.png").string();
    // The missing-file message carries the path, while the other failures carry the cause.
    EXPECT_EQ(call("file.stamp", Json{{"path", missing}}).json, json_text("文件不存在: " + missing));
    EXPECT_EQ(call("file.stamp", Json{{"path", m_dir.path().string()}}).json,
              json_text("读取文件信息失败: Is a directory (os error 21)"));
    EXPECT_EQ(call("file.stamp", Json{{"path", fifo.string()}}).json, json_text("读取文件信息失败: 不是普通文件"));
    write_bytes(m_dir / "plain", "");
    // The parent of this path is a plain file, which the system reports as error 20 and not as a
    // missing file.
    EXPECT_EQ(call("file.stamp", Json{{"path", (m_dir / "plain" / "x").string()}}).json,
              json_text("读取文件信息失败: Not a directory (os error 20)"))
        << "only a missing file is told as missing";
}

// --- Folder listings ---------------------------------------------------------------

TEST_F(PageFiles, FolderListingsHoldTheFilesDirectlyInTheFolderSortedByName) {
    const fs::path folder = m_dir / "pictures";
    fs::create_directories(folder / "sub");
    write_bytes(folder / "b.png", "x");
    write_bytes(folder / "a.jpg", "x");
    write_bytes(folder / "图.webp", "x");
    write_bytes(folder / "sub" / "deep.png", "x");
    // The name is not valid UTF-8, so it is left out of the listing. The dot ends the hex escape,
    // so the literal needs no split.
    write_bytes(folder / std::string("bad\xff.png"), "x");
    // A link to a file is listed under the link's own path, not its target's. The link to a
    // folder, the dangling link and the pipe are all left out.
    fs::create_symlink(folder / "a.jpg", folder / "link.jpg");
    fs::create_symlink(folder / "sub", folder / "link-to-folder");
    fs::create_symlink(folder / "gone.png", folder / "dangling.png");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const std::string base = folder.string();
    // 图.webp comes last because its UTF-8 bytes are greater than those of the ASCII letters.
    const Json expected = Json::array({base + "/a.jpg", base + "/b.png", base + "/link.jpg", base + "/图.webp"});
    EXPECT_EQ(call("file.list_folder", Json{{"path", base}}).json, to_compact_text(expected));
    EXPECT_EQ(call("file.list_folder", Json{{"path", base + "/"}}).json, to_compact_text(expected))
        << "a trailing separator is not doubled";
    // The file inside `sub` appears only when that folder is asked for, as listings do not
    // descend.
    EXPECT_EQ(call("file.list_folder", Json{{"path", (folder / "sub").string()}}).json,
              to_compact_text(Json::array({base + "/sub/deep.png"})));
}

TEST_F(PageFiles, FolderListingsOfWhatIsNotAFolderFail) {
    const std::string missing = (m_dir / "none").string();
    // A missing folder gets the same message as a missing file.
    EXPECT_EQ(call("file.list_folder", Json{{"path", missing}}).json, json_text("文件不存在: " + missing));
    write_bytes(m_dir / "plain.png", "");
    EXPECT_EQ(call("file.list_folder", Json{{"path", (m_dir / "plain.png").string()}}).json,
              json_text("读取文件夹失败: Not a directory (os error 20)"));
    // Answered before any work is queued; call() then finds the reply present and runs nothing.
    EXPECT_EQ(call("file.list_folder", Json{{"path", 5}}).json,
              json_text("invalid args `path` for command `file.list_folder`: invalid type: integer `5`, expected a "
                        "string"));
}

// --- Layout files -----------------------------------------------------------------

TEST_F(PageFiles, LayoutsAreWrittenAndReadWhole) {
    // Unlike a store name, a layout path may contain spaces.
    const fs::path file = m_dir / "my layout.json";
    // The final newline and the non-ASCII name must survive both ways, byte for byte.
    const std::string text = "{\"slices\":[{\"name\":\"头像\"}]}\n";
    Reply written = call("layout.write", Json{{"path", file.string()}, {"text", text}});
    ASSERT_TRUE(written.success) << written.json;
    EXPECT_EQ(written.json, "null");
    EXPECT_EQ(read_bytes(file), text);
    EXPECT_EQ(call("layout.read", Json{{"path", file.string()}}).json, json_text(text));

    ASSERT_TRUE(call("layout.write", Json{{"path", file.string()}, {"text", "[]"}}).success);
    // The reply is the text "[]" as a JSON string, not an empty array: layouts are not parsed
    // either.
    EXPECT_EQ(call("layout.read", Json{{"path", file.string()}}).json, "\"[]\"");
    // The layout is the only entry, so layout calls do not create the store folder either.
    EXPECT_EQ(entries_of(m_dir.path()), std::set<std::string>{"my layout.json"}) << "no temporary file is left";
}

struct LayoutFailureCase {
    const char* name;
    const char* operation;
    // Makes the situation in the test's folder and returns the path to use.
    std::function<fs::path(const fs::path& dir)> prepare;
    // The expected text; "{path}" stands for the path.
    std::string expected;
};

// layout.write does not create missing folders, while store.write creates the store's own folder
// when needed.
const LayoutFailureCase kLayoutFailures[] = {
    {"ReadMissing", "layout.read", [](const fs::path& dir) { return dir / "none.json"; }, "文件不存在: {path}"},
    {"ReadNotUtf8", "layout.read",
     [](const fs::path& dir) {
         // \xe9 opens a three-byte sequence in UTF-8, but a quote follows. The twelve characters
         // before it put it at byte 13.
         write_bytes(dir / "latin1.json", "{\"name\":\"caf\xe9\"}");
         return dir / "latin1.json";
     },
     "读取布局文件失败: 不是 UTF-8 文本（第 13 字节无效）"},
    {"ReadOverlong", "layout.read",
     [](const fs::path& dir) {
         // 0xC0 can never occur in valid UTF-8, so the first byte is already the bad one.
         write_bytes(dir / "overlong.json", "\xc0\xaf");
         return dir / "overlong.json";
     },
     "读取布局文件失败: 不是 UTF-8 文本（第 1 字节无效）"},
    {"ReadTooLarge", "layout.read",
     [](const fs::path& dir) {
         // One byte over 64 MiB, 67108865, made as a sparse file.
         sparse_file(dir / "huge.json", kLayoutFileLimit + 1);
         return dir / "huge.json";
     },
     "读取布局文件失败: 文件过大（67108865 字节，上限 64 MiB）"},
    {"ReadAFolder", "layout.read", [](const fs::path& dir) { return dir; },
     "读取布局文件失败: Is a directory (os error 21)"},
    {"ReadAPipe", "layout.read",
     [](const fs::path& dir) {
         ::mkfifo((dir / "pipe").c_str(), 0600);
         return dir / "pipe";
     },
     "读取布局文件失败: 不是普通文件"},
    {"WriteIntoAMissingFolder", "layout.write", [](const fs::path& dir) { return dir / "none" / "a.json"; },
     "写入布局文件失败: No such file or directory (os error 2)"},
    {"WriteOverAFolder", "layout.write", [](const fs::path& dir) { return dir; },
     "写入布局文件失败: Is a directory (os error 21)"},
};

class LayoutFailures : public PageFiles, public testing::WithParamInterface<LayoutFailureCase> {};

TEST_P(LayoutFailures, NameTheCause) {
    const fs::path path = GetParam().prepare(m_dir.path());
    // Taken after prepare has run, so that what the row itself creates does not count as left
    // behind.
    const auto before = entries_of(m_dir.path());
    Json args = Json{{"path", path.string()}};
    if (std::string(GetParam().operation) == "layout.write")
        args["text"] = "{}";
    Reply reply = call(GetParam().operation, args);
    std::string expected = GetParam().expected;
    // 6 is the length of "{path}". The path is filled in here because the scratch folder is known
    // only when the test runs.
    if (auto at = expected.find("{path}"); at != std::string::npos)
        expected.replace(at, 6, path.string());
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.json, json_text(expected));
    EXPECT_EQ(entries_of(m_dir.path()), before) << "nothing is left behind";
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutFailures, testing::ValuesIn(kLayoutFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageFileOperations, AreGrantedToTheMainWindowAndListed) {
    Grants grants(configured_grants());
    OperationRouter router(grants, "main");
    // No operation is called here, so the folder need not exist and the poster may drop its tasks.
    PageFileService service("/nonexistent", [](std::function<void()>) {});
    service.add_operations(router);
    const std::vector<std::string> expected = {"file.list_folder", "file.stamp", "layout.read",  "layout.write",
                                               "store.list",       "store.read", "store.remove", "store.write"};
    // The whole list is compared, so a new operation must be added above in its sorted place, as
    // well as being granted and known.
    EXPECT_EQ(router.handler_names(), expected);
    for (const auto& name : expected) {
        EXPECT_TRUE(grants.allows("main", name)) << name;
        EXPECT_TRUE(is_known_operation(name)) << name;
    }
}

}  // namespace
}  // namespace vantilo::shell
