// Ctrl-C and Ctrl-Break on Windows: a console control handler plays the part
// of the POSIX signal handlers (stop_signals_posix.cpp). Ctrl-C counts as
// SIGINT, Ctrl-Break and closing the console as SIGTERM, so the exit status
// is the same as on Linux.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <csignal>

#include "cli/stop_signals.h"
#include "common/fatal.h"

namespace vantilo::cli {
namespace {

std::atomic<CancelToken*> g_token{nullptr};
std::atomic<int> g_received{0};
bool g_active = false;

BOOL WINAPI on_console_event(DWORD event) {
    int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    int none = 0;
    // The second event takes the default action, which ends the process.
    if (!g_received.compare_exchange_strong(none, signal))
        return FALSE;
    if (CancelToken* token = g_token.load())
        token->request();
    return TRUE;
}

}  // namespace

int exit_status_for_signal(int signal) { return 128 + signal; }

StopSignals::StopSignals(CancelToken& token) {
    if (g_active)
        fatal("StopSignals: only one scope at a time");
    g_active = true;
    g_received.store(0);
    g_token.store(&token);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    g_token.store(nullptr);
    g_active = false;
}

int StopSignals::received() { return g_received.load(); }

}  // namespace vantilo::cli
