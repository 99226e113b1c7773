/*
 * Converts between UTF-8 bytes and file-system paths by viewing char as char8_t, which
 * std::filesystem reads as UTF-8 whatever the system's code page, and lowers ASCII letters in
 * names.
 */
#include "common/paths.h"

namespace vantilo {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string text = path.generic_u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string fold_ascii_case(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return name;
}

}  // namespace vantilo
