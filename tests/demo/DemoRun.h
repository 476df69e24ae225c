// One run of Client or Server on the demo, over the end-to-end tests' child
// process: the demo's checks read the output as plain lines and stop reading
// at a line of their choosing.
#pragma once

#include "ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace DemoTest {

class DemoRun {
public:
    DemoRun(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& working_directory)
        : child(program, arguments, environment, working_directory) {}

    bool started() const { return child.started(); }
    int pid() const { return child.process_id(); }
    // Reads lines until stop(line) is true (true), or the output ends or the
    // time is up (false). A null stop reads to the end.
    bool read_until(const std::function<bool(const std::string&)>& stop, std::chrono::milliseconds timeout) {
        const auto deadline = E2e::Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - E2e::Clock::now());
            if (left.count() <= 0) {
                if (stop)
                    child.note_wait("the line it reads to", timeout, "it did not come in time");
                return false;
            }
            std::optional<E2e::Line> line = child.read_line(left);
            if (!line) {
                if (stop)
                    child.note_wait("the line it reads to", timeout, "the output ended first");
                return false;
            }
            if (stop && stop(line->text))
                return true;
        }
    }
    void signal(int number) { child.signal(number); }
    // Reads the rest of the output, then the exit code (-1 when the child did
    // not exit normally in time): both within the one timeout, so a program
    // still running at its end is told as slow, never as one that ended
    // without its last lines.
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = E2e::Clock::now() + timeout;
        read_until(nullptr, timeout);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - E2e::Clock::now());
        return child.wait(std::max(left, std::chrono::milliseconds(0)), timeout);
    }
    // Every line read, by any of the calls above.
    std::vector<std::string> lines() const { return E2e::texts(child); }
    std::string transcript() const { return child.transcript(); }

private:
    E2e::ChildProcess child;
};

// The demo's last line: "<n> passed, <m> failed".
inline bool is_final_line(const std::string& line) {
    static const std::regex pattern("^[0-9]+ passed, [0-9]+ failed$");
    return std::regex_match(line, pattern);
}

// A process's resident memory in KiB, or -1.
inline long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace DemoTest
