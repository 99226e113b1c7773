#pragma once
// The JSON value type used on the wire and in the configuration file, and the
// two ways text enters and leaves it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace vantilo {

// Objects keep their insertion order, so records serialise in field order.
using Json = nlohmann::ordered_json;

// Parses one JSON value. Whitespace around it is allowed, anything else is an
// error, and so are a leading byte-order mark, an object that holds the same
// key twice and arrays or objects nested more than 128 levels deep. The
// failure text is the parser's description of the problem, with its position.
Result<Json> parse_json(std::string_view text);

// Compact text: no whitespace between tokens, non-ASCII characters raw.
// Invalid UTF-8 inside strings is replaced rather than refused.
std::string to_compact_text(const Json& value);

// Two-space indented text with no trailing newline.
std::string to_pretty_text(const Json& value);

}  // namespace vantilo
