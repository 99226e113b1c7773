// The test helpers of temp_dir.h on Windows. Programs are not started from
// the unit tests there: the command-line contract is checked under Wine by
// tests/windows/contract.py, so run_process reports that it cannot start one
// and the tests that need a helper program (Pillow's reference encoders)
// skip.
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace vantilo::testing_support {

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("vantilo-test-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Read-only files left by a test cannot be removed until they are writable.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ProcessResult run_process(const std::vector<std::string>&, const std::string&, const ProcessOptions&) {
    return ProcessResult{};
}

}  // namespace vantilo::testing_support
