/*
 * Runs submitted jobs one by one, in order, on a thread that sleeps until work or a stop arrives.
 */
#include "shell/command_thread.h"

namespace vantilo::shell {

CommandThread::CommandThread() : m_thread([this] { loop(); }) {}

CommandThread::~CommandThread() { stop(); }

void CommandThread::submit(Job job) {
    {
        std::lock_guard lock(m_mutex);
        // A job submitted after stop() is dropped silently.
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void CommandThread::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void CommandThread::loop() {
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
        // Runs with the mutex released, so submit() and stop() do not block on the lock during a
        // long job.
        job();
    }
}

}  // namespace vantilo::shell
