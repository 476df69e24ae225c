// The connector's package building: selecting registered files and handing
// them to PackageLayout. get_package_bytes scans its source into a private
// file system, so building a package for another player never changes what
// this one has mounted.
#include "FileSystem.h"

#include "OrvOs/Report.h"
#include "PackageLayout.h"

#include <mutex>
#include <shared_mutex>

namespace OrvFS {

// Extensions are compared without the dot, so "tga" matches and ".tga" does not. A null extension
// means no filter apart from the tga and fbx rule. The result follows file_map_, so it is ordered
// by hash.
std::vector<NodePtr> FileSystem::select(const char* mount_key, const char* extension, bool all_files) const {
    std::shared_ptr<MountDirectory> only;
    if (mount_key) {
        // A key that matches no mount leaves only null, and files from all mounts then pass.
        auto it = mounts_.find(resolve_source(mount_key));
        if (it != mounts_.end())
            only = it->second;
    }
    std::vector<NodePtr> selection;
    for (const auto& [hash, node] : file_map_) {
        if (node->is_directory)
            continue;
        if (extension) {
            if (node->extension != extension)
                continue;
        } else if (!all_files && (node->extension == "tga" || node->extension == "fbx")) {
            continue;
        }
        if (only && node->mount != only)
            continue;
        selection.push_back(node);
    }
    return selection;
}

bool FileSystem::build_package_file(const std::string& package_path, const char* mount_key, const char* extension,
                                    bool all_files) {
    // Held until the package is written: select needs it, and the layout goes on reading the nodes
    // and their mounts. The lock is not recursive, so nothing called from here may take it again.
    std::shared_lock<TreeLock> lock(tree_lock_);
    std::vector<NodePtr> selection = select(mount_key, extension, all_files);
    OrvOs::report("before writing package: " + package_path + "\n");
    PackageLayout layout(package_path);
    return layout.build_file(selection);
}

void FileSystem::save_package(const char* package_path, const char*, const char* mount_key, const char* extension) {
    build_package_file(text(package_path), mount_key, extension, false);
}

bool FileSystem::build_package_stream(std::ostream& out, const char* source, const char* extension) {
    // Declared before selection, so it is destroyed after the nodes whose mounts point back to it
    // through owner.
    FileSystem scratch(nullptr);
    {
        std::shared_lock<TreeLock> lock(tree_lock_);
        scratch.roaming_ = roaming_;
    }
    if (!scratch.mount(source, "", true)) {
        OrvOs::report("package source could not be read " + text(source) + "\n");
        return false;
    }
    // Null becomes empty text and is compared as it stands, unlike in select, where null lifts the
    // filter.
    std::string wanted = text(extension);
    std::vector<NodePtr> selection;
    {
        std::shared_lock<TreeLock> lock(scratch.tree_lock_);
        for (const auto& [hash, node] : scratch.file_map_)
            if (!node->is_directory && node->extension == wanted)
                selection.push_back(node);
    }
    PackageLayout layout{std::string()};
    return layout.build_stream(selection, out);
}

void FileSystem::get_package_bytes(std::ostream& out, const char*, const char* source, const char* extension) {
    build_package_stream(out, source, extension);
}

}  // namespace OrvFS
