/*
 * Wraps mount, write, ftruncate and statvfs so that a test meets ENOSPC and EROFS from the kernel
 * itself. The guards keep a failed mount as text instead of throwing, and a destructor unmounts
 * only what its constructor completed. The filling function stands apart from them: it works
 * through its filler file alone and throws when it cannot reach the state asked for.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vantilo::testing_support {
namespace {

// Reads errno, so it has to run before another call can change it.
std::string refusal_text(const char* what) {
    return std::string("cannot ") + what + " here (needs root): " + std::strerror(errno);
}

}  // namespace

SmallDisk::SmallDisk(const std::filesystem::path& where, std::uint64_t bytes) : m_where(where) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!m_mounted)
        m_refusal = refusal_text("mount a tmpfs");
}

SmallDisk::~SmallDisk() {
    if (m_mounted)
        ::umount2(m_where.c_str(), MNT_DETACH);
}

std::uint64_t fill_disk(const std::filesystem::path& filler, std::uint64_t leave_free) {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("fill_disk: cannot create " + filler.string());
    std::vector<char> block(65536, 'f');
    std::uint64_t written = 0;
    for (;;) {
        ssize_t put = ::write(fd, block.data(), block.size());
        if (put > 0) {
            written += std::uint64_t(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        // ENOSPC is the expected way out of the loop; other errors end the test's setup.
        if (put < 0 && errno != ENOSPC) {
            ::close(fd);
            throw std::runtime_error("fill_disk: " + std::string(std::strerror(errno)));
        }
        break;
    }
    long page = ::sysconf(_SC_PAGESIZE);
    // With 4096-byte pages, a leave_free of 5000 becomes (5000 + 4095) / 4096 * 4096 = 8192.
    std::uint64_t give_back = (leave_free + std::uint64_t(page) - 1) / std::uint64_t(page) * std::uint64_t(page);
    // The comparison comes first, as written - give_back is unsigned and would wrap.
    if (give_back > written || ::ftruncate(fd, off_t(written - give_back)) != 0) {
        ::close(fd);
        throw std::runtime_error("fill_disk: cannot give back " + std::to_string(give_back) + " bytes");
    }
    ::close(fd);
    struct statvfs info {};
    if (::statvfs(filler.parent_path().c_str(), &info) != 0)
        throw std::runtime_error("fill_disk: statvfs failed");
    // f_bavail counts blocks of f_frsize bytes, not of f_bsize.
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

ReadOnlyMount::ReadOnlyMount(const std::filesystem::path& where) : m_where(where) {
    if (::mount(where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        m_refusal = refusal_text("bind-mount a folder");
        return;
    }
    // A bind mount takes the read-only flag only on a remount of its own.
    if (::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        // The text is made before umount2, which may overwrite errno.
        m_refusal = refusal_text("remount a bind mount read-only");
        ::umount2(where.c_str(), MNT_DETACH);
        return;
    }
    m_mounted = true;
}

ReadOnlyMount::~ReadOnlyMount() {
    if (m_mounted)
        ::umount2(m_where.c_str(), MNT_DETACH);
}

}  // namespace vantilo::testing_support
