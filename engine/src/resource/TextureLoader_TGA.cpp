/*
 * Decodes TGA bytes into a TgaImage and creates the renderer's texture from its pixels. load and
 * reload do both steps in the caller's thread, while load_async returns the resource first and
 * leaves them to a pool task, whose completion finishes the resource. decode is the shared first
 * step and reports refusals; keep_flags decides whether the renderer keeps a copy for the
 * conversion.
 */
#include "resource/TextureLoader_TGA.h"

#include "core/Holders.h"
#include "core/ThreadPool.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/TgaImage.h"

#include "OrvFS/FileSystemConnector.h"
#include "OrvRenderer/TextureConnector.h"
#include "os/Report.h"

#include <string>

namespace OrvEngine {

namespace {

// The renderer keeps a CPU copy for the DDS write-back, and only then: a
// copy of every picture costs a load as much as its upload.
int keep_flags(const ResourceFactory* factory, const OrvFS::File& file, const ResourceOptions& options) {
    return factory && factory->writes_converted(file, options) ? OrvRenderer::TEXTURE_KEEP_PIXELS : 0;
}

bool fill(OrvRenderer::TextureConnector* texture, const TgaImage& image, int flags) {
    return texture &&
           texture->create(static_cast<int>(image.width), static_cast<int>(image.height), flags, image.pixels.get());
}

}  // namespace

bool TextureLoader_TGA::decode(const OrvFS::File& file, TgaImage& image) {
    if (image.decode(file.data, file.size))
        return true;
    // A file without an owner, or one its owner has no name for, is reported with an empty name,
    // as a std::string must not be built from null.
    const char* name = file.owner ? file.owner->get_file_name(file.hash) : nullptr;
    OrvOs::report(std::string("Cannot load TGA texture ") + (name ? name : "") + ": " + image.refusal + "\n");
    return false;
}

std::shared_ptr<Resource> TextureLoader_TGA::load(OrvFS::File& file, const ResourceOptions& options) {
    TgaImage image;
    // Decoding comes first, so a refused file makes no resource.
    if (!decode(file, image))
        return {};
    std::shared_ptr<Texture> resource = new_texture();
    if (!resource || !fill(resource->texture, image, keep_flags(factory, file, options)))
        return {};
    return resource;
}

std::shared_ptr<Resource> TextureLoader_TGA::load_async(OrvFS::File& file, const ResourceOptions& options) {
    std::shared_ptr<Texture> resource = new_texture();
    if (!resource)
        return {};
    // Worked out now because options is the caller's reference and may be gone when the task runs;
    // the task gets the plain value.
    const int flags = keep_flags(factory, file, options);
    // The bytes stay until the task is done, then go back to the file system.
    std::shared_ptr<OrvFS::File> held = hold_file(file);
    ResourceFactory* owner = factory;
    std::shared_ptr<Renderer> keep_renderer = renderer;
    OrvRenderer::TextureConnector* texture = resource->texture;
    ThreadPool::instance()->add_task(
        [held, texture, resource, flags] {
            TgaImage image;
            // A file that does not decode stops before fill and leaves the state alone; only a
            // decoded image that the renderer does not take marks the resource Rejected.
            if (held && decode(*held, image) && !fill(texture, image, flags))
                resource->state = ResourceState::Rejected;
        },
        [held, texture, resource, owner, keep_renderer](const TaskResult&) mutable {
            // Gives up this callback's share of the file before the finishing work; changing the
            // captured pointer is why the lambda is mutable.
            held.reset();
            // Finishing must come before free_cpu_copy, since the DDS is written from that copy.
            if (owner)
                owner->finish_load(resource.get());
            texture->free_cpu_copy();
        });
    return resource;
}

bool TextureLoader_TGA::reload(Resource* resource, OrvFS::File& file) {
    auto* texture = dynamic_cast<Texture*>(resource);
    // Tested before decoding, so a resource that cannot be refilled costs no decode and reports no
    // line.
    if (!texture || !texture->texture)
        return false;
    TgaImage image;
    return decode(file, image) && fill(texture->texture, image, 0);
}

}  // namespace OrvEngine
