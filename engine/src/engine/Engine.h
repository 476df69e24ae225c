// The engine object: owns every engine system of a program and runs its main
// loop. Each program derives its Runner from it and supplies five operations
// (initialize, is_running, apply_arguments, frame, update).
//
// Construction creates the systems in a fixed order, each in one shared
// allocation: file system, Lua state, renderer, resource factory, audio
// system, media renderer, deferred renderer, render pipeline, object factory,
// object system, scene system, system factory, scene factory, network
// loopback, sandbox; then the sandbox registers the Lua interface. Each one
// is made from the record (core/EngineSystems.h) and owned through `own`,
// which sets its field. The record is the one every part reads live: the
// system factory, the sandbox and the runner's functions keep its address,
// not a copy, so a part made early sees the systems made after it. A test
// builds the engine with fewer parts (EngineParts): the ones left out stay
// null in the record, as in a program that has none. Each system has one
// owner member, declared so that the members go in release order (sandbox
// first, resource factory last), not in the order of their making: the scene
// and object systems, made before the factories, hold what those made and go
// first. An owner that goes empties its field in the record. Systems that
// keep shared pointers of their own (the resource factory keeps the file
// system) keep those alive until they go themselves.
//
// run: initialize, the built-in models, the statistics globals, the script's
// `main` with one table of every argument (program path first), then the
// loop: a Lua collection step, at most two fixed steps at 60 per second
// (PeriodTimer), the frame, the mouse globals, once a second the statistics
// globals, and `idle` (the server sleeps until its next step is due; the
// client yields when a screen paces its frames, and otherwise waits for its
// next step or the next window event).
//
// Everything here runs on the main thread.
#pragma once

#include "core/EngineSystems.h"
#include "core/InputSubscriber.h"
#include "core/PeriodTimer.h"
#include "scene/SceneSystem.h"

#include "OrvAudio/AudioSystemInterface.h"
#include "OrvFS/FileSystemInterface.h"
#include "OrvLua/StateInterface.h"
#include "OrvRenderer/RendererInterface.h"

#include <cassert>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace OrvEngine {

class AudioSystem;
class DeferredRenderer;
class LuaState;
class MediaRenderer;
class NetworkLoopback;
class ObjectFactory;
class ObjectSubsystem;
class ObjectSystem;
class RenderPipeline;
class Renderer;
class ResourceFactory;
class Sandbox;
class Scene;
class SceneFactory;
class SystemFactory;

// What an engine is built with. The default is a program's: every part made
// by the engine. A test hands in its own file system or Lua holder (already
// set up), leaves parts out and registers its own component subsystems.
struct EngineParts {
    // Used instead of one the engine makes; with none given, `files` false
    // leaves the engine without a file system.
    std::shared_ptr<OrvFS::FileSystemInterface> file_system;
    bool files = true;
    // Used instead of the engine's LuaState over its file system.
    std::shared_ptr<OrvLua::StateInterface> lua;
    // The libraries behind the holders the engine makes: the real ones unless
    // a test gives its own stand-ins (or recorders of the real ones).
    OrvFS::FileSystemLibrary file_system_library;
    OrvLua::StateLibrary lua_library;
    bool renderer = true;  // with the media renderer
    bool audio = true;
    OrvRenderer::RendererLibrary renderer_library;
    OrvAudio::AudioLibrary audio_library;
    bool pipeline = true;  // the deferred renderer and the render pipeline; needs the renderer
    bool loopback = true;
    // Runs once the system factory exists, before the scene factory is made
    // from it: a test's own component subsystems.
    std::function<void(SystemFactory&)> register_systems;
    // Runs just before the sandbox registers the Lua interface.
    std::function<void(Sandbox&)> before_api;
};

class Engine : public SceneSystem::Callbacks {
public:
    using Arguments = std::vector<std::string>;

    // Creates every system and registers the Lua interface; reports nothing
    // (a library that cannot be created ends the process in its holder).
    Engine() : Engine(EngineParts{}) {}
    explicit Engine(EngineParts parts);
    ~Engine() override;
    // Bound functions do nothing from here on (see StateConnector::refuse_calls);
    // called as the systems behind them start to go.
    void refuse_script_calls();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Scene-stack callbacks: the Lua globals "on_scene_jump", "on_scene_push"
    // and "on_scene_pop" with the scenes' tables; nothing when absent.
    void on_scene_jump(Scene* main, Scene* requested) override;
    void on_scene_push(Scene* scene) override;
    void on_scene_pop(Scene* scene) override;

    // False ends run at once (returning 0).
    virtual bool initialize(const Arguments& arguments) = 0;
    virtual bool is_running() = 0;
    // Called once, after the script's main ran.
    virtual void apply_arguments(const Arguments& arguments) = 0;
    virtual void frame(float step_fraction) = 0;
    virtual void update(int step) = 0;
    // End of every pass: gives the processor away. The default yields once.
    virtual void idle(const PeriodTimer& step_timer);
    // True when the frame after `steps` fixed steps must be drawn before any
    // further step runs (a pass then stops its steps there). The default: never.
    virtual bool holds_frame_after(int steps) const {
        (void)steps;
        return false;
    }

    // The whole life of the program after construction; always 0.
    int run(int argc, char** argv);
    // Draws the scene stacks and publishes the drawing statistics.
    void draw();
    // An input event from the window: the engine's input, the scenes, the
    // sandbox, then the Lua global "on_engine_input".
    void on_engine_input(int key, int state);
    // A file dropped on the window; ignored when the file system refuses it.
    void on_file_drop(const std::string& path);

    // A share of a system the engine owns (see own); empty for any other.
    template <class T>
    std::shared_ptr<T> share(T* system) const {
        std::shared_ptr<void> keep = keeper_of(system);
        return keep ? std::shared_ptr<T>(std::move(keep), system) : nullptr;
    }
    std::shared_ptr<Renderer> get_renderer() const { return share(systems.renderer); }
    std::shared_ptr<Sandbox> get_sandbox() const { return share(systems.sandbox); }
    NetworkLoopback* get_network_loopback() const { return systems.network_loopback; }
    // Every system; complete once the constructor ran. The record itself,
    // which stays at this address for the engine's life.
    const EngineSystems& get_systems() const { return systems; }

    // False when the name is already taken.
    bool register_subsystem(const std::string& name, std::shared_ptr<ObjectSubsystem> subsystem);

    int step_count = 0;
    unsigned int frames_drawn = 0;
    float draw_seconds = 0.0f;
    float frame_time_ms = 0.0f;
    InputSubscriber input;
    float mouse_x = 0.0f;
    float mouse_y = 0.0f;
    float mouse_dx = 0.0f;
    float mouse_dy = 0.0f;
    // Set by the Lua function quit_to_desktop; read by the client's is_running.
    bool quit_requested = false;

protected:
    // The record of the systems (not owning); see core/EngineSystems.h.
    // Declared before the owners: it outlives every system.
    EngineSystems systems;

    // Makes `system` the one behind `field` (a field of `systems` that has an
    // owner) and keeps it until the engine releases it; returns it. A null
    // system leaves the field null and keeps nothing.
    template <class Field, class Made>
    Made* own(Field*& field, std::shared_ptr<Made> system) {
        Owner<Field>& owner = owner_of(field);
        Made* made = system.get();
        owner.kept = std::move(system);
        field = made;
        return made;
    }
    // Releases the system behind `field` before the others and empties the
    // field (a test world's own shutdown order).
    template <class Field>
    void release(Field*& field) {
        owner_of(field).release();
    }

    // Publishes the statistics of the interval that just ended: the mean
    // drawing time (0 when nothing was drawn) and the passes counted.
    void publish_statistics(unsigned int passes);

private:
    // Keeps one system of the record and empties its field when it goes.
    template <class T>
    struct Owner {
        explicit Owner(T*& field_) : field(&field_) {}
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        ~Owner() { release(); }
        void release() {
            // Out of the owner before it goes: a system that reaches back
            // into the engine as it goes finds only the ones still kept.
            std::shared_ptr<T> going = std::move(kept);
            going.reset();
            *field = nullptr;
        }
        T** field;
        std::shared_ptr<T> kept;
    };
    // One owner per system type, each a base: bases are made in the order
    // listed and go in the reverse order, and a field whose type has no
    // owner here does not compile where it is owned or released.
    template <class... Systems>
    struct Owners : Owner<Systems>... {
        explicit Owners(Systems*&... fields) : Owner<Systems>(fields)... {}
        template <class Self, class F>
        static void for_each(Self& self, F&& f) {
            (f(static_cast<std::conditional_t<std::is_const_v<Self>, const Owner<Systems>&, Owner<Systems>&>>(self)),
             ...);
        }
    };

    void call_scene_callback(const char* name, Scene* scene);
    // The engine's own Lua holder, when it made it (a test may hand another):
    // the main loop ends each pass of its error lines.
    LuaState* engine_lua = nullptr;
    // The owner's hold of the system at that address; empty for any other.
    std::shared_ptr<void> keeper_of(const void* system) const;
    template <class Field>
    Owner<Field>& owner_of(Field*& field) {
        Owner<Field>& owner = owners;
        assert(owner.field == &field && "a field of the engine's record");
        (void)field;
        return owner;
    }

    // The owners, in reverse order of release: the sandbox goes first and
    // the resource factory last. What uses a system stands below it. The
    // scene and object systems stand below the factories although they are
    // made before them: the scenes and objects they hold give their states
    // and components back through the factories. The loopback goes before
    // the Lua state: the script callbacks it still holds go while the state
    // lives.
    Owners<ResourceFactory, OrvFS::FileSystemInterface, OrvLua::StateInterface, OrvAudio::AudioSystemInterface,
           Renderer, MediaRenderer, DeferredRenderer, RenderPipeline, ObjectFactory, SystemFactory, SceneFactory,
           ObjectSystem, SceneSystem, NetworkLoopback, Sandbox>
        owners{systems.resource_factory,
               systems.file_system,
               systems.lua,
               systems.audio,
               systems.renderer,
               systems.media_renderer,
               systems.deferred_renderer,
               systems.render_pipeline,
               systems.object_factory,
               systems.system_factory,
               systems.scene_factory,
               systems.object_system,
               systems.scene_system,
               systems.network_loopback,
               systems.sandbox};
};

}  // namespace OrvEngine
