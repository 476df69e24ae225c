// The resource factory.
//
// Owns: the loaders by key, the conversions (source format -> native format,
// both ways), and every registered resource by key and by id. One resource may
// stand under several keys (its request key, and the path it was really read
// from); it has one id, the name hash of the first key it was registered under
// (or the creation counter for resources a loader made from a type name).
//
// A request (get_resource) may come from any thread. The cache key is looked
// up under the recursive lock; a miss is marked as a load in flight and the
// lock is let go while the loader works, so one slow decode does not hold up
// the requests for other keys. A request for a key already in flight waits
// for that load instead of starting a second one, unless it comes from inside
// a load (a loader asking for what it needs), which loads at once as before
// so that two loads needing each other cannot wait on each other. The result
// is registered under the lock again. The key's form picks the
// loader: "name@Type" and bare names go to the loader of the type, a path to
// the loader of its extension (or of options.loader_key, which also joins the
// cache key after "$"). A source format whose converted file exists is served
// from that file. The loader works at once, or posts its work to the thread
// pool and finishes the resource from the task's completion on the main
// thread (finish_load). finish_load makes the resource Ready, writes its
// converted file when its format has one, and calls on_loaded; a resource
// its loader found Rejected or Outdated is loaded again, into the same object,
// from its conversion source.
//
// The loaders and conversion maps are filled at start-up and only read later.
// Resources and ids are touched only under the lock. Resources are released
// outside any iteration of the maps, because releasing one may free others.
#include "resource/ResourceFactory.h"

#include "resource/Font.h"

#include "core/StopSignals.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "OrvFS/FileSystemInterface.h"
#include "object/Hash.h"
#include "os/Report.h"

namespace OrvEngine {

namespace {

// A large file can take a while: a stop that does not come in time says so.
OrvFS::File opened(OrvFS::FileSystemInterface& files, const std::string& path, bool stream) {
    const Activity reading("reading a file");
    return files.open(path, stream);
}

// Process-wide, so ids of resources made from a type name never repeat.
std::atomic<std::uint32_t> creation_counter{10000};

// Loads under way on this thread (nested when a loader requests more).
thread_local int loads_in_progress = 0;

// The loader key a file's extension names: extensions match in any case
// (cameras and exporters write "JPG", "PNG", "FBX").
std::string extension_of(const std::string& key) {
    const std::size_t dot = key.rfind('.');
    std::string ext = dot == std::string::npos ? key : key.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string upper_case(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The key under which a resource is also found by the path it was read from:
// the path itself when a plain request of it would pick the same loader,
// else the path with its loader key, so that one file read by two loaders
// stays two resources whatever the order of the requests.
std::string path_key(const Resource& resource) {
    if (extension_of(resource.path) == resource.loader_key)
        return resource.path;
    return resource.path + "$" + resource.loader_key;
}

}  // namespace

ResourceFactory::ResourceFactory(std::shared_ptr<OrvFS::FileSystemInterface> file_system_)
    : file_system(std::move(file_system_)) {
    log.set_channel("ResourceFactory");
}

ResourceFactory::~ResourceFactory() {
    // No unload here: a resource that other code still holds survives the
    // factory. The maps are emptied before their contents are released, so
    // a destructor that reaches back into the factory finds nothing.
    ResourceTable released_keys;
    std::map<std::uint32_t, std::shared_ptr<Resource>> released_ids;
    {
        std::lock_guard guard(lock);
        released_keys.swap(resources);
        released_ids.swap(ids);
    }
    released_ids.clear();
}

bool ResourceFactory::add_loader(const std::string& key, bool async_, std::shared_ptr<ResourceLoader> loader,
                                 std::shared_ptr<std::mutex> shared_lock_) {
    std::lock_guard guard(lock);
    if (!loader || loaders.count(key) != 0) {
        log.begin_line({__FILE__, __LINE__, 1}) << "failed adding loader: " << key;
        end_log_line();
        return false;
    }
    loader->async = async_;
    loader->shared_lock = std::move(shared_lock_);
    loader->factory = this;
    loaders.emplace(key, std::move(loader));
    log.begin_line({__FILE__, __LINE__, 0}) << "adding loader: " << key;
    end_log_line();
    return true;
}

bool ResourceFactory::add_conversion(const std::string& source, const std::string& target) {
    std::lock_guard guard(lock);
    if (conversions_by_source.count(source) != 0) {
        log.begin_line({__FILE__, __LINE__, 1}) << "failed adding loader: " << source << " > " << target;
        end_log_line();
        return false;
    }
    conversions_by_source[source] = {target, target.substr(0, target.find('-'))};
    conversions_by_target.emplace(target, ResourceConversion{source, source.substr(0, source.find('-'))});
    log.begin_line({__FILE__, __LINE__, 0}) << "adding resource conversion: " << source << " > " << target;
    end_log_line();
    return true;
}

void ResourceFactory::end_log_line() {
    if (log_sink)
        log_sink(log.current_line());
    log.end_line();
}

std::shared_ptr<ResourceLoader> ResourceFactory::find_loader(const std::string& key) const {
    const auto it = loaders.find(key);
    return it == loaders.end() ? nullptr : it->second;
}

Resource* ResourceFactory::get_resource(const std::string& key, const ResourceOptions& options) {
    if (key.empty())
        return nullptr;
    std::unique_lock guard(lock);
    // Most requests name no loader: their cache key is the key itself, and
    // the cached answer costs no string copy.
    std::string suffixed;
    if (!options.loader_key.empty())
        suffixed = key + "$" + options.loader_key;
    const std::string& cache_key = options.loader_key.empty() ? key : suffixed;
    if (Resource* cached = resources.find(cache_key))
        return cached;

    std::shared_ptr<std::promise<Resource*>> promise;
    if (const auto it = in_flight.find(cache_key); it != in_flight.end()) {
        if (loads_in_progress == 0) {
            std::shared_future<Resource*> result = it->second;
            guard.unlock();
            return result.get();
        }
    } else {
        promise = std::make_shared<std::promise<Resource*>>();
        in_flight.emplace(cache_key, promise->get_future().share());
    }
    guard.unlock();

    const std::size_t at = key.rfind('@');
    const std::size_t dot = key.rfind('.');
    std::shared_ptr<Resource> resource;
    ++loads_in_progress;
    try {
        if (at != std::string::npos || dot == std::string::npos)
            resource = create_by_type(at == std::string::npos ? key : key.substr(at + 1), options);
        else
            resource = load_by_extension(key, options);
    } catch (...) {
        --loads_in_progress;
        guard.lock();
        if (promise) {
            in_flight.erase(cache_key);
            promise->set_value(nullptr);
        }
        throw;
    }
    --loads_in_progress;

    guard.lock();
    Resource* result = resource.get();
    if (resource) {
        // A nested load of the same key may have registered it meanwhile:
        // the first registration stays, so no pointer handed out dangles.
        if (Resource* registered = resources.find(cache_key))
            result = registered;
        else
            register_resource(resource, cache_key);
    }
    if (promise) {
        in_flight.erase(cache_key);
        promise->set_value(result);
    }
    return result;
}

std::shared_ptr<Resource> ResourceFactory::load_by_extension(const std::string& key, const ResourceOptions& options) {
    std::string ext = options.loader_key.empty() ? extension_of(key) : options.loader_key;
    std::string path = key;
    resolve_conversion(path, ext);

    const std::shared_ptr<ResourceLoader> loader = find_loader(ext);
    if (!loader)
        return nullptr;
    const bool async_ok = loader->is_async() && options.mode != ResourceMode::Synchronous;
    OrvFS::File file = opened(*file_system, path, loader->opens_as_stream() && async_ok);
    if (file.hash == 0)
        return nullptr;

    if (loader->creates_resource_first()) {
        std::shared_ptr<Resource> resource = loader->create_resource();
        if (!resource)
            return nullptr;
        resource->name = file_name_of(file);
        resource->path = path;
        resource->loader_key = ext;
        resource->mode = options.mode;
        const bool ok = loader->load_into_dispatch(resource.get(), file, options);
        // A failed load is finished all the same: that may load its source and
        // write a new converted file, which the next request then finds.
        if (!loader->is_async() || resource->mode == ResourceMode::Synchronous)
            finish_load(resource.get());
        return ok ? resource : nullptr;
    }

    const bool sync_mode = (options.mode & ResourceMode::Synchronous) != 0;
    std::shared_ptr<Resource> resource =
        loader->is_async() && !sync_mode ? loader->load_async(file, options) : loader->load(file, options);
    if (!resource)
        return nullptr;
    resource->name = file_name_of(file);
    resource->path = path;
    resource->loader_key = ext;
    if (!loader->is_async() || sync_mode)
        finish_load(resource.get());
    return resource;
}

std::shared_ptr<Resource> ResourceFactory::create_by_type(const std::string& type, const ResourceOptions& options) {
    const std::shared_ptr<ResourceLoader> loader = find_loader(type);
    if (!loader)
        return nullptr;

    if (loader->creates_resource_first()) {
        std::shared_ptr<Resource> resource = loader->create_resource();
        if (!resource)
            return nullptr;
        resource->loader_key = type;
        resource->mode = options.mode;
        if (!loader->init_resource(resource.get(), options)) {
            finish_load(resource.get());
            return nullptr;
        }
        resource->name = std::to_string(creation_counter.fetch_add(1)) + "@" + type;
        finish_load(resource.get());
        return resource;
    }

    std::shared_ptr<Resource> resource = loader->load_by_name(options);
    if (!resource)
        return nullptr;
    const std::uint32_t n = creation_counter.fetch_add(1);
    resource->name = std::to_string(n) + "@" + type;
    resource->path.clear();
    resource->loader_key = type;
    resource->id = n;
    resource->mode = options.mode;
    // Not finished: its data is usable at once, but it stays Loading.
    return resource;
}

void ResourceFactory::register_resource(const std::shared_ptr<Resource>& resource, const std::string& key) {
    std::lock_guard guard(lock);
    resource->factory = this;
    if (resource->id == 0)
        resource->id = name_hash(key);

    // The resource this one replaces under key is released only after the
    // maps are consistent again.
    std::shared_ptr<Resource> replaced = resources.assign(key, resource);
    ids.emplace(resource->id, resource);  // the first resource with an id keeps it
    if (!resource->path.empty()) {
        const std::string alias = path_key(*resource);
        if (alias != key)
            resources.insert(alias, resource);
    }
}

void ResourceFactory::finish_load(Resource* resource) {
    if (resource == nullptr)
        return;
    std::lock_guard guard(lock);
    const ResourceState state = resource->state.load();
    if (state != ResourceState::Rejected && state != ResourceState::Outdated) {
        resource->state = ResourceState::Ready;
        write_converted(resource->name, resource);
        resource->on_loaded();
        return;
    }

    // The file was not usable: load the same resource again from its source.
    resource->state = ResourceState::Loading;
    if (!resolve_source(resource->path, resource->loader_key))
        return;
    const std::shared_ptr<ResourceLoader> loader = find_loader(resource->loader_key);
    if (!loader)
        return;
    OrvFS::File file = opened(*file_system, resource->path, false);
    if (file.hash == 0)
        return;
    resource->name = file_name_of(file);
    const bool ok = loader->creates_resource_first() ? loader->load_into_dispatch(resource, file, ResourceOptions())
                                                     : loader->reload(resource, file);
    // An asynchronous loader finishes it from its own completion.
    if (ok && !loader->is_async())
        finish_load(resource);
}

bool ResourceFactory::writes_converted(const OrvFS::File& file, const ResourceOptions& options) const {
    // The maps are filled at start-up and only read later: no lock.
    const std::string key = options.loader_key.empty() ? extension_of(file_name_of(file)) : options.loader_key;
    return conversions_by_source.count(key) != 0;
}

void ResourceFactory::write_converted(const std::string& name, Resource* resource) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return;
    const auto conversion = conversions_by_source.find(resource->loader_key);
    if (conversion == conversions_by_source.end())
        return;
    const std::shared_ptr<ResourceLoader> loader = find_loader(conversion->second.other_key);
    if (!loader)
        return;
    loader->save_converted(name.substr(0, dot) + "." + conversion->second.other_key, resource);
}

bool ResourceFactory::resolve_conversion(std::string& path, std::string& ext) const {
    const auto conversion = conversions_by_source.find(ext);
    if (conversion == conversions_by_source.end())
        return false;
    return find_counterpart(path, conversion->second.other_key, conversion->second.other_key, ext);
}

bool ResourceFactory::resolve_source(std::string& path, std::string& ext) const {
    const auto conversion = conversions_by_target.find(ext);
    if (conversion == conversions_by_target.end())
        return false;
    return find_counterpart(path, conversion->second.other_extension, conversion->second.other_key, ext);
}

bool ResourceFactory::find_counterpart(std::string& path, const std::string& extension, const std::string& key,
                                       std::string& ext) const {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    // The extension as the engine writes it, else as an exporter may have.
    for (const std::string& spelling : {extension, upper_case(extension)}) {
        std::string candidate = path.substr(0, dot + 1) + spelling;
        if (file_exists(candidate)) {
            ext = key;
            path = std::move(candidate);
            return true;
        }
    }
    return false;
}

Resource* ResourceFactory::create_resource(const std::string& type, const ResourceOptions& options) {
    if (type.empty())
        return nullptr;
    std::lock_guard guard(lock);
    std::shared_ptr<Resource> resource = create_by_type(type, options);
    if (!resource)
        return nullptr;
    register_resource(resource, type);
    return resource.get();
}

Resource* ResourceFactory::find_resource_by_id(std::uint32_t id) {
    std::lock_guard guard(lock);
    const auto it = ids.find(id);
    return it == ids.end() ? nullptr : it->second.get();
}

bool ResourceFactory::free_resource(Resource* resource) {
    if (resource == nullptr)
        return false;
    std::vector<std::shared_ptr<Resource>> by_key;
    std::shared_ptr<Resource> by_id;
    {
        std::lock_guard guard(lock);
        if (ids.empty())
            return false;
        if (resource->mode == ResourceMode::Persistent) {
            OrvOs::report("Attempting to free persistent resource: " + resource->name + "\n");
            return false;
        }
        // Every entry is taken out before any unload runs: an unload may free
        // other resources (a font its atlas), which changes the maps.
        resources.take_all(resource, by_key);
        // A different resource may carry an equal id; its entry stays.
        if (const auto it = ids.find(resource->id); it != ids.end() && it->second.get() == resource) {
            by_id = std::move(it->second);
            ids.erase(it);
        }
        for (const std::shared_ptr<Resource>& entry : by_key)
            entry->unload();
    }
    // The last references, and any destructor that frees further resources,
    // go outside the lock and outside every walk over the maps.
    by_key.clear();
    by_id.reset();
    return true;
}

bool ResourceFactory::free_resource_by_id(std::uint32_t id) {
    std::lock_guard guard(lock);
    return free_resource(find_resource_by_id(id));
}

void ResourceFactory::free_fonts() {
    std::vector<Resource*> fonts;
    {
        std::lock_guard guard(lock);
        resources.for_each([&](std::string_view, const std::shared_ptr<Resource>& resource) {
            if (dynamic_cast<Font*>(resource.get()) != nullptr &&
                std::find(fonts.begin(), fonts.end(), resource.get()) == fonts.end())
                fonts.push_back(resource.get());
        });
        for (Resource* font : fonts)
            free_resource(font);
    }
}

void ResourceFactory::unload_campaign_resources(const std::string& key, bool by_file) {
    if (!by_file) {
        free_resource(get_resource(key, ResourceOptions()));
        return;
    }
    std::string path = key;
    std::string ext = extension_of(key);
    std::lock_guard guard(lock);
    free_resource(find_resource_by_id(name_hash(path)));
    if (!resolve_conversion(path, ext) && !resolve_source(path, ext))
        return;
    free_resource(find_resource_by_id(name_hash(path)));
}

bool ResourceFactory::reload_resource(const std::string& path) {
    std::shared_ptr<Resource> resource;
    {
        std::lock_guard guard(lock);
        resource = resources.find_shared(path);
        if (!resource)
            return false;
    }
    std::string source_path = resource->path;
    std::string key = resource->loader_key;
    if (path != source_path)
        resolve_source(source_path, key);
    const std::shared_ptr<ResourceLoader> loader = find_loader(key);
    if (!loader)
        return false;
    OrvFS::File file = opened(*file_system, path, false);
    if (file.hash == 0)
        return false;
    if (path == resource->path)
        return loader->reload(resource.get(), file);

    // The changed file is the conversion source of the registered resource:
    // load it anew, synchronously, so it is finished here (which writes the
    // converted file again) whatever the loader's flag says.
    std::shared_ptr<Resource> fresh = loader->load(file, ResourceOptions());
    if (!fresh)
        return false;
    fresh->name = file_name_of(file);
    fresh->path = path;
    fresh->loader_key = key;
    finish_load(fresh.get());
    // It replaces the old resource only under the changed file's key; the old
    // one keeps its other keys and its id.
    register_resource(fresh, path);
    return fresh->is_ready();
}

std::shared_ptr<OrvFS::File> ResourceFactory::open_file(const std::string& path) {
    OrvFS::File file = opened(*file_system, path, false);
    if (file.hash == 0)
        return nullptr;
    return std::make_shared<OrvFS::File>(std::move(file));
}

std::string ResourceFactory::file_name_of(const OrvFS::File& file) const {
    const char* name = file_system->connector->get_file_name(file.hash);
    return name != nullptr ? std::string(name) : std::string();
}

bool ResourceFactory::has_file_for(const std::string& key) const {
    if (key.find('@') != std::string::npos || key.find('.') == std::string::npos || file_exists(key))
        return true;
    std::string path = key;
    std::string ext = extension_of(key);
    return resolve_conversion(path, ext);
}

bool ResourceFactory::has_loader_for(const std::string& key) const {
    if (key.find('@') != std::string::npos || key.find('.') == std::string::npos)
        return true;
    return find_loader(extension_of(key)) != nullptr;
}

std::vector<std::string> ResourceFactory::file_extensions(bool (*is_kind)(const ResourceLoader&)) const {
    const auto names_file_type = [](const std::string& key) {
        return !key.empty() && std::all_of(key.begin(), key.end(),
                                           [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
    };
    std::vector<std::string> out;
    for (const auto& [key, loader] : loaders)
        if (loader && names_file_type(key) && is_kind(*loader))
            out.push_back(key);
    return out;
}

bool ResourceFactory::file_exists(const std::string& path) const {
    return file_system->connector->exists(path.c_str());
}

}  // namespace OrvEngine
