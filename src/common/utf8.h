#pragma once
// Checking that bytes are UTF-8 text before they become a JSON string: the
// JSON writer would otherwise replace the bad bytes and hand on a changed text.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantilo {

// The offset of the first byte that does not belong to a well-formed UTF-8
// sequence (Unicode's definition: no overlong forms, no surrogates, nothing
// past U+10FFFF, no sequence cut short by the end), or nothing when all of
// `text` is well formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace vantilo
