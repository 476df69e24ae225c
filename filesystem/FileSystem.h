// The library's connector: the virtual tree, the file map, the mount
// registries and the file-memory cache of one file system.
#pragma once

#include "Archive.h"
#include "Locks.h"
#include "MountDirectory.h"
#include "Node.h"
#include "OrvFS/FileSystemConnector.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace OrvFS {

struct RealEntry;

class FileSystem final : public FileSystemConnector {
public:
    explicit FileSystem(FileSystemCallbacks* callbacks);
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // FileSystemConnector, in slot order.
    void initialize() override;
    void update_cache() override;
    void check_modified() override;
    void clear() override;
    bool add_file(const char* real_path, const char* virtual_directory) override;
    bool add_temp_file(const char* real_path) override;
    void remove_files(const char* text, bool keep_current_mount) override;
    const char* get_last_added_name() override;
    bool mount(const char* source, const char* target, bool force) override;
    bool mount_package_from_memory(const void* data, std::uint32_t size, const char* name, const char* target) override;
    bool exists(const char* path) override;
    void reserved() override {}
    void open(File& file, const char* path, bool stream) override;
    void open_for_write(File& file, const char* directory, const char* name, bool untranslated) override;
    void open_in_mount(File& file, const char* mount_text, const char* name) override;
    bool write_real_file(const char* real_path, const void* data, std::uint32_t size) override;
    void list_files(const char* directory, const char* filter, FileVisitor visitor, void* user) override;
    void list_mount_files(const char* filter, FileVisitor visitor, void* user) override;
    void print_memory_footprint() override;
    void save_package(const char* package_path, const char* unused, const char* mount_key,
                      const char* extension) override;
    void get_package_bytes(std::ostream& out, const char* unused, const char* source, const char* extension) override;
    const char* get_file_name(std::uint32_t hash) override;
    const char* get_file_path(std::uint32_t hash) override;
    const char* get_file_directory(std::uint32_t hash) override;
    const char* get_file_real_path(std::uint32_t hash) override;
    std::uint32_t write_open_file(std::uint32_t hash, const void* data, std::uint32_t size) override;
    void close_file(std::uint32_t hash, const void* data) override;
    void keep_memory(const void* data) override;
    bool read(File& file) override;
    const char* resolve_2048(const char* path) override;
    void set_alternate_path(const char* path, const char* name) override;
    void set_entry_limits(std::uint32_t local_bytes, std::uint32_t received_bytes) override;
    bool save_file(const char* directory, const char* name, const void* data, std::uint32_t size) override;
    bool save_in_mount(const char* mount_text, const char* path, const void* data, std::uint32_t size) override;
    const char* resolve_texture_name(const char* reference, const char* name) override;
    const char* get_file_package(std::uint32_t hash) override;
    const char* get_mount_error() override;

    // Package building with a result, for the packer tool and the tests.
    // all_files lifts the rule that leaves ".tga" and ".fbx" out when no
    // extension is given.
    bool build_package_file(const std::string& package_path, const char* mount_key, const char* extension,
                            bool all_files = false);
    bool build_package_stream(std::ostream& out, const char* source, const char* extension);

    // Used by the mounts. allocate appends a new cache entry (life 2 when
    // transient, 0 when kept); release drops the entry at data, if any.
    char* allocate(std::uint32_t size, const std::string& name, bool transient);
    void release(const void* data);
    void register_package_entry(const std::shared_ptr<MountDirectory>& mount, std::uint32_t key,
                                const Archive::FileHeaderEx& header);

    std::size_t cache_entries() const;
    // The largest file a mounted folder serves, the same as a package entry.
    std::uint32_t local_entry_limit() const { return local_entry_limit_; }

private:
    struct FileMemory {
        std::unique_ptr<char[]> data;
        std::uint32_t size = 0;
        std::int32_t life = 2;
        std::string name;
    };
    using CacheList = std::list<FileMemory>;

    // Everything below expects the tree lock to be held by the caller
    // (shared for lookups, exclusive for changes).
    NodePtr find(std::uint32_t hash) const;
    NodePtr find(const std::string& path) const { return find(path_hash(path)); }
    void register_node(const NodePtr& node, std::uint32_t key);
    NodePtr get_or_create_directory(const std::string& vdir, const std::string& real);
    NodePtr add_real_file(const RealEntry& entry, const std::string& real_path, const std::string& vdir);
    bool add_file_locked(const std::string& real_path, std::string vdir);
    // Replaces real with the bytes and registers it at vpath under vdir.
    bool save_locked(const std::string& real, const std::string& vpath, const std::string& vdir, const void* data,
                     std::uint32_t size);
    // vpath answers with the saved file real from now on, unless it already
    // does or names a directory.
    void register_saved(const std::string& real, const std::string& vpath, const std::string& vdir);
    bool mount_locked(const std::string& source, const std::string& target, bool force);
    void scan_directory(const std::shared_ptr<MountDirectory>& mount, const NodePtr& dirnode,
                        const std::string& real_dir, const std::string& rel);
    std::string resolve_source(const std::string& source) const;
    NodePtr find_2048(const std::string& path) const;
    void preorder(const NodePtr& node, std::vector<NodePtr>& out) const;
    void list(const char* filter, FileVisitor visitor, void* user, bool mount_only);
    std::vector<NodePtr> select(const char* mount_key, const char* extension, bool all_files) const;
    void drop_cache_entry(CacheList::iterator it);

    static std::uint32_t path_hash(const std::string& path);

    FileSystemCallbacks* callbacks_;
    mutable TreeLock tree_lock_;
    std::uint32_t local_entry_limit_ = PackageFormat::kDefaultLocalEntryLimit;
    std::uint32_t received_entry_limit_ = PackageFormat::kDefaultReceivedEntryLimit;
    std::map<std::uint32_t, NodePtr> file_map_;
    std::map<std::string, std::shared_ptr<MountDirectory>> mounts_;
    std::map<std::string, std::shared_ptr<MountDirectory>> memory_mounts_;
    std::shared_ptr<MountDirectory> current_;
    NodePtr root_;
    // The one private mount of directory nodes and single files.
    std::shared_ptr<MountDirectory> loose_;
    std::string roaming_;
    std::string last_added_;

    // Guarded by cache_lock().
    CacheList cache_;
    std::unordered_map<const void*, CacheList::iterator> cache_index_;
    std::uint32_t cache_total_ = 0;
};

}  // namespace OrvFS
