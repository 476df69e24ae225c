#pragma once

#include "resource/Resource.h"
#include "resource/ResourceLoader.h"
#include "resource/ResourceOptions.h"
#include "resource/ResourceTable.h"

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Log.h"

namespace OrvFS {
class FileSystemInterface;
}

namespace OrvEngine {

// One end of a conversion between a source format and a native format.
struct ResourceConversion {
    std::string other_key;        // the key at the other end ("dds", "fbx-armature")
    std::string other_extension;  // other_key up to its first "-" ("fbx" for "fbx-armature")
};

// The engine's one resource manager: loaders by key, conversions between
// source and native formats, and every registered resource by key and by id.
// Requests may come from any thread; see ResourceFactory.cpp for the order of
// things and the locking.
class ResourceFactory {
public:
    explicit ResourceFactory(std::shared_ptr<OrvFS::FileSystemInterface> file_system);
    ResourceFactory(const ResourceFactory&) = delete;
    ResourceFactory& operator=(const ResourceFactory&) = delete;
    ~ResourceFactory();

    // Start-up configuration, before the first request. False (and logged)
    // for a key or conversion source that is already registered; the first stays.
    bool add_loader(const std::string& key, bool async, std::shared_ptr<ResourceLoader> loader,
                    std::shared_ptr<std::mutex> shared_lock = {});
    bool add_conversion(const std::string& source, const std::string& target);
    // Whether what a loader reads from file under options is written in its
    // converted format once loaded (a loader keeps the CPU data that needs).
    bool writes_converted(const OrvFS::File& file, const ResourceOptions& options) const;

    // The cached resource of key, or one made or loaded for it; null when no
    // loader serves the key, the file is missing or the loader fails.
    Resource* get_resource(const std::string& key, const ResourceOptions& options = ResourceOptions());
    // A new resource made by the loader of type, registered under type; never
    // served from the cache. Null on failure.
    Resource* create_resource(const std::string& type, const ResourceOptions& options = ResourceOptions());
    // Null when no resource has the id.
    Resource* find_resource_by_id(std::uint32_t id);
    // Unloads the resource once per key and unregisters it. False for null,
    // for a factory with nothing registered and for a persistent resource.
    bool free_resource(Resource* resource);
    bool free_resource_by_id(std::uint32_t id);
    // Frees every registered Font (after a language change).
    void free_fonts();
    // by_file: frees the resources registered under the ids of key and of its
    // conversion counterpart; otherwise requests key and frees it.
    void unload_campaign_resources(const std::string& key, bool by_file);
    // Reads a file that changed on disk into the resource loaded under path.
    // False when none is loaded under it, no loader or file is found, or the reload fails.
    bool reload_resource(const std::string& path);
    // The finish step: Ready, converted file written, on_loaded; a Rejected or
    // Outdated resource is loaded again from its conversion source instead.
    // Called inside synchronous requests and from task completions on the main thread.
    void finish_load(Resource* resource);
    // Empty when the file system has no such file.
    std::shared_ptr<OrvFS::File> open_file(const std::string& path);
    // False when key names a file (it has an extension) that is not there,
    // and no converted file stands for it either: a request of it is null
    // before any loader had a say.
    bool has_file_for(const std::string& key) const;
    // False when key names a file whose extension no loader is registered
    // for: a request of it is null whether the file is there or not.
    bool has_loader_for(const std::string& key) const;
    // The extensions the loaders that is_kind accepts read, in order: their
    // keys that name a file type (lower-case letters and digits; neither type
    // names such as "Texture" nor variants such as "tga-pure").
    std::vector<std::string> file_extensions(bool (*is_kind)(const ResourceLoader&)) const;
    template <class Loader>
    std::vector<std::string> file_extensions() const {
        return file_extensions([](const ResourceLoader& l) { return dynamic_cast<const Loader*>(&l) != nullptr; });
    }

    OrvFS::FileSystemInterface* get_file_system() const { return file_system.get(); }
    // The loader registered under key; empty when none is.
    std::shared_ptr<ResourceLoader> find_loader(const std::string& key) const;

    // Receives every line the factory's logger composes (which the logger
    // itself drops), for tools and tests that want to see them.
    using LogSink = std::function<void(const std::string& line)>;
    void set_log_sink(LogSink sink) { log_sink = std::move(sink); }

private:
    std::shared_ptr<Resource> load_by_extension(const std::string& key, const ResourceOptions& options);
    std::shared_ptr<Resource> create_by_type(const std::string& type, const ResourceOptions& options);
    void register_resource(const std::shared_ptr<Resource>& resource, const std::string& key);
    bool resolve_conversion(std::string& path, std::string& ext) const;
    bool resolve_source(std::string& path, std::string& ext) const;
    // path with its extension replaced by extension (or its upper-case
    // form) when that file exists: then ext = key.
    bool find_counterpart(std::string& path, const std::string& extension, const std::string& key,
                          std::string& ext) const;
    void write_converted(const std::string& name, Resource* resource);
    std::string file_name_of(const OrvFS::File& file) const;
    bool file_exists(const std::string& path) const;
    void end_log_line();

    OrvUtility::Log log;
    LogSink log_sink;
    std::shared_ptr<OrvFS::FileSystemInterface> file_system;
    std::map<std::string, std::shared_ptr<ResourceLoader>> loaders;
    // Registered resources by key: hashed, since every request looks here
    // first (keys share long prefixes, which an ordered map compares over and
    // over); a hit compares one key.
    ResourceTable resources;
    std::map<std::uint32_t, std::shared_ptr<Resource>> ids;
    std::map<std::string, ResourceConversion> conversions_by_source;
    std::map<std::string, ResourceConversion> conversions_by_target;
    // Requests being loaded, by cache key; each waiter gets the result.
    std::map<std::string, std::shared_future<Resource*>> in_flight;
    mutable std::recursive_mutex lock;
};

}  // namespace OrvEngine
