// The installation's configuration scripts and the package mounts they lead
// to.
//
// Client: "$local/config.lua" and "$local/package.lua" (real files of the
// working directory) run in a temporary Lua state that reads through the
// engine's file system and is gone afterwards, so nothing they define reaches
// the game's state. Their globals decide the data directory
// ("data_directory"), hot reload ("refresh_resources") and the packages or
// directories to mount ("load_order", in table order, at the root). Then the
// roaming folder is mounted at "~" and the user's configuration folder at
// "config"; when load_order mounted nothing, the fixed default set is
// mounted instead.
//
// Server: the "~" and "config" mounts come first (under the data directory
// known at that moment), then "$local/config.lua" and
// "$local/package-server.lua"; a load_order entry that fails is tried once
// more as "<entry>.orvum.package"; its default set is its own.
//
// Paths join as data_directory + "/" + entry; an empty data directory gives
// the entry alone, relative to the working directory (never the filesystem
// root). A load_order entry that is not a non-empty string is skipped with a
// line on standard output.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace OrvFS {
class FileSystemInterface;
}

namespace OrvEngine {

struct Configuration {
    std::string data_directory;
    std::string package_directory;
    bool hot_reload = false;        // "refresh_resources" (client only)
    bool default_packages = false;  // the default set was mounted
    // "lua_memory_limit_mb" in bytes; 0: the Lua library's default.
    std::uint64_t lua_memory_limit = 0;
    // Client: the configuration scripts the working folder lacked, and the
    // packages looked for (each load_order path, or the default set's), for
    // the line that says why nothing could start.
    std::vector<std::string> missing_files;
    std::vector<std::string> packages;
};

// Initialises the file system first. Writes "Loading Configuration" and a
// "loading package \"<path>\"" line per load_order entry to `out`.
Configuration load_client_configuration(OrvFS::FileSystemInterface& file_system, std::ostream& out);

// `data_directory` is what the server holds before the scripts ran (empty at
// start-up); the "config" mount is made under it.
Configuration load_server_configuration(OrvFS::FileSystemInterface& file_system, const std::string& data_directory,
                                        std::ostream& out);

}  // namespace OrvEngine
