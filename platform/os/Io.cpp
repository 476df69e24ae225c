/*
 * Moves a whole buffer through a descriptor by repeating the system call, with a running count
 * that places the next piece.
 */
#include "os/Io.h"

#include <unistd.h>
#include <cerrno>

namespace OrvOs {

std::size_t read_fully(int fd, void* data, std::size_t size, std::int64_t offset) {
    auto* out = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // If 10 bytes are wanted at offset 100 and 4 arrive, the next call asks for 6 at 104.
        // pread leaves the descriptor's own position alone.
        const ssize_t n = offset >= 0 ? ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done))
                                      : ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool write_fully(int fd, const void* data, std::size_t size) {
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, in + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace OrvOs
