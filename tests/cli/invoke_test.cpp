// The vantilo-cli contract, end to end, on a copy of the executable in a
// temporary folder (so its app_data lands there).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vantilo {
namespace {

using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kDefaultsLine =
    R"({"recentFiles":[],"defaultExportDir":null,"defaultFormat":"png","defaultQuality":85,)"
    R"("defaultPngCompression":6,"zoomDirection":true,"zoomStep":1.2,"enablePixelGrid":true,)"
    R"("pixelGridThreshold":8.0,"theme":"auto","windowSize":null,"customResolutionPresets":[],)"
    R"("canvasBgMode":"default","canvasBgColor":"#1e1e1e"})"
    "\n";

class CliCopy : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(VANTILO_CLI_PATH, m_cli);
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
    }

    ProcessResult run(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), m_cli.string());
        return run_process(args, input);
    }

    TempDir m_dir;
    std::filesystem::path m_cli = m_dir / "vantilo-cli";
};

struct InvokeCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int exit_status;
    std::string out;  // exact stdout; nothing on stdout for usage errors
};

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
    if (c.exit_status == 64) {
        EXPECT_FALSE(result.err.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliInvoke, testing::ValuesIn(kInvokeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliCopy, HelpExplainsTheContract) {
    auto result = run({"--help"});
    EXPECT_EQ(result.exit_status, 0);
    for (const char* word : {"invoke COMMAND [ARGS]", "export_slices", "64", "stderr", "app_data", "130 export_slices",
                             "143 by SIGTERM", "second signal"})
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
}

TEST_F(CliCopy, KeepsItsDataBesideTheExecutable) {
    auto saved = run({"invoke", "save_config", "-"}, R"({"config":{"theme":"dark","recentFiles":["/图.png"]}})");
    ASSERT_EQ(saved.exit_status, 0) << saved.out << saved.err;
    EXPECT_EQ(saved.out, "null\n");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "app_data" / "cache" / "temp"));
    EXPECT_NE(read_file(m_dir / "app_data" / "config.json").find("\"theme\": \"dark\""), std::string::npos);

    auto loaded = run({"invoke", "load_config"});
    EXPECT_EQ(loaded.exit_status, 0);
    EXPECT_NE(loaded.out.find(R"("recentFiles":["/图.png"])"), std::string::npos) << loaded.out;
}

TEST_F(CliCopy, ReportsAndBacksUpADamagedConfig) {
    std::filesystem::create_directories(m_dir / "app_data");
    write_file(m_dir / "app_data" / "config.json", R"({"defaultQuality": 300})");
    auto loaded = run({"invoke", "load_config"});
    EXPECT_EQ(loaded.exit_status, 1);
    EXPECT_EQ(loaded.out.rfind("\"配置文件解析失败，已备份: ", 0), 0u) << loaded.out;
    EXPECT_EQ(read_file(m_dir / "app_data" / "config.json.bak"), R"({"defaultQuality": 300})");
}

// A file where the data folder should be: start-up carries on silently, the
// configuration reads as defaults and saving reports its failure.
TEST_F(CliCopy, AFileNamedAppDataIsNotFatal) {
    write_file(m_dir / "app_data", "not a folder");
    auto loaded = run({"invoke", "load_config"});
    EXPECT_EQ(loaded.exit_status, 0);
    EXPECT_EQ(loaded.out, kDefaultsLine);
    auto saved = run({"invoke", "save_config", R"({"config":{}})"});
    EXPECT_EQ(saved.exit_status, 1);
    EXPECT_EQ(saved.out, "\"写入配置文件失败: Not a directory (os error 20)\"\n");
    EXPECT_EQ(read_file(m_dir / "app_data"), "not a folder");
}

// A save that cannot write leaves the previous file as it was. As root,
// permission bits do not stop writes, so the program runs as "nobody" then.
TEST_F(CliCopy, FailedSaveInAReadOnlyFolderKeepsThePreviousFile) {
    auto data = m_dir / "app_data";
    std::filesystem::create_directories(data / "cache" / "temp");
    const std::string previous = R"({"theme": "light"})";
    write_file(data / "config.json", previous);
    ::chmod(data.c_str(), 0555);

    ProcessResult result;
    if (::geteuid() == 0) {
        if (!std::filesystem::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "setpriv is needed to drop root's rights";
        result = run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", m_cli.string(),
                              "invoke", "save_config", R"({"config":{"theme":"dark"}})"});
    } else {
        result = run({"invoke", "save_config", R"({"config":{"theme":"dark"}})"});
    }
    ::chmod(data.c_str(), 0755);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(result.out, "\"写入配置文件失败: Permission denied (os error 13)\"\n");
    EXPECT_EQ(read_file(data / "config.json"), previous);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 2);  // config.json and cache
}

}  // namespace
}  // namespace vantilo
