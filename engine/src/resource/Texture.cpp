/*
 * Ties a renderer texture's lifetime to its resource: the constructors settle how it is given
 * back, and the destructor does it.
 */
#include "resource/Texture.h"

#include "OrvRenderer/RendererInterface.h"
#include "OrvRenderer/TextureConnector.h"

#include <utility>

namespace OrvEngine {

Texture::Texture(OrvRenderer::TextureConnector* texture_, std::shared_ptr<OrvRenderer::RendererInterface> renderer)
    : texture(texture_) {
    if (renderer) {
        // The lambda owns a reference to the renderer, which therefore still exists when the
        // destructor calls it.
        give_back = [renderer = std::move(renderer)](OrvRenderer::TextureConnector* given) {
            renderer->connector->destroy_texture(given);
        };
    }
}

Texture::Texture(OrvRenderer::TextureConnector* texture_, GiveBack give_back_)
    : texture(texture_), give_back(std::move(give_back_)) {}

Texture::~Texture() {
    if (texture == nullptr)
        return;
    // Must come first, since give_back may destroy the texture.
    texture->release();
    if (give_back)
        give_back(texture);
}

}  // namespace OrvEngine
