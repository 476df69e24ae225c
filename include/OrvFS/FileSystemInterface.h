// The engine's holder of the file system: it is the library's callbacks
// object, owns the connector for its whole life (new_filesystem in the
// constructor, delete_filesystem in the destructor, or the pair of the
// library it was given) and forwards the calls
// that take engine strings and function objects. Everything else is called
// directly on `connector`.
#pragma once

#include "OrvFS/File.h"
#include "OrvFS/FileSystemConnector.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace OrvFS {

// The pair that makes and releases a connector: the library's own exports
// by default; a test hands its own pair here instead.
struct FileSystemLibrary {
    FileSystemConnector* (*make)(FileSystemCallbacks* callbacks) = &new_filesystem;
    void (*release)(FileSystemConnector* connector) = &delete_filesystem;
};

class FileSystemInterface : public FileSystemCallbacks {
public:
    using Visitor = std::function<void(FileInfo&)>;

    explicit FileSystemInterface(FileSystemLibrary library_ = {}) : library(library_), connector(library.make(this)) {}
    virtual ~FileSystemInterface() { library.release(connector); }
    FileSystemInterface(const FileSystemInterface&) = delete;
    FileSystemInterface& operator=(const FileSystemInterface&) = delete;

    void on_file_modified(FileInfo&) override {}

    // hash 0 when the file is not registered or cannot be read.
    File open(const std::string& path, bool stream) {
        File file;
        connector->open(file, path.c_str(), stream);
        return file;
    }

    // The visitor runs on this thread for every listed file; an exception it
    // throws stops the listing and is rethrown here, on the engine's side.
    // An empty visitor throws std::bad_function_call before anything is listed.
    void list_files(const std::string& directory, const std::string& extensions, Visitor visitor) {
        VisitContext context{&visitor, nullptr};
        if (!visitor)
            throw std::bad_function_call();
        connector->list_files(directory.c_str(), extensions.c_str(), &trampoline, &context);
        if (context.error)
            std::rethrow_exception(context.error);
    }

    void list_mount_files(const std::string& extensions, Visitor visitor) {
        VisitContext context{&visitor, nullptr};
        if (!visitor)
            throw std::bad_function_call();
        connector->list_mount_files(extensions.c_str(), &trampoline, &context);
        if (context.error)
            std::rethrow_exception(context.error);
    }

    // hash 0 on failure (unknown directory, "$temp", unsafe name, no stream).
    File open_for_write(const std::string& directory, const std::string& name, bool untranslated) {
        File file;
        connector->open_for_write(file, directory.c_str(), name.c_str(), untranslated);
        return file;
    }

    // hash 0 when no mount matches, the mount is a package or name is not a plain name.
    File open_in_mount(const std::string& mount_text, const std::string& name) {
        File file;
        connector->open_in_mount(file, mount_text.c_str(), name.c_str());
        return file;
    }

    void print_memory_footprint() { connector->print_memory_footprint(); }

    // The shared body of the engine's file-reading callbacks: the bytes stay
    // in the cache (transient); false, leaving data and size untouched, when
    // the file cannot be opened.
    bool read_whole_file(const char* path, char*& data, std::uint32_t& size) {
        File file = open(path ? std::string(path) : std::string(), false);
        if (file.hash == 0)
            return false;
        data = file.data;
        size = file.size;
        return true;
    }

    const FileSystemLibrary library;
    FileSystemConnector* connector;

private:
    struct VisitContext {
        Visitor* visitor;
        std::exception_ptr error;
    };

    static void trampoline(FileInfo* info, void* user) {
        auto* context = static_cast<VisitContext*>(user);
        if (context->error)
            return;
        try {
            (*context->visitor)(*info);
        } catch (...) {
            context->error = std::current_exception();
        }
    }
};

}  // namespace OrvFS
