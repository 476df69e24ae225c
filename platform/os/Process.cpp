/*
 * Starts, watches and ends child processes, and fills buffers with random bytes. start_child
 * prepares the vectors, forks, and learns through a pipe whether the exec worked; the pid it
 * returns also names the child's process group, which stop_child signals. An ended child is
 * collected with waitpid in child_running or stop_child, and its pid must not be used after that,
 * since the kernel may give it to another process.
 */
#include "os/Process.h"

#include "os/Io.h"
#include "os/Os.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace OrvOs {

namespace {

// The parent's environment with the additions replacing entries of the same name.
std::vector<std::string> merged_environment(const std::vector<std::string>& additions) {
    std::vector<std::string> out;
    // Cuts at the first '=', so an addition PATH=/x drops the parent's PATH=/usr/bin but leaves
    // PATHS=/y.
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const std::string& add : additions)
            replaced = replaced || name_of(add) == name_of(entry);
        if (!replaced)
            out.push_back(std::move(entry));
    }
    for (const std::string& add : additions)
        out.push_back(add);
    return out;
}

// The result borrows the strings' buffers, so texts must outlive it unchanged; execve finds the
// end by the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

int start_child(const ChildOptions& options) {
    if (options.program.empty() || options.arguments.empty())
        return -1;
    // Everything the child needs is made before fork: between fork and exec
    // it only makes system calls.
    std::vector<std::string> arguments = options.arguments;
    std::vector<std::string> environment = merged_environment(options.environment);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    const char* program = options.program.c_str();
    const char* folder = options.working_directory.empty() ? nullptr : options.working_directory.c_str();

    // The child writes its errno here when it cannot exec; the pipe closes
    // unwritten on a successful exec.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have ended before the signal was armed.
        if (getppid() != parent)
            _exit(127);
        int error = 0;
        if (folder && chdir(folder) != 0)
            error = errno;
        if (error == 0) {
            execve(program, argv.data(), envp.data());
            error = errno;
        }
        (void)write_fully(report[1], &error, sizeof error);  // only write(2): safe after fork
        _exit(127);
    }
    setpgid(pid, pid);  // the same as the child's own call, whichever runs first
    // The parent's copy of the write end must be closed first, or the read below would never see
    // the end of the pipe. No bytes then means the exec closed the child's copy; an errno means
    // the start failed, and the child is reaped here.
    close(report[1]);
    int error = 0;
    const std::size_t got = read_fully(report[0], &error, sizeof error);
    close(report[0]);
    if (got > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        return -1;
    }
    return static_cast<int>(pid);
}

bool child_running(int pid) {
    if (pid <= 0)
        return false;
    int status = 0;
    pid_t r;
    do {
        // waitpid gives 0 while the child runs, its pid when this call reaps it and -1 when there
        // is no such child, so only 0 counts as running.
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

bool stop_child(int pid, unsigned grace_ms) {
    if (pid <= 0 || !child_running(pid))
        return false;
    kill(-pid, SIGTERM);
    const std::int64_t deadline = monotonic_ns() + static_cast<std::int64_t>(grace_ms) * 1000000;
    // A child that ends within the grace time is reaped by child_running here; with a grace of 0
    // the loop is skipped and SIGKILL follows at once.
    while (monotonic_ns() < deadline) {
        if (!child_running(pid))
            return true;
        sleep_ms(10);
    }
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

bool is_executable_file(const std::string& path) {
    struct stat info;
    // Directories can pass the X_OK test too, hence the check for a regular file.
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool random_bytes(void* out, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        // getrandom may give fewer bytes than asked, so the loop carries on from done.
        ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace OrvOs
