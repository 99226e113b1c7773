/*
 * Spreads indexed tasks over the calling thread and helper threads, which all draw indexes from
 * one shared counter until it reaches the count or a task throws. A thread-local flag, set while a
 * thread works, keeps nested runs on their own thread. The first exception is held under a mutex
 * and leaves on the calling thread once the helpers are joined.
 */
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/platform.h"

namespace vantilo {
namespace {

constexpr std::size_t kMaxWorkers = 8;

thread_local bool t_serial = false;

}  // namespace

std::size_t machine_workers() {
    std::size_t processors = platform::usable_processors();
    if (processors <= 1)
        return 0;
    return std::min(processors, kMaxWorkers);
}

// The earlier value is kept so that an inner scope's end does not clear the mark of an outer one.
SerialScope::SerialScope() : m_previous(t_serial) { t_serial = true; }

SerialScope::~SerialScope() { t_serial = m_previous; }

void run_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::size_t threads = t_serial ? 0 : std::min(machine_workers(), count);
    if (threads <= 1) {
        for (std::size_t n = 0; n < count; ++n)
            task(n);
        return;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr thrown;
    auto work = [&] {
        SerialScope serial;
        // The failure flag is read before an index is taken, so an index below count, once taken,
        // is run.
        for (std::size_t n; !failed.load(std::memory_order_relaxed) && (n = next.fetch_add(1)) < count;) {
            try {
                task(n);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!thrown)
                    thrown = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t n = 1; n < threads; ++n) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the rest runs on those there are
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (thrown)
        std::rethrow_exception(thrown);
}

}  // namespace vantilo
