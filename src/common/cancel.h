#pragma once
// A request to stop a long command early, set from another thread (the
// window's UI thread) or from a signal handler (vantilo-cli), and read by the
// command between units of work.

#include <atomic>

namespace vantilo {

class CancelToken {
public:
    // Asks the command to stop. Safe in a signal handler: it is one store to
    // a lock-free atomic.
    void request() noexcept { m_requested.store(true, std::memory_order_release); }

    // Forgets an earlier request; the command that starts next calls it.
    void clear() noexcept { m_requested.store(false, std::memory_order_release); }

    bool requested() const noexcept { return m_requested.load(std::memory_order_acquire); }

private:
    // A signal handler may only touch atomics that never take a lock.
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> m_requested{false};
};

}  // namespace vantilo
