#pragma once

#include "resource/ResourceLoader.h"

#include <memory>

namespace OrvEngine {

class Renderer;
class Texture;

// Image files ("png", "jpg") and textures made by name ("x@Texture"): the
// renderer makes the texture and decodes the bytes into it. Reloads decode on
// a pool worker and finish on the main thread; until the new picture is
// complete the texture keeps drawing the old one.
class TextureLoader : public ResourceLoader {
public:
    explicit TextureLoader(std::shared_ptr<Renderer> renderer);
    ~TextureLoader() override;

    // Empty when the renderer cannot decode the bytes.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    // A texture of options' width and height (mode as the kind; null pixels
    // make a render target); empty when the renderer refuses it.
    std::shared_ptr<Resource> load_by_name(const ResourceOptions& options) override;
    // The resource at once, still Loading; the decode runs on a worker.
    std::shared_ptr<Resource> load_async(OrvFS::File& file, const ResourceOptions& options) override;
    // Decodes the changed file into the resource's texture on a worker; false
    // for a resource that is not a texture.
    bool reload(Resource* resource, OrvFS::File& file) override;

protected:
    // A renderer texture inside a new resource; empty without a renderer.
    std::shared_ptr<Texture> new_texture();
    // The decode of held into resource's texture on a worker, then finish_load
    // on the main thread. A decode that fails keeps the old contents.
    void post_decode(const std::shared_ptr<Resource>& resource, OrvFS::File& file);

    std::shared_ptr<Renderer> renderer;
};

}  // namespace OrvEngine
