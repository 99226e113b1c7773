#include "common/app_state.h"

#include <string_view>
#include <system_error>

#include "common/paths.h"
#include "common/platform.h"

namespace vantilo {
namespace {

constexpr std::string_view kProgramFolder = "vantilo";

// An XDG base folder from the environment: the XDG rules say a relative or
// empty value is invalid and must be ignored, so those count as unset.
std::optional<std::filesystem::path> absolute_folder(const std::optional<std::string>& value) {
    if (!value || value->empty())
        return std::nullopt;
    std::filesystem::path folder = path_from_utf8(*value);
    if (!folder.is_absolute())
        return std::nullopt;
    return folder;
}

// The program's folder below $NAME, or below `home`/`fallback` when NAME is
// not an absolute folder; nothing when the home folder is not absolute either.
std::optional<std::filesystem::path> xdg_folder(const std::optional<std::string>& value,
                                                const std::optional<std::string>& home, std::string_view fallback) {
    if (auto folder = absolute_folder(value))
        return *folder / kProgramFolder;
    if (auto home_folder = absolute_folder(home))
        return *home_folder / fallback / kProgramFolder;
    return std::nullopt;
}

}  // namespace

std::filesystem::path executable_folder() { return platform::executable_folder().value_or("."); }

bool app_data_is_writable(const std::filesystem::path& app_data_dir) {
    std::error_code error;
    std::filesystem::create_directories(app_data_dir, error);
    if (error || !std::filesystem::is_directory(app_data_dir, error))
        return false;
    return platform::can_create_files_in(app_data_dir);
}

DataEnvironment process_data_environment() {
    platform::DataBaseFolders folders = platform::data_base_folders();
    DataEnvironment env;
    env.xdg_config_home = std::move(folders.config);
    env.xdg_cache_home = std::move(folders.cache);
    env.home = std::move(folders.home);
    return env;
}

AppState AppState::for_folder(const std::filesystem::path& exe_dir) {
    AppState state;
    state.layout = DataLayout::Portable;
    state.exe_dir = exe_dir;
    state.app_data_dir = exe_dir / "app_data";
    state.config_path = state.app_data_dir / "config.json";
    state.page_dir = state.app_data_dir / "page";
    state.cache_dir = state.app_data_dir / "cache";
    state.temp_dir = state.cache_dir / "temp";
    return state;
}

namespace {

// The folders where the system's package manager puts programs.
bool is_system_program_folder(const std::filesystem::path& folder) {
    const auto normal = folder.lexically_normal();
    for (const char* system : {"/usr/bin", "/usr/local/bin", "/bin", "/usr/games", "/usr/local/games"})
        if (normal == system || normal == std::filesystem::path(system) / "")
            return true;
    return false;
}

}  // namespace

AppState AppState::choose(const std::filesystem::path& exe_dir, const DataEnvironment& env,
                          const WritableProbe& writable) {
    AppState state = for_folder(exe_dir);
    // A program installed with the system's programs is never portable, even
    // for root, who could write there: its data would be left in /usr.
    if (!is_system_program_folder(exe_dir) && writable(state.app_data_dir))
        return state;
    state.layout = DataLayout::Installed;
    // Without an absolute home folder there is nowhere better than the
    // portable folder; writes there then report their own failures.
    if (auto config = xdg_folder(env.xdg_config_home, env.home, ".config")) {
        state.app_data_dir = *config;
        state.config_path = state.app_data_dir / "config.json";
        state.page_dir = state.app_data_dir / "page";
    }
    if (auto cache = xdg_folder(env.xdg_cache_home, env.home, ".cache")) {
        state.cache_dir = *cache;
        state.temp_dir = state.cache_dir / "temp";
    }
    return state;
}

AppState AppState::create() {
    AppState state = choose(executable_folder(), process_data_environment(), app_data_is_writable);
    std::error_code ignored;
    std::filesystem::create_directories(state.temp_dir, ignored);
    // The configuration store writes its file into an existing folder only,
    // so the installed layout's folder is made here, like app_data/ is.
    std::filesystem::create_directories(state.app_data_dir, ignored);
    return state;
}

std::string describe_data_folders(const AppState& state) {
    return path_to_utf8(state.app_data_dir) +
           (state.layout == DataLayout::Portable ? " (portable: beside the program)" : " (installed: XDG folders)");
}

}  // namespace vantilo
