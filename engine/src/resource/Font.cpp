/*
 * Gives a font's atlas to the factory and its handle to the builder, then forgets both pointers.
 */
#include "resource/Font.h"

#include "resource/ResourceFactory.h"

namespace OrvEngine {

void Font::unload() {
    unloaded = true;
    if (atlas != nullptr && factory != nullptr)
        factory->free_resource(atlas);
    if (handle != nullptr && release_handle)
        release_handle(handle);
    atlas = nullptr;
    handle = nullptr;
}

}  // namespace OrvEngine
