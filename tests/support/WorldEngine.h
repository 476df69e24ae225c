// A real Engine that runs no main loop, built from the parts a test world or
// a benchmark chooses (WorldParts: the engine's EngineParts with the
// renderer, the audio library, the deferred pipeline and the loopback off
// until asked for). The Lua holder, the resource, object and scene systems,
// the system factory, the scene factory and the sandbox are always there;
// register_systems adds the world's component subsystems before the scene
// factory sees the system factory. No test framework here: benchmarks use
// it too.
#pragma once

#include "engine/Engine.h"
#include "engine/Registration.h"
#include "lua/Sandbox.h"
#include "object/ObjectSystem.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace OrvTestSupport {

// The parts of a world: the engine's choice (EngineParts), with the
// renderer (and the media renderer), the audio library, the deferred
// pipeline and the loopback off until a suite asks for them.
struct WorldParts : OrvEngine::EngineParts {
    WorldParts() { renderer = audio = pipeline = loopback = false; }
};

// The engine of a world: nothing runs its main loop.
class WorldEngine final : public OrvEngine::Engine {
public:
    using Engine::Engine;
    bool initialize(const Arguments&) override { return false; }
    bool is_running() override { return false; }
    void apply_arguments(const Arguments&) override {}
    void frame(float) override {}
    void update(int) override {}

    // Every instance destroyed at once, as when the registry goes.
    void release_instances() {
        OrvEngine::ObjectSystem* object_system = systems.object_system;
        if (!object_system)
            return;
        std::vector<std::uint32_t> uids;
        for (auto& [uid, object] : object_system->by_uid)
            uids.push_back(uid);
        for (std::uint32_t uid : uids)
            object_system->destroy_instance(uid, true);
        object_system->clear_instances();
        object_system->by_uid.clear();
        object_system->pending_validate.clear();
    }

    // The sandbox first (it holds scripts' references), then every instance,
    // then the scenes; the rest goes with the engine.
    void release_world() {
        release(systems.sandbox);
        release_instances();
        release(systems.scene_system);
        release(systems.scene_factory);
        // A Lua holder the world was given closes after the engine, with the
        // world, and its finalizers (a path grid's) still run then, as in a
        // suite's own holder; the engine has no calls of it left to refuse.
        // One the engine made goes with the object factory's share.
        release(systems.lua);
    }
};

// The client's loader rows of these keys, registered as the client registers
// them; false when a key has no row or a row no loader.
inline bool register_client_loaders(WorldEngine& engine, const std::set<std::string>& keys) {
    OrvEngine::RegistrationTable table;
    for (const OrvEngine::LoaderRow& row : OrvEngine::client_registration_table().loaders)
        if (keys.count(row.key))
            table.loaders.push_back(row);
    return table.loaders.size() == keys.size() &&
           OrvEngine::register_table(table, *engine.get_systems().resource_factory, engine).missing.empty();
}

}  // namespace OrvTestSupport
