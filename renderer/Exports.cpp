// The library's only exports.
#include "Renderer.h"

#include <new>

// Gives null when memory runs out; a renderer made here is to be freed through delete_renderer.
OrvRenderer::RendererConnector* new_renderer(OrvRenderer::RendererCallbacks* callbacks) {
    return new (std::nothrow) OrvRenderer::Renderer(callbacks);
}

void delete_renderer(OrvRenderer::RendererConnector* connector) {
    delete static_cast<OrvRenderer::Renderer*>(connector);
}
