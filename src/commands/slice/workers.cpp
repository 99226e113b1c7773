#include "commands/slice/workers.h"

#include <system_error>
#include <utility>

#include "common/messages.h"
#include "common/parallel.h"
#include "common/paths.h"

namespace vantilo::slice {
namespace {

// Slices in flight may hold this much together; a single larger slice still
// runs, alone. Tiles of a few megabytes keep every worker busy well below it.
constexpr std::uint64_t kBytesInFlight = 128ull << 20;

}  // namespace

SliceWorkers::SliceWorkers(std::size_t workers, std::size_t slots, const CancelToken* cancel)
    : m_cancel(cancel), m_outcomes(slots), m_thrown(slots) {
    m_threads.reserve(workers);
    for (std::size_t n = 0; n < workers; ++n) {
        try {
            m_threads.emplace_back([this] { run_worker(); });
        } catch (const std::system_error&) {
            break;  // fewer threads; with none, slices run on the caller
        }
    }
}

SliceWorkers::~SliceWorkers() {
    // Left early (an exception on the caller's side): the queued work still
    // refers to the caller's data, so it finishes before the threads stop.
    stop_threads();
}

std::string SliceWorkers::write_key(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::weakly_canonical(path.parent_path(), error);
    if (error)
        folder = path.parent_path().lexically_normal();
    return folder.string() + '/' + fold_ascii_case(path.filename().string());
}

void SliceWorkers::wait_for_writes_to(const std::filesystem::path& path) {
    if (m_threads.empty())
        return;
    std::string key = write_key(path);
    std::unique_lock lock(m_mutex);
    m_work_done.wait(lock, [&] { return !m_writing.contains(key); });
}

void SliceWorkers::submit(std::size_t slot, const std::filesystem::path& target, std::uint64_t bytes, Work work) {
    Job job{slot, {}, bytes, std::move(work)};
    if (m_threads.empty()) {
        run_job(job, cancel_requested());
        return;
    }
    job.key = write_key(target);
    std::unique_lock lock(m_mutex);
    m_work_done.wait(lock, [&] {
        return m_in_flight == 0 || (m_in_flight < m_threads.size() && m_bytes_in_flight + bytes <= kBytesInFlight);
    });
    ++m_in_flight;
    m_bytes_in_flight += bytes;
    ++m_writing[job.key];
    m_queue.push_back(std::move(job));
    m_work_ready.notify_one();
}

void SliceWorkers::record(std::size_t slot, Result<SliceOutcome> outcome) {
    std::lock_guard lock(m_mutex);
    m_outcomes[slot].emplace(std::move(outcome));
}

Result<SliceOutcome> SliceWorkers::outcome_of(std::size_t slot) {
    std::unique_lock lock(m_mutex);
    m_work_done.wait(lock, [&] { return m_outcomes[slot].has_value() || m_thrown[slot] != nullptr; });
    if (m_thrown[slot])
        std::rethrow_exception(m_thrown[slot]);
    return *m_outcomes[slot];
}

void SliceWorkers::run_worker() {
    SerialScope serial;  // slices already keep every processor busy
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work_ready.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        // Asked under the lock, in queue order: once one slice sees a stop
        // request every later one does, so the slices that ran are always
        // the first ones submitted and the stopped ones are the rest.
        const bool cancelled = cancel_requested();
        lock.unlock();
        run_job(job, cancelled);
        lock.lock();
    }
}

void SliceWorkers::run_job(Job& job, bool cancelled) {
    std::optional<Result<SliceOutcome>> outcome;
    std::exception_ptr thrown;
    if (cancelled) {
        outcome.emplace(msg::slice_cancelled());
    } else {
        try {
            outcome.emplace(job.work());
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    job.work = nullptr;  // whatever the work captured goes now, not with the queue
    complete(job, std::move(outcome), thrown);
}

void SliceWorkers::complete(const Job& job, std::optional<Result<SliceOutcome>> outcome, std::exception_ptr thrown) {
    std::lock_guard lock(m_mutex);
    m_outcomes[job.slot] = std::move(outcome);
    m_thrown[job.slot] = thrown;
    if (m_threads.empty())
        return;
    --m_in_flight;
    m_bytes_in_flight -= job.bytes;
    if (auto writing = m_writing.find(job.key); writing != m_writing.end() && --writing->second == 0)
        m_writing.erase(writing);
    m_work_done.notify_all();
}

void SliceWorkers::stop_threads() {
    if (m_threads.empty())
        return;
    {
        std::unique_lock lock(m_mutex);
        m_work_done.wait(lock, [&] { return m_in_flight == 0; });
        m_stopping = true;
    }
    m_work_ready.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

std::vector<Result<SliceOutcome>> SliceWorkers::finish() {
    stop_threads();
    for (std::exception_ptr& thrown : m_thrown)
        if (thrown)
            std::rethrow_exception(thrown);
    std::vector<Result<SliceOutcome>> outcomes;
    outcomes.reserve(m_outcomes.size());
    for (auto& outcome : m_outcomes) {
        // Every slot is filled by the export; an empty one would be a fault
        // of the caller, reported like any failed slice rather than crashing.
        if (outcome)
            outcomes.push_back(std::move(*outcome));
        else
            outcomes.push_back(Unexpected(Failure{"slice not processed"}));
    }
    return outcomes;
}

}  // namespace vantilo::slice
