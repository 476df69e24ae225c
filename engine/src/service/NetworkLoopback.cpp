#include "service/NetworkLoopback.h"

#include <iterator>
#include <utility>

namespace OrvEngine {

bool NetworkLoopback::post_request(const std::string&, Callback callback) {
    requests.push_back(Request{kCountdown, std::move(callback)});
    return true;
}

void NetworkLoopback::update() {
    // The answers run after the walk, on a list of their own, so that an
    // answer may post (into `requests`) while nothing is being iterated.
    std::vector<Request> walking;
    walking.swap(requests);
    std::vector<Callback> due;
    std::vector<Request> waiting;
    waiting.reserve(walking.size());
    for (Request& request : walking) {
        if (--request.countdown < 1)
            due.push_back(std::move(request.callback));
        else
            waiting.push_back(std::move(request));
    }
    for (Callback& callback : due) {
        if (callback)
            callback(true);
    }
    // Requests still waiting keep their place ahead of those just posted.
    waiting.insert(waiting.end(), std::make_move_iterator(requests.begin()), std::make_move_iterator(requests.end()));
    requests = std::move(waiting);
}

}  // namespace OrvEngine
