#pragma once
// Address checks of the shell: which addresses the opener may hand to the
// system, and whether a page belongs to the app.

#include <string>
#include <string_view>

namespace vantilo::shell {

// True when `url` matches one of "http://*", "https://*", "mailto:*" or
// "tel:*" (case-sensitive, as written) and holds no control character, no
// white space and nothing outside printable ASCII apart from UTF-8 text.
bool opener_url_allowed(std::string_view url);

// The origin of an absolute URI: "scheme://authority", or empty when the URI
// has no authority.
std::string uri_origin(std::string_view uri);

// True when `uri` lies exactly on `origin` ("app://localhost" matches
// "app://localhost/index.html" but neither "app://localhost.evil/" nor
// "app://localhost@evil/").
bool is_same_origin(std::string_view uri, std::string_view origin);

// Simple glob: '*' matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vantilo::shell
