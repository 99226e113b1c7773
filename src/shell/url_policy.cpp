#include "shell/url_policy.h"

#include <array>

namespace vantilo::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point, linear in practice.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool opener_url_allowed(std::string_view url) {
    static constexpr std::array<std::string_view, 4> kPatterns = {"http://*", "https://*", "mailto:*", "tel:*"};
    for (unsigned char c : url) {
        // Control characters (C0, DEL) and white space could smuggle a second
        // address or an option past a handler; non-ASCII bytes are UTF-8 text
        // such as an internationalised host name and stay allowed.
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    for (auto pattern : kPatterns)
        if (glob_match(pattern, url))
            return true;
    return false;
}

std::string uri_origin(std::string_view uri) {
    std::size_t separator = uri.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return {};
    std::size_t end = uri.find_first_of("/?#", separator + 3);
    return std::string(uri.substr(0, end));
}

bool is_same_origin(std::string_view uri, std::string_view origin) {
    return !origin.empty() && uri_origin(uri) == origin;
}

}  // namespace vantilo::shell
