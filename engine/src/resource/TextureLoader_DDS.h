// DDS files ("dds") as textures: the renderer decodes the bytes (its own DDS
// reader) into a texture it keeps owning. Also the writer of the converted
// DDS files of TGA (and JPG) sources: the texture's CPU copy is saved beside
// its source, or in the converted-files cache for a packaged source, at the
// size its name in the game asks for (never the folders on disk around it),
// and registered so the next request of the source finds it.
#pragma once

#include "resource/ResourceOptions.h"
#include "resource/TextureLoader.h"

#include <memory>

namespace OrvRenderer {
class TextureConnector;
}

namespace OrvEngine {

class TextureLoader_DDS;

// One asynchronous DDS load: the resource, the file's bytes (held until the
// task is done), the request's options and the loader.
struct TextureLoadTask {
    std::shared_ptr<Resource> resource;
    std::shared_ptr<OrvFS::File> file;
    ResourceOptions options;
    TextureLoader_DDS* loader = nullptr;
};

class TextureLoader_DDS : public TextureLoader {
public:
    using TextureLoader::TextureLoader;

    bool creates_resource_first() const override { return true; }
    // A texture resource without a renderer texture yet.
    std::shared_ptr<Resource> create_resource() override;
    // Empty when the bytes are no DDS image the renderer reads.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    // False (the resource left without a texture) for bytes the renderer
    // cannot decode or a resource that is no texture.
    bool load_into(Resource* resource, OrvFS::File& file, const ResourceOptions& options) override;
    std::shared_ptr<Resource> load_async(OrvFS::File&, const ResourceOptions&) override { return {}; }
    // Decodes on a worker; the texture joins the resource on the main
    // thread, then the resource is finished. True.
    bool load_into_async(Resource* resource, OrvFS::File& file, const ResourceOptions& options) override;
    bool reload(Resource*, OrvFS::File&) override { return false; }
    // Saves the texture's CPU copy as name; false only without a resource.
    // Nothing is written for a texture without a CPU copy (a JPG's) or a
    // source that has no folder to write into.
    bool save_converted(const std::string& name, Resource* resource) override;

    // The renderer's texture of the bytes, or null.
    OrvRenderer::TextureConnector* decode(const OrvFS::File& file) const;
};

}  // namespace OrvEngine
