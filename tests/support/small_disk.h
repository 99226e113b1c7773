#pragma once
// Real file-system faults for tests: a small tmpfs that can be filled to the
// last page, and a read-only view of a folder. Both need the right to mount
// (root with CAP_SYS_ADMIN); where that is refused the guard reports it and
// the test skips. Each guard unmounts in its destructor, so declare it after
// the TempDir that holds its mount point.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantilo::testing_support {

// A tmpfs of `bytes` mounted on the existing folder `where` for the guard's life.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& where, std::uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    // Why mounting failed, for the skip message.
    const std::string& refusal() const { return m_refusal; }

private:
    std::filesystem::path m_where;
    bool m_mounted = false;
    std::string m_refusal;
};

// Writes `filler` until its file system has no room left, then gives back
// `leave_free` bytes (rounded up to whole pages). Returns the bytes the file
// system still has for an unprivileged writer afterwards.
std::uint64_t fill_disk(const std::filesystem::path& filler, std::uint64_t leave_free);

// The existing folder `where` bind-mounted onto itself read-only, so writes
// below it fail with EROFS even for root.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const std::filesystem::path& where);
    ~ReadOnlyMount();
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& refusal() const { return m_refusal; }

private:
    std::filesystem::path m_where;
    bool m_mounted = false;
    std::string m_refusal;
};

}  // namespace vantilo::testing_support
