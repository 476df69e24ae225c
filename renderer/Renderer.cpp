#include "Renderer.h"

#include <new>

namespace OrvRenderer {

namespace {
// The size of a window whose own size is unknown.
constexpr int kDefaultWidth = 1600;
constexpr int kDefaultHeight = 900;
}  // namespace

bool Renderer::initialize(const WindowDescription* window) {
    vsync = true;
    if (!window || !window->handle)
        return true;  // a renderer without a window target
    bool known = window->width > 0 && window->height > 0;
    width = known ? window->width : kDefaultWidth;
    height = known ? window->height : kDefaultHeight;
    back_buffer.create_render_target(width, height, 0);
    depth_map.create_render_target(width, height, TEXTURE_KIND_DEPTH);
    return true;
}

bool Renderer::resize(int w, int h) {
    if (w <= 0 || h <= 0)
        return false;
    width = w;
    height = h;
    back_buffer.create_render_target(width, height, 0);
    depth_map.create_render_target(width, height, TEXTURE_KIND_DEPTH);
    return true;
}

TextureConnector* Renderer::create_texture() { return new (std::nothrow) Texture(); }

void Renderer::destroy_texture(TextureConnector* texture) {
    if (texture != &depth_map && texture != &back_buffer)
        delete texture;
}

void Renderer::get_statistics(Statistics* out) {
    if (out)
        *out = statistics;
}

}  // namespace OrvRenderer

OrvRenderer::RendererConnector* new_renderer(OrvRenderer::RendererCallbacks* callbacks) {
    return new (std::nothrow) OrvRenderer::Renderer(callbacks);
}

void delete_renderer(OrvRenderer::RendererConnector* connector) {
    delete static_cast<OrvRenderer::Renderer*>(connector);
}
