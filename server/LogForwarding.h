// Hands the engine's log events to the server script's global "on_message".
// The Lua state belongs to the main thread, and worker threads log too: an
// event that arrives on another thread waits in a queue until the main
// thread's next step delivers it.
#pragma once

#include "core/Log.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OrvLua {
class StateInterface;
}

class LogForwarding {
public:
    // The calling thread is the main thread.
    explicit LogForwarding(std::weak_ptr<OrvLua::StateInterface> lua);

    // Registers a listener with the process log hub. The hub keeps its
    // listeners for good; this one does nothing once the forwarding is gone.
    static void listen(const std::shared_ptr<LogForwarding>& forwarding);

    // Any thread: on the main thread the script is called at once, elsewhere
    // the text is queued.
    void on_log(const OrvUtility::LogEvent& event);
    // Main thread: calls the script with every queued text, oldest first.
    void deliver();

private:
    void call_script(const std::string& text);

    std::weak_ptr<OrvLua::StateInterface> lua;
    const std::thread::id main_thread;
    std::mutex lock;
    std::vector<std::string> waiting;
};
