// Named loggers and the process-wide log hub.
//
// A logger composes each report as one line: the build stamp ("Mmm dd yyyy
// hh:mm:ss"), optionally a tab and "file:line", then " >> " and the message.
// Logging is switched off at the output: every logger is pointed at a null
// stream by set_channel, no log file is ever opened, and end_line drops the
// finished line. Listeners can be registered with the hub; the loggers call
// none of them (only call_listeners does).
// Messages meant for the user are written to standard output directly by the
// code that reports them, not through a logger.
//
// The first logger constructed anywhere creates the hub, and creating the hub
// removes old "logs/*.olog" files from the working directory; nothing else in
// the engine touches that folder.
//
// Loggers take no lock: each one is used by one thread at a time (the hub's
// and the "all" logger on the main thread, an embedded logger under its
// owner's lock).
//
//     ORV_LOG(OrvUtility::Log::instance_all()) << "modified " << path;
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace OrvUtility {

struct LogLocation {
    const char* file = "";  // source path; only the part after the last separator is printed
    unsigned int line = 0;
    int with_location = 0;  // non-zero: print "\tfile:line" after the stamp
};

struct LogEvent {
    std::string text;
};

class Log {
public:
    Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Points the logger at the process's null stream; the name is not kept.
    void set_channel(const std::string& name);

    // Starts a line with its prefix and returns the stream to write the
    // message to.
    std::ostream& begin_line(const LogLocation& location);
    // Ends the line: the collected text is dropped and the line buffer emptied.
    void end_line();

    // The partial line between begin_line and end_line ("" otherwise).
    std::string current_line() const { return line.str(); }
    // Where finished lines would go: standard output until set_channel, then
    // the null stream.
    std::ostream* output_stream() const { return output; }

    // The logger of channel "all", created on first use, never destroyed.
    static Log& instance_all();

    // Deletes every "logs/*.olog" entry below the working directory. A
    // missing "logs" folder (or a file of that name) skips it silently; an
    // entry that cannot be deleted is skipped.
    static void remove_old_logs();

    // "Mmm dd yyyy hh:mm:ss": when this program was built.
    static const char* build_stamp();

private:
    friend class LogHub;
    struct HubTag {};
    explicit Log(HubTag);  // the hub's own logger: must not ask for the hub

    std::ostringstream line;
    std::ofstream file;  // never opened
    std::ostream* output;
};

class LogHub {
public:
    using Listener = std::function<void(const LogEvent&)>;

    // Created on first use (removing the old log files), never destroyed. Not
    // in the engine's record: loggers live before and after any engine, on
    // every thread.
    static LogHub& instance();

    // Keeps a shared copy of the function. Any thread.
    void add_listener(const Listener& listener);
    // Calls every listener in the order added, on the calling thread (any
    // thread). The loggers never call it: their lines are dropped.
    void call_listeners(const LogEvent& event);

    std::size_t listener_count() const;
    Log& main_log() { return main; }

private:
    LogHub();

    mutable std::mutex listeners_lock;
    std::vector<std::shared_ptr<Listener>> listeners;
    Log main;
};

// One report as a single expression: the prefix on construction, the message
// through <<, end_line when the statement ends.
class LogLine {
public:
    LogLine(Log& log, const char* file, unsigned int line) : log(log), stream(log.begin_line({file, line, 0})) {}
    ~LogLine() { log.end_line(); }
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <class T>
    LogLine& operator<<(const T& value) {
        stream << value;
        return *this;
    }

private:
    Log& log;
    std::ostream& stream;
};

}  // namespace OrvUtility

#define ORV_LOG(logger) ::OrvUtility::LogLine((logger), __FILE__, __LINE__)
