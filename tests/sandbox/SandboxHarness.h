// A whole scripting world for the sandbox's tests: the real file system over a
// temporary folder (entered as the working directory, with the roaming folder
// inside it), the engine's Lua holder reading through it, the deviceless
// renderer, a recording audio library (RecordingAudio.cpp), the resource,
// object and scene systems, the network loopback and the sandbox with its
// interface registered, built in the engine's order.
//
// The shared test components "probe" and "tag" are registered
// (tests/support/ProbeComponent.h). Lua sees `rec(text)` (appends to the
// shared call record), `step(n)` and the shared case helpers
// (tests/support/prelude.lua: `check`, `eq`, ...).
// The world itself is the shared one (tests/support/EngineWorld.h).
#pragma once

#include "EngineWorld.h"
#include "ProbeComponent.h"
#include "RecordingAudio.h"
#include "TempFolder.h"

#include "core/Holders.h"
#include "lua/Sandbox.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "object/TableHandle.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "resource/ResourceFactory.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"
#include "service/NetworkLoopback.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvMath/Geometry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace SandboxTest {

using namespace OrvEngine;

// The engine's Lua holder with printed lines kept for the tests.
using TestLua = OrvTestSupport::RecordingLua<LuaState>;

class Harness : public OrvTestSupport::EngineWorld<TestLua>, public OrvTestSupport::ProbeKit {
public:
    Harness() {
        root = folder.string();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(root);
        ::setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        std::filesystem::create_directories(root + "/game");
        audio_record().clear();

        auto files = std::make_shared<OrvFS::FileSystemInterface>();
        files->connector->initialize();
        files->connector->mount((root + "/game").c_str(), "", false);
        files->connector->mount((std::string(ORV_SOURCE_DIR) + "/tests/support").c_str(), "support", false);
        auto state = std::make_shared<TestLua>(files.get());
        OrvTestSupport::WorldParts parts;
        parts.renderer = parts.audio = parts.pipeline = parts.loopback = true;
        parts.audio_library = recording_audio_library();
        build(std::move(state), std::move(files), parts, [this](SystemFactory& factory) { register_probes(factory); });

        OrvLua::Object globals = lua->get_globals();
        globals.bind("rec", &Harness::rec, this);
        bind_step();
        load_prelude();
    }

    ~Harness() {
        shut_down();
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        folder.remove();
    }

    // Runs every case of a script under tests/support (a table of functions
    // the chunk returns), each protected; the failures as "case: message".
    std::vector<std::string> run_cases(const std::string& script) { return run_case_file("support/" + script, script); }

    void write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path p = std::filesystem::path(root) / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // A scene made, registered and configured as scene_create does, from C++.
    Scene* make_scene(const std::string& name) {
        std::shared_ptr<Scene> scene = scene_factory->create_scene(name);
        if (!scene)
            return nullptr;
        if (sandbox->script.scene_metatable && scene->get_table())
            scene->get_table()->set_metatable(*sandbox->script.scene_metatable);
        scenes->add_scene(scene);
        scene->configure(OrvLua::Object());
        return scene.get();
    }
    // make_scene, then a jump of the default context to it.
    Scene* make_main_scene(const std::string& name) {
        Scene* scene = make_scene(name);
        scenes->jump(scenes->default_context, scene, true);
        return scene;
    }

    void rec(std::string text) { audio_record().push_back(text); }

    OrvTestSupport::TempFolder folder{"orv-sandbox-"};
    std::string root;
    std::filesystem::path previous;
};

}  // namespace SandboxTest
