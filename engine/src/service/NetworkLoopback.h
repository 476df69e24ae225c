// The queue behind the scripts' service requests. Nothing leaves the
// process: every request is answered with true during the 20th update step
// after it was posted, in posting order. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace OrvEngine {

class NetworkLoopback {
public:
    // The answer of one request, called once with true when it is due. The
    // script-facing side wraps the script's callback in it (a callback that
    // is no function is simply not called); what it captures is released when
    // the request is answered or the queue is destroyed.
    using Callback = std::function<void(bool)>;

    static constexpr int kCountdown = 20;

    NetworkLoopback() = default;
    virtual ~NetworkLoopback() = default;
    NetworkLoopback(const NetworkLoopback&) = delete;
    NetworkLoopback& operator=(const NetworkLoopback&) = delete;

    // Queues the request; the name (and any data) are not used. Always true.
    virtual bool post_request(const std::string& name, Callback callback);
    // One update step: counts every pending request down and answers the due
    // ones. A request posted by an answer is counted from the next update.
    virtual void update();

    std::size_t pending() const { return requests.size(); }

private:
    struct Request {
        int countdown = kCountdown;
        Callback callback;
    };
    std::vector<Request> requests;
};

}  // namespace OrvEngine
