#include "resource/ResourceLoader.h"

#include "OrvFS/FileSystemConnector.h"

namespace OrvEngine {

ResourceLoader::~ResourceLoader() = default;

bool ResourceLoader::load_into(Resource*, OrvFS::File&, const ResourceOptions&) { return false; }

bool ResourceLoader::init_resource(Resource*, const ResourceOptions&) { return false; }

std::shared_ptr<Resource> ResourceLoader::load_async(OrvFS::File&, const ResourceOptions&) { return nullptr; }

bool ResourceLoader::load_into_async(Resource*, OrvFS::File&, const ResourceOptions&) { return false; }

bool ResourceLoader::reload(Resource*, OrvFS::File&) { return false; }

bool ResourceLoader::save_converted(const std::string&, Resource*) { return false; }

bool ResourceLoader::load_into_dispatch(Resource* resource, OrvFS::File& file, const ResourceOptions& options) {
    if (async && resource->mode != ResourceMode::Synchronous)
        return load_into_async(resource, file, options);
    return load_into(resource, file, options);
}

std::shared_ptr<OrvFS::File> ResourceLoader::hold_file(OrvFS::File& file) {
    if (file.hash == 0 || file.owner == nullptr)
        return nullptr;
    // A whole-file open leaves the bytes in a transient buffer that the main
    // thread's cache ticks free after two steps, whether a worker is still
    // reading them or not.
    if (file.data != nullptr)
        file.owner->keep_memory(file.data);
    return std::shared_ptr<OrvFS::File>(new OrvFS::File(std::move(file)), [](OrvFS::File* held) {
        if (held->data != nullptr)
            held->owner->close_file(held->hash, held->data);
        delete held;
    });
}

}  // namespace OrvEngine
