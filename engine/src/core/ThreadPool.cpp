#include "core/ThreadPool.h"

#include "os/Report.h"

#include <exception>
#include <string>

namespace OrvEngine {

ThreadPool* ThreadPool::instance() {
    // Kept for the life of the process: the workers sit blocked in pop() when
    // the program exits, and exit does not wait for them.
    static ThreadPool* pool = new ThreadPool(default_worker_count);
    return pool;
}

ThreadPool::ThreadPool(int worker_count) {
    log.set_channel("ThreadPool");
    workers.reserve(worker_count > 0 ? static_cast<std::size_t>(worker_count) : 0);
    try {
        for (int i = 0; i < worker_count; ++i)
            workers.emplace_back(Worker{this});
    } catch (...) {
        // Release the threads already started before the error leaves the
        // constructor (a joinable thread must not be destroyed).
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : workers)
            t.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : workers)
        if (t.joinable())
            t.join();
}

template <class F>
void ThreadPool::guarded(const char* what, int task_number, F&& f) {
    std::string reason;
    try {
        f();
        return;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown exception";
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ORV_LOG(log) << "task " << task_number << " " << what << " failed: " << reason;
    }
    OrvOs::report_format("ThreadPool: task %d %s failed: %s\n", task_number, what, reason.c_str());
}

void ThreadPool::queue(std::function<void()> work, std::function<void(const TaskResult&)> done) {
    if (workers.empty()) {
        // No threads to hand the work to: do it all here, unnumbered.
        guarded("work", 0, [&] { work(); });
        const TaskResult result;
        guarded("completion", 0, [&] { done(result); });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto task = std::make_shared<Task>();
        task->work = std::move(work);
        task->done = std::move(done);
        task->result.task_number = ++queued_count;
        ++outstanding;
        pending.push_back(std::move(task));
    }
    wake.notify_one();
}

std::shared_ptr<ThreadPool::Task> ThreadPool::pop() {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return stopping || !pending.empty(); });
    if (stopping)
        return {};
    std::shared_ptr<Task> task = std::move(pending.front());
    pending.pop_front();
    return task;
}

void ThreadPool::finish(std::shared_ptr<Task> task) {
    // Moved, not copied: the worker keeps no reference, so the task (and what
    // its lambdas captured) is destroyed on the main thread after completion.
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(std::move(task));
    }
    finished_one.notify_all();
}

void ThreadPool::Worker::operator()() const {
    for (std::shared_ptr<Task> task = pool->pop(); task; task = pool->pop()) {
        Task& t = *task;
        // An empty work throws std::bad_function_call, caught like any other.
        pool->guarded("work", t.result.task_number, [&t] { t.work(); });
        pool->finish(std::move(task));
    }
}

void ThreadPool::update() {
    // Only what has finished by now: a completion that queues more work cannot
    // keep this call going (its completion runs in a later update).
    std::deque<std::shared_ptr<Task>> ready;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (finished.empty())
            return;
        ready.swap(finished);
    }
    while (!ready.empty()) {
        std::shared_ptr<Task> task = std::move(ready.front());
        ready.pop_front();
        const TaskResult result = task->result;
        guarded("completion", result.task_number, [&] { task->done(result); });
        task.reset();
        std::lock_guard<std::mutex> lock(mutex);
        --outstanding;
    }
}

void ThreadPool::complete_all() {
    for (;;) {
        update();
        std::unique_lock<std::mutex> lock(mutex);
        finished_one.wait(lock, [this] { return outstanding == 0 || !finished.empty(); });
        if (outstanding == 0)
            return;
    }
}

std::size_t ThreadPool::pending_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return pending.size();
}

std::size_t ThreadPool::finished_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished.size();
}

std::size_t ThreadPool::outstanding_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return outstanding;
}

}  // namespace OrvEngine
