#pragma once
// A bounds-checked little-endian reader for the hand-written decoders: every
// read is preceded by has(n), and a read past the end is a broken invariant.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/fatal.h"

namespace vantilo::codecs {

class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool has(std::size_t count) const { return count <= m_bytes.size() - m_position; }
    std::size_t position() const { return m_position; }
    std::size_t remaining() const { return m_bytes.size() - m_position; }

    // Moves to `offset` from the start; false (and no move) when it lies past the end.
    bool seek(std::size_t offset) {
        if (offset > m_bytes.size())
            return false;
        m_position = offset;
        return true;
    }

    bool skip(std::size_t count) {
        if (!has(count))
            return false;
        m_position += count;
        return true;
    }

    std::uint8_t u8() {
        require(1);
        return m_bytes[m_position++];
    }
    std::uint16_t u16() {
        require(2);
        std::uint16_t value = std::uint16_t(m_bytes[m_position] | m_bytes[m_position + 1] << 8);
        m_position += 2;
        return value;
    }
    std::uint32_t u32() {
        require(4);
        std::uint32_t value = std::uint32_t(m_bytes[m_position]) | std::uint32_t(m_bytes[m_position + 1]) << 8 |
                              std::uint32_t(m_bytes[m_position + 2]) << 16 |
                              std::uint32_t(m_bytes[m_position + 3]) << 24;
        m_position += 4;
        return value;
    }
    std::int32_t i32() { return std::int32_t(u32()); }

    // The next `count` bytes, without moving.
    std::span<const std::uint8_t> peek(std::size_t count) const {
        require(count);
        return m_bytes.subspan(m_position, count);
    }
    std::span<const std::uint8_t> take(std::size_t count) {
        auto bytes = peek(count);
        m_position += count;
        return bytes;
    }

private:
    void require(std::size_t count) const {
        if (!has(count))
            fatal("ByteCursor: read past the end without a has() check");
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

}  // namespace vantilo::codecs
