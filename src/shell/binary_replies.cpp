/*
 * Lets a command's byte array reach the page as a fetched body. bytes_from_json_array turns the
 * JSON text into raw bytes; the store keeps them under a token from put until take removes them or
 * newer replies push them out.
 */
#include "shell/binary_replies.h"

#include <array>
#include <cstdint>
#include <random>

namespace vantilo::shell {

std::optional<std::string> bytes_from_json_array(std::string_view json) {
    std::size_t i = 0;
    if (json.empty() || json[i++] != '[')
        return std::nullopt;
    std::string bytes;
    // One byte takes at least two characters ("0,"), which bounds the size.
    bytes.reserve(json.size() / 2);
    // "[]" is a valid reply of zero bytes, distinct from the nothing returned for bad text.
    if (i < json.size() && json[i] == ']')
        return i + 1 == json.size() ? std::optional(bytes) : std::nullopt;
    while (i < json.size()) {
        unsigned value = 0;
        std::size_t digits = 0;
        // Stopping at four digits keeps value from overflowing and still lets "1000" be recognised
        // as too long.
        while (i < json.size() && json[i] >= '0' && json[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(json[i] - '0');
            ++i, ++digits;
        }
        // Leading zeros are not valid JSON, so "007" is refused while a lone "0" passes. A missing
        // number, as in "[1,]", ends here with zero digits.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && json[i - digits] == '0'))
            return std::nullopt;
        bytes += static_cast<char>(value);
        if (i >= json.size())
            return std::nullopt;
        if (json[i] == ']')
            return i + 1 == json.size() ? std::optional(std::move(bytes)) : std::nullopt;
        if (json[i++] != ',')
            return std::nullopt;
    }
    return std::nullopt;
}

std::string BinaryReplyStore::put(std::string bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string token;
    // Eight words of four hex digits each make a 32-character token.
    for (int i = 0; i < 8; ++i) {
        auto word = static_cast<std::uint32_t>(random());
        for (int nibble = 0; nibble < 4; ++nibble, word >>= 4)
            token += kHex[word & 0xf];
    }
    std::lock_guard lock(m_mutex);
    // With eight replies waiting, a ninth drops the oldest, whose token then finds nothing.
    if (m_replies.size() >= kMaxPending)
        m_replies.pop_front();
    m_replies.emplace_back(token, std::move(bytes));
    return token;
}

std::optional<std::string> BinaryReplyStore::take(std::string_view token) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_replies.begin(); it != m_replies.end(); ++it) {
        if (it->first == token) {
            std::string bytes = std::move(it->second);
            m_replies.erase(it);
            return bytes;
        }
    }
    return std::nullopt;
}

}  // namespace vantilo::shell
