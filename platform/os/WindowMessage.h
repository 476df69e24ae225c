// Messages from one process to another's window, found by its window class.
// A window that accepts messages binds a Unix datagram socket named
// "<window class>.<pid>" in a private folder: $XDG_RUNTIME_DIR when it is a
// folder of ours that nobody else may enter, else /tmp/orvum-<uid>, made with
// mode 0700. Each message is one datagram; delivery is asynchronous and the
// receiver reads its messages in its message pump.
#pragma once

#include <cstdint>
#include <string>

namespace OrvOs {

struct WindowMessage {
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    std::uint64_t lparam = 0;
};

// The folder of the message sockets, made when `create` is set. "" when no
// safe folder exists (wrong owner, open to others, a symbolic link).
std::string window_message_directory(bool create);
// The socket of that window class in that process ("" without a folder or
// when the path does not fit a socket address).
std::string window_message_path(const std::string& window_class, int pid);

// The process id of a live window of that class: the parent process's when it
// has one, else the lowest. 0 when there is none.
int find_window(const std::string& window_class);
// True when the message was handed to the window's socket.
bool post_window_message(const std::string& window_class, int pid, const WindowMessage& message);

// The receiving side, owned by the window.
class WindowMessageReceiver {
public:
    WindowMessageReceiver() = default;
    ~WindowMessageReceiver();
    WindowMessageReceiver(const WindowMessageReceiver&) = delete;
    WindowMessageReceiver& operator=(const WindowMessageReceiver&) = delete;

    // Binds this process's socket for the class, replacing a stale one. False
    // when no socket can be made; the window then works without messages.
    bool open(const std::string& window_class);
    // Removes the socket.
    void close();
    bool is_open() const { return fd >= 0; }
    const std::string& path() const { return socket_path; }
    // The next waiting message; false when none is waiting. Never blocks;
    // datagrams of any other shape are dropped.
    bool receive(WindowMessage& out);
    // Waits until a datagram is waiting or timeout_ms passed (just sleeps
    // without a socket); true when one is waiting.
    bool wait(int timeout_ms);

private:
    int fd = -1;
    std::string socket_path;
    unsigned long long inode = 0;
};

}  // namespace OrvOs
