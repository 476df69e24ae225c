// Whole transfers on a file descriptor: the loops that retry interrupted
// calls and continue after short ones, written once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace OrvOs {

// Reads until size bytes arrived, the end of the file or an error; from the
// current position, or with pread at offset when offset >= 0. Returns the
// bytes read (fewer than size at the end of the file or on an error).
std::size_t read_fully(int fd, void* data, std::size_t size, std::int64_t offset = -1);

// Writes every byte; false on the first error.
bool write_fully(int fd, const void* data, std::size_t size);

}  // namespace OrvOs
