#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace OrvEngine {

class ResourceFactory;

// Load state of a resource. Users test for Ready before they touch its data.
enum class ResourceState : std::uint32_t {
    Loading = 0,   // not (yet) usable
    Ready = 1,     // finished by the factory
    Rejected = 2,  // the file is not of the loader's format: the factory tries the conversion source
    Outdated = 3,  // the file's format version is too old: likewise
};

// Base of every resource kind (textures, models, armatures, fonts, sounds,
// videos). Always made with its shared-pointer control block; the factory's
// maps and loaders' tasks hold the shared references, everybody else plain
// pointers or ids.
class Resource : public std::enable_shared_from_this<Resource> {
public:
    ResourceFactory* factory = nullptr;                        // set at registration; not owned
    std::uint32_t id = 0;                                      // handle scripts see; 0 until registered
    std::atomic<ResourceState> state{ResourceState::Loading};  // written by workers too
    std::uint32_t mode = 0;                                    // the request's mode word
    std::string name;                                          // the file system's name of the file, or "<n>@<type>"
    std::string path;                                          // the path the data came from, after any conversion
    std::string loader_key;                                    // key of the loader that produced it

    Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;
    virtual ~Resource() = default;

    // Releases the data and whatever it holds of other resources or libraries.
    // Called by free_resource once for each key the resource stood under.
    virtual void unload() {}
    // Tells the resource's users that its data changed (after an asynchronous reload).
    virtual void notify_users() {}
    // Called by the finish step when the resource becomes Ready.
    virtual void on_loaded() {}

    bool is_ready() const { return state.load() == ResourceState::Ready; }

    // The path up to and including its last "/"; empty when there is none or
    // when that "/" is the path's first character.
    std::string get_directory() const;
};

}  // namespace OrvEngine
