#pragma once
// What every fuzz target shares: the entry point's name, the check that turns
// a broken invariant into a crash the fuzzer keeps, and a scratch folder.
//
// Built with libFuzzer, each target defines LLVMFuzzerTestOneInput. Built
// with VANTILO_FUZZ_REPLAY (the unit tests), the same function gets its own
// name, so that one test program can feed the kept crash files to all of them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

#ifdef VANTILO_FUZZ_REPLAY
#define VANTILO_FUZZ_TARGET(name) int vantilo_fuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define VANTILO_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif

namespace vantilo::fuzz {

// Aborts with `what` when `condition` is false, so that the fuzzer saves the
// input and the replay test fails on it.
inline void check(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

// A folder of this process's own under the system's temporary folder, made on
// first use and removed at normal exit. Holds a regular file named "blocker",
// below which nothing can ever be created: paths under it fail at their first
// file system call, whoever runs the target.
class ScratchFolder {
public:
    static const ScratchFolder& get() {
        static ScratchFolder folder;
        return folder;
    }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path blocker() const { return m_path / "blocker"; }

private:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantilo-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
        m_path = pattern;
        std::ofstream(blocker()) << "not a folder";
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(get().path(), ignored);
        });
    }
    std::filesystem::path m_path;
};

// Writes `bytes` to `path`, replacing what was there.
inline void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    check(bool(out), "writing the scratch file");
}

// The extensions the file-based targets choose from with their first input
// byte: every readable format, some recognised ones without a decoder, an
// unknown one and none at all.
inline constexpr std::string_view kExtensions[] = {".png", ".jpg", ".gif", ".webp", ".tif", ".bmp",
                                                   ".ico", ".tga", ".qoi", ".PNG",  ".txt", ""};

}  // namespace vantilo::fuzz
