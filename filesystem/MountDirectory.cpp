#include "MountDirectory.h"

#include "FileSystem.h"
#include "OrvOs/Report.h"
#include "os/Io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <string>

namespace OrvFS {

bool MountFileSystemDirectory::read(char** data, std::uint32_t* size, const Node& node, bool keep) {
    *data = nullptr;
    *size = 0;
    // Read outside every lock, so different files load in parallel; only
    // the allocation touches the cache.
    int fd = ::open(node.real_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Refused by its size alone, before a byte is read: a file of gigabytes
    // would hold a loader (or a hot reload, the whole step) for seconds.
    const std::uint32_t limit = owner->local_entry_limit();
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        OrvOs::report("file left out: " + node.real_path + " holds " + std::to_string(st.st_size) +
                      " bytes, more than " + std::to_string(limit) + "\n");
        return false;
    }
    auto length = static_cast<std::uint32_t>(st.st_size);
    char* buffer = owner->allocate(length, node.path, !keep);
    const auto done = static_cast<std::uint32_t>(OrvOs::read_fully(fd, buffer, length));
    ::close(fd);
    // A file that shrank since its length was taken: report what was there.
    if (done < length)
        std::memset(buffer + done, 0, length - done);
    *data = buffer;
    *size = done;
    return true;
}

bool MountFileSystemDirectory::open_stream(const Node& node) {
    int fd = ::open(node.real_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

bool MountPackageDirectory::read(char** data, std::uint32_t* size, const Node& node, bool keep) {
    return read_entry(node.hash, keep, data, size);
}

char* MountPackageDirectory::allocate_entry(std::uint32_t size, const FileHeaderEx& header, bool keep) {
    return owner->allocate(size, header.name, !keep);
}

void MountPackageDirectory::release_entry(char* data) { owner->release(data); }

void MountPackageDirectory::on_entry(std::uint32_t key, const FileHeaderEx& header) {
    owner->register_package_entry(shared_from_this(), key, header);
}

}  // namespace OrvFS
