// What the file system needs from the disk, over POSIX: the "directory
// search" of one path or of one folder, whole-file reads and writes. Times
// are the low 32 bits of a count of 100 ns since 1601, the unit content and
// sidecars have always seen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OrvFS {

struct RealEntry {
    std::string name;  // the entry's own name (no folder)
    std::uint32_t creation_time = 0;
    std::uint32_t write_time = 0;
    bool is_directory = false;
};

// Every "\" becomes "/".
std::string forward_slashes(std::string path);

// The entry for one path (symbolic links to files are followed); false when
// nothing is there.
bool find_entry(const std::string& path, RealEntry& entry);

// The entries of a folder, sorted by name, without names starting with ".".
// Directories are listed only when they are real directories (symbolic links
// to folders are not followed); of the rest only regular files (or links to
// them) are listed, so a fifo or socket can never block a read.
std::vector<RealEntry> list_directory(const std::string& directory);

bool is_directory(const std::string& path);
// Creates the folder and any missing parents; true when it exists afterwards.
bool make_directories(const std::string& path);

// Reads a whole regular file; false when it cannot be opened or read, or
// holds 4 GiB or more.
bool read_whole_file(const std::string& path, std::vector<char>& out);

}  // namespace OrvFS
