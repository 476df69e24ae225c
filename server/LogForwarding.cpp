/*
 * Log events enter through the hub listener, which holds only a weak pointer, and reach the script
 * through call_script. That happens straight away on the main thread, or by way of the locked
 * queue and deliver from another one. The Lua state is held weakly too: once it is gone, texts are
 * dropped.
 */
#include "LogForwarding.h"

#include "core/Holders.h"

#include "OrvLua/Object.h"

LogForwarding::LogForwarding(std::weak_ptr<OrvLua::StateInterface> lua_)
    : lua(std::move(lua_)), main_thread(std::this_thread::get_id()) {}

void LogForwarding::listen(const std::shared_ptr<LogForwarding>& forwarding) {
    std::weak_ptr<LogForwarding> weak = forwarding;
    OrvUtility::LogHub::instance().add_listener([weak](const OrvUtility::LogEvent& event) {
        if (auto alive = weak.lock())
            alive->on_log(event);
    });
}

void LogForwarding::on_log(const OrvUtility::LogEvent& event) {
    if (std::this_thread::get_id() == main_thread) {
        call_script(event.text);
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    waiting.push_back(event.text);
}

void LogForwarding::deliver() {
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Taking the whole queue in one swap lets the script run with the mutex free, so other
        // threads can go on queueing meanwhile.
        texts.swap(waiting);
    }
    for (const std::string& text : texts)
        call_script(text);
}

void LogForwarding::call_script(const std::string& text) {
    auto state = lua.lock();
    if (!state)
        return;
    OrvLua::Object callback = state->get_global("on_message");
    if (callback.is_function())
        callback.call(text);
}
