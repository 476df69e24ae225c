// The renderer library's own classes, linked into a test binary
// (orv_renderer_core), as the library a renderer holder is given: the test
// can then read the renderer's objects (its targets and textures) back, which
// the shared library's private copies would not allow.
#pragma once

#include "Renderer.h"

#include "OrvRenderer/RendererInterface.h"

#include <new>

namespace OrvTestSupport {

inline OrvRenderer::RendererLibrary core_renderer_library() {
    OrvRenderer::RendererLibrary library;
    library.make = [](OrvRenderer::RendererCallbacks* callbacks) -> OrvRenderer::RendererConnector* {
        return new (std::nothrow) OrvRenderer::Renderer(callbacks);
    };
    library.release = [](OrvRenderer::RendererConnector* connector) {
        delete static_cast<OrvRenderer::Renderer*>(connector);
    };
    return library;
}

}  // namespace OrvTestSupport
