/*
 * Finds the running executable through /proc and derives the program's paths from its folder, so
 * they follow the working directory only when that lookup fails.
 */
#include "app/app_state.h"

#include <system_error>

namespace vantilo {

std::filesystem::path executable_folder() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path())
        return ".";
    return exe.parent_path();
}

AppState AppState::for_folder(const std::filesystem::path& exe_dir) {
    AppState state;
    state.exe_dir = exe_dir;
    state.app_data_dir = exe_dir / "app_data";
    state.config_path = state.app_data_dir / "config.json";
    state.cache_dir = state.app_data_dir / "cache";
    state.temp_dir = state.cache_dir / "temp";
    return state;
}

AppState AppState::create() {
    AppState state = for_folder(executable_folder());
    std::error_code ignored;
    // Missing parents are made too, so this also creates app_data; a folder that already exists
    // counts as success.
    std::filesystem::create_directories(state.cache_dir, ignored);
    std::filesystem::create_directories(state.temp_dir, ignored);
    return state;
}

}  // namespace vantilo
