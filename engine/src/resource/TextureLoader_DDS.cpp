/*
 * Loads DDS bytes into textures that the renderer goes on owning, and saves converted copies of
 * textures. A synchronous load makes an empty resource, decodes and adopts the result in one go.
 * The asynchronous one splits the same steps: decode runs on a pool worker, while adopt waits for
 * the completion, which then calls finish_load. Either way adopt replaces the resource's former
 * texture and clears give_back, so the resource's destructor releases the texture but does not
 * hand it back.
 */
#include "resource/TextureLoader_DDS.h"

#include "core/Holders.h"
#include "core/ThreadPool.h"
#include "resource/ConvertedFiles.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvRenderer/TextureConnector.h"

namespace OrvEngine {

namespace {

// Gives the resource the texture, letting go of the one it had.
void adopt(Texture& resource, OrvRenderer::TextureConnector* texture) {
    // If the renderer answers with the texture already held, releasing it would drop what was just
    // loaded, so only a different one is let go.
    if (resource.texture && resource.texture != texture) {
        resource.texture->release();
        if (resource.give_back)
            resource.give_back(resource.texture);
    }
    resource.texture = texture;
    // The renderer keeps owning what load_texture made.
    resource.give_back = nullptr;
}

}  // namespace

std::shared_ptr<Resource> TextureLoader_DDS::create_resource() { return std::make_shared<Texture>(); }

OrvRenderer::TextureConnector* TextureLoader_DDS::decode(const OrvFS::File& file) const {
    if (!renderer || !file.data || !file.owner)
        return nullptr;
    const char* name = file.owner->get_file_name(file.hash);
    return renderer->connector->load_texture(file.data, file.size, name ? name : "");
}

std::shared_ptr<Resource> TextureLoader_DDS::load(OrvFS::File& file, const ResourceOptions& options) {
    std::shared_ptr<Resource> resource = create_resource();
    // On failure the empty resource simply goes away with its last reference.
    if (!load_into(resource.get(), file, options))
        return {};
    return resource;
}

bool TextureLoader_DDS::load_into(Resource* resource, OrvFS::File& file, const ResourceOptions&) {
    auto* texture = dynamic_cast<Texture*>(resource);
    if (!texture)
        return false;
    // Decoding comes before adopt, so a failure leaves the resource with whatever texture it had.
    OrvRenderer::TextureConnector* made = decode(file);
    if (!made)
        return false;
    adopt(*texture, made);
    return true;
}

bool TextureLoader_DDS::load_into_async(Resource* resource, OrvFS::File& file, const ResourceOptions& options) {
    auto task = std::make_shared<TextureLoadTask>();
    // Needs a resource already managed by a shared_ptr; shared_from_this throws for any other.
    task->resource = resource->shared_from_this();
    task->file = hold_file(file);
    task->options = options;
    task->loader = this;
    // Carries the result from the worker to the completion. It stays null when no file was held or
    // the decode failed; the completion then skips adopt but still finishes the resource.
    auto made = std::make_shared<OrvRenderer::TextureConnector*>(nullptr);
    ResourceFactory* owner = factory;
    // The decoded texture belongs to the renderer, so the completion holds a reference to keep it
    // valid until it has been adopted.
    std::shared_ptr<Renderer> keep_renderer = renderer;
    ThreadPool::instance()->add_task(
        [task, made] {
            if (task->file)
                *made = task->loader->decode(*task->file);
        },
        // The texture joins the resource here, so no thread but the main one
        // ever writes a resource others may be reading.
        [task, made, owner, keep_renderer](const TaskResult&) {
            if (auto* texture = dynamic_cast<Texture*>(task->resource.get()); texture && *made)
                adopt(*texture, *made);
            if (owner)
                owner->finish_load(task->resource.get());
        });
    return true;
}

bool TextureLoader_DDS::save_converted(const std::string& name, Resource* resource) {
    if (!resource)
        return false;
    auto* texture = dynamic_cast<Texture*>(resource);
    // Having nothing to save, or no means to save it, counts as success.
    if (!texture || !texture->texture || !renderer || !factory || !factory->get_file_system())
        return true;
    // A texture without a CPU copy (a JPG's) has nothing to save.
    if (!texture->texture->get_pixels(nullptr, nullptr))
        return true;
    ConvertedFiles converted(*factory->get_file_system());
    const std::string target = converted.target_path(resource->path, name);
    if (target.empty())
        return true;
    const std::string rule_name = ConvertedFiles::game_name(resource->path, name);
    // Registered only after a successful write, so that the source is not matched with a file that
    // was never written. A failed write still answers true.
    if (renderer->connector->save_texture(texture->texture, target.c_str(), rule_name.c_str()))
        converted.register_file(resource->path, target);
    return true;
}

}  // namespace OrvEngine
