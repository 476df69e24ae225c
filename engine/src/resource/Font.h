#pragma once

#include "resource/Resource.h"

#include <functional>

namespace OrvFont {
class BuilderInterface;
}

namespace OrvEngine {

// A font built by the outside font builder: the builder's handle (through
// which the text drawer reads the glyph sets) and the texture resource that
// holds its glyph atlas, registered with the factory under its own key.
// Main thread only, except that the font loader's task fills it.
class Font : public Resource {
public:
    OrvFont::BuilderInterface* builder = nullptr;  // the font loader's builder holder, kept alive by release_handle
    Resource* atlas = nullptr;                     // owned through the factory
    void* handle = nullptr;                        // the builder's handle of the loaded font
    // Set by the font loader: gives handle back to the builder, under the
    // loader's builder lock.
    std::function<void(void* handle)> release_handle;
    // Set by the first unload: a build that finishes later gives its atlas
    // and handle back instead of filling the font.
    bool unloaded = false;

    // Frees the atlas through the factory and releases the handle; both
    // become null, so a second unload (a font under two keys) does nothing.
    void unload() override;
};

}  // namespace OrvEngine
