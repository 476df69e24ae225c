// The scripting world the sandbox-level suites share: a real Engine built
// with the parts a suite chooses (EngineParts). The Lua holder, the
// resource, object and scene systems, the system factory, the scene factory
// and the sandbox with its whole interface are always there; the renderer
// (with the media renderer), the audio library, the deferred render pipeline
// and the network loopback are optional, so a suite builds only what its
// functions reach; a part left out stays null, as in a program that has none.
//
// A suite's harness derives from EngineWorld<its Lua holder>, makes the Lua
// holder (and the file system, if any) itself, then calls build() with a
// callback that registers its test component types before the scene factory
// sees the system factory. Its destructor calls shut_down() first when it
// still has its own cleanup to do after the world is gone (a temporary
// folder, the working directory).
//
// load_prelude() runs the shared case helpers (prelude.lua here).
#pragma once

#include "WorldEngine.h"

#include "core/Holders.h"
#include "engine/Engine.h"
#include "engine/StepTable.h"
#include "lua/Sandbox.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "resource/ResourceFactory.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"
#include "service/NetworkLoopback.h"

#include "OrvFS/FileSystemInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace OrvTestSupport {

// A Lua holder with its printed lines kept, so a test can read what a script
// printed (or say that nothing was).
template <class Base>
class RecordingLua : public Base {
public:
    using Base::Base;
    void print(const char* const& text) override { lines.emplace_back(text ? text : ""); }
    void print_error(const char* const& text) override { errors.emplace_back(text ? text : ""); }
    std::vector<std::string> lines;
    std::vector<std::string> errors;
};

// A file of the source tree, whole; empty when it cannot be read.
inline std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class Lua>
class EngineWorld {
public:
    EngineWorld() = default;
    EngineWorld(const EngineWorld&) = delete;
    EngineWorld& operator=(const EngineWorld&) = delete;
    ~EngineWorld() { shut_down(); }

    // Builds the world around `lua` (already made) and `file_system` (may be
    // null). register_systems adds the test component types; before_api runs
    // just before the sandbox registers its interface.
    void build(std::shared_ptr<Lua> state, std::shared_ptr<OrvFS::FileSystemInterface> files, WorldParts parts,
               const std::function<void(OrvEngine::SystemFactory&)>& register_systems,
               const std::function<void(OrvEngine::Sandbox&)>& before_api = {}) {
        OrvEngine::EngineParts chosen = std::move(parts);
        chosen.file_system = files;
        chosen.files = false;
        chosen.lua = state;
        chosen.register_systems = register_systems;
        chosen.before_api = before_api;
        engine = std::make_unique<WorldEngine>(std::move(chosen));
        file_system = std::move(files);
        lua = std::move(state);
        const OrvEngine::EngineSystems& made = engine->get_systems();
        renderer = engine->share(made.renderer);
        resources = engine->share(made.resource_factory);
        audio = std::static_pointer_cast<OrvEngine::AudioSystem>(engine->share(made.audio));
        media = engine->share(made.media_renderer);
        deferred = engine->share(made.deferred_renderer);
        pipeline = engine->share(made.render_pipeline);
        object_factory = engine->share(made.object_factory);
        objects = engine->share(made.object_system);
        scenes = engine->share(made.scene_system);
        system_factory = engine->share(made.system_factory);
        scene_factory = engine->share(made.scene_factory);
        loopback = made.network_loopback;
        sandbox = engine->share(made.sandbox);
    }

    // The sandbox first (it holds scripts' references), then every instance,
    // then the scenes, then the rest of the engine; safe to call twice.
    void shut_down() {
        if (!engine)
            return;
        sandbox.reset();
        scenes.reset();
        scene_factory.reset();
        engine->release_world();
        renderer.reset();
        resources.reset();
        audio.reset();
        media.reset();
        deferred.reset();
        pipeline.reset();
        object_factory.reset();
        objects.reset();
        system_factory.reset();
        loopback = nullptr;
        engine.reset();
    }

    // Runs a chunk; its first result.
    OrvLua::Object run(const std::string& chunk, const char* name = "test") {
        return lua->load_buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()), name);
    }
    OrvLua::Object eval(const std::string& expression) { return run("return " + expression); }
    // A file through the engine's file system.
    bool run_file(const std::string& path) { return lua->run_file(path.c_str()); }
    // Lua's step(n): n world steps (at least one: the step table's rows from
    // the script hook on), no loopback.
    void bind_step() { lua->get_globals().bind("step", &EngineWorld::step_sandbox, this); }
    void step_sandbox(int count) {
        for (int i = 0; i < (count > 0 ? count : 1); ++i)
            OrvEngine::run_world_step(engine->get_systems());
    }
    // The shared case helpers (tests/support/prelude.lua).
    void load_prelude() {
        const std::string text = read_source_file("tests/support/prelude.lua");
        EXPECT_FALSE(text.empty()) << "tests/support/prelude.lua";
        run(text, "prelude.lua");
    }

    // Runs the cases of the script at `path` (through the file system; a chunk
    // returning a table of functions), only `name` when it is not empty, each
    // protected; the failures as "case: message". `shown` names the script in
    // the failure of a script that returned no table.
    std::vector<std::string> run_case_file(const std::string& path, const std::string& shown,
                                           const std::string& name = std::string()) {
        run("__failures = {}");
        OrvLua::Object cases = lua->run_chunk(path.c_str());
        std::vector<std::string> failures;
        if (!cases.is_table()) {
            failures.push_back(shown + " did not return a table of cases");
            for (const std::string& e : lua->errors)
                failures.push_back(e);
            return failures;
        }
        if (!name.empty()) {
            OrvLua::Object only = lua->create_table();
            only.set(name.c_str(), cases.get(name));
            cases = std::move(only);
        }
        lua->get_global("run_cases").call(std::move(cases));
        OrvLua::Object list = lua->get_global("__failures");
        for (int i = 1; i <= list.length(); ++i)
            failures.push_back(list.get_at(i).to_string());
        return failures;
    }

    std::shared_ptr<OrvFS::FileSystemInterface> file_system;
    std::shared_ptr<Lua> lua;
    // The world itself; the members below are its systems, by their types.
    std::unique_ptr<WorldEngine> engine;
    std::shared_ptr<OrvEngine::Renderer> renderer;
    std::shared_ptr<OrvEngine::ResourceFactory> resources;
    std::shared_ptr<OrvEngine::AudioSystem> audio;
    std::shared_ptr<OrvEngine::MediaRenderer> media;
    std::shared_ptr<OrvEngine::DeferredRenderer> deferred;
    std::shared_ptr<OrvEngine::RenderPipeline> pipeline;
    std::shared_ptr<OrvEngine::ObjectFactory> object_factory;
    std::shared_ptr<OrvEngine::ObjectSystem> objects;
    std::shared_ptr<OrvEngine::SceneSystem> scenes;
    std::shared_ptr<OrvEngine::SystemFactory> system_factory;
    std::shared_ptr<OrvEngine::SceneFactory> scene_factory;
    OrvEngine::NetworkLoopback* loopback = nullptr;
    std::shared_ptr<OrvEngine::Sandbox> sandbox;
};

}  // namespace OrvTestSupport
