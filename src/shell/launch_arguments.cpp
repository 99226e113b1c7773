/*
 * Splits the command line into switches and files in one pass over the arguments. Each file then
 * goes through absolute(), which relies on the loop having skipped empty arguments, because it
 * reads front().
 */
#include "shell/launch_arguments.h"

namespace vantilo::shell {

namespace {

std::string absolute(const std::string& path, const std::string& start_folder) {
    if (path.front() == '/' || start_folder.empty())
        return path;
    if (start_folder.back() == '/')
        return start_folder + path;
    return start_folder + "/" + path;
}

}  // namespace

LaunchArguments read_launch_arguments(const std::vector<std::string>& arguments, const std::string& start_folder) {
    LaunchArguments launch;
    bool only_files = false;
    for (const auto& argument : arguments) {
        if (argument.empty())
            continue;
        if (!only_files && argument == "--") {
            only_files = true;
            continue;
        }
        if (!only_files && argument.front() == '-') {
            if (argument == "--automation")
                launch.automation = true;
            continue;
        }
        // With the start folder "/home", "a.png" becomes "/home/a.png"; with an empty start folder
        // it stays relative.
        launch.files.push_back(absolute(argument, start_folder));
    }
    return launch;
}

}  // namespace vantilo::shell
