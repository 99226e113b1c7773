#include "common/uuid.h"

#include <array>
#include <cstdint>

#include "common/file_io.h"
#include "common/platform.h"

namespace vantilo {

Result<std::string> new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = platform::random_bytes(bytes.data(), bytes.size()); !filled)
        return Unexpected(Failure{os_error_text(filled.error())});
    // RFC 4122, section 4.4: version 4 in the high nibble of byte 6, the
    // variant bits 10 in the top of byte 8; the other 122 bits stay random.
    bytes[6] = std::uint8_t((bytes[6] & 0x0f) | 0x40);
    bytes[8] = std::uint8_t((bytes[8] & 0x3f) | 0x80);

    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace vantilo
