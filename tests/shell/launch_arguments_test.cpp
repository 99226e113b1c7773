// The window program's arguments: the automation switch and the files that
// the desktop's "Open with" passes.

#include "shell/launch_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantilo::shell {
namespace {

// Checks how the argument list is split into an automation flag and a list of files, one table row
// per case. Switches stay out of the files until `--`, after which every argument is a file;
// relative names are joined to the start folder.
struct LaunchCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string start_folder;
    bool automation;
    std::vector<std::string> files;
};

// `--automation` counts even after a file, but behind `--` it becomes /w/--automation and the flag
// stays false. Start folder "/" with b.png gives /b.png, without a doubled slash, and an empty
// start folder leaves a.png relative.
const LaunchCase kLaunchCases[] = {
    {"nothing", {}, "/home/a", false, {}},
    {"automation_only", {"--automation"}, "/home/a", true, {}},
    {"absolute_file", {"/pics/sheet.png"}, "/home/a", false, {"/pics/sheet.png"}},
    {"relative_files_in_order", {"b.png", "sub/a.jpg"}, "/home/a", false, {"/home/a/b.png", "/home/a/sub/a.jpg"}},
    {"start_folder_with_slash", {"b.png"}, "/", false, {"/b.png"}},
    {"other_switches_ignored", {"--display=:1", "-x", "a.png", "--automation"}, "/w", true, {"/w/a.png"}},
    {"after_double_dash_all_files",
     {"--", "--automation", "-odd.png"},
     "/w",
     false,
     {"/w/--automation", "/w/-odd.png"}},
    {"empty_arguments_skipped", {"", "a.png", ""}, "/w", false, {"/w/a.png"}},
    {"unknown_start_folder_keeps_relative", {"a.png"}, "", false, {"a.png"}},
    {"names_with_spaces_and_cjk", {"我的 图.png"}, "/照片", false, {"/照片/我的 图.png"}},
};

class LaunchArgumentsTest : public testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchArgumentsTest, ReadsSwitchAndFiles) {
    const auto& c = GetParam();
    LaunchArguments launch = read_launch_arguments(c.arguments, c.start_folder);
    EXPECT_EQ(launch.automation, c.automation);
    // Comparing the vectors checks the order of the files as well as their names.
    EXPECT_EQ(launch.files, c.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchArgumentsTest, testing::ValuesIn(kLaunchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo::shell
