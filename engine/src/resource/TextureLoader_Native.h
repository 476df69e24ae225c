// The engine's own texture files ("otexture"): a 16-byte header (magic
// 0x00752A1A, width, height, bits per pixel, little-endian) and the RGBA8
// pixels row after row. A file whose magic differs, whose sides are 0 or
// above 16384, or that holds fewer pixel bytes than its header promises
// gives no texture.
#pragma once

#include "resource/TextureLoader.h"

#include <cstdint>

namespace OrvEngine {

class TextureLoader_Native : public TextureLoader {
public:
    static constexpr std::uint32_t kMagic = 0x00752A1A;
    static constexpr std::uint32_t kMaxSide = 16384;

    using TextureLoader::TextureLoader;

    // Empty for a refused file or one the renderer cannot fill.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    // The texture at once, Loading; filled on a worker (a refused file leaves
    // it empty) and finished on the main thread.
    std::shared_ptr<Resource> load_async(OrvFS::File& file, const ResourceOptions& options) override;
    // Refills the resource's texture at the file's size; false for a refused
    // file (the texture keeps its picture) or a resource that is no texture.
    bool reload(Resource* resource, OrvFS::File& file) override;
    // Header and the texture's CPU copy, into name beside the resource's
    // file; false when there is no copy or no file could be made.
    bool save_converted(const std::string& name, Resource* resource) override;
};

}  // namespace OrvEngine
