#include "imaging/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/file_io.h"

namespace vantilo {
namespace {

Unexpected<Failure> os_failure(int error_number) { return Unexpected(Failure{os_error_text(error_number)}); }

}  // namespace

Result<SourceFile> SourceFile::open(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the
    // descriptor is checked and switched back before anything is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return os_failure(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error_number = errno;
        ::close(fd);
        return os_failure(error_number);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode))
            return os_failure(EISDIR);
        return Unexpected(Failure{"not a regular file"});
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return SourceFile(fd, std::uint64_t(info.st_size));
}

SourceFile::SourceFile(SourceFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size) {}

SourceFile::~SourceFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<std::vector<std::uint8_t>> SourceFile::read_leading(std::size_t count) const {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(m_fd, bytes.data() + done, count - done, off_t(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return os_failure(errno);
        }
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    bytes.resize(done);
    return bytes;
}

Result<std::vector<std::uint8_t>> SourceFile::read_all() const {
    std::vector<std::uint8_t> bytes;
    // The reservation is the only allocation whose size comes from outside;
    // std::vector reports a failure by exception, which stops here.
    try {
        bytes.resize(std::size_t(m_size));
    } catch (const std::bad_alloc&) {
        return Unexpected(Failure{"memory allocation of " + std::to_string(m_size) + " bytes failed"});
    } catch (const std::length_error&) {
        return Unexpected(Failure{"memory allocation of " + std::to_string(m_size) + " bytes failed"});
    }
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // The file may have grown since it was opened; read on in pieces.
            std::uint8_t probe[65536];
            ssize_t got = ::pread(m_fd, probe, sizeof probe, off_t(done));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return os_failure(errno);
            }
            if (got == 0)
                break;
            bytes.insert(bytes.end(), probe, probe + got);
            done += std::size_t(got);
            continue;
        }
        ssize_t got = ::pread(m_fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return os_failure(errno);
        }
        if (got == 0) {
            bytes.resize(done);  // the file shrank
            break;
        }
        done += std::size_t(got);
    }
    return bytes;
}

}  // namespace vantilo
