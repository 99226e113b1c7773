#pragma once
// A few threads that take jobs from one queue in the order they arrived. The
// documents shown in the window have two of their own, so that opening a large
// image never waits behind an export on the command thread, and no tile waits
// behind an image being opened.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantilo::shell {

class WorkQueue {
public:
    using Job = std::function<void()>;

    // Starts `threads` threads (at least one).
    explicit WorkQueue(std::size_t threads);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues a job; the next free thread runs it. Ignored once stopping.
    void submit(Job job);

    // Drops the jobs that have not started, on the calling thread, and waits
    // for the running ones to finish. Idempotent.
    void stop();

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace vantilo::shell
