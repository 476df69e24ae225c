#pragma once

#include "resource/Resource.h"

#include <functional>
#include <memory>

namespace OrvRenderer {
class TextureConnector;
class RendererInterface;
}  // namespace OrvRenderer

namespace OrvEngine {

// A texture resource: the renderer texture that holds the pixels. The loader
// has the renderer make the texture before it makes the resource around it.
class Texture : public Resource {
public:
    using GiveBack = std::function<void(OrvRenderer::TextureConnector*)>;

    OrvRenderer::TextureConnector* texture = nullptr;  // may be null
    // Hands the texture back to whoever made it when the resource dies; empty
    // for a texture the renderer keeps owning (load_texture).
    GiveBack give_back;

    Texture() = default;
    // A texture made by the renderer's create_texture: it goes back through
    // destroy_texture, and the renderer holder lives at least as long.
    Texture(OrvRenderer::TextureConnector* texture, std::shared_ptr<OrvRenderer::RendererInterface> renderer);
    Texture(OrvRenderer::TextureConnector* texture, GiveBack give_back);

    // Releases the device objects, then hands the texture back.
    ~Texture() override;
};

}  // namespace OrvEngine
