#pragma once
// Stopping a batch export from the page.

#include "common/cancel.h"
#include "shell/operations.h"

namespace vantilo::shell {

// Adds export.cancel (no arguments, answers null). It sets `token` at once, on
// the calling (UI) thread: a stop must not wait in line behind the export it
// stops on the command thread. Without an export running it changes nothing
// that matters, since export_slices clears the token when it starts.
void add_export_operations(OperationRouter& router, CancelToken& token);

}  // namespace vantilo::shell
