/*
 * Checks how run_parallel hands out tasks, waits for them, passes on exceptions and stays serial
 * when nested or under a SerialScope. Tasks record what happened in atomics or under a mutex, and
 * the tests read the totals once the call has returned. The results are therefore only sound if
 * run_parallel waits for its tasks.
 */
#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantilo {
namespace {

TEST(RunParallel, RunsEveryTaskOnceAndWaitsForAll) {
    for (std::size_t count : {0u, 1u, 2u, 7u, 100u}) {
        std::vector<std::atomic<int>> runs(count);
        run_parallel(count, [&](std::size_t n) { ++runs[n]; });
        for (std::size_t n = 0; n < count; ++n)
            EXPECT_EQ(runs[n].load(), 1) << "task " << n << " of " << count;
    }
}

TEST(RunParallel, RethrowsATasksExceptionAfterTheOthersFinish) {
    std::atomic<int> running{0}, finished{0};
    EXPECT_THROW(run_parallel(16,
                              [&](std::size_t n) {
                                  ++running;
                                  // Task 3 leaves after counting itself in but before counting
                                  // itself out. The other 15 do both, so 16 - 15 = 1 remains; a
                                  // higher value means a task was still under way.
                                  if (n == 3)
                                      throw std::runtime_error("task 3");
                                  ++finished;
                                  --running;
                              }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 1) << "only the throwing task is left counted: every other one has finished";
}

TEST(RunParallel, NestedOrMarkedSerialWorkStaysOnTheCallingThread) {
    std::mutex mutex;
    std::set<std::thread::id> nested_threads;
    std::atomic<bool> nested_elsewhere{false};
    run_parallel(4, [&](std::size_t) {
        std::thread::id outer = std::this_thread::get_id();
        run_parallel(4, [&](std::size_t) {
            if (std::this_thread::get_id() != outer)
                nested_elsewhere = true;
        });
    });
    EXPECT_FALSE(nested_elsewhere);

    // Lasts to the end of the test, so it must come after the nested half, which needs an unmarked
    // caller.
    SerialScope serial;
    std::thread::id caller = std::this_thread::get_id();
    run_parallel(8, [&](std::size_t) {
        std::lock_guard lock(mutex);
        nested_threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(nested_threads, std::set<std::thread::id>{caller});
}

}  // namespace
}  // namespace vantilo
