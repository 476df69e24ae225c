/*
 * Moves RGBA8 texture files into the renderer and writes textures out in the same layout.
 * read_header is the gate: fill passes pixels on only after it accepts the file, and load,
 * load_async and reload all reach the renderer through fill. load and reload do this in the
 * caller's thread; load_async does it in a pool task whose completion tells the factory.
 * save_converted puts the same magic and header in front of the pixels it writes.
 */
#include "resource/TextureLoader_Native.h"

#include "core/Holders.h"
#include "core/ThreadPool.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvRenderer/TextureConnector.h"

#include <cstring>

namespace OrvEngine {

namespace {

// Copied to and from files byte for byte, so the order and size of these fields are the file
// format.
struct NativeHeader {
    std::uint32_t magic;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bits_per_pixel;
};
static_assert(sizeof(NativeHeader) == 16, "the native texture header");

// The header of a file that holds everything it promises; false otherwise.
bool read_header(const OrvFS::File& file, NativeHeader& header) {
    if (!file.data || file.size < sizeof header)
        return false;
    // Copied out rather than read through a cast, so file.data needs no particular alignment.
    std::memcpy(&header, file.data, sizeof header);
    if (header.magic != TextureLoader_Native::kMagic || header.width == 0 || header.height == 0 ||
        header.width > TextureLoader_Native::kMaxSide || header.height > TextureLoader_Native::kMaxSide)
        return false;
    // Counted at 4 bytes a pixel whatever bits_per_pixel says: a 2 × 2 picture needs 16 + 16 = 32
    // bytes. A longer file passes too.
    const std::uint64_t needed = sizeof header + std::uint64_t(header.width) * header.height * 4;
    return file.size >= needed;
}

bool fill(const OrvFS::File& file, OrvRenderer::TextureConnector* texture) {
    NativeHeader header;
    return texture && read_header(file, header) &&
           texture->create(static_cast<int>(header.width), static_cast<int>(header.height), 0,
                           file.data + sizeof header);
}

}  // namespace

std::shared_ptr<Resource> TextureLoader_Native::load(OrvFS::File& file, const ResourceOptions&) {
    NativeHeader header;
    // Checked before new_texture, so a refused file makes no resource; fill then reads the header
    // again for itself.
    if (!read_header(file, header))
        return {};
    std::shared_ptr<Texture> resource = new_texture();
    if (!resource || !fill(file, resource->texture))
        return {};
    return resource;
}

std::shared_ptr<Resource> TextureLoader_Native::load_async(OrvFS::File& file, const ResourceOptions&) {
    std::shared_ptr<Texture> resource = new_texture();
    if (!resource)
        return {};
    // Both callbacks share the held file, so it outlasts this call. Neither captures this, hence
    // the copies of factory and renderer, and the completion's resource keeps alive the Texture
    // whose raw pointer the worker fills.
    std::shared_ptr<OrvFS::File> held = hold_file(file);
    ResourceFactory* owner = factory;
    std::shared_ptr<Renderer> keep_renderer = renderer;
    OrvRenderer::TextureConnector* texture = resource->texture;
    ThreadPool::instance()->add_task(
        [held, texture] {
            if (held)
                fill(*held, texture);
        },
        [resource, held, owner, keep_renderer](const TaskResult&) {
            if (owner)
                owner->finish_load(resource.get());
        });
    return resource;
}

bool TextureLoader_Native::reload(Resource* resource, OrvFS::File& file) {
    auto* texture = dynamic_cast<Texture*>(resource);
    return texture && fill(file, texture->texture);
}

bool TextureLoader_Native::save_converted(const std::string& name, Resource* resource) {
    auto* texture = dynamic_cast<Texture*>(resource);
    if (!texture || !texture->texture || !factory || !factory->get_file_system())
        return false;
    OrvRenderer::TextureConnector* t = texture->texture;
    const void* pixels = nullptr;
    int size = 0;
    // Settled before open_for_write, so a texture without pixels to save leaves no file behind.
    if (!t->get_pixels(&pixels, &size) || !pixels || size <= 0)
        return false;
    const NativeHeader header{kMagic, static_cast<std::uint32_t>(t->get_width()),
                              static_cast<std::uint32_t>(t->get_height()),
                              static_cast<std::uint32_t>(t->get_bits_per_pixel())};
    OrvFS::FileSystemInterface* fs = factory->get_file_system();
    OrvFS::File out = fs->open_for_write(resource->path, name, true);
    if (out.hash == 0)
        return false;
    // The header goes first because fill takes the pixels from directly behind its 16 bytes.
    fs->connector->write_open_file(out.hash, &header, sizeof header);
    fs->connector->write_open_file(out.hash, pixels, static_cast<std::uint32_t>(size));
    fs->connector->close_file(out.hash, nullptr);
    return true;
}

}  // namespace OrvEngine
