/*
 * Carries small fixed-size messages between processes over Unix datagram sockets whose names hold
 * a window class and a process id. The receiver binds its name in a private folder and reads
 * datagrams on request; a sender picks a process id from the names there and sends through a
 * socket made for that one call. Both sides build the name with the same function, so they agree
 * on folder and form. The receiver's descriptor, path and inode are set together after a
 * successful bind, and closing uses them to decide whether the name may be removed.
 */
#include "os/WindowMessage.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace OrvOs {

namespace {

// The wire form: magic, message, wparam, lparam in host order (both ends
// run on one machine).
constexpr std::uint32_t kMagic = 0x4D56524F;  // "ORVM"
// 4 + 4 + 8 + 8 bytes. receive() compares a datagram's length with this, so a new field changes
// encode(), receive() and this value together.
constexpr std::size_t kDatagramSize = 24;

// Fields go one by one to fixed offsets, which keeps padding inside WindowMessage out of the
// datagram.
void encode(const WindowMessage& m, unsigned char* out) {
    std::memcpy(out, &kMagic, 4);
    std::memcpy(out + 4, &m.message, 4);
    std::memcpy(out + 8, &m.wparam, 8);
    std::memcpy(out + 16, &m.lparam, 8);
}

// A folder only this user can enter: a real directory, ours, no group or
// other permissions.
bool is_private_directory(const std::string& path) {
    struct stat st {};
    // lstat judges a symbolic link as itself, so a link fails the S_ISDIR test even when it points
    // to a good folder.
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool fill_address(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The equal case is refused too, because the terminating zero needs a byte: a sun_path of 108
    // bytes holds a path of at most 107.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool is_socket(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Signal 0 tests for existence without sending anything, and EPERM still means the process exists.
// Ids of 0 and below address process groups in kill, so they are ruled out first.
bool process_alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::string window_message_directory(bool create) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && is_private_directory(runtime))
        return runtime;
    std::string fallback = "/tmp/orvum-" + std::to_string(geteuid());
    // EEXIST goes on to the check below, which decides whether the folder already there may be
    // used.
    if (create && mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return is_private_directory(fallback) ? fallback : std::string();
}

std::string window_message_path(const std::string& window_class, int pid) {
    // A slash in the class would let the path lead out of the folder.
    if (window_class.empty() || window_class.find('/') != std::string::npos || pid <= 0)
        return {};
    std::string directory = window_message_directory(false);
    if (directory.empty())
        return {};
    std::string path = directory + "/" + window_class + "." + std::to_string(pid);
    sockaddr_un address;
    return fill_address(path, address) ? path : std::string();
}

int find_window(const std::string& window_class) {
    int parent = static_cast<int>(getppid());
    std::string path = window_message_path(window_class, parent);
    if (!path.empty() && is_socket(path) && process_alive(parent))
        return parent;
    std::string directory = window_message_directory(false);
    if (directory.empty() || window_class.empty())
        return 0;
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return 0;
    std::string prefix = window_class + ".";
    int best = 0;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string digits = name.substr(prefix.size());
        // For class "Main" the name "Main.Tool.12" passes the prefix test but leaves "Tool.12",
        // which fails here. The limit of nine digits keeps atoi within int.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        int pid = std::atoi(digits.c_str());
        if (process_alive(pid) && is_socket(directory + "/" + name) && (best == 0 || pid < best))
            best = pid;
    }
    closedir(dir);
    return best;
}

bool post_window_message(const std::string& window_class, int pid, const WindowMessage& message) {
    sockaddr_un address;
    // An empty path, from a bad class, a bad pid or no folder, is refused by fill_address and ends
    // the call here.
    if (!fill_address(window_message_path(window_class, pid), address))
        return false;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    unsigned char datagram[kDatagramSize];
    encode(message, datagram);
    // MSG_DONTWAIT makes a full receive queue a failed post instead of a blocked sender.
    ssize_t sent = sendto(fd, datagram, sizeof(datagram), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
    return sent == static_cast<ssize_t>(sizeof(datagram));
}

WindowMessageReceiver::~WindowMessageReceiver() { close(); }

bool WindowMessageReceiver::open(const std::string& window_class) {
    close();
    // The folder is made here because window_message_path() looks it up without creating it.
    if (window_message_directory(true).empty())
        return false;
    std::string path = window_message_path(window_class, static_cast<int>(getpid()));
    sockaddr_un address;
    if (!fill_address(path, address))
        return false;
    // A socket left by an earlier process with our pid; only sockets are
    // removed, never another kind of file.
    if (is_socket(path))
        unlink(path.c_str());
    int socket_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_fd < 0)
        return false;
    if (bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(socket_fd);
        return false;
    }
    chmod(path.c_str(), 0600);
    struct stat st {};
    // Remembered so that close() can tell this socket from a later one bound to the same name.
    inode = lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    fd = socket_fd;
    socket_path = path;
    return true;
}

void WindowMessageReceiver::close() {
    if (fd < 0)
        return;
    ::close(fd);
    fd = -1;
    // Remove the name only while it is still our socket; a newer window of
    // this process may have taken it over.
    struct stat st {};
    if (lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode)
        unlink(socket_path.c_str());
    socket_path.clear();
}

bool WindowMessageReceiver::receive(WindowMessage& out) {
    if (fd < 0)
        return false;
    for (;;) {
        unsigned char datagram[64];
        // With MSG_TRUNC recv returns the datagram's real length, even beyond the buffer: one of
        // 100 bytes gives 100 and is dropped below, not mistaken for a shorter one.
        ssize_t n = recv(fd, datagram, sizeof(datagram), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0)
            return false;
        std::uint32_t magic = 0;
        if (n != static_cast<ssize_t>(kDatagramSize))
            continue;
        std::memcpy(&magic, datagram, 4);
        if (magic != kMagic)
            continue;
        std::memcpy(&out.message, datagram + 4, 4);
        std::memcpy(&out.wparam, datagram + 8, 8);
        std::memcpy(&out.lparam, datagram + 16, 8);
        return true;
    }
}

bool WindowMessageReceiver::wait(int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    // poll with no descriptor is a plain sleep; an interrupted wait ends
    // early, which only costs one more pass of the caller.
    const int ready = ::poll(fd >= 0 ? &entry : nullptr, fd >= 0 ? 1 : 0, timeout_ms < 0 ? 0 : timeout_ms);
    // After a plain sleep ready is 0, so the result is false.
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

}  // namespace OrvOs
