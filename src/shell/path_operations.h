#pragma once
// The page's path helpers ("path.join", ...): pure string work on the
// platform's path rules, touching nothing on disk; and where the program
// keeps its data ("app.data_folders"), as chosen at start-up.

#include "common/app_state.h"
#include "shell/operations.h"

namespace vantilo::shell {

// Adds path.join, path.resolve, path.normalize, path.dirname, path.basename,
// path.extname and path.is_absolute. The well-known folders depend on the
// desktop and are added by the host.
void add_path_operations(OperationRouter& router);

// {"config": folder, "cache": folder, "portable": bool} for `state`: the
// configuration folder (config.json and the page's store), the cache folder
// that holds the working folder, and whether they lie beside the program.
Json data_folders_json(const AppState& state);

// Adds app.data_folders, answering data_folders_json(state). It takes no
// arguments and refuses any key. `state` must outlive the router.
void add_data_folder_operation(OperationRouter& router, const AppState& state);

}  // namespace vantilo::shell
