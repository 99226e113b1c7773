#include "common/utf8.h"

namespace vantilo {

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // The well-formed sequences of the Unicode standard (table 3-7): the
        // second byte's range depends on the lead byte, which is what rules
        // out overlong forms (E0, F0), surrogates (ED) and code points past
        // U+10FFFF (F4); C0, C1 and F5..FF never lead.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return at;
        }
        if (length > size - at)
            return at;
        if (bytes[at + 1] < low || bytes[at + 1] > high)
            return at;
        for (std::size_t n = 2; n < length; ++n)
            if (bytes[at + n] < 0x80 || bytes[at + n] > 0xBF)
                return at;
        at += length;
    }
    return std::nullopt;
}

}  // namespace vantilo
