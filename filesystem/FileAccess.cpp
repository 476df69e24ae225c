// Opening, reading and writing files, and the file-memory cache that owns
// every buffer handed out. Disk reads of folder mounts run under the shared
// tree lock only; package reads also hold the archive lock; the cache lock
// is held just long enough to link or unlink a buffer.
#include "FileSystem.h"

#include "OrvFS/PathCheck.h"
#include "OrvOs/Report.h"
#include "RealFiles.h"
#include "os/Io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <mutex>
#include <new>
#include <shared_mutex>

namespace OrvFS {

namespace {

bool create_or_truncate(const std::string& real, bool untranslated) {
    std::ofstream out(
        real, untranslated ? std::ios::out | std::ios::trunc | std::ios::binary : std::ios::out | std::ios::trunc);
    return out.is_open();
}

bool is_real_directory(const std::string& real) {
    struct stat info {};
    return !real.empty() && ::stat(real.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes the bytes to a temporary file beside target and renames it over
// target. False, with target untouched and no temporary file left, on any
// failure.
bool replace_real_file(const std::string& target, const void* data, std::uint32_t size) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string temporary = folder + "/." + name + ".saving";
    // A temporary left by an interrupted save is ours to replace; O_EXCL then
    // refuses anything planted in its place between the two calls.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = (size == 0 || OrvOs::write_fully(fd, data, size)) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

char* FileSystem::allocate(std::uint32_t size, const std::string& name, bool transient) {
    FileMemory memory;
    memory.data.reset(new (std::nothrow) char[size]);
    if (!memory.data)
        return nullptr;
    memory.size = size;
    memory.life = transient ? 2 : 0;
    memory.name = name;
    char* data = memory.data.get();
    std::lock_guard<std::mutex> guard(cache_lock());
    cache_.push_back(std::move(memory));
    cache_index_[data] = std::prev(cache_.end());
    cache_total_ += size;
    return data;
}

void FileSystem::drop_cache_entry(CacheList::iterator it) {
    cache_total_ -= it->size;
    cache_index_.erase(it->data.get());
    cache_.erase(it);
}

void FileSystem::release(const void* data) {
    std::lock_guard<std::mutex> guard(cache_lock());
    auto it = cache_index_.find(data);
    if (it != cache_index_.end())
        drop_cache_entry(it->second);
}

std::size_t FileSystem::cache_entries() const {
    std::lock_guard<std::mutex> guard(cache_lock());
    return cache_.size();
}

void FileSystem::update_cache() {
    std::lock_guard<std::mutex> guard(cache_lock());
    for (auto it = cache_.begin(); it != cache_.end();) {
        auto next = std::next(it);
        if (it->life >= 1 && --it->life == 0)
            drop_cache_entry(it);
        it = next;
    }
}

void FileSystem::keep_memory(const void* data) {
    std::lock_guard<std::mutex> guard(cache_lock());
    auto it = cache_index_.find(data);
    if (it != cache_index_.end())
        it->second->life = 0;
}

void FileSystem::open(File& file, const char* path_in, bool stream) {
    file.hash = 0;
    file.valid = 1;
    file.data = nullptr;
    file.size = 0;
    file.reserved = 0;
    file.owner = this;
    std::string path = text(path_in);
    std::shared_lock<TreeLock> lock(tree_lock_);
    NodePtr node = find(path);
    if (!node) {
        auto dot = path.rfind('.');
        if (dot == std::string::npos)
            return;
        node = find(path.substr(0, dot) + ".noscale" + path.substr(dot));
        if (!node)
            return;
    }
    MountDirectory* mount = node->mount.get();
    if (!mount)
        return;
    if (stream && mount->open_stream(*node)) {
        file.hash = node->hash;
        return;
    }
    char* data = nullptr;
    std::uint32_t size = 0;
    if (!mount->read(&data, &size, *node, false) || !data)
        return;
    file.data = data;
    file.size = size;
    file.hash = node->hash;
}

bool FileSystem::read(File& file) {
    std::shared_lock<TreeLock> lock(tree_lock_);
    NodePtr node = find(file.hash);
    if (!node || !node->mount)
        return false;
    char* data = nullptr;
    std::uint32_t size = 0;
    node->mount->read(&data, &size, *node, true);
    file.data = data;
    file.size = data ? size : 0;
    return data != nullptr;
}

void FileSystem::close_file(std::uint32_t hash, const void* data) {
    std::shared_lock<TreeLock> lock(tree_lock_);
    NodePtr node = find(hash);
    std::lock_guard<std::mutex> guard(cache_lock());
    if (node && node->output.is_open())
        node->output.close();
    if (!data)
        return;
    auto it = cache_index_.find(data);
    if (it != cache_index_.end())
        drop_cache_entry(it->second);
}

void FileSystem::open_for_write(File& file, const char* directory, const char* name_in, bool untranslated) {
    file = File();
    std::string name = text(name_in);
    if (!is_safe_name(name))
        return;
    std::unique_lock<TreeLock> lock(tree_lock_);
    std::lock_guard<std::mutex> guard(cache_lock());
    NodePtr record = find(text(directory));
    if (!record)
        return;
    std::string real;
    std::string vpath;
    if (record->is_directory) {
        if (record->no_write || record->real_path.empty())
            return;
        real = record->real_path + "/" + name;
        vpath = record->path + "/" + name;
    } else {
        // A file stands for the folder that holds it.
        std::string holder = record->directory;
        if (!holder.empty())
            holder.pop_back();
        if (NodePtr folder = holder.empty() ? nullptr : find(holder); folder && folder->no_write)
            return;
        // Without a real file behind the record (a package entry) there is
        // no folder on disk to write next to.
        if (record->real_path.empty())
            return;
        auto slash = record->real_path.rfind('/');
        real = slash == std::string::npos ? name : record->real_path.substr(0, slash + 1) + name;
        vpath = record->directory + name;
    }
    std::uint32_t key = path_hash(vpath);
    NodePtr node = find(key);
    if (!node) {
        if (!create_or_truncate(real, untranslated))
            return;
        std::string vdir = directory_of(vpath);
        if (!vdir.empty())
            vdir.pop_back();
        add_file_locked(real, vdir);
        node = find(key);
        if (!node)
            return;
    }
    if (node->output.is_open())
        node->output.close();
    node->output.clear();
    node->output.open(
        real, untranslated ? std::ios::out | std::ios::trunc | std::ios::binary : std::ios::out | std::ios::trunc);
    if (!node->output.is_open())
        return;
    file.hash = node->hash;
    file.owner = this;
}

void FileSystem::open_in_mount(File& file, const char* mount_text, const char* name_in) {
    file = File();
    std::string name = text(name_in);
    // Only a bare name can ever be found again by its hash, so anything else
    // is refused before the disk is touched.
    if (!is_safe_name(name))
        return;
    std::unique_lock<TreeLock> lock(tree_lock_);
    std::lock_guard<std::mutex> guard(cache_lock());
    std::string needle = text(mount_text);
    std::shared_ptr<MountDirectory> mount;
    for (const auto& [source, candidate] : mounts_) {
        if (source.find(needle) != std::string::npos) {
            mount = candidate;
            break;
        }
    }
    if (!mount)
        return;
    std::string real = mount->real_path(name);
    if (real.empty())
        return;
    NodePtr node = find(name);
    if (!node) {
        if (!create_or_truncate(real, false))
            return;
        add_file_locked(real, std::string());
        node = find(name);
        if (!node)
            return;
    }
    if (node->output.is_open())
        node->output.close();
    node->output.clear();
    node->output.open(real, std::ios::out | std::ios::trunc);
    if (!node->output.is_open())
        return;
    file.hash = node->hash;
    file.owner = this;
}

std::uint32_t FileSystem::write_open_file(std::uint32_t hash, const void* data, std::uint32_t size) {
    std::shared_lock<TreeLock> lock(tree_lock_);
    NodePtr node = find(hash);
    if (!node)
        return 0;
    std::lock_guard<std::mutex> guard(cache_lock());
    if (data && node->output.is_open())
        node->output.write(static_cast<const char*>(data), size);
    return size;
}

bool FileSystem::save_locked(const std::string& real, const std::string& vpath, const std::string& vdir,
                             const void* data, std::uint32_t size) {
    // The bytes go to disk with no lock held; only the registration of a new
    // file changes the tree.
    if ((size > 0 && !data) || !replace_real_file(real, data, size))
        return false;
    std::unique_lock<TreeLock> lock(tree_lock_);
    register_saved(real, vpath, vdir);
    return true;
}

void FileSystem::register_saved(const std::string& real, const std::string& vpath, const std::string& vdir) {
    NodePtr existing = find(vpath);
    if (existing && (existing->is_directory || existing->real_path == real))
        return;
    // What the path answered until now (a package's entry, another file)
    // gives way to the saved file, so the save is what loads; a replaced
    // package entry leaves the listings too.
    if (existing && existing->in_package) {
        if (NodePtr parent = existing->parent.lock()) {
            auto child = parent->children.find(existing->name);
            if (child != parent->children.end() && child->second == existing)
                parent->children.erase(child);
        }
    }
    add_file_locked(real, vdir);
}

bool FileSystem::save_file(const char* directory_in, const char* name_in, const void* data, std::uint32_t size) {
    const std::string directory = text(directory_in);
    const std::string name = text(name_in);
    if (!is_safe_name(name))
        return false;
    std::string folder;
    {
        std::shared_lock<TreeLock> lock(tree_lock_);
        NodePtr record = find(directory);
        if (!record || !record->is_directory || record->no_write)
            return false;
        folder = record->real_path;
    }
    if (!is_real_directory(folder))
        return false;
    return save_locked(folder + "/" + name, directory + "/" + name, directory, data, size);
}

bool FileSystem::save_in_mount(const char* mount_text, const char* path_in, const void* data, std::uint32_t size) {
    const std::string path = text(path_in);
    if (!is_safe_package_path(path))
        return false;
    std::string real;
    std::string target;
    {
        std::shared_lock<TreeLock> lock(tree_lock_);
        const std::string needle = text(mount_text);
        for (const auto& [source, candidate] : mounts_) {
            if (source.find(needle) != std::string::npos) {
                real = candidate->real_path(path);
                target = candidate->name;
                break;
            }
        }
    }
    const std::size_t slash = real.rfind('/');
    if (real.empty() || slash == std::string::npos || !is_real_directory(real.substr(0, slash)))
        return false;
    // The file is found by the path it was saved under, which is how a
    // script loads it back; in a mount with a virtual folder it is also
    // where the mount puts its neighbours (and where the next start finds it).
    const auto folder_of = [](const std::string& vpath) {
        std::string vdir = directory_of(vpath);
        if (!vdir.empty())
            vdir.pop_back();
        return vdir;
    };
    if (!save_locked(real, path, folder_of(path), data, size))
        return false;
    while (!target.empty() && target.back() == '/')
        target.pop_back();
    if (!target.empty()) {
        const std::string beside = target + "/" + path;
        std::unique_lock<TreeLock> lock(tree_lock_);
        register_saved(real, beside, folder_of(beside));
    }
    return true;
}

bool FileSystem::write_real_file(const char* real_path, const void* data, std::uint32_t size) {
    // Converted files are rewritten in place: a write that fails half way
    // must not leave a cut-off file where a good one was.
    const std::string target = text(real_path);
    return !target.empty() && replace_real_file(target, data, data ? size : 0);
}

void FileSystem::print_memory_footprint() {
    std::lock_guard<std::mutex> guard(cache_lock());
    OrvOs::report("FileSystem Memory Footprints\n");
    OrvOs::report("  * KB = " + std::to_string(cache_total_ / 1024) + "\n");
    OrvOs::report("  * Files = " + std::to_string(cache_.size()) + "\n");
    for (const auto& memory : cache_)
        OrvOs::report("[" + memory.name + "] allocated " + std::to_string(memory.size / 1024) + " KB\n");
    OrvOs::report("FileSystem End\n");
}

}  // namespace OrvFS
