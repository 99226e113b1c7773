// The platform calls of common/platform.h on Linux (POSIX and glibc).
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "common/file_io.h"
#include "common/platform.h"

namespace vantilo::platform {
namespace {

FileStatus status_from(const struct stat& info) {
    FileStatus status;
    if (S_ISREG(info.st_mode))
        status.kind = FileKind::Regular;
    else if (S_ISDIR(info.st_mode))
        status.kind = FileKind::Directory;
    status.size = std::uint64_t(info.st_size);
    return status;
}

// umask can only be read by setting it. Reading it once while the program
// starts, before any thread exists, keeps the set-and-restore from racing
// with files being created on other threads.
const mode_t kProcessUmask = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

std::string parent_folder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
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

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif

}  // namespace

std::string error_words(ErrorCode code) {
    char buffer[256];
    // The GNU variant may return a static string instead of filling the buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

ErrorCode not_found_error() { return ENOENT; }

bool means_not_found(ErrorCode code) { return code == ENOENT; }

ErrorCode directory_error() { return EISDIR; }

Result<int, ErrorCode> open_for_reading(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Unexpected(errno);
    return fd;
}

void make_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

Result<FileStatus, ErrorCode> status_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Unexpected(errno);
    return status_from(info);
}

Result<FileStatus, ErrorCode> status_of_path(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Unexpected(errno);
    return status_from(info);
}

Result<std::size_t, ErrorCode> read_some(int fd, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0)
            return std::size_t(got);
        if (errno != EINTR)
            return Unexpected(errno);
    }
}

Result<std::size_t, ErrorCode> read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::pread(fd, buffer, size, off_t(offset));
        if (got >= 0)
            return std::size_t(got);
        if (errno != EINTR)
            return Unexpected(errno);
    }
}

void close_file(int fd) { ::close(fd); }

Result<Replacement> begin_replacement(const std::string& target) {
    auto os_failure = [](int error_number) { return Unexpected(Failure{os_error_text(error_number)}); };
    // Opening the target itself (without truncating) gives the same answer a
    // plain in-place write would: a folder, a read-only file, a missing or
    // denied folder all fail here, before anything is created.
    //
    // Only a regular file is ever replaced: the rename would put a file in
    // place of a FIFO or a device node, and opening a FIFO for writing waits
    // for a reader. A folder is left to the open, which names it.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
        return Unexpected(Failure{"not a regular file"});
    bool existed = true;
    // O_NONBLOCK: a FIFO put in place after the check fails here instead of waiting.
    int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) {
        if (errno != ENOENT)
            return os_failure(errno);
        existed = false;
        probe = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
        if (probe < 0)
            return os_failure(errno);
    }
    struct stat info {};
    bool keep_mode = existed && ::fstat(probe, &info) == 0;
    ::close(probe);
    if (!existed)
        ::unlink(target.c_str());  // the probe created it; the rename brings the real one

    std::string temp_template = parent_folder(target) + "/.vantilo-XXXXXX.tmp";
    int fd = ::mkostemps(temp_template.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return os_failure(errno);
    Replacement replacement;
    replacement.fd = fd;
    replacement.temporary_path = std::move(temp_template);
    // mkstemp creates 0600; a new file should get the usual umask-derived mode.
    replacement.mode = keep_mode ? unsigned(info.st_mode & 07777) : unsigned(0666 & ~kProcessUmask);
    return replacement;
}

Result<void, ErrorCode> write_all(int fd, const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return Unexpected(errno);
        }
        bytes += wrote;
        size -= std::size_t(wrote);
    }
    return {};
}

Result<void, ErrorCode> close_replacement(Replacement& replacement, bool synced) {
    ::fchmod(replacement.fd, mode_t(replacement.mode));
    if (synced && ::fsync(replacement.fd) != 0)
        return Unexpected(errno);
    int fd = std::exchange(replacement.fd, -1);
    if (::close(fd) != 0)
        return Unexpected(errno);
    return {};
}

Result<void, ErrorCode> finish_replacement(Replacement& replacement, const std::string& target, bool synced) {
    if (replacement.fd >= 0)
        if (auto closed = close_replacement(replacement, synced); !closed)
            return closed;
    if (::rename(replacement.temporary_path.c_str(), target.c_str()) != 0)
        return Unexpected(errno);
    replacement.temporary_path.clear();
    return {};
}

void abandon_replacement(Replacement& replacement) {
    if (replacement.fd >= 0) {
        ::close(replacement.fd);
        replacement.fd = -1;
    }
    if (!replacement.temporary_path.empty()) {
        ::unlink(replacement.temporary_path.c_str());
        replacement.temporary_path.clear();
    }
}

bool can_create_files_in(const std::filesystem::path& folder) {
    // The probe's name holds the process id, so that two programs starting
    // at once do not remove each other's probe.
    const auto probe = folder / (".vantilo-probe-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::optional<std::filesystem::path> executable_folder() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path())
        return std::nullopt;
    return exe.parent_path();
}

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

DataBaseFolders data_base_folders() {
    DataBaseFolders folders;
    folders.config = environment_value("XDG_CONFIG_HOME");
    folders.cache = environment_value("XDG_CACHE_HOME");
    folders.home = environment_value("HOME");
    if (!folders.home)
        folders.home = password_home();
    return folders;
}

Result<void, ErrorCode> random_bytes(void* buffer, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Unexpected(errno);
        }
        filled += std::size_t(got);
    }
    return {};
}

std::size_t usable_processors() {
    std::size_t processors = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        processors = std::size_t(CPU_COUNT(&set));
    if (processors == 0)
        processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}

std::optional<std::uint64_t> physical_memory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return std::nullopt;
    std::uint64_t physical = 0;
    if (__builtin_mul_overflow(std::uint64_t(pages), std::uint64_t(page_size), &physical))
        return std::nullopt;
    return physical;
}

void populate_pages(void* start, std::size_t bytes) noexcept { ::madvise(start, bytes, kPopulateWrite); }

void advise_huge_pages(void* start, std::size_t bytes) noexcept { ::madvise(start, bytes, MADV_HUGEPAGE); }

void return_free_memory() noexcept { ::malloc_trim(0); }

// Ten steps nicer than the thread is now, as far as the system allows: on
// Linux, setpriority with a thread id changes that thread alone.
void lower_thread_priority() noexcept {
    constexpr int kSteps = 10;
    constexpr int kNicest = 19;
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(kNicest, now + kSteps));
}

// glibc maps a block of 128 KiB or more on its own until such a block is
// freed; the limit then rises to that block's size (up to 32 MiB) and the
// trim limit to twice it. A thread's heap is cut back to that trim limit after
// each free, so a worker that frees a few megabytes per file (a 512-pixel
// tile, libwebp's planes and encoder state) faults its pages in afresh for
// every file: 256 lossy WebP tiles (bench W9) took 143,000 page faults and
// 1.3 s of system time, 9,400 and 0.2 s with the limits set. Setting them
// also ends their moving, so both are set: glibc's own ceiling, and twice it.
void keep_freed_memory_for_reuse() noexcept {
    constexpr int kMapOnItsOwnFrom = 32 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kMapOnItsOwnFrom);
    ::mallopt(M_TRIM_THRESHOLD, 2 * kMapOnItsOwnFrom);
}

// glibc starts with a 128 KiB threshold and raises it to the size of each
// mapped block freed, up to 32 MiB: after a few pictures a 16 MiB level or a
// decoder's buffers come from the heap and stay there once freed, tens of
// megabytes that the window kept for as long as it ran. Setting the limits
// ends their moving.
void return_freed_memory_promptly() noexcept {
    constexpr int kMapOnItsOwnFrom = 1 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kMapOnItsOwnFrom);
    ::mallopt(M_TRIM_THRESHOLD, kMapOnItsOwnFrom);
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

ProgramArguments::ProgramArguments(int argc, char** argv) : m_values(argv, argv + argc) {
    for (std::string& value : m_values)
        m_pointers.push_back(value.data());
    m_pointers.push_back(nullptr);
}

std::string_view path_separators() { return "/"; }

bool name_is_usable(std::string_view) { return true; }

}  // namespace vantilo::platform
