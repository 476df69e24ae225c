#include "core/Log.h"

#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

namespace OrvUtility {

namespace {

// Discards everything: a stream without a buffer only sets its state bits.
// Created once for the whole process and never destroyed.
std::ostream& null_stream() {
    static std::ostream* stream = new std::ostream(nullptr);
    return *stream;
}

// The part of a source path after its last separator. Builds here write "/",
// paths carried over from other tools may hold "\".
const char* file_name_of(const char* path) {
    if (!path)
        return "";
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    return name;
}

}  // namespace

Log::Log() : output(&std::cout) { LogHub::instance(); }

Log::Log(HubTag) : output(&std::cout) {}

void Log::set_channel(const std::string& /*name*/) { output = &null_stream(); }

const char* Log::build_stamp() { return __DATE__ " " __TIME__; }

std::ostream& Log::begin_line(const LogLocation& location) {
    line << build_stamp();
    if (location.with_location)
        line << '\t' << file_name_of(location.file) << ':' << location.line;
    line << " >> ";
    return line;
}

void Log::end_line() {
    // Output is off: the finished line goes nowhere.
    line.str(std::string());
    line.clear();
}

Log& Log::instance_all() {
    static Log* all = [] {
        Log* log = new Log();
        log->set_channel("all");
        return log;
    }();
    return *all;
}

void Log::remove_old_logs() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = "logs";
    if (!fs::is_directory(folder, ec))
        return;
    // Collect first, then delete, so the listing is not disturbed by removals.
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".olog"))
            names.push_back(name);
    }
    for (const std::string& name : names) {
        const fs::path path = std::string("logs") + "/" + name;
        // A folder that happens to match is not a log file (and deleting it
        // would fail on the original platform too).
        if (fs::is_directory(fs::symlink_status(path, ec)))
            continue;
        fs::remove(path, ec);
    }
}

LogHub::LogHub() : main(Log::HubTag{}) {
    Log::remove_old_logs();
    main.set_channel("main");
}

LogHub& LogHub::instance() {
    static LogHub* hub = new LogHub();
    return *hub;
}

void LogHub::add_listener(const Listener& listener) {
    auto copy = std::make_shared<Listener>(listener);
    std::lock_guard<std::mutex> guard(listeners_lock);
    listeners.push_back(std::move(copy));
}

void LogHub::call_listeners(const LogEvent& event) {
    std::vector<std::shared_ptr<Listener>> current;
    {
        std::lock_guard<std::mutex> guard(listeners_lock);
        current = listeners;
    }
    // Called outside the lock: a listener may log or add a listener.
    for (const std::shared_ptr<Listener>& listener : current)
        (*listener)(event);
}

std::size_t LogHub::listener_count() const {
    std::lock_guard<std::mutex> guard(listeners_lock);
    return listeners.size();
}

}  // namespace OrvUtility
