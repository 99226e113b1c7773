#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantilo {

// Where the program keeps its data, chosen once at start-up.
//   Portable:  app_data/ beside the executable, as a copy unpacked anywhere
//              expects (config.json, page/, cache/temp/).
//   Installed: the folder beside the executable cannot be written (a program
//              in /usr/bin), so the user's XDG folders are used instead:
//              $XDG_CONFIG_HOME/vantilo/ for config.json and page/,
//              $XDG_CACHE_HOME/vantilo/temp/ for the working folder.
enum class DataLayout { Portable, Installed };

// The environment values the choice reads; nothing means unset.
struct DataEnvironment {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> xdg_cache_home;
    std::optional<std::string> home;
};

// True when the program may keep its data in `app_data_dir` (see
// app_data_is_writable for the real one).
using WritableProbe = std::function<bool(const std::filesystem::path& app_data_dir)>;

// The program's paths. Built once at start-up and read-only afterwards.
struct AppState {
    DataLayout layout = DataLayout::Portable;
    std::filesystem::path exe_dir;
    // The configuration folder: config.json, its backup and the page's store.
    std::filesystem::path app_data_dir;
    std::filesystem::path config_path;
    std::filesystem::path page_dir;
    std::filesystem::path cache_dir;
    std::filesystem::path temp_dir;

    // The portable layout below `exe_dir`; touches nothing on disk.
    static AppState for_folder(const std::filesystem::path& exe_dir);

    // The layout chosen for a program in `exe_dir`: portable when `writable`
    // says yes for exe_dir/app_data, otherwise the XDG folders from `env`.
    // A system program folder (/usr/bin, /usr/local/bin, /bin, ...) is never
    // probed: an installed program uses the XDG folders even for root.
    // Touches nothing on disk but what `writable` does.
    static AppState choose(const std::filesystem::path& exe_dir, const DataEnvironment& env,
                           const WritableProbe& writable);

    // The layout chosen for the running executable (its folder, or "." when
    // it cannot be found) with the real environment and probe, after creating
    // the cache and temp folders. Folder creation failures are ignored: the
    // commands that write there report their own.
    static AppState create();
};

// The folder of the running executable, or "." when it cannot be determined.
std::filesystem::path executable_folder();

// Creates `app_data_dir` when it is missing, then creates and removes a probe
// file in it: true only when both work. An existing folder that cannot be
// written (read-only media, another user's copy) fails the probe, and so does
// a file in the folder's place.
bool app_data_is_writable(const std::filesystem::path& app_data_dir);

// The environment of this process, with HOME taken from the password database
// when it is unset.
DataEnvironment process_data_environment();

// One line for people: "/path (portable: beside the program)" or
// "/path (installed: XDG folders)", the path being the configuration folder.
std::string describe_data_folders(const AppState& state);

}  // namespace vantilo
