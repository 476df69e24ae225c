/*
 * Starts a program with its stdout and stderr joined in one pipe, and collects what it prints as
 * lines until it ends. The constructor forks and keeps the process id and the pipe's read end,
 * which the other methods share. Reading moves bytes from the pipe through a buffer of unfinished
 * text into the stored lines, and waiting first drains the pipe, then reaps the child. Once
 * reaped, the process id is no longer signalled, since the system may reuse it.
 */
#include "DemoRun.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace DemoTest {

DemoRun::DemoRun(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& working_directory) {
    int pipe_ends[2];
    // Close-on-exec keeps the pipe's own descriptors out of the new program; the dup2 copies on
    // stdout and stderr don't inherit the flag and stay open.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return;
    // Both pointer arrays borrow the caller's strings and are built before the fork, so the child
    // allocates nothing before execve.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::dup2(pipe_ends[1], STDERR_FILENO);
        // The directory changes first, so a relative program path is resolved from there. Exit
        // code 126 means this step failed, 127 that execve did.
        if (::chdir(working_directory.c_str()) != 0)
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    if (child < 0) {
        ::close(pipe_ends[0]);
        return;
    }
    pid_ = child;
    output_ = pipe_ends[0];
}

DemoRun::~DemoRun() {
    // Killing and then reaping leaves neither a running child nor a zombie when a test gives up
    // early.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    if (output_ >= 0)
        ::close(output_);
}

bool DemoRun::read_until(const std::function<bool(const std::string&)>& stop, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_ && output_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{output_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count <= 0) {
            ended_ = true;
            break;
        }
        pending_.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        bool stopped = false;
        // A read may end inside a line: "ab\ncd" stores "ab" and keeps "cd" for the next read.
        // After a match the chunk's other whole lines are still stored, but stop doesn't see them.
        while ((end = pending_.find('\n')) != std::string::npos) {
            lines.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
            if (!stopped && stop && stop(lines.back()))
                stopped = true;
        }
        if (stopped)
            return true;
    }
    // The output has ended, so a last line without a newline is delivered too.
    if (!pending_.empty()) {
        lines.push_back(pending_);
        pending_.clear();
        if (stop && stop(lines.back()))
            return true;
    }
    return false;
}

void DemoRun::signal(int number) {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, number);
}

int DemoRun::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return -1;
    // Draining first matters because a child blocked on a full pipe would never exit.
    read_until(nullptr, timeout);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
        const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        ::usleep(10000);
    }
    // Death by a signal gives -1, as a timeout does.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string DemoRun::transcript() const {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

}  // namespace DemoTest
