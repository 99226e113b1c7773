// The system side of common/platform.h and the file helpers built on it, on
// names that are not ASCII, with the differences between the systems spelled
// out: these run in the Linux suite and, cross-built, under Wine.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_io.h"
#include "common/paths.h"
#include "common/platform.h"
#include "imaging/source_file.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

#ifdef _WIN32
// A constant rather than more #ifdef blocks, so both branches of a test are compiled on every
// system.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Folder and file names that only survive when UTF-8 reaches the system intact.
const char* const kNames[] = {"切片 输出", "emoji 😀 folder", "mixed Ünïcödé 名字", "plain"};

// Runs open, write and commit in order and returns the text of the first step that fails, or ""
// when all succeed. An early return destroys the writer uncommitted; the tests below check that
// this leaves the target and its folder as they were.
std::string write_atomically(const std::string& target, const std::string& content) {
    auto writer = AtomicWriter::open(target);
    if (!writer)
        return writer.error().text;
    if (auto wrote = writer->write(content); !wrote)
        return wrote.error().text;
    if (auto committed = writer->commit(); !committed)
        return committed.error().text;
    return "";
}

TEST(Platform, Utf8PathsReachTheSystemIntact) {
    TempDir dir;
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const std::filesystem::path folder = dir.path() / path_from_utf8(name);
        std::filesystem::create_directories(folder);
        const std::string target = path_to_utf8(folder / path_from_utf8(std::string(name) + " 文件.bin"));

        // The second write replaces the first. Its length is given because a plain literal would
        // end at the NUL: 6 letters, CR, LF, NUL and 4 letters make 13 bytes. The line ending
        // would also show up any text-mode conversion.
        ASSERT_EQ(write_atomically(target, "first"), "");
        ASSERT_EQ(write_atomically(target, std::string("second\r\n\0tail", 13)), "");
        // What the system lists is the name that was asked for.
        std::vector<std::string> listed;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            listed.push_back(path_to_utf8(entry.path().filename()));
        // A single entry also proves that neither write left a temporary file behind.
        EXPECT_EQ(listed, std::vector<std::string>{std::string(name) + " 文件.bin"});

        auto whole = read_whole_file(target);
        ASSERT_TRUE(whole) << whole.error().text;
        EXPECT_EQ(std::string(whole->begin(), whole->end()), std::string("second\r\n\0tail", 13));
        // The limit of 100 is well above the 13 bytes, so the file must come back whole.
        auto limited = read_file_limited(target, 100);
        ASSERT_TRUE(limited);
        EXPECT_EQ(limited->size(), 13u);
        auto source = SourceFile::open(target);
        ASSERT_TRUE(source) << source.error().text;
        EXPECT_EQ(source->size(), 13u);
        auto status = platform::status_of_path(target);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->kind, platform::FileKind::Regular);
        EXPECT_EQ(status->size, 13u);
    }
}

TEST(Platform, PathsJoinedByTheProgramReadTheSameOnEverySystem) {
    // Forward slashes are expected on Windows too, where joining paths inserts a backslash, so the
    // text form is the same everywhere.
    EXPECT_EQ(path_to_utf8(path_from_utf8("输出") / path_from_utf8("子目录") / path_from_utf8("切片 1.png")),
              "输出/子目录/切片 1.png");
    EXPECT_EQ(path_to_utf8(path_from_utf8("😀.png").stem()), "😀");
}

TEST(Platform, FailuresCarryTheSystemsWordsAndNumber) {
    TempDir dir;
    const std::string missing = path_to_utf8(dir.path() / path_from_utf8("不存在.png"));
    auto read = read_whole_file(missing);
    ASSERT_FALSE(read);
    // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
    EXPECT_TRUE(read.error().text.ends_with(" (os error 2)")) << read.error().text;
    // The suffix alone is not enough: the system's message must stand before it.
    EXPECT_GT(read.error().text.size(), std::string(" (os error 2)").size());

    auto limited = read_file_limited(missing, 10);
    ASSERT_FALSE(limited);
    // The number travels with the error, so a caller can test for a missing file without searching
    // the text.
    EXPECT_TRUE(platform::means_not_found(limited.error().error_number));

    auto folder = read_whole_file(path_to_utf8(dir.path()));
    ASSERT_FALSE(folder);
    // Opening a folder fails differently on each system, so reading one is expected to report the
    // error that directory_error names.
    EXPECT_EQ(folder.error().text, os_error_text(platform::directory_error()));

    // A folder that does not exist: nothing is created, the text names why.
    auto writer = AtomicWriter::open(path_to_utf8(dir.path() / path_from_utf8("无/a.png")));
    ASSERT_FALSE(writer);
    EXPECT_NE(writer.error().text.find("(os error "), std::string::npos);
}

TEST(Platform, AReadOnlyTargetIsRefusedAndKept) {
    TempDir dir;
    const auto target = dir.path() / path_from_utf8("只读.png");
    write_file(target, "old");
    // Only the file loses its write bits. The folder stays writable, and on Linux that is enough
    // to rename another file over this one, so the refusal has to come from the target's own
    // permissions.
    std::filesystem::permissions(target,
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    std::string failure = write_atomically(path_to_utf8(target), "new");
    // Outside Windows an empty failure means the write went through in spite of the bits, as it
    // does for root, so there is nothing to check.
    if (!kWindows && failure.empty())
        GTEST_SKIP() << "permission bits do not stop this user (root)";
    EXPECT_NE(failure, "");
    EXPECT_EQ(read_file(target), "old");
    // Nothing of the attempt is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(Platform, AFileHeldOpenByAnotherProgram) {
    TempDir dir;
    const auto target = dir.path() / path_from_utf8("占用.png");
    write_file(target, "old");
    // The C runtime's streams share reading and writing but not deletion: on
    // Windows the file cannot be replaced while it is held, on Linux it can.
    std::ifstream held(target, std::ios::binary);
    // Without an open handle the Windows branch below would test nothing, so the test stops here.
    ASSERT_TRUE(held.is_open());
    std::string failure = write_atomically(path_to_utf8(target), "new");
    if (kWindows) {
        EXPECT_NE(failure.find("(os error "), std::string::npos) << failure;
        EXPECT_EQ(read_file(target), "old");
    } else {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(read_file(target), "new");
    }
    // Releases the file so that the last write must succeed on both systems, which shows that an
    // earlier refusal does not block a later attempt.
    held.close();
    // One entry is right after either branch: a refused write must clean up and a successful one
    // must replace.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(write_atomically(path_to_utf8(target), "newer"), "");
    EXPECT_EQ(read_file(target), "newer");
}

TEST(Platform, NamesTheSystemRefuses) {
    struct Case {
        const char* name;
        bool usable_on_windows;
    };
    // Device names are refused in any letter case, in any folder and with any extension, even
    // after a space as in "prn .png". Only the whole stem counts, so console.png passes, and COM10
    // passes because the reserved ports have a single digit.
    const Case cases[] = {
        {"切片 1.png", true},       {"sub/切片.png", true}, {"sub\\切片.png", true},
        {"console.png", true},      {"COM10.png", true},    {"nul", false},
        {"NUL.png", false},         {"con.tar.gz", false},  {"sub/aux.png", false},
        {"com1.png", false},        {"LPT9", false},        {"prn .png", false},
        {"a<b.png", false},         {"a>b.png", false},     {"a:b.png", false},
        {"a\"b.png", false},        {"a|b.png", false},     {"a?b.png", false},
        {"a*b.png", false},         {"tab\t.png", false},   {"trailing dot.", false},
        {"trailing space ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::name_is_usable(c.name), kWindows ? c.usable_on_windows : true) << c.name;
}

TEST(Platform, TheExecutablesFolderExists) {
    auto folder = platform::executable_folder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    EXPECT_GE(platform::usable_processors(), 1u);
    auto memory = platform::physical_memory();
    ASSERT_TRUE(memory);
    EXPECT_GT(*memory, 0u);
}

#ifndef _WIN32
// Only the calling thread yields: the threads that must answer at once keep
// their priority.
TEST(Platform, ALoweredPriorityIsTheCallingThreadsAlone) {
    // On Linux the nice value belongs to a thread, and PRIO_PROCESS accepts a thread id, so this
    // reads the calling thread's value alone.
    const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    // Written by the worker and read after join, which orders the two accesses without a lock.
    int lowered = before;
    std::thread worker([&] {
        platform::lower_thread_priority();
        lowered = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    });
    worker.join();
    // 19 is the weakest nice value, where the system stops: from 0 the worker ends at 10, from 15
    // at 19 rather than 25.
    EXPECT_EQ(lowered, std::min(19, before + 10));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}
#endif

}  // namespace
}  // namespace vantilo
