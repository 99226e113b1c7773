#include "common/app_state.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantilo {
namespace {

constexpr std::string_view kProgramFolder = "vantilo";

// An XDG base folder from the environment: the XDG rules say a relative or
// empty value is invalid and must be ignored, so those count as unset.
std::optional<std::filesystem::path> absolute_folder(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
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

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// The home folder of the user running the program, from the password
// database, for a process started without HOME.
std::optional<std::string> password_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : std::size_t(16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace

std::filesystem::path executable_folder() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path())
        return ".";
    return exe.parent_path();
}

bool app_data_is_writable(const std::filesystem::path& app_data_dir) {
    std::error_code error;
    std::filesystem::create_directories(app_data_dir, error);
    if (error || !std::filesystem::is_directory(app_data_dir, error))
        return false;
    // The probe's name holds the process id, so that two programs starting
    // at once do not remove each other's probe.
    const auto probe = app_data_dir / (".vantilo-probe-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

DataEnvironment process_data_environment() {
    DataEnvironment env;
    env.xdg_config_home = environment_value("XDG_CONFIG_HOME");
    env.xdg_cache_home = environment_value("XDG_CACHE_HOME");
    env.home = environment_value("HOME");
    if (!env.home)
        env.home = password_home();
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
    return state.app_data_dir.string() +
           (state.layout == DataLayout::Portable ? " (portable: beside the program)" : " (installed: XDG folders)");
}

}  // namespace vantilo
