#pragma once
// The one thread that runs the program's commands: one at a time, in the order
// they arrived, never on the UI thread, so that a long export neither freezes
// the window nor holds back its progress events.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantilo::shell {

class CommandThread {
public:
    using Job = std::function<void()>;

    CommandThread();
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // Queues a job behind every job submitted before it.
    void submit(Job job);

    // Drops the jobs that have not started and waits for the running one to
    // finish, so that no file is left half written. Idempotent.
    void stop();

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace vantilo::shell
