#pragma once
// Random version-4 UUIDs for the names of working files.

#include <string>

#include "common/result.h"

namespace vantilo {

// A new random version-4 UUID in lower-case hyphenated form (36 characters,
// 8-4-4-4-12 hexadecimal digits), from the kernel's secure random source.
// Fails with the operating system's words when that source cannot be read.
Result<std::string> new_uuid_v4();

}  // namespace vantilo
