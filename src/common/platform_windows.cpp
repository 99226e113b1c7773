// The platform calls of common/platform.h on Windows (Win32 and the C
// runtime of mingw-w64). UTF-8 paths become UTF-16 here, at the system call.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which these need.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <utility>

#include "common/file_io.h"
#include "common/platform.h"

namespace vantilo::platform {
namespace {

// Carries out the program's file, environment, processor, memory and console calls through Win32.
// Callers pass UTF-8 and C runtime descriptors; text is converted to UTF-16 on the way in and back
// on the way out, and descriptors are turned into the handles they own for reading, writing and
// flushing. Failures come back as Win32 error numbers, which error_words puts into text. A file is
// replaced in steps: begin_replacement tests the target and opens a temporary file beside it,
// write_all fills it, and finish_replacement closes and renames it, or abandon_replacement deletes
// it. The Replacement's descriptor and temporary path record which steps are still due.
std::wstring wide(std::string_view text) {
    if (text.empty())
        return {};
    int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), length);
    return result;
}

std::string narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    // The first call only measures. Because the length is passed explicitly, no terminating null
    // is counted, and the result has exactly the converted size.
    int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), length, nullptr, nullptr);
    return result;
}

// The descriptor still owns the handle: close it with _close, not with CloseHandle on this result.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

FileStatus status_from(DWORD attributes, std::uint64_t size, DWORD type) {
    FileStatus status;
    if (type != FILE_TYPE_DISK)
        status.kind = FileKind::Other;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        status.kind = FileKind::Directory;
    else
        status.kind = FileKind::Regular;
    // A size is kept for regular files alone; folders, pipes and consoles report 0.
    status.size = status.kind == FileKind::Regular ? size : 0;
    return status;
}

// A C runtime descriptor owning `handle`, or -1 (the handle is then closed).
int descriptor_for(HANDLE handle, int flags) {
    // On success the descriptor takes the handle over, and _close on it closes both. Binary mode
    // turns off the runtime's line-ending translation, and child processes do not inherit the
    // descriptor.
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        ::CloseHandle(handle);
    return fd;
}

// Lets other opens read, write, rename or delete the file while a handle from here is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ERROR_DIRECTORY_NOT_SUPPORTED, which mingw-w64's headers lack: "An
// operation is not supported on a directory."
constexpr DWORD kDirectoryNotSupported = 336;

// Keeps the trailing separator, so a file name can be appended directly: "C:\out\a.webp" gives
// "C:\out\". A path without a separator gives ".", which begin_replacement treats as no prefix.
std::wstring parent_folder(const std::wstring& path) {
    auto slash = path.find_last_of(L"/\\");
    if (slash == std::wstring::npos)
        return L".";
    return path.substr(0, slash + 1);
}

}  // namespace

std::string error_words(ErrorCode code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, hence the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as
    // no arguments are passed for them.
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr)
        ::LocalFree(buffer);
    // The system's texts end in "\r\n".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        return "Unknown error";
    return narrow(text);
}

ErrorCode not_found_error() { return ERROR_FILE_NOT_FOUND; }

// Windows reports a missing folder on the way separately from a missing file; both count here, as
// ENOENT covers both on Linux.
bool means_not_found(ErrorCode code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

ErrorCode directory_error() { return kDirectoryNotSupported; }

Result<int, ErrorCode> open_for_reading(const std::string& path) {
    std::wstring name = wide(path);
    DWORD attributes = ::GetFileAttributesW(name.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would make a missing
    // file look like a folder. Folders are caught here because CreateFileW without backup
    // semantics would answer with a plain access denied.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Unexpected(ErrorCode(kDirectoryNotSupported));
    HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Unexpected(ErrorCode(::GetLastError()));
    int fd = descriptor_for(handle, _O_RDONLY);
    // _open_osfhandle reports through errno, not GetLastError, so a fixed Win32 code is returned.
    // The handle is already closed by then.
    if (fd < 0)
        return Unexpected(ErrorCode(ERROR_TOO_MANY_OPEN_FILES));
    return fd;
}

// Nothing to undo: open_for_reading sets no non-blocking mode here.
void make_blocking(int) {}

Result<FileStatus, ErrorCode> status_of(int fd) {
    HANDLE handle = handle_of(fd);
    DWORD type = ::GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    // Pipes and consoles have no file information to query, so they succeed as FileKind::Other
    // with size 0.
    if (type != FILE_TYPE_DISK)
        return status_from(0, 0, type);
    if (!::GetFileInformationByHandle(handle, &info))
        return Unexpected(ErrorCode(::GetLastError()));
    // The size comes in two 32-bit halves: high 1 and low 0 make 4 GiB.
    return status_from(info.dwFileAttributes, (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow, type);
}

Result<FileStatus, ErrorCode> status_of_path(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data))
        return Unexpected(ErrorCode(::GetLastError()));
    // No handle is open whose type could be asked for, so the path is taken to be on disk and the
    // kind is Directory or Regular.
    return status_from(data.dwFileAttributes, (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                       FILE_TYPE_DISK);
}

Result<std::size_t, ErrorCode> read_some(int fd, void* buffer, std::size_t size) {
    DWORD got = 0;
    // ReadFile counts in 32 bits. Without the cap a 4 GiB request would turn into 0 bytes and look
    // like the end of the file. A 5 GiB request reads at most 1 GiB, so the caller must go on from
    // the returned count.
    DWORD wanted = DWORD(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle_of(fd), buffer, wanted, &got, nullptr)) {
        DWORD error = ::GetLastError();
        // A pipe whose writer has closed fails with ERROR_BROKEN_PIPE; it is reported as 0 bytes,
        // the same end-of-input sign that read gives on Linux.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return std::size_t(0);
        return Unexpected(ErrorCode(error));
    }
    return std::size_t(got);
}

Result<std::size_t, ErrorCode> read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    OVERLAPPED at{};
    // The offset is split into 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    // Unlike pread, this read also moves the file position that read_some continues from.
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    DWORD wanted = DWORD(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle_of(fd), buffer, wanted, &got, &at)) {
        DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return std::size_t(0);
        return Unexpected(ErrorCode(error));
    }
    return std::size_t(got);
}

void close_file(int fd) { ::_close(fd); }

Result<Replacement> begin_replacement(const std::string& target) {
    auto os_failure = [](DWORD error) { return Unexpected(Failure{os_error_text(int(error))}); };
    std::wstring name = wide(target);
    DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return os_failure(kDirectoryNotSupported);
    // Opening the target itself for writing gives the answer an in-place
    // write would: a read-only file, a file another program holds without
    // sharing, a device name, a missing folder. Nothing is truncated.
    // A read-only file is refused as Windows refuses it, also under Wine run
    // by root, where the file system's permission bits would let it pass.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return os_failure(ERROR_ACCESS_DENIED);
    HANDLE probe = ::CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    bool created = false;
    if (probe == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // Only a missing file leads on to creating one. A missing folder gives
        // ERROR_PATH_NOT_FOUND and is returned as the failure.
        if (error != ERROR_FILE_NOT_FOUND)
            return os_failure(error);
        // CREATE_NEW fails if another program has made the file since the first open, so `created`
        // is set only when this call made it.
        probe = ::CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
            return os_failure(::GetLastError());
        created = true;
    }
    // The type has to be asked while the probe is open, but is acted on after the close and the
    // delete, so a refusal leaks no handle. A device such as NUL can open successfully and is
    // turned away by this.
    DWORD type = ::GetFileType(probe);
    ::CloseHandle(probe);
    if (created)
        ::DeleteFileW(name.c_str());  // the rename brings the real one
    if (type != FILE_TYPE_DISK)
        return Unexpected(Failure{"not a regular file"});

    // A fresh name beside the target: the same folder, so the rename stays
    // on one volume.
    const std::wstring folder = parent_folder(name);
    // Another round is made only when the random name is already taken; other errors return at
    // once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<std::uint8_t, 6> random{};
        if (auto got = random_bytes(random.data(), random.size()); !got)
            return os_failure(DWORD(got.error()));
        wchar_t suffix[16];
        // Six bytes make 12 hex digits, which fit in the 16 characters with the terminating null.
        std::swprintf(suffix, 16, L"%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3], random[4],
                      random[5]);
        // For the target "C:\out\a.webp" and the bytes 0a 1b 2c 3d 4e 5f this is
        // "C:\out\.vantilo-0a1b2c3d4e5f.tmp".
        std::wstring temporary = (folder == L"." ? std::wstring() : folder) + L".vantilo-" + suffix + L".tmp";
        HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            return os_failure(error);
        }
        int fd = descriptor_for(handle, _O_RDWR);
        if (fd < 0)
            return os_failure(ERROR_TOO_MANY_OPEN_FILES);
        Replacement replacement;
        replacement.fd = fd;
        replacement.temporary_path = narrow(temporary);
        return replacement;
    }
    return os_failure(ERROR_FILE_EXISTS);
}

Result<void, ErrorCode> write_all(int fd, const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    HANDLE handle = handle_of(fd);
    while (size > 0) {
        DWORD wrote = 0;
        // One call may write less than is left, so the loop advances by the count reported. The
        // cap keeps the size within WriteFile's 32-bit count: 2.5 GiB takes at least three calls.
        if (!::WriteFile(handle, bytes, DWORD(std::min<std::size_t>(size, 1u << 30)), &wrote, nullptr))
            return Unexpected(ErrorCode(::GetLastError()));
        bytes += wrote;
        size -= wrote;
    }
    return {};
}

Result<void, ErrorCode> close_replacement(Replacement& replacement, bool synced) {
    // If the flush fails the descriptor stays open in the Replacement, so that abandon_replacement
    // can still close it. Once closed it is -1, which stops a second close.
    if (synced && !::FlushFileBuffers(handle_of(replacement.fd)))
        return Unexpected(ErrorCode(::GetLastError()));
    ::_close(std::exchange(replacement.fd, -1));
    return {};
}

Result<void, ErrorCode> finish_replacement(Replacement& replacement, const std::string& target, bool synced) {
    // The descriptor is -1 if close_replacement has already run; then only the rename is left.
    if (replacement.fd >= 0)
        if (auto closed = close_replacement(replacement, synced); !closed)
            return closed;
    // Without REPLACE_EXISTING the move fails when the target exists. WRITE_THROUGH makes the call
    // wait until the move has reached the disk.
    DWORD flags = MOVEFILE_REPLACE_EXISTING | (synced ? MOVEFILE_WRITE_THROUGH : 0);
    if (!::MoveFileExW(wide(replacement.temporary_path).c_str(), wide(target).c_str(), flags))
        return Unexpected(ErrorCode(::GetLastError()));
    // An empty path means no temporary file is left, so a later abandon_replacement does nothing.
    // After a failed move the path stays, and abandon_replacement can delete the file.
    replacement.temporary_path.clear();
    return {};
}

// Can be called at any stage and more than once, since what has been released is marked with -1 or
// an empty path.
void abandon_replacement(Replacement& replacement) {
    if (replacement.fd >= 0) {
        ::_close(replacement.fd);
        replacement.fd = -1;
    }
    if (!replacement.temporary_path.empty()) {
        ::DeleteFileW(wide(replacement.temporary_path).c_str());
        replacement.temporary_path.clear();
    }
}

bool can_create_files_in(const std::filesystem::path& folder) {
    const auto probe = folder / (L".vantilo-probe-" + std::to_wstring(::GetCurrentProcessId()));
    // The system deletes the probe when its handle closes, even if the process ends before
    // CloseHandle.
    HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
}

std::optional<std::filesystem::path> executable_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return std::nullopt;
        // A buffer that is too small yields a cut-off path and a length equal to the buffer's
        // size, so only a smaller length proves the path whole. Otherwise the buffer doubles: 260,
        // 520, 1040.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::filesystem::path exe(buffer);
    if (!exe.has_parent_path())
        return std::nullopt;
    return exe.parent_path();
}

std::optional<std::string> environment_value(const char* name) {
    std::wstring wide_name = wide(name);
    // This length includes the terminating null, while the second call's does not: "abc" gives 4,
    // then 3. A variable set to nothing gives 1, then 0, and so returns an empty string, not
    // nullopt.
    DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (length == 0)
        return std::nullopt;
    std::wstring value(length, L'\0');
    length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
    value.resize(length);
    return narrow(value);
}

DataBaseFolders data_base_folders() {
    DataBaseFolders folders;
    folders.config = environment_value("APPDATA");
    folders.cache = environment_value("LOCALAPPDATA");
    // Unlike on Linux, there is no second source: without the variable, home stays unset.
    folders.home = environment_value("USERPROFILE");
    return folders;
}

Result<void, ErrorCode> random_bytes(void* buffer, std::size_t size) {
    NTSTATUS status =
        ::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), ULONG(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // An NTSTATUS is not a Win32 error number and error_words could not look it up as one, so a
    // general Win32 code stands for the failure.
    if (status < 0)
        return Unexpected(ErrorCode(ERROR_GEN_FAILURE));
    return {};
}

std::size_t usable_processors() {
    DWORD_PTR process = 0, system = 0;
    std::size_t count = 0;
    // Clearing the lowest set bit in each round counts the processors allowed: 1011 becomes 1010,
    // 1000, then 0, which makes three.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1)
            ++count;
    return count == 0 ? 1 : count;
}

std::optional<std::uint64_t> physical_memory() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0)
        return std::nullopt;
    return std::uint64_t(status.ullTotalPhys);
}

// Does nothing, which callers must allow for anyway: the Linux version ignores madvise's result.
void populate_pages(void*, std::size_t) noexcept {}

void advise_huge_pages(void*, std::size_t) noexcept {}

void return_free_memory() noexcept {}

// Sets a fixed level relative to the process's priority class, so repeated calls lower the thread
// no further, whereas the Linux version adds ten steps each time.
void lower_thread_priority() noexcept { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

// The Linux versions of this and the next function set glibc's mallopt limits, which this C
// runtime does not have.
void keep_freed_memory_for_reuse() noexcept {}

void return_freed_memory_promptly() noexcept {}

bool stderr_is_terminal() {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so output redirected to a file, a pipe or
    // NUL gives false.
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

ProgramArguments::ProgramArguments(int argc, char** argv) {
    int count = 0;
    // The runtime's argv has been converted to the ANSI code page, which can lose characters, so
    // the UTF-16 command line is split afresh. The result is one block, freed by a single
    // LocalFree.
    wchar_t** wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide_arguments != nullptr) {
        for (int n = 0; n < count; ++n)
            m_values.push_back(narrow(wide_arguments[n]));
        ::LocalFree(wide_arguments);
    } else {
        m_values.assign(argv, argv + argc);
    }
    // The pointers lead into the strings, so m_values must be complete before this loop and stay
    // unchanged afterwards: growing the vector could move short strings' text.
    for (std::string& value : m_values)
        m_pointers.push_back(value.data());
    m_pointers.push_back(nullptr);
    // Bytes pass through unchanged, as on Linux: JSON lines end in "\n" and
    // file contents read from standard input stay whole. A console shows
    // the UTF-8 text as such.
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
}

std::string_view path_separators() { return "/\\"; }

// Checks a relative name part by part. Because ':' is refused, a path with a drive letter fails;
// an empty name passes.
bool name_is_usable(std::string_view name) {
    static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of(path_separators(), start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view part = name.substr(start, end - start);
        // After the last part this goes past name.size() and ends the loop. A trailing separator
        // leaves one more, empty part, which is skipped.
        start = end + 1;
        if (part.empty() || part == "." || part == "..")
            continue;
        // The cast keeps UTF-8 bytes from 0x80 up out of the control-character test, where a
        // signed char would be negative and count as below 32.
        for (char c : part)
            if ((unsigned char)c < 32 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
                return false;
        // Win32 strips trailing dots and spaces, so "a." would end up naming the file "a".
        if (part.back() == '.' || part.back() == ' ')
            return false;
        // A device name stays one with any extension, and with spaces before it.
        std::string_view stem = part.substr(0, part.find('.'));
        while (!stem.empty() && stem.back() == ' ')
            stem.remove_suffix(1);
        std::string upper;
        for (char c : stem)
            upper += char(std::toupper((unsigned char)c));
        if (std::find(std::begin(kDevices), std::end(kDevices), upper) != std::end(kDevices))
            return false;
        // Refuses COM1 to COM9 and LPT1 to LPT9, so "com1.txt" fails while "COM0" and "COM10"
        // pass. The size test comes first so that upper[3] exists.
        if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
            upper[3] <= '9')
            return false;
    }
    return true;
}

}  // namespace vantilo::platform
