/*
 * Drives the thread pool through the life of a task: queued by add_task, worked on by a worker,
 * finished, and completed inside update or complete_all on the thread that calls them. Since
 * timing between threads varies, the tests do not guess it. A Gate holds work inside a worker
 * until it is released, and wait_finished waits for work to end without running completions. Both
 * give up after kPatience, so a hang shows as a failure.
 */
#include "Patience.h"
#include "ReportCapture.h"
#include "core/ThreadPool.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using OrvEngine::TaskResult;
using OrvEngine::ThreadPool;

namespace {

// Upper bound for waiting on other threads; reaching it means a hang.
constexpr auto kPatience = OrvTestSupport::patience(std::chrono::seconds(60));

// Work that waits until the test lets it go, counting how many have started.
class Gate {
public:
    // Each caller uses up one release, so release(1) lets exactly one of several held tasks go on.
    void enter() {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        ids.insert(std::this_thread::get_id());
        // Held tasks and wait_started share this condition variable, so all are woken and each
        // checks its own condition; waking just one could pick the wrong waiter.
        changed.notify_all();
        changed.wait(lock, [this] { return releases > 0; });
        --releases;
    }
    bool wait_started(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return started >= count; });
    }
    void release(int count) {
        std::lock_guard<std::mutex> lock(mutex);
        // Releases are added up and kept, so one given before a task reaches its wait is not lost.
        releases += count;
        changed.notify_all();
    }
    int started_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }
    std::size_t distinct_threads() {
        std::lock_guard<std::mutex> lock(mutex);
        return ids.size();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    // Counts entries and never goes down, so it also includes tasks that have left.
    int started = 0;
    int releases = 0;
    std::set<std::thread::id> ids;
};

// Waits until the pool holds `count` finished tasks (the main thread's only
// way to see that work is done without running completions).
bool wait_finished(ThreadPool& pool, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Finished tasks are counted until update takes them, so `count` means those since the last
    // update, not since the pool was made.
    while (pool.finished_count() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

int thread_count() {
    int n = 0;
    // On Linux this folder has one entry per thread of the process; names with a leading dot are
    // "." and "..". If it cannot be opened the result is 0.
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

TEST(ThreadPool, InstanceIsOneProcessWidePoolOfFourWorkers) {
    ThreadPool* first = ThreadPool::instance();
    // Counted after the first instance() call, so that the pool's own workers are already
    // included.
    const int threads = thread_count();
    EXPECT_EQ(ThreadPool::instance(), first);
    EXPECT_EQ(first->worker_count(), 4u);
    // Threads of pools from earlier tests may still be leaving, never arriving.
    EXPECT_LE(thread_count(), threads) << "a second instance() call starts no threads";
}

TEST(ThreadPool, RunsEveryTaskOnOneOfItsFourWorkers) {
    ThreadPool pool;
    EXPECT_EQ(pool.worker_count(), 4u);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    for (int i = 0; i < 200; ++i)
        pool.add_task(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                ids.insert(std::this_thread::get_id());
            },
            [](const TaskResult&) {});
    ASSERT_TRUE(wait_finished(pool, 200));
    std::lock_guard<std::mutex> lock(mutex);
    // One quick worker may take all 200 tasks, so only the range from 1 to 4 is certain.
    EXPECT_GE(ids.size(), 1u);
    EXPECT_LE(ids.size(), 4u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadPool, UpdateWithNothingFinishedCallsNothing) {
    ThreadPool pool;
    pool.update();
    Gate gate;
    int completions = 0;
    pool.add_task([&] { gate.enter(); }, [&](const TaskResult&) { ++completions; });
    // Without this wait the next update might run before the work has begun, and the case of work
    // still running would not be tested.
    ASSERT_TRUE(gate.wait_started(1));
    pool.update();  // the work is still running
    EXPECT_EQ(completions, 0);
    gate.release(1);
    ASSERT_TRUE(wait_finished(pool, 1));
    EXPECT_EQ(completions, 0) << "completions run only inside update";
    pool.update();
    EXPECT_EQ(completions, 1);
    pool.update();
    EXPECT_EQ(completions, 1);
}

TEST(ThreadPool, WorkRunsOnAWorkerAndCompletionOnTheUpdatingThread) {
    ThreadPool pool;
    std::thread::id work_thread, done_thread;
    pool.add_task([&] { work_thread = std::this_thread::get_id(); },
                  [&](const TaskResult&) { done_thread = std::this_thread::get_id(); });
    ASSERT_TRUE(wait_finished(pool, 1));
    pool.update();
    EXPECT_NE(work_thread, std::this_thread::get_id());
    EXPECT_EQ(done_thread, std::this_thread::get_id());
}

TEST(ThreadPool, FiveTasksFourRunTogetherFifthWaitsForAFreeWorker) {
    ThreadPool pool;
    Gate gate;
    int completions = 0;
    for (int i = 0; i < 5; ++i)
        pool.add_task([&] { gate.enter(); }, [&](const TaskResult&) { ++completions; });

    ASSERT_TRUE(gate.wait_started(4));
    // All four workers are held inside their work, so nothing can take the fifth.
    EXPECT_EQ(gate.started_count(), 4);
    EXPECT_EQ(gate.distinct_threads(), 4u);
    EXPECT_EQ(pool.pending_count(), 1u);

    // One held task leaves, and its worker is then free to take the fifth.
    gate.release(1);
    ASSERT_TRUE(gate.wait_started(5));
    EXPECT_EQ(pool.pending_count(), 0u);
    // Nothing pending, yet at least four works still run: all five are outstanding.
    EXPECT_EQ(pool.outstanding_count(), 5u);
    // With the one given above this makes five releases for five tasks; with fewer, a worker would
    // stay held for good.
    gate.release(4);
    ASSERT_TRUE(wait_finished(pool, 5));
    // A finished task stays outstanding until its completion has run, so the number falls only
    // with the update below.
    EXPECT_EQ(pool.outstanding_count(), 5u);
    pool.update();
    EXPECT_EQ(completions, 5);
    EXPECT_EQ(pool.outstanding_count(), 0u);
}

TEST(ThreadPool, CompleteAllWaitsForRunningWorkAndRunsEveryCompletionEvenOfTasksItQueues) {
    ThreadPool pool;
    Gate gate;
    std::vector<int> order;
    pool.add_task([&] { gate.enter(); },
                  [&](const TaskResult& first) {
                      order.push_back(first.task_number);
                      pool.add_task([] {}, [&](const TaskResult& second) { order.push_back(second.task_number); });
                  });
    ASSERT_TRUE(gate.wait_started(1));
    // The release has to come from another thread, because this one is blocked inside
    // complete_all. The delay makes it likely that the wait has begun by then; the result is the
    // same if it has not.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.release(1);
    });
    pool.complete_all();
    opener.join();
    // The 2 shows that complete_all also waited for the task queued by the first completion.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(pool.outstanding_count(), 0u);
    pool.complete_all();  // nothing queued: returns at once
}

TEST(ThreadPool, TaskNumbersFollowTheQueueOrderFromOne) {
    ThreadPool pool;
    std::vector<int> numbers(6, 0);
    // Each completion writes to the slot of its place in the queue, so the check holds in whatever
    // order the workers finish.
    for (int i = 0; i < 6; ++i)
        pool.add_task([] {},
                      [&numbers, i](const TaskResult& r) { numbers[static_cast<std::size_t>(i)] = r.task_number; });
    ASSERT_TRUE(wait_finished(pool, 6));
    pool.update();
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(ThreadPool, CompletionMayQueueATaskWhoseCompletionRunsInALaterUpdate) {
    ThreadPool pool;
    std::vector<int> order;
    pool.add_task([] {},
                  [&](const TaskResult& first) {
                      order.push_back(first.task_number);
                      pool.add_task([] {}, [&](const TaskResult& second) { order.push_back(second.task_number); });
                      // Let the new task finish while this update is still running: it must
                      // still wait for the next update.
                      ASSERT_TRUE(wait_finished(pool, 1));
                  });
    ASSERT_TRUE(wait_finished(pool, 1));
    pool.update();
    EXPECT_EQ(order, (std::vector<int>{1}));
    // The update had already taken the first task out, so the one left is the task its completion
    // queued.
    EXPECT_EQ(pool.finished_count(), 1u);
    pool.update();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ThreadPool, ThrowingWorkIsReportedAndTheTaskStillCompletes) {
    ThreadPool pool;
    std::vector<int> completed;
    auto done = [&](const TaskResult& r) { completed.push_back(r.task_number); };
    // In place before any work is queued, since the workers may report failures at once.
    OrvTestSupport::ReportCapture reports;
    pool.add_task([] { throw std::runtime_error("texture decode failed"); }, done);
    // An int is not a std::exception and has no message, so the report can only say "unknown
    // exception".
    pool.add_task([] { throw 7; }, done);
    pool.add_task(std::function<void()>(), done);  // empty work: bad_function_call
    pool.add_task([] {}, done);
    ASSERT_TRUE(wait_finished(pool, 4));
    pool.update();
    const std::string out = reports.text();

    // Four workers may finish in any order; what counts is that each number appears once.
    std::sort(completed.begin(), completed.end());
    EXPECT_EQ(completed, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_NE(out.find("texture decode failed"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown exception"), std::string::npos) << out;
    EXPECT_NE(out.find("task 3 work failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("task 4"), std::string::npos) << out;

    // The workers survived: a further task still runs.
    std::atomic<bool> ran{false};
    pool.add_task([&] { ran = true; }, done);
    ASSERT_TRUE(wait_finished(pool, 1));
    EXPECT_TRUE(ran);
}

TEST(ThreadPool, ThrowingCompletionIsReportedAndLaterCompletionsStillRun) {
    ThreadPool pool;
    int later = 0;
    pool.add_task([] {}, [](const TaskResult&) { throw std::logic_error("bad completion"); });
    // Waiting here before queueing the second task ensures that the throwing completion comes
    // first in the update.
    ASSERT_TRUE(wait_finished(pool, 1));
    pool.add_task([] {}, [&](const TaskResult&) { ++later; });
    ASSERT_TRUE(wait_finished(pool, 2));
    OrvTestSupport::ReportCapture reports;
    EXPECT_NO_THROW(pool.update());
    const std::string out = reports.take();
    EXPECT_EQ(later, 1);
    EXPECT_NE(out.find("task 1 completion failed: bad completion"), std::string::npos) << out;
    // Task 3 of this pool; calling its empty completion throws, and update must report that too
    // without letting it out.
    pool.add_task(std::function<void()>([] {}), std::function<void(const TaskResult&)>());  // empty completion
    ASSERT_TRUE(wait_finished(pool, 1));
    EXPECT_NO_THROW(pool.update());
    EXPECT_NE(reports.text().find("task 3 completion failed"), std::string::npos);
}

TEST(ThreadPool, TaskIsDestroyedOnTheUpdatingThread) {
    ThreadPool pool;
    struct Witness {
        std::thread::id* where = nullptr;
        ~Witness() {
            if (where)
                *where = std::this_thread::get_id();
        }
    };
    std::thread::id destroyed;
    auto witness = std::make_shared<Witness>();
    witness->where = &destroyed;
    // Work and completion both hold a copy, so the witness dies with whichever of them is
    // destroyed last.
    pool.add_task([w = witness] {}, [w = witness](const TaskResult&) {});
    // The test gives up its own reference; otherwise the witness would outlive the task and the
    // check would say nothing about it.
    witness.reset();
    ASSERT_TRUE(wait_finished(pool, 1));
    pool.update();
    // A default thread id matches no running thread, so equality also proves that the destructor
    // ran.
    EXPECT_EQ(destroyed, std::this_thread::get_id());
}

TEST(ThreadPool, PoolWithoutWorkersRunsTasksOnTheCaller) {
    ThreadPool pool(0);
    EXPECT_EQ(pool.worker_count(), 0u);
    std::vector<std::string> steps;
    pool.add_task([&] { steps.push_back("work"); },
                  [&](const TaskResult& r) { steps.push_back("done " + std::to_string(r.task_number)); });
    // With no workers add_task itself runs the work and then the completion before it returns, and
    // the task number is 0 instead of counting from 1. That leaves nothing for the update below.
    EXPECT_EQ(steps, (std::vector<std::string>{"work", "done 0"}));
    pool.update();
    EXPECT_EQ(steps.size(), 2u);
}

}  // namespace
