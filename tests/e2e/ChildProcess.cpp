/*
 * Runs a program through fork and execve and gathers what it prints, through one pipe, as timed
 * lines. read_line does all the reading: it cuts lines out of pending and appends them to lines,
 * and the longer waits call it repeatedly against one deadline of their own. wait also collects
 * the exit status and sets reaped, which signal and the destructor check before they touch the
 * pid. Waits that fail leave a note in waits, which transcript prints after the lines. The free
 * functions that search look only at lines already read, so something must have read them first.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace E2e {

// Strings and pointer arrays are made before fork, so the child has nothing left to allocate
// before execve. When the pipe cannot be made, pid stays -1 and started() is false.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const std::string& working_directory,
                           const std::string& error_file) {
    // O_CLOEXEC keeps both ends out of any program started later; a stray copy of the write end
    // would hold off the end of output. The copies dup2 makes do not carry the flag and survive
    // execve.
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = environment;
    // The Client opens GL: Mesa's driver is unloaded before a sanitizer's leak
    // check runs and its allocations read as leaks of an unknown module.
    if (program.size() >= 6 && program.compare(program.size() - 6, 6, "Client") == 0) {
        // Options are joined by colons, so an existing value keeps its other settings and gains
        // this one at the end.
        auto asan = std::find_if(env_text.begin(), env_text.end(),
                                 [](const std::string& e) { return e.rfind("ASAN_OPTIONS=", 0) == 0; });
        if (asan == env_text.end())
            env_text.push_back("ASAN_OPTIONS=detect_leaks=0");
        else
            *asan += ":detect_leaks=0";
    }
    // Pointers are taken only now, after the last change to env_text: a push_back could move the
    // strings.
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    started_at = Clock::now();
    pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        // Opened before chdir, so a relative error_file is resolved in the test's working
        // directory, not the child's.
        const int errors =
            error_file.empty() ? pipe_ends[1] : ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(errors, STDERR_FILENO);
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the test. 126 means the directory could not be entered, 127 that the program could not
        // be run.
        if (::chdir(working_directory.c_str()) != 0)
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    output = pipe_ends[0];
    if (pid < 0) {
        ::close(output);
        output = -1;
    }
}

ChildProcess::~ChildProcess() {
    // No line a program prints holds a memory address: a user has no use for
    // one, and a server's lines reach its peers.
    static const std::regex address("0x[0-9a-fA-F]{6,}");
    for (const Line& line : lines)
        if (std::regex_search(line.text, address))
            ADD_FAILURE() << "a line holds a memory address: " << line.text;
    // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows comes back.
    if (pid > 0 && !reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (output >= 0)
        ::close(output);
}

// Buffered lines are handed out before the end of output or the deadline is looked at, so none is
// lost when several arrive in one read.
std::optional<Line> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            Line line{pending.substr(0, end), Clock::now()};
            pending.erase(0, end + 1);
            lines.push_back(line);
            return line;
        }
        if (ended || output < 0)
            return std::nullopt;
        // Time left is cut to whole milliseconds and zero returns at once, so poll never gets a
        // negative timeout, which would mean waiting for ever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{output, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got > 0)
            pending.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            ended = true;
    }
}

// Considers only lines not yet read; one that an earlier call took is not found again. Lines
// passed over stay in lines.
std::optional<Line> ChildProcess::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            note_wait("the line \"" + text + "\"", timeout, "it did not come in time");
            return std::nullopt;
        }
        std::optional<Line> line = read_line(left);
        if (!line) {
            note_wait("the line \"" + text + "\"", timeout,
                      ended ? "the output ended first" : "it did not come in time");
            return std::nullopt;
        }
        if (line->text == text)
            return line;
    }
}

// Searches the lines already read first, unlike wait_for, so it does not matter whether the line
// came before the call. The pattern needs a group: without one, a match also gives "".
std::string ChildProcess::wait_for_match(const std::regex& pattern, std::chrono::milliseconds timeout) {
    std::smatch match;
    for (const Line& line : lines)
        if (std::regex_match(line.text, match, pattern))
            return match[1].str();
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::optional<Line> line = left.count() > 0 ? read_line(left) : std::nullopt;
        if (!line) {
            note_wait("a line matching the pattern", timeout,
                      ended ? "the output ended first" : "it did not come in time");
            return "";
        }
        if (std::regex_match(line->text, match, pattern))
            return match[1].str();
    }
}

void ChildProcess::read_all(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !read_line(left))
            return;
    }
}

// Once reaped, the pid may belong to another process, so nothing is sent.
void ChildProcess::signal(int number) {
    if (pid > 0 && !reaped)
        ::kill(pid, number);
}

// After a timeout the child is left running, so the caller may wait again; whole_wait only appears
// in the note. Death by a signal also gives -1, and end_signal tells which.
int ChildProcess::wait(std::chrono::milliseconds timeout, std::chrono::milliseconds whole_wait) {
    if (pid <= 0)
        return -1;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!reaped) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        if (Clock::now() >= deadline) {
            note_wait("the program to exit", whole_wait, "it was still running: slow, or hung");
            return -1;
        }
        // Keep the pipe drained so the child never blocks on a full one.
        if (!read_line(std::chrono::milliseconds(10)) && ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Output can still be in the pipe after the exit. The limit matters when a process the child
    // started keeps the write end open, since the end would then not come.
    read_all(std::chrono::milliseconds(200));
    if (WIFSIGNALED(status))
        waits += "[the program ended by signal " + std::to_string(WTERMSIG(status)) + "]\n";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::note_wait(const std::string& what, std::chrono::milliseconds timeout, const char* outcome) {
    waits +=
        "[the test waited up to " + std::to_string(timeout.count() / 1000) + " s for " + what + ": " + outcome + "]\n";
}

std::string ChildProcess::transcript() const {
    std::string text;
    for (const Line& line : lines)
        text += line.text + "\n";
    return text + waits;
}

bool has_line(const ChildProcess& child, const std::string& text) {
    return std::any_of(child.lines.begin(), child.lines.end(), [&](const Line& line) { return line.text == text; });
}

std::string first_match(const ChildProcess& child, const std::string& pattern) {
    const std::regex re(pattern);
    std::smatch match;
    for (const Line& line : child.lines)
        if (std::regex_match(line.text, match, re))
            return match[1].str();
    return "";
}

bool pump_until(const std::function<void()>& pump, const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        pump();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more, because the condition may have come true during the last sleep.
    return condition();
}

}  // namespace E2e
