#pragma once
// Friendly verbs beside `invoke` (info, slice, crop, resize, convert).

#include <optional>
#include <string>

namespace vantilo::cli {

// The exit status of a verb that argv[1] names, or nothing when it names none.
std::optional<int> run_verb(int argc, char** argv);

// The help text of the verbs, appended to the main usage.
std::string verbs_usage();

}  // namespace vantilo::cli
