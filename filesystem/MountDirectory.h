// What serves a node's contents: a real folder (files read from their real
// paths) or a package (entries inflated from the archive).
#pragma once

#include "Archive.h"
#include "Node.h"

#include <cstdint>
#include <memory>
#include <string>

namespace OrvFS {

class FileSystem;

class MountDirectory : public std::enable_shared_from_this<MountDirectory> {
public:
    MountDirectory(FileSystem& owner, std::string name) : name(std::move(name)), owner(&owner) {}
    virtual ~MountDirectory() = default;
    MountDirectory(const MountDirectory&) = delete;
    MountDirectory& operator=(const MountDirectory&) = delete;

    // The node's whole contents in a cache buffer (kept or transient); false
    // with null data when they cannot be read.
    virtual bool read(char** data, std::uint32_t* size, const Node& node, bool keep) = 0;
    virtual bool open_stream(const Node& node) = 0;
    virtual bool is_writable() const = 0;
    virtual std::string real_path(const std::string&) const { return {}; }
    virtual bool load_entries() { return false; }

    std::string name;  // the target given at mount time
    FileSystem* owner;
};

class MountFileSystemDirectory : public MountDirectory {
public:
    MountFileSystemDirectory(FileSystem& owner, std::string name, std::string directory)
        : MountDirectory(owner, std::move(name)), directory(std::move(directory)) {}

    bool read(char** data, std::uint32_t* size, const Node& node, bool keep) override;
    bool open_stream(const Node& node) override;
    bool is_writable() const override { return true; }
    std::string real_path(const std::string& name) const override { return directory + "/" + name; }

    std::string directory;  // the real source folder ("" for loose files and folders)
};

class MountPackageDirectory : public MountDirectory, public Archive {
public:
    // Over a package file.
    MountPackageDirectory(FileSystem& owner, std::string target, std::string package_path)
        : MountDirectory(owner, target), Archive(std::move(package_path), target) {}
    // Over a copy of bytes in memory.
    MountPackageDirectory(FileSystem& owner, std::string target, const void* data, std::size_t size)
        : MountDirectory(owner, target), Archive(data, size, target) {}

    bool read(char** data, std::uint32_t* size, const Node& node, bool keep) override;
    bool open_stream(const Node& node) override { return has_entry(node.hash); }
    bool is_writable() const override { return false; }
    bool load_entries() override { return load_directory(); }

    char* allocate_entry(std::uint32_t size, const FileHeaderEx& header, bool keep) override;
    void release_entry(char* data) override;
    void on_entry(std::uint32_t key, const FileHeaderEx& header) override;
};

}  // namespace OrvFS
