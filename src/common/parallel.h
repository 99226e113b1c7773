#pragma once

// Work split across the machine's processors inside one command.

#include <cstddef>
#include <functional>

namespace vantilo {

// Worker threads worth starting on this machine: one per processor this
// process may run on, at most 8; 0 on a single processor, where the work
// is best left on the calling thread.
std::size_t machine_workers();

// Runs task(0) ... task(count - 1), each exactly once, on the calling thread
// and up to machine_workers() - 1 more, and returns when all have finished.
// Tasks are taken in index order. The first exception thrown by a task is
// rethrown here after every started task has finished (the tasks not yet
// started then do not run).
//
// Called from inside a task, or from a thread that runs other parallel work
// (see SerialScope), the tasks run one after another on the calling thread:
// nested splits would only multiply threads.
void run_parallel(std::size_t count, const std::function<void(std::size_t)>& task);

// Marks the current thread, for its lifetime, as one of several already
// working in parallel: run_parallel on it does not start more threads.
class SerialScope {
public:
    SerialScope();
    ~SerialScope();
    SerialScope(const SerialScope&) = delete;
    SerialScope& operator=(const SerialScope&) = delete;

private:
    bool m_previous;
};

}  // namespace vantilo
