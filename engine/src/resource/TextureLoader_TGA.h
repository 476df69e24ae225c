// TGA files ("tga", "tga-pure"; registered asynchronous) decoded here
// (TgaImage) and handed to the renderer as RGBA8 textures. Under "tga" the
// factory then writes the texture as a DDS file (from its CPU copy, kept
// only for that and only until the texture is finished) and serves later
// requests from it; "tga-pure" requests write nothing and keep no copy. A file it does not read is refused with
// one line: "Cannot load TGA texture ", the name, ": " and why.
#pragma once

#include "resource/TextureLoader.h"

namespace OrvEngine {

class TgaImage;

class TextureLoader_TGA : public TextureLoader {
public:
    using TextureLoader::TextureLoader;

    // A texture that keeps its CPU copy when the factory converts it; empty
    // for a refused file.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    // The texture at once, Loading; decoded and filled on a worker, then on
    // the main thread finished (which may write the DDS) and its CPU copy
    // dropped. A file that does not decode leaves the texture empty.
    std::shared_ptr<Resource> load_async(OrvFS::File& file, const ResourceOptions& options) override;
    // Refills the texture without a CPU copy; false for a refused file (the
    // texture keeps its picture) or a resource that is no texture.
    bool reload(Resource* resource, OrvFS::File& file) override;

    // Decodes the file, writing the line for one it refuses.
    static bool decode(const OrvFS::File& file, TgaImage& image);
};

}  // namespace OrvEngine
