#include "scene/LocalWorkQueue.h"

#include <utility>

namespace OrvEngine {

namespace {

// An empty function would throw std::bad_function_call out of the main loop;
// nothing posts one on purpose, so it simply counts as done.
void call(const std::shared_ptr<LocalWorkQueue::Event>& event) {
    if (event->work)
        event->work();
}

}  // namespace

void LocalWorkQueue::post(std::int32_t countdown, bool parallel, std::function<void()> work) {
    auto event = std::make_shared<Event>();
    event->work = std::move(work);
    event->countdown = countdown;
    event->parallel = parallel;
    queue.push_back(std::move(event));
}

void LocalWorkQueue::run() {
    while (!queue.empty() && queue.front()->parallel && queue.front()->countdown > 0) {
        waiting.push_back(queue.front());
        queue.pop_front();
    }

    // The event is held by value while its work runs: the work may post, which
    // grows the deque behind it.
    while (!queue.empty()) {
        std::shared_ptr<Event> head = queue.front();
        if (--head->countdown > 0)
            break;
        call(head);
        queue.pop_front();
    }

    // Work run here may only post to `queue`, so indices into `waiting` stay
    // valid; the event is held by value while it runs.
    for (std::size_t i = 0; i < waiting.size();) {
        std::shared_ptr<Event> event = waiting[i];
        if (--event->countdown <= 0) {
            call(event);
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

}  // namespace OrvEngine
