/*
 * Creates and destroys the file system behind C-linkage functions.
 */
#include "FileSystem.h"

#include <new>

extern "C" {

// Null if the object's own allocation fails.
ORV_FS_API OrvFS::FileSystemConnector* new_filesystem(OrvFS::FileSystemCallbacks* callbacks) {
    return new (std::nothrow) OrvFS::FileSystem(callbacks);
}

// Takes only new_filesystem's pointer, or null.
ORV_FS_API void delete_filesystem(OrvFS::FileSystemConnector* connector) {
    delete static_cast<OrvFS::FileSystem*>(connector);
}
}
