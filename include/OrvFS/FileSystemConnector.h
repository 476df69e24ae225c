// The whole surface of libOrvFileSystem.so: the connector the library
// implements, the callbacks the engine implements, and the two exports.
//
// Threads: the operations that change the virtual tree (initialize, clear,
// add_file, add_temp_file, remove_files, mount, mount_package_from_memory,
// check_modified, set_alternate_path, open_for_write, open_in_mount,
// save_file, save_in_mount) and the
// lookups (exists, open, read, close_file, keep_memory, resolve_2048, the
// get_file_ lookups, listings) may be called from any thread; the library
// orders them with a reader-writer lock. Texts returned by the library point
// into its records and stay valid until that record changes or is dropped.
// Null texts count as empty.
#pragma once

#include "OrvFS/File.h"

#include <cstdint>
#include <iosfwd>

#define ORV_FS_API __attribute__((visibility("default")))

namespace OrvFS {

// Implemented by the engine (its holder derives from it).
class ORV_FS_API FileSystemCallbacks {
public:
    // A registered file's write time changed; called from check_modified on
    // the calling thread, with no lock of the library held.
    virtual void on_file_modified(FileInfo& info) = 0;

protected:
    ~FileSystemCallbacks() = default;
};

// Implemented inside the library. Destroyed only through delete_filesystem.
// Slot order is fixed; add new operations only at the end.
class ORV_FS_API FileSystemConnector {
public:
    // Creates "$temp", finds (or creates) the roaming folder for "$APPDATA";
    // ends the process with code 1 when that folder cannot be created.
    virtual void initialize() = 0;
    // One cache tick: transient buffers die at their second tick.
    virtual void update_cache() = 0;
    // Reports every registered file whose write time changed on disk.
    virtual void check_modified() = 0;
    // Forgets every file, directory mount, cache buffer and the tree.
    virtual void clear() = 0;
    // Registers one real file under a virtual directory; false when the real
    // path is missing or a directory.
    virtual bool add_file(const char* real_path, const char* virtual_directory) = 0;
    // Registers a dropped file, alone, under "$temp"; false when missing.
    virtual bool add_temp_file(const char* real_path) = 0;
    // Unregisters every file whose virtual path contains text.
    virtual void remove_files(const char* text, bool keep_current_mount) = 0;
    // Virtual path of the file last registered by add_file/add_temp_file ("" before any).
    virtual const char* get_last_added_name() = 0;
    // Mounts a real directory, a ".orvum.package" file or "$APPDATA" at a
    // virtual directory; false when the source cannot be mounted.
    virtual bool mount(const char* source, const char* target, bool force) = 0;
    // Mounts a package held in memory (the library keeps its own copy);
    // false when the bytes are not a sound package.
    virtual bool mount_package_from_memory(const void* data, std::uint32_t size, const char* name,
                                           const char* target) = 0;
    // True when a file or directory with that virtual path is registered.
    virtual bool exists(const char* path) = 0;
    virtual void reserved() = 0;
    // Whole-file read into a transient cache buffer, or (stream) only a check
    // that it can be read. file.hash is 0 on failure.
    virtual void open(File& file, const char* path, bool stream) = 0;
    // Creates or truncates name in a virtual directory (a file path stands for
    // its folder) and opens its output stream. name must be a plain file
    // name (see PathCheck.h). hash 0 and a null owner on failure.
    virtual void open_for_write(File& file, const char* directory, const char* name, bool untranslated) = 0;
    // Creates or truncates name inside the first mount whose source contains
    // mount_text. name must be a plain file name. hash 0 on failure.
    virtual void open_in_mount(File& file, const char* mount_text, const char* name) = 0;
    // Writes a whole file at a real path, atomically like save_file (nothing
    // is registered); false, with the old file as it was, when it cannot be
    // written.
    virtual bool write_real_file(const char* real_path, const void* data, std::uint32_t size) = 0;
    // Visits every registered node (the directory argument is ignored);
    // a non-empty filter keeps nodes whose extension occurs in it.
    virtual void list_files(const char* directory, const char* filter, FileVisitor visitor, void* user) = 0;
    // The same over the nodes of the current mount.
    virtual void list_mount_files(const char* filter, FileVisitor visitor, void* user) = 0;
    // The cache report on standard output.
    virtual void print_memory_footprint() = 0;
    // Builds a package file (and its "-struct" sidecar) from registered
    // files; problems are reported on standard output.
    virtual void save_package(const char* package_path, const char* unused, const char* mount_key,
                              const char* extension) = 0;
    // Writes a package of the source's files with the extension into out,
    // from a private scan of the source (the tree is left alone). Nothing is
    // written when the source cannot be read.
    virtual void get_package_bytes(std::ostream& out, const char* unused, const char* source,
                                   const char* extension) = 0;
    // Lookups by hash; null when the hash is not registered.
    virtual const char* get_file_name(std::uint32_t hash) = 0;
    virtual const char* get_file_path(std::uint32_t hash) = 0;
    virtual const char* get_file_directory(std::uint32_t hash) = 0;
    virtual const char* get_file_real_path(std::uint32_t hash) = 0;
    // Appends to the file's open output stream; size, or 0 for an unknown hash.
    virtual std::uint32_t write_open_file(std::uint32_t hash, const void* data, std::uint32_t size) = 0;
    // Closes the file's output stream and frees the cache buffer at data.
    virtual void close_file(std::uint32_t hash, const void* data) = 0;
    // Makes the cache buffer at data permanent (until close_file or clear).
    virtual void keep_memory(const void* data) = 0;
    // Reads the file named by file.hash into a kept buffer; false when the
    // hash is unknown or the contents cannot be read.
    virtual bool read(File& file) = 0;
    // Real path of the file or of its ".2048" variant; null when neither.
    virtual const char* resolve_2048(const char* path) = 0;
    // Records an alternate real path (the folder of the file's real path + name).
    virtual void set_alternate_path(const char* path, const char* name) = 0;
    // The largest inflated size of a package entry, for packages mounted from
    // files and for those mounted from memory (received as text); a larger
    // entry is left out with one line. For later mounts; 0 keeps the default
    // (256 MiB and 16 MiB).
    virtual void set_entry_limits(std::uint32_t local_bytes, std::uint32_t received_bytes) = 0;
    // Replaces name (a plain file name) in a virtual directory with the
    // bytes, atomically: written beside it under a hidden temporary name,
    // synced and renamed into place; the saved file is then what its virtual
    // path answers (in place of a package's entry there, say). False, with
    // the old file as it was and nothing left behind, when the directory has
    // no writable real folder or anything fails.
    virtual bool save_file(const char* directory, const char* name, const void* data, std::uint32_t size) = 0;
    // The same at path (a relative path of plain names whose folder exists)
    // inside the first directory mount whose source contains mount_text; the
    // saved file answers to path itself and, in a mount with a virtual
    // folder, also to path under that folder, where the mount's other files
    // are.
    virtual bool save_in_mount(const char* mount_text, const char* path, const void* data, std::uint32_t size) = 0;
    // The real path on disk of a file called name in the folder of the
    // reference's real file (a ".tga" reference that is not registered is
    // looked up once more as its ".noscale" variant); null when the reference
    // is unknown or has no real file (a package entry). Valid until the next
    // call for the same reference.
    virtual const char* resolve_texture_name(const char* reference, const char* name) = 0;
    // The real path of the package file that holds the entry; null for a
    // file that is no entry of a package read from disk.
    virtual const char* get_file_package(std::uint32_t hash) = 0;
    // Why the calling thread's last mount or mount_package_from_memory that
    // answered false failed, as a clause ("no such folder", "entry "x.lua"
    // ends at byte 900, past the end of the 800-byte package"); empty after
    // one that succeeded. Valid until that thread's next mount.
    virtual const char* get_mount_error() = 0;

protected:
    ~FileSystemConnector() = default;
};

}  // namespace OrvFS

extern "C" {
// Creates the file system (nothing mounted; call initialize before mounting).
ORV_FS_API OrvFS::FileSystemConnector* new_filesystem(OrvFS::FileSystemCallbacks* callbacks);
// Destroys it with every mount, buffer and open output stream.
ORV_FS_API void delete_filesystem(OrvFS::FileSystemConnector* connector);
}
