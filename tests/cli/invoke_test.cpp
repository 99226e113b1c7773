// The vantilo-cli contract, end to end, on a copy of the executable in a
// temporary folder (so its app_data lands there).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantilo {
namespace {

using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::write_file;

// Starts a copy of the built program as a child process and checks its exit status, its printed
// text and the files it leaves on disk. The CliCopy fixture makes the copy and offers three ways
// to run it: with the test's own environment, with variables added, or without write access beside
// the copy. Two tables go through it, one for the replies of the invoke verb and one for the
// choice of data folder. The other tests that need files first lay them out below the temporary
// folder and then run the copy against them.
constexpr const char* kDefaultsLine =
    R"({"recentFiles":[],"defaultExportDir":null,"defaultFormat":"png","defaultQuality":85,)"
    R"("defaultPngCompression":6,"zoomDirection":true,"zoomStep":1.2,"enablePixelGrid":true,)"
    R"("pixelGridThreshold":8.0,"theme":"auto","windowSize":null,"customResolutionPresets":[],)"
    R"("canvasBgMode":"default","canvasBgColor":"#1e1e1e"})"
    "\n";

// GoogleTest builds a new fixture object for each test, so a configuration saved in one test
// cannot be seen by the next.
class CliCopy : public testing::Test {
protected:
    void SetUp() override {
        // The copy takes over the mode bits of the source, so it stays executable.
        std::filesystem::copy_file(VANTILO_CLI_PATH, m_cli);
        // Mode 0755 lets another user enter the folder and start the copy, which the run under uid
        // 65534 needs, while writing stays with the owner.
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
    }

    // `args` is taken by value because the program's path is put in front of it as argv[0].
    ProcessResult run(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), m_cli.string());
        return run_process(args, input);
    }

    // Runs the copy with `environment` (NAME=value) added to the test's own.
    ProcessResult run_with(const std::vector<std::string>& environment, const std::vector<std::string>& args) {
        // env reads the leading NAME=value arguments, adds them to the environment and then
        // executes the rest, so the assignments must come before the program's path.
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.push_back(m_cli.string());
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv);
    }

    // XDG folders below the test's folder, for a copy that does not keep its
    // data beside itself.
    std::vector<std::string> xdg_environment() const {
        // HOME is redirected as well, so that a fallback to it also ends below the test's folder
        // and not in the real home.
        return {"XDG_CONFIG_HOME=" + (m_dir / "config").string(), "XDG_CACHE_HOME=" + (m_dir / "cache").string(),
                "HOME=" + (m_dir / "home").string()};
    }

    // Runs the copy where it cannot write beside itself: as "nobody" when the
    // test runs as root (permission bits do not stop root), otherwise with the
    // test's folder read-only while it runs. The folders below the test's
    // folder that the program may write are made first and given to that
    // user. Nothing when root's rights cannot be dropped.
    std::optional<ProcessResult> run_as_other_user(const std::vector<std::string>& environment,
                                                   const std::vector<std::string>& args) {
        // This has to come before the folder is made read-only, since nothing can be created in it
        // afterwards. The chown does not recurse: whatever a test has already put into config/
        // stays with its present owner.
        for (const char* folder : {"config", "cache", "home"}) {
            std::filesystem::create_directories(m_dir / folder);
            if (::geteuid() == 0 && ::chown((m_dir / folder).c_str(), kNobody, kNobody) != 0)
                return std::nullopt;
        }
        // Mode 0555 stops new entries directly in the test's folder, but config, cache and home
        // have modes of their own and stay writable. The mode is put back before returning,
        // because entries cannot be removed from a read-only folder.
        if (::geteuid() != 0) {
            ::chmod(m_dir.path().c_str(), 0555);
            auto result = run_with(environment, args);
            ::chmod(m_dir.path().c_str(), 0755);
            return result;
        }
        // Callers turn the empty result into a skipped test, so a system without setpriv does not
        // report a failure.
        if (!std::filesystem::exists("/usr/bin/setpriv"))
            return std::nullopt;
        // Three programs run in turn in the same process: setpriv changes user and group and drops
        // the supplementary groups, env adds the variables, and the copy runs last. The test's
        // folder still belongs to root with mode 0755, so this user cannot create app_data in it.
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         "/usr/bin/env"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.push_back(m_cli.string());
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv);
    }

    // Must stay equal to the ids passed to setpriv, or the folders would be given to a different
    // user from the one that runs.
    static constexpr uid_t kNobody = 65534;
    TempDir m_dir;
    // Built from m_dir, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    std::filesystem::path m_cli = m_dir / "vantilo-cli";
};

struct InvokeCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int exit_status;
    std::string out;  // exact stdout; nothing on stdout for usage errors
};

// Status 0 goes with a result, 1 with arguments that a known command refuses, 2 with an unknown
// command and 64 with a command line that cannot be used. Each row starts without a config.json,
// which is why load_config answers with the defaults. Variant names are matched by case: "Dark" is
// refused although "dark" is accepted.
const InvokeCase kInvokeCases[] = {
    {"defaults", {"invoke", "load_config"}, "", 0, kDefaultsLine},
    {"empty_stdin_means_empty_object", {"invoke", "load_config", "-"}, " \n", 0, kDefaultsLine},
    {"unknown_command", {"invoke", "nope"}, "", 2, "\"Command nope not found\"\n"},
    {"case_matters", {"invoke", "Load_config", "{}"}, "", 2, "\"Command Load_config not found\"\n"},
    {"argument_failure",
     {"invoke", "save_config", R"({"config":{"theme":"Dark"}})"},
     "",
     1,
     "\"invalid args `config` for command `save_config`: unknown variant `Dark`, expected one of `light`, `dark`, "
     "`auto`\"\n"},
    {"missing_key",
     {"invoke", "save_config", "{}"},
     "",
     1,
     "\"invalid args `config` for command `save_config`: command save_config missing required key config\"\n"},
    {"args_not_json", {"invoke", "load_config", "{nope"}, "", 64, ""},
    {"args_not_object", {"invoke", "load_config", "[1]"}, "", 64, ""},
    {"missing_command", {"invoke"}, "", 64, ""},
    {"too_many_arguments", {"invoke", "load_config", "{}", "{}"}, "", 64, ""},
    {"no_verb", {}, "", 64, ""},
};

class CliInvoke : public CliCopy, public testing::WithParamInterface<InvokeCase> {};

TEST_P(CliInvoke, FollowsTheContract) {
    const InvokeCase& c = GetParam();
    auto result = run(c.args, c.input);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    EXPECT_EQ(result.out, c.out);
    // The wording of usage errors is left open here; some explanation on standard error is enough.
    if (c.exit_status == 64) {
        EXPECT_FALSE(result.err.empty());
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliInvoke, testing::ValuesIn(kInvokeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliCopy, HelpExplainsTheContract) {
    auto result = run({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    // Looks for key phrases, so the text around them can be reworded freely.
    for (const char* word : {"invoke COMMAND [ARGS]", "export_slices", "64", "stderr", "app_data", "130 export_slices",
                             "143 by SIGTERM", "second signal"})
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
}

TEST_F(CliCopy, KeepsItsDataBesideTheExecutable) {
    // The argument "-" makes the program read the JSON from standard input. The file name outside
    // ASCII checks that such text survives both the save and the later load.
    auto saved = run({"invoke", "save_config", "-"}, R"({"config":{"theme":"dark","recentFiles":["/图.png"]}})");
    ASSERT_EQ(saved.exit_status, 0) << saved.out << saved.err;
    EXPECT_EQ(saved.out, "null\n");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "app_data" / "cache" / "temp"));
    EXPECT_NE(read_file(m_dir / "app_data" / "config.json").find("\"theme\": \"dark\""), std::string::npos);

    // A second process does the loading, so the values can have come back only through the file.
    auto loaded = run({"invoke", "load_config"});
    EXPECT_EQ(loaded.exit_status, 0);
    EXPECT_NE(loaded.out.find(R"("recentFiles":["/图.png"])"), std::string::npos) << loaded.out;
}

TEST_F(CliCopy, ReportsAndBacksUpADamagedConfig) {
    std::filesystem::create_directories(m_dir / "app_data");
    // This is well-formed JSON, so it is the value 300 that makes loading fail, not the syntax.
    write_file(m_dir / "app_data" / "config.json", R"({"defaultQuality": 300})");
    auto loaded = run({"invoke", "load_config"});
    EXPECT_EQ(loaded.exit_status, 1);
    // rfind with position 0 is a test for a prefix; the rest of the message is not compared.
    EXPECT_EQ(loaded.out.rfind("\"配置文件解析失败，已备份: ", 0), 0u) << loaded.out;
    EXPECT_EQ(read_file(m_dir / "app_data" / "config.json.bak"), R"({"defaultQuality": 300})");
}

// A file where the data folder should be: start-up carries on silently with
// the XDG folders, and the file stays as it was.
TEST_F(CliCopy, AFileNamedAppDataIsNotFatal) {
    write_file(m_dir / "app_data", "not a folder");
    const auto xdg = xdg_environment();
    auto loaded = run_with(xdg, {"invoke", "load_config"});
    EXPECT_EQ(loaded.exit_status, 0);
    EXPECT_EQ(loaded.out, kDefaultsLine);
    auto saved = run_with(xdg, {"invoke", "save_config", R"({"config":{}})"});
    EXPECT_EQ(saved.exit_status, 0) << saved.out;
    // Neither folder was made by the test, so the program has to create the whole path itself.
    EXPECT_TRUE(std::filesystem::is_regular_file(m_dir / "config" / "vantilo" / "config.json"));
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "cache" / "vantilo" / "temp"));
    EXPECT_EQ(read_file(m_dir / "app_data"), "not a folder");
}

// A save that cannot write leaves the previous file as it was. A read-only
// app_data/ sends the program to the XDG folders, so the configuration
// folder there is read-only too.
TEST_F(CliCopy, FailedSaveInAReadOnlyFolderKeepsThePreviousFile) {
    auto data = m_dir / "app_data";
    auto config = m_dir / "config" / "vantilo";
    // Both candidate folders receive the same old text, so a write to either one would show in the
    // comparisons at the end.
    std::filesystem::create_directories(data / "cache" / "temp");
    std::filesystem::create_directories(config);
    const std::string previous = R"({"theme": "light"})";
    write_file(data / "config.json", previous);
    write_file(config / "config.json", previous);
    ::chmod(data.c_str(), 0555);
    ::chmod(config.c_str(), 0555);

    // When the test runs as root, config/vantilo still belongs to root here, since only its parent
    // is handed over. The modes are restored right after the run, before the skip or a check can
    // end the test.
    auto result = run_as_other_user(xdg_environment(), {"invoke", "save_config", R"({"config":{"theme":"dark"}})"});
    ::chmod(config.c_str(), 0755);
    ::chmod(data.c_str(), 0755);
    if (!result)
        GTEST_SKIP() << "setpriv is needed to drop root's rights";
    EXPECT_EQ(result->exit_status, 1) << result->err;
    EXPECT_EQ(result->out, "\"写入配置文件失败: Permission denied (os error 13)\"\n");
    EXPECT_EQ(read_file(data / "config.json"), previous);
    EXPECT_EQ(read_file(config / "config.json"), previous);
    // Counting the direct entries shows that the failed save left no additional file, such as a
    // half-written one, in either folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 2);  // config.json and cache
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config), {}), 1);
}

struct DataFolderCase {
    const char* name;
    // Selects how the copy is run and also whether app_data must exist afterwards.
    bool beside_writable;
    std::vector<std::string> environment;  // NAME=value, below the test's folder when it starts with "@"
    std::string help_line;                 // "@" stands for the test's folder
    std::string config_folder;             // where config.json lands, below the test's folder
    std::string temp_folder;
};

// In the last row the relative XDG_CONFIG_HOME is not used and neither is the blank
// XDG_CACHE_HOME, so both folders are derived from HOME as .config and .cache.
const DataFolderCase kDataFolderCases[] = {
    {"portable", true, {}, "Data: @/app_data (portable: beside the program)", "app_data", "app_data/cache/temp"},
    {"installed_xdg",
     false,
     {"XDG_CONFIG_HOME=@/config", "XDG_CACHE_HOME=@/cache", "HOME=@/home"},
     "Data: @/config/vantilo (installed: XDG folders)",
     "config/vantilo",
     "cache/vantilo/temp"},
    {"installed_home",
     false,
     {"XDG_CONFIG_HOME=relative", "XDG_CACHE_HOME=", "HOME=@/home"},
     "Data: @/home/.config/vantilo (installed: XDG folders)",
     "home/.config/vantilo",
     "home/.cache/vantilo/temp"},
};

class CliDataFolders : public CliCopy, public testing::WithParamInterface<DataFolderCase> {};

TEST_P(CliDataFolders, FollowTheFolderBesideTheProgram) {
    const DataFolderCase& c = GetParam();
    std::vector<std::string> environment;
    // Each entry is copied because the table is const. Entries without "@", such as the relative
    // path, are passed on as they stand.
    for (std::string entry : c.environment) {
        if (auto at = entry.find('@'); at != std::string::npos)
            entry.replace(at, 1, m_dir.path().string());
        environment.push_back(entry);
    }
    std::string help_line = c.help_line;
    // Every row needs an "@" in help_line: without one, find returns npos and replace throws.
    help_line.replace(help_line.find('@'), 1, m_dir.path().string());
    const std::vector<std::string> save = {"invoke", "save_config", R"({"config":{"theme":"dark"}})"};

    std::optional<ProcessResult> help;
    std::optional<ProcessResult> saved;
    if (c.beside_writable) {
        // Help runs before the save, so the folder it names is worked out before any configuration
        // has been saved.
        help = run_with(environment, {"--help"});
        saved = run_with(environment, save);
    } else {
        help = run_as_other_user(environment, {"--help"});
        saved = run_as_other_user(environment, save);
        if (!help || !saved)
            GTEST_SKIP() << "setpriv is needed to drop root's rights";
    }
    EXPECT_EQ(help->exit_status, 0);
    // The added newline makes the match reach the end of the line, so trailing text would fail the
    // test.
    EXPECT_NE(help->out.find(help_line + "\n"), std::string::npos) << help->out;
    EXPECT_EQ(saved->exit_status, 0) << saved->out << saved->err;
    EXPECT_NE(read_file(m_dir / c.config_folder / "config.json").find("\"theme\": \"dark\""), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / c.temp_folder));
    // Checked in both directions: an installed copy must not leave an app_data folder beside
    // itself.
    EXPECT_EQ(std::filesystem::exists(m_dir / "app_data"), c.beside_writable);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliDataFolders, testing::ValuesIn(kDataFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo
