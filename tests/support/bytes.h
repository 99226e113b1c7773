#pragma once
// Small builders for file bytes and argument texts written by hand in tests.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantilo::testing_support {

// `value` as four bytes, most significant first.
inline std::string be32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
    return out;
}

// One PNG chunk: length, four-letter type, data and the CRC of type and data.
inline std::string png_chunk(std::string_view type, const std::string& data) {
    std::string body = std::string(type) + data;
    auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    return be32(std::uint32_t(data.size())) + body + be32(crc);
}

// `text` with every `mark` replaced by `value` (never looking inside an inserted value).
inline std::string replace_all(std::string text, std::string_view mark, const std::string& value) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
    return text;
}

}  // namespace vantilo::testing_support
