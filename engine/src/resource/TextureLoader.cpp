/*
 * Makes renderer textures and fills them, either from image bytes or from a size and optional
 * pixels. The synchronous loads do both on the calling thread and answer empty on failure.
 * Asynchronous loads and reloads share one path, post_decode: a capture takes over the file and
 * holds the resource and renderer, a pool worker decodes, and the completion calls finish_load
 * whether or not the decode worked. An asynchronous caller therefore gets its resource before the
 * outcome is known.
 */
#include "resource/TextureLoader.h"

#include "core/Holders.h"
#include "core/ThreadPool.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFS/FileSystemConnector.h"
#include "OrvRenderer/TextureConnector.h"
#include "os/Report.h"

#include <string>

namespace OrvEngine {

namespace {

// What one posted texture task carries: the file's bytes are held until the
// task is done, the resource and the renderer live at least as long.
struct TextureLoadCapture {
    std::shared_ptr<OrvFS::File> file;
    std::shared_ptr<Resource> resource;
    // Not owning: the resource held above keeps this texture alive while the worker writes to it.
    OrvRenderer::TextureConnector* texture = nullptr;
    ResourceFactory* factory = nullptr;
    std::shared_ptr<Renderer> renderer;
};

// The line for a file the image decoder does not read.
void report_refused(const OrvFS::File& file) {
    const char* name = file.owner ? file.owner->get_file_name(file.hash) : nullptr;
    OrvOs::report(std::string("Cannot load texture ") + (name ? name : "") + ": not a picture the decoder reads\n");
}

}  // namespace

TextureLoader::TextureLoader(std::shared_ptr<Renderer> renderer_) : renderer(std::move(renderer_)) {}

TextureLoader::~TextureLoader() = default;

std::shared_ptr<Texture> TextureLoader::new_texture() {
    OrvRenderer::TextureConnector* texture = renderer ? renderer->connector->create_texture() : nullptr;
    if (texture == nullptr)
        return {};
    return std::make_shared<Texture>(texture, renderer);
}

std::shared_ptr<Resource> TextureLoader::load(OrvFS::File& file, const ResourceOptions&) {
    std::shared_ptr<Texture> resource = file.data ? new_texture() : nullptr;
    if (!resource)
        return {};
    if (!resource->texture->create_from_memory(file.data, file.size)) {
        report_refused(file);
        // Dropping the only reference runs Texture's destructor, which gives the new renderer
        // texture back.
        return {};
    }
    return resource;
}

std::shared_ptr<Resource> TextureLoader::load_by_name(const ResourceOptions& options) {
    std::shared_ptr<Texture> resource = new_texture();
    // The size check is left to the renderer. A refusal frees the fresh texture just as in load.
    if (!resource || !resource->texture->create(static_cast<int>(options.width), static_cast<int>(options.height),
                                                static_cast<int>(options.mode), options.pixels))
        return {};
    return resource;
}

void TextureLoader::post_decode(const std::shared_ptr<Resource>& resource, OrvFS::File& file) {
    auto capture = std::make_shared<TextureLoadCapture>();
    // Empties the caller's record. For a record with hash 0 or no owner this is null; the worker
    // then skips the decode, but the completion still runs.
    capture->file = hold_file(file);
    capture->resource = resource;
    // The unchecked cast relies on the callers: load_async passes a Texture it has just made, and
    // reload has tested the type with dynamic_cast.
    capture->texture = static_cast<Texture*>(resource.get())->texture;
    capture->factory = factory;
    capture->renderer = renderer;
    ThreadPool::instance()->add_task(
        [capture] {
            if (capture->file && capture->file->data && capture->texture &&
                !capture->texture->create_from_memory(capture->file->data, capture->file->size))
                report_refused(*capture->file);
        },
        [capture](const TaskResult&) {
            if (capture->factory)
                capture->factory->finish_load(capture->resource.get());
        });
}

std::shared_ptr<Resource> TextureLoader::load_async(OrvFS::File& file, const ResourceOptions&) {
    std::shared_ptr<Texture> resource = new_texture();
    if (resource)
        post_decode(resource, file);
    return resource;
}

bool TextureLoader::reload(Resource* resource, OrvFS::File& file) {
    auto* texture = dynamic_cast<Texture*>(resource);
    if (texture == nullptr || texture->texture == nullptr)
        return false;
    // The task outlives this call and needs shared ownership, so a resource that no shared_ptr
    // manages is turned down here.
    std::shared_ptr<Resource> held = texture->weak_from_this().lock();
    if (!held)
        return false;
    post_decode(held, file);
    return true;
}

}  // namespace OrvEngine
