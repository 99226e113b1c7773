#pragma once
// Ctrl-C (SIGINT) and SIGTERM during an export: the first one stops the batch
// the way the window's export.cancel does, so that the slices already written
// stay whole and the summary is still printed; a second one ends the process
// at once, as it would have without us. Outside an export both signals keep
// their usual meaning.

#include "common/cancel.h"

namespace vantilo::cli {

// The exit status of a command stopped by `signal`: 128 + its number, as a
// shell reports a process that the signal ended (130 for SIGINT, 143 for
// SIGTERM).
int exit_status_for_signal(int signal);

// While it exists, SIGINT and SIGTERM request `token` and put both signals
// back to their default action. A signal that was ignored when the scope
// began (a background job's SIGINT) stays ignored. One scope at a time.
class StopSignals {
public:
    explicit StopSignals(CancelToken& token);
    ~StopSignals();  // restores the actions found at the start
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal that arrived while the scope existed, or 0.
    static int received();
};

}  // namespace vantilo::cli
