// The engine's systems as one record: what each system is made with and what
// the script functions, the component subsystems and the runners reach.
//
// Not owning. Engine owns every system and fills the record in construction
// order, so a system made from it sees the ones made before it (and null for
// the ones after). A part that a program or a test does not have stays null:
// the server has no window, a test world may have no renderer.
//
// Adding a system is one field here and one line where Engine makes it.
#pragma once

#include <functional>

namespace OrvFS {
class FileSystemInterface;
}
namespace OrvLua {
class StateInterface;
}
namespace OrvAudio {
class AudioSystemInterface;
}

namespace OrvEngine {

class DeferredRenderer;
class MediaRenderer;
class NetworkLoopback;
class ObjectFactory;
class ObjectSystem;
class RenderPipeline;
class Renderer;
class ResourceFactory;
class Sandbox;
class SceneFactory;
class SceneSystem;
class SystemFactory;

struct EngineSystems {
    OrvFS::FileSystemInterface* file_system = nullptr;
    OrvLua::StateInterface* lua = nullptr;  // the engine's LuaState holder
    Renderer* renderer = nullptr;
    ResourceFactory* resource_factory = nullptr;
    OrvAudio::AudioSystemInterface* audio = nullptr;
    MediaRenderer* media_renderer = nullptr;
    DeferredRenderer* deferred_renderer = nullptr;
    RenderPipeline* render_pipeline = nullptr;
    ObjectFactory* object_factory = nullptr;
    ObjectSystem* object_system = nullptr;
    SceneSystem* scene_system = nullptr;
    SystemFactory* system_factory = nullptr;
    SceneFactory* scene_factory = nullptr;
    NetworkLoopback* network_loopback = nullptr;
    Sandbox* sandbox = nullptr;
    // Ends the program's main loop (the script's quit_to_desktop); empty
    // where nothing runs one.
    std::function<void()> request_quit;
};

}  // namespace OrvEngine
