#pragma once

#include "resource/Resource.h"
#include "resource/ResourceOptions.h"

#include <memory>
#include <mutex>
#include <string>

#include "OrvFS/File.h"

namespace OrvEngine {

class ResourceFactory;

// A loader turns one opened file, or a type name and options, into a
// resource. The factory picks among these operations by
// creates_resource_first, the loader's asynchronous flag and the request's
// mode (ResourceFactory.cpp tells the order). Asynchronous operations answer
// at once with the resource still Loading, post their work to the thread pool
// and call ResourceFactory::finish_load from the task's completion on the
// main thread.
class ResourceLoader {
public:
    ResourceLoader() = default;
    ResourceLoader(const ResourceLoader&) = delete;
    ResourceLoader& operator=(const ResourceLoader&) = delete;
    virtual ~ResourceLoader();

    // True: the factory makes an empty resource with create_resource and has
    // the loader fill it (load_into, load_into_async, init_resource); false:
    // the loader hands back a resource of its own (load, load_async, load_by_name).
    virtual bool creates_resource_first() const { return false; }
    // True: an asynchronous load opens the file as a stream (bytes read later).
    virtual bool opens_as_stream() const { return false; }
    // An empty resource of the loader's kind; empty pointer when it makes none.
    virtual std::shared_ptr<Resource> create_resource() { return {}; }
    // Synchronous load; empty pointer on failure.
    virtual std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) = 0;
    // A resource made from a type name without a file; empty when not supported.
    virtual std::shared_ptr<Resource> load_by_name(const ResourceOptions& options) = 0;
    // Fills resource synchronously; false on failure.
    virtual bool load_into(Resource* resource, OrvFS::File& file, const ResourceOptions& options);
    // Fills a resource made from a type name; false on failure.
    virtual bool init_resource(Resource* resource, const ResourceOptions& options);
    // Answers the resource at once, still Loading, and posts the work; empty when not supported.
    virtual std::shared_ptr<Resource> load_async(OrvFS::File& file, const ResourceOptions& options);
    // Posts the filling of resource; false when not supported or refused.
    virtual bool load_into_async(Resource* resource, OrvFS::File& file, const ResourceOptions& options);
    // Reads a changed file into an existing resource; false when not supported.
    virtual bool reload(Resource* resource, OrvFS::File& file);
    // Writes resource in this loader's own format to path; false when not supported.
    virtual bool save_converted(const std::string& path, Resource* resource);

    bool is_async() const { return async; }
    ResourceFactory* get_factory() const { return factory; }
    const std::shared_ptr<std::mutex>& get_shared_lock() const { return shared_lock; }

    // load_into_async when the loader is asynchronous and the resource's mode
    // is not Synchronous; otherwise load_into.
    bool load_into_dispatch(Resource* resource, OrvFS::File& file, const ResourceOptions& options);

    // Takes over an opened file for a task that reads it later on a worker:
    // the record moves into the shared pointer (the caller's copy gives up its
    // ownership) and its bytes stay in the file system's cache, kept against
    // the cache ticks, until the last holder lets go; then they are given
    // back (close_file). Bytes that a stream open reads later into the record
    // are given back the same way. An empty pointer for a record of no file.
    static std::shared_ptr<OrvFS::File> hold_file(OrvFS::File& file);

protected:
    ResourceFactory* factory = nullptr;       // the owning factory; set by add_loader
    bool async = false;                       // set by add_loader
    std::shared_ptr<std::mutex> shared_lock;  // given to add_loader; usually empty

    friend class ResourceFactory;
};

}  // namespace OrvEngine
