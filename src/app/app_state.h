#pragma once
#include <filesystem>

namespace vantilo {

// The program's paths, all derived from the folder of the running executable.
// Built once at start-up and read-only afterwards.
struct AppState {
    std::filesystem::path exe_dir;
    std::filesystem::path app_data_dir;
    std::filesystem::path config_path;
    std::filesystem::path cache_dir;
    std::filesystem::path temp_dir;

    // Paths below `exe_dir`; touches nothing on disk.
    static AppState for_folder(const std::filesystem::path& exe_dir);

    // Paths below the running executable's folder ("." when it cannot be
    // found), after creating the cache and temp folders. Folder creation
    // failures are ignored: the commands that write there report their own.
    static AppState create();
};

// The folder of the running executable, or "." when it cannot be determined.
std::filesystem::path executable_folder();

}  // namespace vantilo
