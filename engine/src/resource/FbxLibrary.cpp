/*
 * Binds the library's two exports into one shared table on first use.
 */
#include "resource/FbxImport.h"

#include "OrvFbx/SceneConnector.h"

namespace OrvEngine {

const FbxLibrary& FbxLibrary::standard() {
    static const FbxLibrary library{&new_scene, &delete_scene};
    return library;
}

}  // namespace OrvEngine
