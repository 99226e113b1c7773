#pragma once
// What the shell's tests need in place of a window: a UI thread played by the
// test, and a folder of their own.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace vantilo::shell::testing_support {

// Collects the tasks posted to the UI thread and runs them on the test's
// thread when it asks. With a capacity, a poster waits while that many tasks
// are pending: a worker that posts a stream of events then stays at most that
// far ahead of the page.
class UiThread {
public:
    explicit UiThread(std::size_t capacity = 0) : m_capacity(capacity) {}

    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> task) { post(std::move(task)); };
    }

    void post(std::function<void()> task) {
        {
            std::unique_lock lock(m_mutex);
            m_room.wait(lock, [this] { return m_capacity == 0 || m_released || m_tasks.size() < m_capacity; });
            m_tasks.push_back(std::move(task));
        }
        m_posted.notify_all();
    }

    // Waits for the next posted task and runs it here; false after a while
    // with none.
    bool run_one() {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            if (!m_posted.wait_for(lock, std::chrono::seconds(20), [this] { return !m_tasks.empty(); }))
                return false;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        m_room.notify_all();
        task();
        return true;
    }

    std::size_t pending() {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }

    // Lets every poster through from now on (before the threads that post
    // are stopped, so that none of them waits for a page that has gone).
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_room.notify_all();
    }

private:
    std::size_t m_capacity;
    bool m_released = false;
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::condition_variable m_room;
    std::deque<std::function<void()>> m_tasks;
};

// A fresh folder under the system's temporary folder, removed with its content.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix)
        : m_path(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                                           std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

}  // namespace vantilo::shell::testing_support
