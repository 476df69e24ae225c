// The fixture of the suites that exercise one system in a world of objects
// and scenes without driving the sandbox: a real engine (EngineWorld.h) with
// the parts the suite chooses, over a Lua holder of its own and the file
// system it gives (or none). A suite calls start() from SetUp, registers its
// component subsystems through the engine, as a program does, and the
// loaders it needs from the client's own table (register_loaders); scenes
// made here are bare scenes over the engine's system factory (WorldCalls.h).
//
// TearDown: every instance, then the scenes, then the engine. A suite's own
// TearDown drops what it holds of the engine's systems first.
#pragma once

#include "EngineWorld.h"
#include "WorldCalls.h"

#include "scene/Scene.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvLua/StateInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace OrvTestSupport {

class EngineWorldTest : public ::testing::Test, protected EngineWorld<OrvLua::StateInterface> {
protected:
    // Call with ASSERT_NO_FATAL_FAILURE.
    void start(WorldParts parts, std::shared_ptr<OrvFS::FileSystemInterface> files = nullptr) {
        auto state = std::make_shared<OrvLua::StateInterface>();
        ASSERT_NE(state->connector, nullptr);
        build(std::move(state), std::move(files), std::move(parts), {});
    }

    // The client's loader rows of these keys, as the client registers them.
    // Call with ASSERT_NO_FATAL_FAILURE.
    void register_loaders(const std::set<std::string>& keys) { ASSERT_TRUE(register_client_loaders(*engine, keys)); }

    void TearDown() override {
        if (engine)
            engine->release_world();
        scenes.clear();
        shut_down();
    }

    WorldCalls calls() { return {lua.get(), object_factory.get(), objects.get(), system_factory.get(), &scenes}; }
    OrvEngine::Scene* make_scene() { return calls().make_scene(); }
    OrvEngine::Object* create(const std::string& template_name, OrvEngine::Scene* scene,
                              const std::string& arguments = "{}") {
        return calls().create(template_name, scene, arguments);
    }
    OrvEngine::ObjectComponent* add(OrvEngine::Object* object, const std::string& subsystem,
                                    const std::string& arguments = "{}", bool weak = false) {
        return calls().add(object, subsystem, arguments, weak);
    }
    void step() { calls().step(); }
    int eval_int(const std::string& expression) { return eval(expression).to_int(-999); }
    std::string eval_string(const std::string& expression) { return eval(expression).to_string("<nil>"); }

    std::vector<std::unique_ptr<OrvEngine::Scene>> scenes;
};

}  // namespace OrvTestSupport
