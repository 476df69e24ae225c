// The engine's systems as one record: what each system is made with and what
// the script functions, the component subsystems and the runners reach.
//
// Not owning. Engine owns every system and fills the record in construction
// order; the program's runner adds its own parts to it later. There is one
// record, the engine's, and it stays at one address for the engine's life:
// what lives as long as the systems (the system factory and the subsystems,
// the sandbox's script context, the runner's functions) keeps a pointer to it
// and reads a system when it needs it, so a part made before the sandbox or
// the runner's window sees them once they are set. What is made from the
// record and keeps nothing of it reads it once. A part that a program or a
// test does not have stays null: the server has no window, a test world may
// have no renderer. A system that goes is emptied here.
//
// A program's runner adds what only it makes (the client's window, the
// platform SDK, its network subsystem) before it registers its loaders and
// subsystems and publishes its script functions, and empties those fields
// again before its parts go.
//
// Adding a system is one field here, one line where Engine makes it with
// `own` and one owner member in Engine (where it stands decides when it is
// released).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class SdkSupport;

namespace OrvFS {
class FileSystemInterface;
}
namespace OrvLua {
class StateInterface;
}
namespace OrvAudio {
class AudioSystemInterface;
}
namespace OrvWindow {
class WindowInterface;
}

namespace OrvEngine {

class DeferredRenderer;
class MediaRenderer;
class NetworkLoopback;
class ObjectSubsystem;
class ObjectFactory;
class ObjectSystem;
class RenderPipeline;
class Renderer;
class ResourceFactory;
class Sandbox;
class SceneCanvas;
class SceneFactory;
class SceneSystem;
class SystemFactory;

struct EngineSystems {
    ResourceFactory* resource_factory = nullptr;
    OrvFS::FileSystemInterface* file_system = nullptr;
    OrvLua::StateInterface* lua = nullptr;  // the engine's LuaState holder
    // Loaders and subsystems take shares of the renderer and the audio
    // system (shared_from_this): they keep them for as long as they live.
    OrvAudio::AudioSystemInterface* audio = nullptr;
    Renderer* renderer = nullptr;
    MediaRenderer* media_renderer = nullptr;
    SceneCanvas* scene_canvas = nullptr;  // the media renderer, as scenes draw on it
    DeferredRenderer* deferred_renderer = nullptr;
    RenderPipeline* render_pipeline = nullptr;
    ObjectFactory* object_factory = nullptr;
    SystemFactory* system_factory = nullptr;
    SceneFactory* scene_factory = nullptr;
    ObjectSystem* object_system = nullptr;
    SceneSystem* scene_system = nullptr;
    NetworkLoopback* network_loopback = nullptr;
    Sandbox* sandbox = nullptr;
    // Ends the program's main loop (the script's quit_to_desktop); empty
    // where nothing runs one.
    std::function<void()> request_quit;

    // Made by the program's runner.
    OrvWindow::WindowInterface* window = nullptr;  // the client's; null in the server
    SdkSupport* sdk_support = nullptr;
    // The program's own network subsystem (the client's lives in the program,
    // not in the engine); empty where the program has none.
    std::function<std::shared_ptr<ObjectSubsystem>()> make_network;
    // The font loader's language for fonts built from now on; may be empty.
    std::function<void(const std::string& language)> set_font_language;
    // Sends the peer-to-peer connect request; false when it cannot be sent
    // (the runner reports "unable to reach" itself). Empty: false.
    std::function<bool(std::uint64_t steam_id)> send_connect_request;
};

// The record with every system null: what a part that keeps the record's
// address reads before it is given one.
inline const EngineSystems& no_systems() {
    static const EngineSystems none;
    return none;
}

}  // namespace OrvEngine
