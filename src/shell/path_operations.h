#pragma once
// The page's path helpers ("path.join", ...): pure string work on the
// platform's path rules, touching nothing on disk.

#include "shell/operations.h"

namespace vantilo::shell {

// Adds path.join, path.resolve, path.normalize, path.dirname, path.basename,
// path.extname and path.is_absolute. The well-known folders depend on the
// desktop and are added by the host.
void add_path_operations(OperationRouter& router);

}  // namespace vantilo::shell
