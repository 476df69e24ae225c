// Records that cross the boundary of libOrvFileSystem.so. Both are plain
// layouts: the library fills them, the engine reads them.
#pragma once

#include <cstdint>

namespace OrvFS {

class FileSystemConnector;

// The result of open, open_for_write, open_in_mount and read. hash 0 means the
// operation failed. The bytes at data belong to the library's file-memory
// cache: never free them; a transient buffer is gone at the second
// update_cache after the read, a kept one at close_file or clear.
struct File {
    std::uint32_t hash = 0;
    std::uint32_t valid = 1;  // 0 only in a record that was moved from
    char* data = nullptr;     // the file's bytes when they were read
    std::uint32_t size = 0;   // bytes at data
    std::uint32_t reserved = 0;
    FileSystemConnector* owner = nullptr;  // null after a failed open_for_write/open_in_mount

    File() = default;
    File(const File&) = default;
    File& operator=(const File&) = default;
    // A move hands the fields over and marks the source as no longer valid;
    // its other fields stay as they were.
    File(File&& other) noexcept
        : hash(other.hash),
          valid(other.valid),
          data(other.data),
          size(other.size),
          reserved(other.reserved),
          owner(other.owner) {
        other.valid = 0;
    }
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            hash = other.hash;
            valid = other.valid;
            data = other.data;
            size = other.size;
            reserved = other.reserved;
            owner = other.owner;
            other.valid = 0;
        }
        return *this;
    }
};

// Handed to listing visitors and to on_file_modified; valid only during that
// call (the texts point into the library's own copy).
struct FileInfo {
    std::uint8_t reserved = 0;
    std::uint8_t in_package = 0;      // 1 for an entry of a mounted package
    const char* path = "";            // virtual path
    const char* extension = "";       // without the dot, may be empty
    std::uint32_t creation_time = 0;  // low 32 bits of a 100 ns count (0 in packages)
    std::uint32_t write_time = 0;     // low 32 bits of a 100 ns count (0 in packages)
    std::uint8_t modified = 0;        // 1 when the last check_modified saw a new write time
};

// Visitor of list_files / list_mount_files.
using FileVisitor = void (*)(FileInfo* info, void* user);

}  // namespace OrvFS
