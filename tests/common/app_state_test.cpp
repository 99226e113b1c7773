// Where the program keeps its data: beside the executable when it may write
// there, otherwise in the user's XDG folders.
#include "common/app_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// No real folder is touched under this path. The layout tests pass it as text and answer the write
// probe themselves.
constexpr const char* kExeDir = "/opt/vantilo";

// One row pairs what the choice depends on, the probe's answer and the environment, with the
// layout and folders expected from it.
struct LayoutCase {
    const char* name;
    // Returned by the test's own probe in place of a disk check, so a row gives the same result
    // for any user.
    bool beside_writable;
    // Filled in the order config folder, cache folder, home. std::nullopt is a variable that is
    // not set and "" one that is set but empty; the rows expect the same fallback for both.
    DataEnvironment env;
    DataLayout layout;
    const char* config_dir;  // holds config.json and page/
    const char* cache_dir;   // holds temp/
};

// The fallback works for each variable on its own: in one_set_one_unset the config folder comes
// from /home/u while the cache keeps /xdg/cache. The layout and the folders are also separate
// results: no_home_at_all is Installed, yet its data stays in /opt/vantilo/app_data.
const LayoutCase kLayoutCases[] = {
    {"writable_folder_is_portable",
     true,
     {"/xdg/config", "/xdg/cache", "/home/u"},
     DataLayout::Portable,
     "/opt/vantilo/app_data",
     "/opt/vantilo/app_data/cache"},
    {"writable_folder_without_home_is_portable",
     true,
     {std::nullopt, std::nullopt, std::nullopt},
     DataLayout::Portable,
     "/opt/vantilo/app_data",
     "/opt/vantilo/app_data/cache"},
    {"xdg_folders_when_set",
     false,
     {"/xdg/config", "/xdg/cache", "/home/u"},
     DataLayout::Installed,
     "/xdg/config/vantilo",
     "/xdg/cache/vantilo"},
    {"home_defaults_when_unset",
     false,
     {std::nullopt, std::nullopt, "/home/u"},
     DataLayout::Installed,
     "/home/u/.config/vantilo",
     "/home/u/.cache/vantilo"},
    {"relative_values_are_ignored",
     false,
     {"xdg/config", "./cache", "/home/u"},
     DataLayout::Installed,
     "/home/u/.config/vantilo",
     "/home/u/.cache/vantilo"},
    {"empty_values_are_ignored",
     false,
     {"", "", "/home/u"},
     DataLayout::Installed,
     "/home/u/.config/vantilo",
     "/home/u/.cache/vantilo"},
    {"one_set_one_unset",
     false,
     {std::nullopt, "/xdg/cache", "/home/u"},
     DataLayout::Installed,
     "/home/u/.config/vantilo",
     "/xdg/cache/vantilo"},
    {"xdg_set_without_home",
     false,
     {"/xdg/config", "/xdg/cache", std::nullopt},
     DataLayout::Installed,
     "/xdg/config/vantilo",
     "/xdg/cache/vantilo"},
    // Nowhere better is known: the portable folders stay, and writing there
    // reports its own failure.
    {"no_home_at_all",
     false,
     {std::nullopt, "", std::nullopt},
     DataLayout::Installed,
     "/opt/vantilo/app_data",
     "/opt/vantilo/app_data/cache"},
    {"relative_home_is_no_home",
     false,
     {std::nullopt, std::nullopt, "home/u"},
     DataLayout::Installed,
     "/opt/vantilo/app_data",
     "/opt/vantilo/app_data/cache"},
    {"trailing_slash_kept_apart",
     false,
     {"/xdg/config/", std::nullopt, "/home/u/"},
     DataLayout::Installed,
     "/xdg/config/vantilo",
     "/home/u/.cache/vantilo"},
};

// googletest names the parameterised suite Cases/Layout, so the plain TEST(Layout, ...) cases
// below can use the same word without mixing two fixtures in one suite.
class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, ChoosesTheFolders) {
    const LayoutCase& c = GetParam();
    // Starts empty, so the comparison with app_data below also fails when the probe is never
    // called. Each row therefore expects a probe, even those where XDG folders are set.
    fs::path probed;
    AppState state = AppState::choose(kExeDir, c.env, [&](const fs::path& folder) {
        probed = folder;
        return c.beside_writable;
    });
    EXPECT_EQ(probed, fs::path("/opt/vantilo/app_data"));
    EXPECT_EQ(state.layout, c.layout);
    EXPECT_EQ(state.exe_dir, fs::path(kExeDir));
    // lexically_normal works on the text alone, so none of these folders has to exist. It removes
    // spelling differences such as a doubled slash or a "./" before comparing.
    EXPECT_EQ(state.app_data_dir.lexically_normal(), fs::path(c.config_dir));
    EXPECT_EQ(state.config_path.lexically_normal(), fs::path(c.config_dir) / "config.json");
    EXPECT_EQ(state.page_dir.lexically_normal(), fs::path(c.config_dir) / "page");
    EXPECT_EQ(state.cache_dir.lexically_normal(), fs::path(c.cache_dir));
    // The temp folder follows the cache, not the configuration: with both XDG values set it is
    // /xdg/cache/vantilo/temp.
    EXPECT_EQ(state.temp_dir.lexically_normal(), fs::path(c.cache_dir) / "temp");
}

// The row's name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Layout, testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Root may write beside /usr/bin/vantilo, but an installed program keeps its
// data in the XDG folders all the same (nothing is probed or created there).
TEST(Layout, SystemProgramFoldersAreNeverPortable) {
    // The trailing slash on the second folder checks that the match does not hang on one spelling.
    for (const char* folder : {"/usr/bin", "/usr/local/bin/", "/bin"}) {
        bool probed = false;
        AppState state = AppState::choose(folder, {std::nullopt, std::nullopt, "/root"}, [&](const fs::path&) {
            probed = true;
            // Answering true makes the check strict: if the probe were consulted, the layout would
            // come out as Portable.
            return true;
        });
        EXPECT_FALSE(probed) << folder;
        EXPECT_EQ(state.layout, DataLayout::Installed) << folder;
        EXPECT_EQ(state.app_data_dir.lexically_normal(), fs::path("/root/.config/vantilo")) << folder;
    }
    // A folder below /usr that is not one of the program folders still goes by the probe, so the
    // rule must not widen to the whole of /usr.
    AppState beside = AppState::choose("/usr/lib/vantilo", {std::nullopt, std::nullopt, "/root"},
                                       [](const fs::path&) { return true; });
    EXPECT_EQ(beside.layout, DataLayout::Portable);
}

// for_folder takes neither an environment nor a probe, so its result depends on the folder alone.
TEST(Layout, PortableIsTheOldLayout) {
    AppState state = AppState::for_folder("/opt/vantilo");
    EXPECT_EQ(state.layout, DataLayout::Portable);
    EXPECT_EQ(state.config_path, fs::path("/opt/vantilo/app_data/config.json"));
    EXPECT_EQ(state.page_dir, fs::path("/opt/vantilo/app_data/page"));
    EXPECT_EQ(state.temp_dir, fs::path("/opt/vantilo/app_data/cache/temp"));
}

TEST(Layout, DescribedForPeople) {
    EXPECT_EQ(describe_data_folders(AppState::for_folder("/opt/v")), "/opt/v/app_data (portable: beside the program)");
    AppState installed =
        AppState::choose("/usr/bin", {std::nullopt, std::nullopt, "/home/u"}, [](const fs::path&) { return false; });
    // The text names the configuration folder only; the separate cache folder of an installed
    // layout does not appear in it.
    EXPECT_EQ(describe_data_folders(installed), "/home/u/.config/vantilo (installed: XDG folders)");
}

// The real probe, on folders made here.
class WritableProbeTest : public testing::Test {
protected:
    // googletest builds a new fixture for each test, so no test sees the folders another one made.
    TempDir m_dir;
};

TEST_F(WritableProbeTest, CreatesAMissingFolderAndLeavesNoProbe) {
    const fs::path data = m_dir / "app_data";
    EXPECT_TRUE(app_data_is_writable(data));
    EXPECT_TRUE(fs::is_directory(data));
    // The probe may create the folder but must remove whatever it wrote to try it.
    EXPECT_TRUE(fs::is_empty(data));
}

TEST_F(WritableProbeTest, AcceptsAnExistingFolderAndKeepsItsFiles) {
    const fs::path data = m_dir / "app_data";
    fs::create_directories(data);
    write_file(data / "config.json", "{}");
    EXPECT_TRUE(app_data_is_writable(data));
    // A count of one covers both halves: config.json is still there and no probe file was left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), {}), 1);
}

// Even root cannot make a folder below a file.
TEST_F(WritableProbeTest, RefusesAFileInTheFoldersPlace) {
    write_file(m_dir / "app_data", "not a folder");
    EXPECT_FALSE(app_data_is_writable(m_dir / "app_data"));
    // Here the parent is the file, so creating the folder fails, whereas the line above meets the
    // file at the path itself.
    EXPECT_FALSE(app_data_is_writable(m_dir / "app_data" / "below"));
}

// Permission bits do not stop root; the CLI tests drop root's rights to cover
// the read-only folders through the real program.
TEST_F(WritableProbeTest, RefusesReadOnlyFolders) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    const fs::path beside = m_dir / "beside";
    // Both folders must exist before the write bits go, because nothing can be added to a
    // read-only parent afterwards.
    fs::create_directories(beside / "existing");
    ::chmod(beside.c_str(), 0555);
    ::chmod((beside / "existing").c_str(), 0555);
    // Two ways to fail: here the folder is missing and its parent refuses a new one; next the
    // folder exists but refuses a file. EXPECT rather than ASSERT lets a failed check still reach
    // the lines that restore the write bits, without which the entries could not be deleted.
    EXPECT_FALSE(app_data_is_writable(beside / "app_data"));
    EXPECT_FALSE(app_data_is_writable(beside / "existing"));
    ::chmod((beside / "existing").c_str(), 0755);
    ::chmod(beside.c_str(), 0755);
}

}  // namespace
}  // namespace vantilo
