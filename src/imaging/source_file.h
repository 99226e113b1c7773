#pragma once
// An image file opened for reading. Only regular files open: on Linux a
// folder opens for reading too, and a FIFO or a device would block or never
// end, so those are refused here, at the open step, with the operating
// system's words where it has them.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace vantilo {

class SourceFile {
public:
    // The failure text is the cause only ("Is a directory (os error 21)").
    static Result<SourceFile> open(const std::string& path);

    SourceFile(SourceFile&& other) noexcept;
    SourceFile& operator=(SourceFile&&) = delete;
    SourceFile(const SourceFile&) = delete;
    ~SourceFile();

    int fd() const { return m_fd; }
    // The size fstat reported at open time.
    std::uint64_t size() const { return m_size; }

    // Up to `count` bytes from the start; fewer when the file is shorter.
    Result<std::vector<std::uint8_t>> read_leading(std::size_t count) const;
    // The whole content, with memory reserved for the reported size first.
    Result<std::vector<std::uint8_t>> read_all() const;

private:
    SourceFile(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}

    int m_fd = -1;
    std::uint64_t m_size = 0;
};

}  // namespace vantilo
