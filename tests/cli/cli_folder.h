#pragma once
// What the command-line suites share: a copy of vantilo-cli run with a
// temporary folder as its working folder, and the files it left below one.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantilo::testing_support {

// Runs `program` with `args` in `folder`, so that relative paths are the
// folder's.
inline ProcessResult run_in_folder(const std::filesystem::path& program, const std::filesystem::path& folder,
                                   std::vector<std::string> args) {
    args.insert(args.begin(), program.string());
    std::vector<std::string> command = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string()};
    command.insert(command.end(), args.begin(), args.end());
    return run_process(command);
}

// The regular files below `folder`, relative to it; none when it is missing.
inline std::set<std::string> files_below(const std::filesystem::path& folder) {
    std::set<std::string> names;
    if (!std::filesystem::exists(folder))
        return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names.insert(std::filesystem::relative(entry.path(), folder).string());
    return names;
}

}  // namespace vantilo::testing_support
