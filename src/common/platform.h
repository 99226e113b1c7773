#pragma once
// The operating system behind small calls, so that the rest of the program
// has no platform conditionals. One implementation per system, chosen by the
// build: platform_posix.cpp (Linux) and platform_windows.cpp (Windows).
//
// Paths are UTF-8 std::strings everywhere in the program; the Windows
// implementation turns them into UTF-16 at the system call. Descriptors are
// ints: a POSIX file descriptor, or on Windows a C runtime descriptor over a
// handle opened with CreateFileW. Error codes are the system's own numbers
// (errno, or GetLastError's), which failure texts show as "(os error N)".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantilo::platform {

using ErrorCode = int;

// The system's words for `code`, without its number ("No such file or
// directory", "The system cannot find the file specified.").
std::string error_words(ErrorCode code);
// The code that means "no such file" (ENOENT, ERROR_FILE_NOT_FOUND), and
// whether `code` means a missing file or folder.
ErrorCode not_found_error();
bool means_not_found(ErrorCode code);

enum class FileKind { Regular, Directory, Other };  // Other: a FIFO, a device, a socket

struct FileStatus {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
};

// Opens an existing file for reading. Never waits: a FIFO without a writer
// opens at once (and is then seen as Other). A folder opens on POSIX and is
// refused on Windows with the error of directory_error().
Result<int, ErrorCode> open_for_reading(const std::string& path);
// What reading a folder as a file fails with (EISDIR on Linux).
ErrorCode directory_error();
// Reads of a regular file opened above block as usual from then on.
void make_blocking(int fd);
Result<FileStatus, ErrorCode> status_of(int fd);
// By name, following links.
Result<FileStatus, ErrorCode> status_of_path(const std::string& path);
// One read: the bytes read, 0 at the end. Interrupted reads are retried.
Result<std::size_t, ErrorCode> read_some(int fd, void* buffer, std::size_t size);
// One read at `offset`, leaving the file position alone.
Result<std::size_t, ErrorCode> read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size);
void close_file(int fd);

// The new content of a file, written beside it and put in its place
// atomically (AtomicWriter in file_io.h is the program's interface).
struct Replacement {
    int fd = -1;
    std::string temporary_path;
    // Permissions to give the new file (POSIX: the old file's mode, or the
    // usual mode of a new file); unused on Windows.
    unsigned mode = 0;
};

// Checks that `target` can be written the way a plain in-place write would
// (not a folder, FIFO or device; its folder exists and is writable; an
// existing file not read-only or in use without sharing) and creates the
// temporary file in its folder. The failure text is the cause only.
Result<Replacement> begin_replacement(const std::string& target);
Result<void, ErrorCode> write_all(int fd, const void* data, std::size_t size);
// Flushes (to the disk when `synced`) and closes the temporary file, which
// stays in place for finish_replacement or abandon_replacement. Once closed,
// it holds no descriptor, so many can wait for their turn at once.
Result<void, ErrorCode> close_replacement(Replacement& replacement, bool synced);
// close_replacement when still open, then renames the temporary file over
// the target (MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH on Windows). On failure the temporary file is still
// there, closed, for abandon_replacement.
Result<void, ErrorCode> finish_replacement(Replacement& replacement, const std::string& target, bool synced);
// Closes (when still open) and removes the temporary file.
void abandon_replacement(Replacement& replacement);

// Creates and removes a probe file in `folder`: true when both work.
bool can_create_files_in(const std::filesystem::path& folder);

// The folder of the running executable, or nothing when it cannot be found.
std::optional<std::filesystem::path> executable_folder();

// An environment variable as UTF-8, or nothing when unset.
std::optional<std::string> environment_value(const char* name);
// The base folders of the installed layout (AppState): on Linux
// $XDG_CONFIG_HOME, $XDG_CACHE_HOME and $HOME (from the password database
// when unset); on Windows %APPDATA%, %LOCALAPPDATA% and %USERPROFILE%.
struct DataBaseFolders {
    std::optional<std::string> config;
    std::optional<std::string> cache;
    std::optional<std::string> home;
};
DataBaseFolders data_base_folders();

// Cryptographically strong random bytes (getrandom, BCryptGenRandom).
Result<void, ErrorCode> random_bytes(void* buffer, std::size_t size);

// The processors this process may run on (its affinity), at least 1.
std::size_t usable_processors();
// The machine's physical memory in bytes, or nothing when unknown.
std::optional<std::uint64_t> physical_memory();
// Hints about fresh memory: fault its pages in now, or back it with huge
// pages. No effect where the system has no such advice.
void populate_pages(void* start, std::size_t bytes) noexcept;
void advise_huge_pages(void* start, std::size_t bytes) noexcept;
// Hands free heap memory back to the system (malloc_trim).
void return_free_memory() noexcept;
// Lets the calling thread yield the cores to the rest of the process and to
// other programs whenever they want them: for long work that nobody waits on
// from one moment to the next (decoding a picture to show) beside work that
// must answer at once (the window's own threads, the web view).
void lower_thread_priority() noexcept;
// Keeps freed heap memory of up to some tens of megabytes for the next
// allocations instead of handing it back after every large free. For a
// process that runs one batch and ends: encoders that allocate and free a few
// megabytes per file otherwise fault in fresh zeroed pages each time.
void keep_freed_memory_for_reuse() noexcept;
// The opposite, for a process that stays open and holds a picture at a time:
// every block of a megabyte or more (pixel buffers, a level made as a step,
// a file's bytes) is mapped on its own and handed back the moment it is
// freed, and the heap's free top is trimmed as it grows.
void return_freed_memory_promptly() noexcept;

// Whether standard error is a terminal (progress bars are drawn only there).
bool stderr_is_terminal();

// The program's arguments as UTF-8 (on Windows from the UTF-16 command line,
// not the ANSI code page argv), with standard input, output and error set to
// pass bytes through unchanged (no "\n" to "\r\n" on Windows). Keep the
// object alive while argv() is used.
class ProgramArguments {
public:
    ProgramArguments(int argc, char** argv);
    int argc() const { return int(m_values.size()); }
    char** argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_values;
    std::vector<char*> m_pointers;
};

// The characters that separate the parts of a path: "/", and on Windows "/\\".
std::string_view path_separators();

// Whether the system can create a file of relative name `name` (parts
// separated by '/', and on Windows '\\' too) below a folder. Linux takes
// every name; Windows refuses device names in any part (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, also with an extension: "nul.png"), the characters
// < > : " | ? * and control characters, and parts ending in a dot or a space.
bool name_is_usable(std::string_view name);

}  // namespace vantilo::platform
