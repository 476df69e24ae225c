// One program started by an end-to-end test: its own working directory and
// environment, standard output and error read line by line with the time
// each line arrived, and a bounded wait for its end. The child is killed
// and reaped when the object goes, whatever happened in the test.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace E2e {

using Clock = std::chrono::steady_clock;

struct Line {
    std::string text;
    Clock::time_point when;
};

class ChildProcess {
public:
    // error_file, when given, takes standard error instead of the lines
    // (a test that reads the error stream whole).
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& working_directory,
                 const std::string& error_file = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    int process_id() const { return pid; }
    // The next line, or nothing at the end of output or after the timeout.
    std::optional<Line> read_line(std::chrono::milliseconds timeout);
    // Reads until a line equal to text arrives; nothing on timeout or end.
    std::optional<Line> wait_for(const std::string& text, std::chrono::milliseconds timeout);
    // The first group of the first line, already read or coming, that matches
    // the pattern whole; "" on timeout or end.
    std::string wait_for_match(const std::regex& pattern, std::chrono::milliseconds timeout);
    // Every line until the end of output (or the timeout).
    void read_all(std::chrono::milliseconds timeout);
    void signal(int number);
    // True once the child's output reached its end (it exited, or closed it).
    bool output_ended() const { return ended; }
    // The exit code, or -1 when the child did not exit normally in time.
    int wait(std::chrono::milliseconds timeout) { return wait(timeout, timeout); }
    // The same, for the last part of a longer wait: a child still running
    // at the end is noted as one that took more than the whole wait.
    int wait(std::chrono::milliseconds timeout, std::chrono::milliseconds whole_wait);
    // The signal that ended the child once wait reaped it; 0 when it exited.
    int end_signal() const { return reaped && WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

    std::vector<Line> lines;  // every line read so far
    // Taken just before the program was started: no line can have been
    // printed earlier.
    Clock::time_point started_at;
    // The lines, then what the test waited for and did not get, if anything.
    std::string transcript() const;
    // Notes a wait that ended without what it waited for (shown by transcript).
    void note_wait(const std::string& what, std::chrono::milliseconds timeout, const char* outcome);
    std::string waits;

private:
    int pid = -1;
    int output = -1;
    std::string pending;
    bool ended = false;
    bool reaped = false;
    int status = 0;
};

// The text of every line read so far.
inline std::vector<std::string> texts(const ChildProcess& child) {
    std::vector<std::string> result;
    for (const Line& line : child.lines)
        result.push_back(line.text);
    return result;
}

// The first line that begins with prefix, after it; empty when none does.
inline std::string after(const ChildProcess& child, const std::string& prefix) {
    for (const Line& line : child.lines)
        if (line.text.rfind(prefix, 0) == 0)
            return line.text.substr(prefix.size());
    return {};
}

// True when a line read so far is exactly text.
bool has_line(const ChildProcess& child, const std::string& text);

// The first group of the first line read so far that matches the pattern
// whole; "" when none does.
std::string first_match(const ChildProcess& child, const std::string& pattern);

// Reads what the programs printed (pump) and asks the condition, every few
// milliseconds, until it holds; false when the limit passed first.
bool pump_until(const std::function<void()>& pump, const std::function<bool()>& condition, std::chrono::seconds limit);

}  // namespace E2e
