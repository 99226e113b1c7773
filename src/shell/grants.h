#pragma once
// Which shell operations the page in a window may call.

#include <span>
#include <string_view>

namespace vantilo::shell {

struct Grant {
    std::string_view label;      // window label
    std::string_view operation;  // "window.minimize", ...
};

// The grants listed in shell-config/grants.txt, compiled in at build time.
std::span<const Grant> configured_grants();

class Grants {
public:
    explicit Grants(std::span<const Grant> grants) : m_grants(grants) {}

    // True only for an operation listed for this window label; everything
    // else is refused.
    bool allows(std::string_view label, std::string_view operation) const;

private:
    std::span<const Grant> m_grants;
};

}  // namespace vantilo::shell
