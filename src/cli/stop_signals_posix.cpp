#include "cli/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <csignal>

#include "common/fatal.h"

namespace vantilo::cli {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// What the handler touches: lock-free atomics only, which a signal handler
// may use.
std::atomic<CancelToken*> g_token{nullptr};
std::atomic<int> g_received{0};
static_assert(std::atomic<CancelToken*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Written only while no handler of ours is installed; the handler reads it.
volatile std::sig_atomic_t g_installed[std::size(kStopSignals)] = {};
struct sigaction g_previous[std::size(kStopSignals)];
bool g_active = false;

// Only the signals we took over: one that was ignored stays ignored.
void set_default_actions() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (std::size_t n = 0; n < std::size(kStopSignals); ++n)
        if (g_installed[n] != 0)
            ::sigaction(kStopSignals[n], &fallback, nullptr);
}

extern "C" void on_stop_signal(int signal) {
    int none = 0;
    g_received.compare_exchange_strong(none, signal);
    if (CancelToken* token = g_token.load())
        token->request();
    // The next signal takes the default action: a person who presses Ctrl-C
    // twice wants the program gone, even in the middle of a slice.
    // sigaction is async-signal-safe.
    set_default_actions();
}

}  // namespace

int exit_status_for_signal(int signal) { return 128 + signal; }

StopSignals::StopSignals(CancelToken& token) {
    if (g_active)
        fatal("StopSignals: only one scope at a time");
    g_active = true;
    g_received.store(0);
    g_token.store(&token);

    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    for (int signal : kStopSignals)
        sigaddset(&stop.sa_mask, signal);
    // Restarted calls: a write interrupted by the signal carries on, so the
    // slice being written finishes.
    stop.sa_flags = SA_RESTART;
    for (std::size_t n = 0; n < std::size(kStopSignals); ++n) {
        g_installed[n] = 0;
        if (::sigaction(kStopSignals[n], nullptr, &g_previous[n]) != 0 || g_previous[n].sa_handler == SIG_IGN)
            continue;
        g_installed[n] = 1;
        if (::sigaction(kStopSignals[n], &stop, nullptr) != 0)
            g_installed[n] = 0;
    }
}

StopSignals::~StopSignals() {
    for (std::size_t n = 0; n < std::size(kStopSignals); ++n)
        if (g_installed[n] != 0)
            ::sigaction(kStopSignals[n], &g_previous[n], nullptr);
    g_token.store(nullptr);
    g_active = false;
}

int StopSignals::received() { return g_received.load(); }

}  // namespace vantilo::cli
