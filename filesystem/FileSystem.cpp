// libOrvFileSystem: one virtual tree over real folders and package archives.
//
// What it owns: the file map (path hash -> node, the only way lookups find a
// file), the tree of the same nodes (for listings and change checks), the
// registry of folder and package mounts by resolved source, the registry of
// packages mounted from memory by name, and the file-memory cache that owns
// every byte buffer handed to the engine.
//
// Order of things: initialize (creates "$temp", finds the roaming folder
// behind "$APPDATA"), then mounts and registrations in the engine's mount
// order (a later registration of a path wins), then opens and reads from any
// thread; update_cache once per engine step ages transient buffers.
//
// Threads: the tree, file map and registries sit behind a writer-preferring
// reader-writer lock per file system: lookups, opens and reads share it,
// anything that registers or drops a node takes it alone. Two process-wide
// mutexes sit inside it: the archive lock (one package read or directory
// load at a time) and, innermost, the cache lock (cache list and total,
// output streams). Visitors and change callbacks run with no lock held, on
// copies of the records, so they may call back into the file system.
//
// Outside names pass OrvFS/PathCheck.h at the door: a file name given to
// open_for_write/open_in_mount must be a plain name, and a package entry
// whose stored name could escape its folder is never registered.
#include "FileSystem.h"

#include "OrvFS/PathHash.h"
#include "OrvOs/Report.h"
#include "RealFiles.h"
#include "os/Os.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace OrvFS {

namespace {

// Owned copy of a node's FileInfo fields, so a visitor can run unlocked.
struct InfoCopy {
    std::string path;
    std::string extension;
    std::uint8_t in_package = 0;
    std::uint8_t modified = 0;
    std::uint32_t creation_time = 0;
    std::uint32_t write_time = 0;

    explicit InfoCopy(const Node& node)
        : path(node.path),
          extension(node.extension),
          in_package(node.in_package),
          modified(node.modified),
          creation_time(node.creation_time),
          write_time(node.write_time) {}

    FileInfo info() const {
        FileInfo i;
        i.in_package = in_package;
        i.path = path.c_str();
        i.extension = extension.c_str();
        i.creation_time = creation_time;
        i.write_time = write_time;
        i.modified = modified;
        return i;
    }
};

// Deeper than any real tree; only a cycle made by colliding hashes gets here.
constexpr int kMaxDepth = 256;

}  // namespace

std::uint32_t FileSystem::path_hash(const std::string& path) { return OrvFS::path_hash(path); }

FileSystem::FileSystem(FileSystemCallbacks* callbacks) : callbacks_(callbacks), root_(std::make_shared<Node>()) {
    root_->is_directory = 1;
    loose_ = std::make_shared<MountFileSystemDirectory>(*this, std::string(), std::string());
    root_->mount = loose_;
}

FileSystem::~FileSystem() {
    // Nodes share their mounts, so the nodes go first; open output streams
    // close with their nodes, cache buffers with the list.
    file_map_.clear();
    root_->children.clear();
    mounts_.clear();
    memory_mounts_.clear();
    current_.reset();
    std::lock_guard<std::mutex> guard(cache_lock());
    cache_index_.clear();
    cache_.clear();
}

NodePtr FileSystem::find(std::uint32_t hash) const {
    auto it = file_map_.find(hash);
    return it == file_map_.end() ? nullptr : it->second;
}

void FileSystem::register_node(const NodePtr& node, std::uint32_t key) {
    auto it = file_map_.find(key);
    if (it != file_map_.end() && it->second != node && it->second->key_path != node->key_path)
        OrvOs::report("hash collision: '" + it->second->key_path + "' and '" + node->key_path + "' share " +
                      std::to_string(key) + ", the last one wins\n");
    node->hash = key;
    file_map_[key] = node;
}

NodePtr FileSystem::get_or_create_directory(const std::string& vdir, const std::string& real) {
    if (vdir.empty() || vdir == "/")
        return root_;
    if (NodePtr found = find(vdir))
        return found->is_directory ? found : nullptr;
    NodePtr current = root_;
    std::size_t from = 0;
    while (true) {
        std::size_t slash = vdir.find('/', from);
        std::string prefix = slash == std::string::npos ? vdir : vdir.substr(0, slash);
        if (!prefix.empty()) {
            if (NodePtr found = find(prefix)) {
                // A file where a folder is needed: refuse rather than hang
                // files below a file.
                if (!found->is_directory)
                    return nullptr;
                current = found;
            } else {
                auto node = std::make_shared<Node>();
                node->is_directory = 1;
                node->name = prefix;
                node->path = prefix;
                node->key_path = prefix;
                node->real_path = real;
                node->mount = loose_;
                node->parent = current;
                register_node(node, path_hash(prefix));
                current->children[prefix] = node;
                current = node;
            }
        }
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    return current;
}

NodePtr FileSystem::add_real_file(const RealEntry& entry, const std::string& real_path, const std::string& vdir) {
    NodePtr parent = get_or_create_directory(vdir, std::string());
    if (!parent)
        return nullptr;
    auto node = std::make_shared<Node>();
    node->parent = parent;
    node->mount = loose_;
    node->name = entry.name;
    std::string directory = vdir.empty() ? std::string() : vdir + "/";
    node->path = directory + entry.name;
    node->key_path = node->path;
    node->directory = directory_of(node->path);
    node->extension = extension_of(node->name);
    node->real_path = real_path;
    node->creation_time = entry.creation_time;
    node->write_time = entry.write_time;
    std::uint32_t key = path_hash(node->path);
    if (NodePtr existing = find(key); existing && existing->is_directory) {
        parent->children[existing->name] = existing;
        return existing;
    }
    register_node(node, key);
    parent->children[node->name] = node;
    return node;
}

bool FileSystem::add_file_locked(const std::string& real_path, std::string vdir) {
    if (!vdir.empty() && vdir.back() == '/')
        vdir.pop_back();
    RealEntry entry;
    if (!find_entry(real_path, entry) || entry.is_directory)
        return false;
    NodePtr node = add_real_file(entry, real_path, vdir);
    if (!node)
        return false;
    last_added_ = node->path;
    return true;
}

void FileSystem::initialize() {
    std::unique_lock<TreeLock> lock(tree_lock_);
    if (NodePtr temp = get_or_create_directory("$temp", std::string()))
        temp->no_write = 1;
    roaming_ = forward_slashes(OrvOs::roaming_directory());
    if (!roaming_.empty() && !is_directory(roaming_) && !make_directories(roaming_)) {
        OrvOs::fatal("Unrecoverable Error: could not create roaming tasmorin directory", 1);
    }
    current_.reset();
    // The total always equals what the list holds, so later ticks can never
    // take it below zero.
    std::lock_guard<std::mutex> guard(cache_lock());
    cache_total_ = 0;
    for (const auto& memory : cache_)
        cache_total_ += memory.size;
}

void FileSystem::clear() {
    std::unique_lock<TreeLock> lock(tree_lock_);
    current_.reset();
    {
        std::lock_guard<std::mutex> guard(cache_lock());
        cache_total_ = 0;
        cache_index_.clear();
        cache_.clear();
    }
    file_map_.clear();
    mounts_.clear();
    root_->children.clear();
}

bool FileSystem::add_file(const char* real_path, const char* virtual_directory) {
    std::unique_lock<TreeLock> lock(tree_lock_);
    return add_file_locked(forward_slashes(text(real_path)), text(virtual_directory));
}

bool FileSystem::add_temp_file(const char* real_path) {
    // Only the dropped file joins "$temp": mounting its whole folder would
    // expose every neighbour of a file the user meant to hand over.
    std::unique_lock<TreeLock> lock(tree_lock_);
    std::string real = forward_slashes(text(real_path));
    RealEntry entry;
    if (!find_entry(real, entry) || entry.is_directory)
        return false;
    NodePtr node = add_real_file(entry, real, "$temp");
    if (!node)
        return false;
    last_added_ = node->path;
    return true;
}

void FileSystem::remove_files(const char* text_in, bool keep_current_mount) {
    std::unique_lock<TreeLock> lock(tree_lock_);
    std::string needle = text(text_in);
    for (auto it = file_map_.begin(); it != file_map_.end();) {
        const Node& node = *it->second;
        bool keep = keep_current_mount && current_ && node.mount == current_;
        if (!keep && node.path.find(needle) != std::string::npos)
            it = file_map_.erase(it);
        else
            ++it;
    }
}

const char* FileSystem::get_last_added_name() {
    std::shared_lock<TreeLock> lock(tree_lock_);
    return last_added_.c_str();
}

std::string FileSystem::resolve_source(const std::string& source) const {
    return source == "$APPDATA" ? roaming_ : forward_slashes(source);
}

namespace {

// Why the calling thread's last mount failed: the mount's own answer is a
// bool, and the caller prints the refusal.
thread_local std::string mount_error;

}  // namespace

bool FileSystem::mount(const char* source, const char* target, bool force) {
    std::unique_lock<TreeLock> lock(tree_lock_);
    mount_error.clear();
    return mount_locked(text(source), text(target), force);
}

const char* FileSystem::get_mount_error() { return mount_error.c_str(); }

bool FileSystem::mount_locked(const std::string& source_in, const std::string& target, bool force) {
    std::string source = resolve_source(source_in);
    auto registered = mounts_.find(source);
    if (registered != mounts_.end() && !force)
        return true;
    if (source.find(".orvum.package") != std::string::npos) {
        std::shared_ptr<MountDirectory> mount;
        if (registered != mounts_.end())
            mount = registered->second;
        else {
            auto package = std::make_shared<MountPackageDirectory>(*this, target, source);
            package->set_entry_limit(local_entry_limit_);
            mount = mounts_[source] = package;
        }
        if (mount->load_entries()) {
            current_ = mount;
            return true;
        }
        // Unregistered again, so a second mount tries anew instead of
        // reporting a package that never loaded.
        if (auto* package = dynamic_cast<MountPackageDirectory*>(mount.get()))
            mount_error = package->refusal();
        mounts_.erase(source);
        return false;
    }
    if (!is_directory(source)) {
        RealEntry entry;
        mount_error = find_entry(source, entry) ? "not a folder, and its name does not end in \".orvum.package\""
                                                : "no such folder";
        return false;
    }
    NodePtr dirnode = get_or_create_directory(target, source);
    if (!dirnode) {
        mount_error = "the virtual folder \"" + target + "\" cannot be made";
        return false;
    }
    std::shared_ptr<MountDirectory> mount;
    if (registered != mounts_.end())
        mount = registered->second;
    else
        mount = mounts_[source] = std::make_shared<MountFileSystemDirectory>(*this, target, source);
    scan_directory(mount, dirnode, source, std::string());
    current_ = mount;
    return true;
}

void FileSystem::scan_directory(const std::shared_ptr<MountDirectory>& mount, const NodePtr& dirnode,
                                const std::string& real_dir, const std::string& rel) {
    std::string folder = rel.empty() ? real_dir : real_dir + "/" + rel.substr(0, rel.size() - 1);
    for (const RealEntry& entry : list_directory(folder)) {
        std::string vpath = dirnode->path.empty() ? entry.name : dirnode->path + "/" + entry.name;
        std::uint32_t key = path_hash(vpath);
        NodePtr existing = find(key);
        NodePtr node;
        bool fresh = !(existing && existing->is_directory);
        if (fresh) {
            node = std::make_shared<Node>();
            node->parent = dirnode;
            node->mount = mount;
        } else {
            node = existing;
        }
        node->extension = extension_of(entry.name);
        node->is_directory = entry.is_directory ? 1 : 0;
        node->name = entry.name;
        node->path = vpath;
        node->key_path = vpath;
        node->directory = directory_of(vpath);
        node->real_path = real_dir + "/" + rel + entry.name;
        node->creation_time = entry.creation_time;
        node->write_time = entry.write_time;
        if (fresh)
            register_node(node, key);
        if (entry.is_directory)
            scan_directory(mount, node, real_dir, rel + entry.name + "/");
        dirnode->children[entry.name] = node;
    }
}

namespace {

// The user's configuration folder, mounted at "config" before any package.
bool in_user_config(const std::string& path) { return path.compare(0, 7, "config/") == 0; }

}  // namespace

void FileSystem::register_package_entry(const std::shared_ptr<MountDirectory>& mount, std::uint32_t key,
                                        const Archive::FileHeaderEx& header) {
    const std::string key_path = mount->name.empty() ? header.name : mount->name + "/" + header.name;
    // A file of the user's own there (a saved setting) stays what loads; the
    // package's entry fills in only a name the user has no file of (a
    // default the game ships).
    if (in_user_config(key_path)) {
        NodePtr existing = find(key);
        if (existing && !existing->in_package && !existing->is_directory && !existing->real_path.empty())
            return;
    }
    auto node = std::make_shared<Node>();
    node->parent = root_;
    node->mount = mount;
    node->name = header.name;
    node->path = header.name;
    node->key_path = key_path;
    node->entry_size = header.size;
    node->in_package = 1;
    node->directory = directory_of(header.name);
    node->extension = extension_of(header.name);
    root_->children[header.name] = node;
    register_node(node, key);
}

bool FileSystem::mount_package_from_memory(const void* data, std::uint32_t size, const char* name, const char* target) {
    std::unique_lock<TreeLock> lock(tree_lock_);
    std::string key = text(name);
    memory_mounts_.erase(key);
    mount_error.clear();
    if (!data) {
        mount_error = "no bytes";
        return false;
    }
    auto mount = std::make_shared<MountPackageDirectory>(*this, text(target), data, size);
    mount->set_entry_limit(received_entry_limit_);
    mount->set_memory_name(key);
    if (!mount->load_entries()) {
        mount_error = mount->refusal();
        return false;
    }
    memory_mounts_[key] = mount;
    current_ = mount;
    return true;
}

bool FileSystem::exists(const char* path) {
    std::shared_lock<TreeLock> lock(tree_lock_);
    return find(text(path)) != nullptr;
}

const char* FileSystem::get_file_name(std::uint32_t hash) {
    std::shared_lock<TreeLock> lock(tree_lock_);
    NodePtr node = find(hash);
    return node ? node->name.c_str() : nullptr;
}

const char* FileSystem::get_file_path(std::uint32_t hash) {
    std::shared_lock<TreeLock> lock(tree_lock_);
    NodePtr node = find(hash);
    return node ? node->path.c_str() : nullptr;
}

const char* FileSystem::get_file_directory(std::uint32_t hash) {
    std::shared_lock<TreeLock> lock(tree_lock_);
    NodePtr node = find(hash);
    return node ? node->directory.c_str() : nullptr;
}

const char* FileSystem::get_file_real_path(std::uint32_t hash) {
    std::shared_lock<TreeLock> lock(tree_lock_);
    NodePtr node = find(hash);
    return node ? node->real_path.c_str() : nullptr;
}

NodePtr FileSystem::find_2048(const std::string& path) const {
    if (NodePtr node = find(path))
        return node;
    auto dot = path.rfind('.');
    if (dot == std::string::npos)
        return nullptr;
    return find(path.substr(0, dot) + ".2048" + path.substr(dot));
}

void FileSystem::set_entry_limits(std::uint32_t local_bytes, std::uint32_t received_bytes) {
    std::unique_lock<TreeLock> lock(tree_lock_);
    local_entry_limit_ = local_bytes ? local_bytes : PackageFormat::kDefaultLocalEntryLimit;
    received_entry_limit_ = received_bytes ? received_bytes : PackageFormat::kDefaultReceivedEntryLimit;
}

const char* FileSystem::resolve_2048(const char* path) {
    std::shared_lock<TreeLock> lock(tree_lock_);
    NodePtr node = find_2048(text(path));
    return node ? node->real_path.c_str() : nullptr;
}

void FileSystem::set_alternate_path(const char* path_in, const char* name) {
    std::unique_lock<TreeLock> lock(tree_lock_);
    std::string path = text(path_in);
    NodePtr node = find_2048(path);
    if (!node) {
        auto tga = path.rfind(".tga");
        if (tga != std::string::npos)
            node = find_2048(path.substr(0, tga) + ".noscale" + path.substr(tga));
    }
    if (!node)
        return;
    auto slash = node->real_path.rfind('/');
    if (slash != std::string::npos)
        node->alternate_path = node->real_path.substr(0, slash) + "/" + text(name);
}

const char* FileSystem::resolve_texture_name(const char* reference_in, const char* name) {
    std::unique_lock<TreeLock> lock(tree_lock_);
    std::string reference = text(reference_in);
    NodePtr node = find_2048(reference);
    if (!node) {
        auto tga = reference.rfind(".tga");
        if (tga != std::string::npos)
            node = find_2048(reference.substr(0, tga) + ".noscale" + reference.substr(tga));
    }
    // A package entry has no folder on disk to write beside.
    if (!node || node->real_path.empty())
        return nullptr;
    auto slash = node->real_path.rfind('/');
    node->texture_path =
        (slash == std::string::npos ? std::string() : node->real_path.substr(0, slash + 1)) + text(name);
    return node->texture_path.c_str();
}

const char* FileSystem::get_file_package(std::uint32_t hash) {
    std::shared_lock<TreeLock> lock(tree_lock_);
    NodePtr node = find(hash);
    if (!node || !node->in_package)
        return nullptr;
    auto* package = dynamic_cast<MountPackageDirectory*>(node->mount.get());
    if (!package || package->in_memory() || package->path().empty())
        return nullptr;
    return package->path().c_str();
}

void FileSystem::preorder(const NodePtr& node, std::vector<NodePtr>& out) const {
    struct Walk {
        std::vector<NodePtr>& out;
        void operator()(const Node& n, int depth) {
            if (depth >= kMaxDepth)
                return;
            for (const auto& [name, child] : n.children) {
                out.push_back(child);
                (*this)(*child, depth + 1);
            }
        }
    };
    Walk{out}(*node, 0);
}

void FileSystem::check_modified() {
    std::vector<NodePtr> nodes;
    std::vector<std::string> paths;
    {
        std::shared_lock<TreeLock> lock(tree_lock_);
        preorder(root_, nodes);
        paths.reserve(nodes.size());
        for (const auto& node : nodes)
            paths.push_back(node->real_path);
    }
    // The disk is asked with no lock held, so workers keep reading meanwhile.
    std::vector<RealEntry> found(nodes.size());
    std::vector<char> present(nodes.size(), 0);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        present[i] = find_entry(paths[i], found[i]) ? 1 : 0;
    std::vector<InfoCopy> changed;
    {
        std::unique_lock<TreeLock> lock(tree_lock_);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (!present[i])
                continue;
            Node& node = *nodes[i];
            if (found[i].write_time != node.write_time) {
                node.write_time = found[i].write_time;
                node.modified = 1;
                changed.emplace_back(node);
            } else {
                node.modified = 0;
            }
        }
    }
    if (!callbacks_)
        return;
    for (const auto& copy : changed) {
        FileInfo info = copy.info();
        callbacks_->on_file_modified(info);
    }
}

void FileSystem::list(const char* filter_in, FileVisitor visitor, void* user, bool mount_only) {
    std::vector<InfoCopy> visits;
    {
        std::shared_lock<TreeLock> lock(tree_lock_);
        if (mount_only && !current_)
            return;
        std::vector<NodePtr> nodes;
        preorder(root_, nodes);
        std::string filter = text(filter_in);
        for (const auto& node : nodes) {
            if (mount_only && node->mount != current_)
                continue;
            // A substring test, as content has always used it ("dds|tga").
            if (!filter.empty() && (node->extension.empty() || filter.find(node->extension) == std::string::npos))
                continue;
            visits.emplace_back(*node);
        }
    }
    if (!visitor)
        return;
    for (const auto& copy : visits) {
        FileInfo info = copy.info();
        visitor(&info, user);
    }
}

void FileSystem::list_files(const char*, const char* filter, FileVisitor visitor, void* user) {
    list(filter, visitor, user, false);
}

void FileSystem::list_mount_files(const char* filter, FileVisitor visitor, void* user) {
    list(filter, visitor, user, true);
}

}  // namespace OrvFS
