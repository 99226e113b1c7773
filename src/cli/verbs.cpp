#include "cli/verbs.h"

namespace vantilo::cli {

std::optional<int> run_verb(int, char**) { return std::nullopt; }

std::string verbs_usage() { return {}; }

}  // namespace vantilo::cli
