// The process-wide socket start-up: Linux needs none, so this only counts the
// connectors alive.
#pragma once

#include <atomic>

namespace OrvNet {

class SocketGuard {
public:
    SocketGuard() { ++count(); }
    ~SocketGuard() { --count(); }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;

private:
    static std::atomic<int>& count() {
        static std::atomic<int> n{0};
        return n;
    }
};

}  // namespace OrvNet
