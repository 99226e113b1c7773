/*
 * Scans the list for an exact, case-sensitive match of both fields; an empty list refuses
 * everything.
 */
#include "shell/grants.h"

namespace vantilo::shell {

bool Grants::allows(std::string_view label, std::string_view operation) const {
    for (const auto& grant : m_grants)
        if (grant.label == label && grant.operation == operation)
            return true;
    return false;
}

}  // namespace vantilo::shell
