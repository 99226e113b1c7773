#pragma once
// What the window program was started with: `vantilo [--automation] [FILE...]`.
// The desktop's "Open with" passes the chosen files as arguments; the page
// asks for them once it has started (app.launch_files) and opens them as it
// opens dropped files.

#include <string>
#include <vector>

namespace vantilo::shell {

struct LaunchArguments {
    // Started by the window tests' WebDriver, which drives the web view.
    bool automation = false;
    // The files named on the command line, made absolute against the
    // folder the program was started in.
    std::vector<std::string> files;
};

// Reads the arguments after the program's own name. "--automation" is the
// one switch; any other argument starting with "-" is ignored (a toolkit's
// or desktop's switch), except that after "--" every argument is a file.
// Empty arguments are skipped.
LaunchArguments read_launch_arguments(const std::vector<std::string>& arguments, const std::string& start_folder);

}  // namespace vantilo::shell
