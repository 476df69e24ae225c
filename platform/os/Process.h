// Child processes that belong to the program that starts them (the client's
// local server), and the kernel's random bytes.
//
// A child is started with fork and execve, never through a shell: each
// argument is one element of its vector. It runs in its own process group
// and is killed when the thread that started it ends (PR_SET_PDEATHSIG), so
// start children from the main thread. The parent keeps the pid and is the
// one to stop and reap it (stop_child, or child_running once it ended).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace OrvOs {

struct ChildOptions {
    std::string program;                 // the file to execute (no PATH search)
    std::vector<std::string> arguments;  // the argument vector; [0] is the program's path
    std::string working_directory;       // "" keeps the parent's
    // "NAME=value" entries added to the parent's environment (replacing
    // entries of the same name).
    std::vector<std::string> environment;
};

// The child's pid, or -1 when it could not be started (not executable, a
// working directory that cannot be entered, no process left).
int start_child(const ChildOptions& options);
// True while the child runs; false once it has ended (it is reaped then) or
// when the pid is no child of this process.
bool child_running(int pid);
// SIGTERM to the child's process group, up to grace_ms for it to end, then
// SIGKILL; the child is reaped. False when the pid is no child of ours.
bool stop_child(int pid, unsigned grace_ms);

// A regular file this process may execute.
bool is_executable_file(const std::string& path);

// count bytes from the kernel's random source (getrandom); false when it
// cannot give them.
bool random_bytes(void* out, std::size_t count);

}  // namespace OrvOs
