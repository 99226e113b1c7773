#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vantilo {
namespace {

Unexpected<Failure> os_failure(int error_number) { return Unexpected(Failure{os_error_text(error_number)}); }

std::string parent_folder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Reads `fd` to its end in chunks, handing each to `take`, which returns
// false to stop early. Returns 0, or the errno of a failed read.
template <class Take>
int read_chunks(int fd, Take take) {
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0 || !take(chunk, std::size_t(got)))
            return 0;
    }
}

}  // namespace

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU variant may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return os_failure(errno);
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return os_failure(EISDIR);
    }
    if (info.st_size > 0)
        bytes.reserve(std::size_t(info.st_size));
    int error_number = read_chunks(fd, [&](const char* chunk, std::size_t size) {
        bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(chunk),
                     reinterpret_cast<const std::uint8_t*>(chunk) + size);
        return true;
    });
    ::close(fd);
    if (error_number != 0)
        return os_failure(error_number);
    return bytes;
}

Result<std::string, LimitedReadFailure> read_file_limited(const std::string& path, std::uint64_t limit) {
    using Kind = LimitedReadFailure::Kind;
    auto failure = [](int error_number) { return Unexpected(LimitedReadFailure{Kind::System, error_number, 0}); };
    auto too_large = [](std::uint64_t size) { return Unexpected(LimitedReadFailure{Kind::TooLarge, 0, size}); };
    // O_NONBLOCK: a FIFO at the path must not wait for a writer; it is
    // refused below as not a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failure(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error_number = errno;
        ::close(fd);
        return failure(error_number);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode))
            return failure(EISDIR);
        return Unexpected(LimitedReadFailure{Kind::NotRegularFile, 0, 0});
    }
    const auto declared = std::uint64_t(info.st_size);
    if (declared > limit) {
        ::close(fd);
        return too_large(declared);
    }
    std::string bytes;
    bytes.reserve(std::size_t(declared));
    std::uint64_t grown_to = 0;
    int error_number = read_chunks(fd, [&](const char* chunk, std::size_t size) {
        // Compared before appending, so a growing file never takes more than
        // the limit and one chunk.
        if (std::uint64_t(size) > limit - bytes.size()) {
            grown_to = bytes.size() + std::uint64_t(size);
            return false;
        }
        bytes.append(chunk, size);
        return true;
    });
    ::close(fd);
    if (error_number != 0)
        return failure(error_number);
    if (grown_to != 0)
        return too_large(grown_to);
    return bytes;
}

AtomicWriter::AtomicWriter(std::string target, std::string temp_path, int fd, bool keep_mode, unsigned mode,
                           Durability durability)
    : m_target(std::move(target)),
      m_temp_path(std::move(temp_path)),
      m_fd(fd),
      m_keep_mode(keep_mode),
      m_mode(mode),
      m_durability(durability) {}

AtomicWriter::AtomicWriter(AtomicWriter&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_temp_path(std::move(other.m_temp_path)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_keep_mode(other.m_keep_mode),
      m_mode(other.m_mode),
      m_durability(other.m_durability) {
    other.m_temp_path.clear();
}

AtomicWriter::~AtomicWriter() { discard(); }

void AtomicWriter::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp_path.empty()) {
        ::unlink(m_temp_path.c_str());
        m_temp_path.clear();
    }
}

namespace {

// umask can only be read by setting it. Reading it once while the program
// starts, before any thread exists, keeps the set-and-restore from racing
// with files being created on other threads.
const mode_t kProcessUmask = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

}  // namespace

Result<AtomicWriter> AtomicWriter::open(const std::string& target, Durability durability) {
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
    unsigned mode = keep_mode ? unsigned(info.st_mode & 07777) : 0;
    if (!keep_mode) {
        // mkstemp creates 0600; a new file should get the usual umask-derived mode.
        mode = 0666 & ~kProcessUmask;
    }
    return AtomicWriter(target, temp_template, fd, true, mode, durability);
}

Result<void> AtomicWriter::write(const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t wrote = ::write(m_fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return os_failure(errno);
        }
        bytes += wrote;
        size -= std::size_t(wrote);
    }
    return {};
}

Result<void> AtomicWriter::commit() {
    if (m_keep_mode)
        ::fchmod(m_fd, mode_t(m_mode));
    if (m_durability == Durability::Synced && ::fsync(m_fd) != 0) {
        int error_number = errno;
        discard();
        return os_failure(error_number);
    }
    int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) {
        int error_number = errno;
        discard();
        return os_failure(error_number);
    }
    if (::rename(m_temp_path.c_str(), m_target.c_str()) != 0) {
        int error_number = errno;
        discard();
        return os_failure(error_number);
    }
    m_temp_path.clear();
    return {};
}

}  // namespace vantilo
