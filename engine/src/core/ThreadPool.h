// The worker thread pool: slow work (decoding, building fonts, reading models)
// runs on four worker threads; each finished task's completion runs later on
// the main thread, in update().
//
// One process-wide pool, created by the first instance() call on the main
// thread and never destroyed; its four workers start with it and wait on one
// condition variable for pending tasks. One mutex guards the pending queue,
// the finished queue and the task numbering. Workers take a task, run its
// work with no lock held, and move it to the finished queue; update() takes
// the tasks that had finished when it was entered and runs their completions
// with no lock held, so a completion may queue further tasks (their
// completions run in a later update). Completions run in the order in which
// the work finished, not the order of queuing.
//
// A work or completion that throws is caught: the failure is reported on
// standard output and the task still completes (a failed work still gets its
// completion, which then finds whatever the work left unset).
//
// A task's lambdas are destroyed on the main thread after the completion ran,
// never on a worker, so they may own main-thread-only objects.
#pragma once

#include "core/Log.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace OrvEngine {

struct TaskResult {
    int task_number = 0;  // serial number given when queued; the first queued task has 1
};

class ThreadPool {
public:
    struct Task {
        std::function<void()> work;                   // runs on a worker
        std::function<void(const TaskResult&)> done;  // runs on the main thread afterwards
        TaskResult result;
    };

    // What each worker thread runs: take, work, hand back, until released.
    struct Worker {
        ThreadPool* pool;
        void operator()() const;
    };

    static constexpr int default_worker_count = 4;

    // The process's pool, created with four workers by the first call. Not in
    // the engine's record: resources queue on it from workers and completions
    // where no record reaches, and its workers outlive every engine.
    static ThreadPool* instance();

    // The engine uses instance(); separate pools serve tests. A pool with no
    // workers runs each task at once on the caller. Throws std::system_error
    // when a thread cannot be started.
    explicit ThreadPool(int worker_count = default_worker_count);
    // Releases the workers (pending tasks are dropped, not run) and joins them.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues work for a worker and its completion for the main thread. Safe
    // from any thread.
    template <class Work, class Done>
    void add_task(Work&& work, Done&& done) {
        queue(std::function<void()>(std::forward<Work>(work)),
              std::function<void(const TaskResult&)>(std::forward<Done>(done)));
    }

    // The workers' blocking take: the oldest pending task, or empty once the
    // pool is stopping.
    std::shared_ptr<Task> pop();

    // Main thread only: runs the completions of the tasks that had finished
    // when it was entered. Never waits for a worker.
    void update();
    // Main thread only: waits for every queued task, running completions as
    // works finish (and those of tasks they queue), until none is left. What
    // owns a task's objects calls it before it frees them.
    void complete_all();

    std::size_t worker_count() const { return workers.size(); }
    std::size_t pending_count();
    std::size_t finished_count();
    // Tasks queued whose completion has not run yet, including those a worker
    // is running right now (counted neither pending nor finished).
    std::size_t outstanding_count();

private:
    void queue(std::function<void()> work, std::function<void(const TaskResult&)> done);
    void finish(std::shared_ptr<Task> task);
    // Runs f; a throw is reported (what = "work" or "completion") and swallowed.
    template <class F>
    void guarded(const char* what, int task_number, F&& f);

    std::deque<std::shared_ptr<Task>> pending;
    std::deque<std::shared_ptr<Task>> finished;
    std::vector<std::thread> workers;
    int queued_count = 0;
    std::size_t outstanding = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished_one;
    bool stopping = false;
    OrvUtility::Log log;  // used under `mutex` only
};

}  // namespace OrvEngine
