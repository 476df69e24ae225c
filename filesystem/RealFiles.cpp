/*
 * Answers questions about disk paths with POSIX calls and reduces each stat result to a name, a
 * directory flag and two 32-bit times. Single-path lookup and folder listing fill their entries
 * through the same time conversion, so their times can be compared with each other. Failures come
 * back as false or an empty list, without an error code. Nothing is cached, so each call sees the
 * disk as it is then.
 */
#include "RealFiles.h"

#include "os/Io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>

namespace OrvFS {

namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochTicks = 116444736000000000ull;

// Keeping 32 bits makes the value wrap about every 429.5 seconds (2^32 × 100 ns), so two results
// can be tested for equality but not for which is later.
std::uint32_t low_ticks(const struct timespec& t) {
    std::uint64_t ticks =
        kEpochTicks + static_cast<std::uint64_t>(t.tv_sec) * 10000000ull + static_cast<std::uint64_t>(t.tv_nsec) / 100u;
    return static_cast<std::uint32_t>(ticks);
}

void fill_times(const struct stat& st, RealEntry& entry) {
    // Linux keeps no creation time in stat; the status-change time is the
    // nearest stand-in and, like a creation time, is not moved by writes alone.
    entry.creation_time = low_ticks(st.st_ctim);
    entry.write_time = low_ticks(st.st_mtim);
}

// Trailing slashes go first, so "data/maps//" gives "maps"; "/" gives an empty name.
std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::string forward_slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool find_entry(const std::string& path, RealEntry& entry) {
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    entry.name = base_name(path);
    entry.is_directory = S_ISDIR(st.st_mode);
    fill_times(st, entry);
    return true;
}

std::vector<RealEntry> list_directory(const std::string& directory) {
    std::vector<RealEntry> entries;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir)
        return entries;
    while (struct dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.')
            continue;
        std::string full = directory + "/" + d->d_name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0)
            continue;
        RealEntry entry;
        entry.name = d->d_name;
        // A link keeps its own name but takes its target's times and type. Dangling links and
        // links to folders are dropped, so descending through the listing cannot loop.
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (::stat(full.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
                continue;
            st = target;
        } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            continue;
        }
        entry.is_directory = S_ISDIR(st.st_mode);
        fill_times(st, entry);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const RealEntry& a, const RealEntry& b) { return a.name < b.name; });
    return entries;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_directories(const std::string& path) {
    if (path.empty())
        return false;
    if (is_directory(path))
        return true;
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        make_directories(path.substr(0, slash));
    // The second check accepts a folder that already exists by now: made by another process, or by
    // the recursion when the path is "a/b/".
    return ::mkdir(path.c_str(), 0755) == 0 || is_directory(path);
}

bool read_whole_file(const std::string& path, std::vector<char>& out) {
    out.clear();
    // Without O_NONBLOCK, opening a fifo that has no writer would hang before fstat could reject
    // it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= (off_t(1) << 32)) {
        ::close(fd);
        return false;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    const std::size_t done = OrvOs::read_fully(fd, out.data(), out.size());
    ::close(fd);
    out.resize(done);
    return true;
}

}  // namespace OrvFS
