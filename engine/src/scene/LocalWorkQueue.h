// Work that must run later on the main thread, counted in passes of `run`
// rather than in time. The scene system runs its queue once at the end of
// every fixed step, so one pass is one step.
//
// A sequential event waits at the head of the queue and counts down only
// while it is there; a parallel event that reaches the head with passes left
// moves aside to the waiting list and counts down there, so it never holds up
// the events behind it. Work may post to the same queue while it runs (new
// events go to the back); it must not call `run`.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace OrvEngine {

class LocalWorkQueue {
public:
    struct Event {
        std::function<void()> work;
        std::int32_t countdown = 0;  // runs in the pass in which it reaches 0 or less
        bool parallel = false;
    };

    // Appends an event; never runs anything.
    void post(std::int32_t countdown, bool parallel, std::function<void()> work);

    // One pass: parallel events at the head move to `waiting`, then the head
    // of `queue` counts down and runs until one still has passes left, then
    // every waiting event counts down and those that reach 0 run.
    void run();

    // True when an event is still queued (the waiting list does not count).
    bool has_queued() const { return !queue.empty(); }
    bool empty() const { return queue.empty() && waiting.empty(); }

    std::deque<std::shared_ptr<Event>> queue;
    std::vector<std::shared_ptr<Event>> waiting;
};

}  // namespace OrvEngine
