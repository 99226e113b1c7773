#include "imaging/source_file.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "common/file_io.h"
#include "common/messages.h"
#include "common/platform.h"

namespace vantilo {
namespace {

Unexpected<Failure> os_failure(int error_number) { return Unexpected(Failure{os_error_text(error_number)}); }

}  // namespace

Result<SourceFile> SourceFile::open(const std::string& path) {
    // The open of a FIFO does not wait for a writer; the descriptor is
    // checked and switched to blocking reads before anything is read.
    auto opened = platform::open_for_reading(path);
    if (!opened)
        return os_failure(opened.error());
    const int fd = *opened;
    auto status = platform::status_of(fd);
    if (!status) {
        platform::close_file(fd);
        return os_failure(status.error());
    }
    if (status->kind != platform::FileKind::Regular) {
        platform::close_file(fd);
        if (status->kind == platform::FileKind::Directory)
            return os_failure(platform::directory_error());
        return Unexpected(Failure{"not a regular file"});
    }
    platform::make_blocking(fd);
    return SourceFile(fd, status->size);
}

SourceFile::SourceFile(SourceFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size) {}

SourceFile::~SourceFile() {
    if (m_fd >= 0)
        platform::close_file(m_fd);
}

Result<std::vector<std::uint8_t>> SourceFile::read_leading(std::size_t count) const {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        auto got = platform::read_at(m_fd, done, bytes.data() + done, count - done);
        if (!got)
            return os_failure(got.error());
        if (*got == 0)
            break;
        done += *got;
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
        return Unexpected(Failure{msg::cause_allocation_failed(m_size)});
    } catch (const std::length_error&) {
        return Unexpected(Failure{msg::cause_allocation_failed(m_size)});
    }
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // The file may have grown since it was opened; read on in pieces.
            std::uint8_t probe[65536];
            auto got = platform::read_at(m_fd, done, probe, sizeof probe);
            if (!got)
                return os_failure(got.error());
            if (*got == 0)
                break;
            bytes.insert(bytes.end(), probe, probe + *got);
            done += *got;
            continue;
        }
        auto got = platform::read_at(m_fd, done, bytes.data() + done, bytes.size() - done);
        if (!got)
            return os_failure(got.error());
        if (*got == 0) {
            bytes.resize(done);  // the file shrank
            break;
        }
        done += *got;
    }
    return bytes;
}

}  // namespace vantilo
