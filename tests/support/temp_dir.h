#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantilo::testing_support {

// A fresh folder under the system's temporary folder, removed with its content
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Result of running a program to completion.
struct ProcessResult {
    int exit_status = -1;  // the exit code, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::filesystem::path working_dir;  // the program's current folder; empty: the test's own
    // Called once the program is running (exec has succeeded), before any of
    // its input is written.
    std::function<void()> after_start;
};

// Runs `argv` with `input` on its standard input and collects both outputs.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          const ProcessOptions& options = {});

}  // namespace vantilo::testing_support
