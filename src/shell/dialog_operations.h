#pragma once
// The native dialogs' operations (dialog.message, dialog.confirm,
// dialog.open, dialog.save): their arguments and replies, on top of the
// host's typed dialog calls.

#include <string>

#include "shell/host.h"
#include "shell/operations.h"

namespace vantilo::shell {

// A filter of the page ({"name": ..., "extensions": [...]}, or the two as an
// array), read with the bridge's record rules.
Result<void> read(const Json& value, FileFilter& out);

// Adds the dialog operations. A message box without a title shows
// `window_title`. Message boxes answer null, confirmations true or false;
// file dialogs answer a path, an array of paths when several may be chosen,
// or null when cancelled. `host` must outlive the router.
void add_dialog_operations(OperationRouter& router, Host& host, std::string window_title);

}  // namespace vantilo::shell
