#include "shell/work_queue.h"

#include <algorithm>
#include <utility>

namespace vantilo::shell {

WorkQueue::WorkQueue(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    m_threads.reserve(threads);
    for (std::size_t n = 0; n < threads; ++n)
        m_threads.emplace_back([this] { loop(); });
}

WorkQueue::~WorkQueue() { stop(); }

void WorkQueue::submit(Job job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void WorkQueue::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    // A dropped job may own things whose release wants this thread (a
    // request of the web view): it is destroyed here, outside the lock.
    dropped.clear();
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

void WorkQueue::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

}  // namespace vantilo::shell
