// One registered file or directory: a record of the file map and a node of
// the virtual tree at once (both share it).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace OrvFS {

class MountDirectory;

struct FileSignature {
    std::uint32_t hash = 0;
    std::string name;            // file name; a package entry's whole stored name; a path-made directory's whole prefix
    std::string path;            // virtual path
    std::string key_path;        // the text hashed into `hash` (path, or target + "/" + name in packages)
    std::string directory;       // path up to and including its last "/"
    std::string extension;       // after the last "." of name, without the dot
    std::string real_path;       // on disk; empty for package entries and "$temp"
    std::string alternate_path;  // set only by set_alternate_path
    std::string texture_path;    // the last answer of resolve_texture_name for this file
    std::uint32_t entry_size = 0;
    std::uint32_t creation_time = 0;
    std::uint8_t is_directory = 0;
    std::uint8_t no_write = 0;
    std::uint8_t in_package = 0;
    std::ofstream output;  // opened by open_for_write/open_in_mount; guarded by the cache lock
    std::uint32_t write_time = 0;
    std::uint8_t modified = 0;
};

struct Node : FileSignature {
    // Shared: a mount lives as long as a node it serves is registered, so a
    // replaced or failed mount never leaves a node pointing at freed memory.
    std::shared_ptr<MountDirectory> mount;
    std::weak_ptr<Node> parent;
    std::map<std::string, std::shared_ptr<Node>> children;
};

using NodePtr = std::shared_ptr<Node>;

// A text from the boundary; null counts as empty.
inline std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Text after the last "." of a name ("" when it has none).
inline std::string extension_of(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Text up to and including the last "/" ("" when there is none).
inline std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace OrvFS
