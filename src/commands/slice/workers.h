#pragma once
// A few threads that encode and write slices while the calling thread keeps
// every decision that depends on order: progress events, names, conflicts.
//
// What a caller and the disk can observe stays what one slice after another
// gives: a slice's target is decided only after every earlier slice that
// could write that same file has finished (so "does it exist?" gets the
// sequential answer), outcomes come back in submission order, and the number
// and size of slices in flight are bounded so memory stays predictable.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/cancel.h"
#include "common/result.h"

namespace vantilo::slice {

// Written with this many bytes on disk, or skipped (no value) because the
// target existed under the "skip" strategy.
using SliceOutcome = std::optional<std::uint64_t>;

class SliceWorkers {
public:
    using Work = std::function<Result<SliceOutcome>()>;

    // `workers` threads (none: every slice runs on the calling thread when it
    // is submitted) for `slots` outcomes. Threads that cannot be started are
    // simply not used. Once `cancel` is requested, work that has not started
    // is not run: its outcome is the failure "已取消" (msg::slice_cancelled).
    SliceWorkers(std::size_t workers, std::size_t slots, const CancelToken* cancel = nullptr);
    ~SliceWorkers();
    SliceWorkers(const SliceWorkers&) = delete;
    SliceWorkers& operator=(const SliceWorkers&) = delete;

    // The number of worker threads that actually run.
    std::size_t worker_count() const { return m_threads.size(); }

    // Returns once no slice in flight writes a file that could be `path`.
    void wait_for_writes_to(const std::filesystem::path& path);

    // Runs `work`, which writes `target`, and keeps its outcome in `slot`.
    // `bytes` is what the slice holds in memory while it runs; submitting
    // waits while the slices in flight hold too much, unless none is.
    void submit(std::size_t slot, const std::filesystem::path& target, std::uint64_t bytes, Work work);

    // An outcome decided without any work (a refusal, a skip).
    void record(std::size_t slot, Result<SliceOutcome> outcome);

    // Waits until `slot` has its outcome (from its work or a record) and
    // returns it; the outcome stays for finish(). An exception thrown by the
    // slot's work is thrown again here.
    Result<SliceOutcome> outcome_of(std::size_t slot);

    // Waits for every slice, stops the threads and returns the outcomes in
    // slot order. An exception thrown by a slice's work is thrown again here,
    // the one of the lowest slot first.
    std::vector<Result<SliceOutcome>> finish();

    // Two spellings of one file get the same key: the folder resolved through
    // links, the name compared without ASCII case (some file systems ignore
    // it). Merging two different files only costs a wait.
    static std::string write_key(const std::filesystem::path& path);

private:
    struct Job {
        std::size_t slot = 0;
        std::string key;
        std::uint64_t bytes = 0;
        Work work;
    };

    bool cancel_requested() const { return m_cancel != nullptr && m_cancel->requested(); }
    void run_worker();
    void run_job(Job& job, bool cancelled);
    void complete(const Job& job, std::optional<Result<SliceOutcome>> outcome, std::exception_ptr thrown);
    void stop_threads();

    const CancelToken* m_cancel;
    std::vector<std::optional<Result<SliceOutcome>>> m_outcomes;
    std::vector<std::exception_ptr> m_thrown;

    std::mutex m_mutex;
    std::condition_variable m_work_ready;
    std::condition_variable m_work_done;
    std::deque<Job> m_queue;
    std::unordered_map<std::string, std::size_t> m_writing;  // key -> slices in flight writing it
    std::size_t m_in_flight = 0;
    std::uint64_t m_bytes_in_flight = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace vantilo::slice
