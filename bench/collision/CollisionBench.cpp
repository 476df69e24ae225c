// One update step of the "collision" subsystem over 500 components in one
// scene (transform and collision; every third box solid, so "collision"
// messages go out), through the engine's usual path (a sweep along x merged
// into the pair table) and through the walk over every ordered pair, which
// is the same subsystem with its broad phase off: the same pair table,
// callbacks, messages and hover test on both sides. Two scenes: boxes
// scattered over a 2,000 × 2,000 area (a few overlaps each) and 500 boxes all
// overlapping. Prints "collision: <engine / walk>x" (target 0.3) and
// "collision_dense: <engine / walk>x" (target 1.2).
#include "RatioReporter.h"

#include "WorldEngine.h"

#include "object/SystemFactory.h"
#include "scene/Scene.h"
#include "scene/SceneSystem.h"
#include "world/CollisionObjectSubsystem.h"
#include "world/TransformObjectComponent.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

namespace {

using namespace OrvEngine;

constexpr int kBoxes = 500;

// A real engine with the two subsystems and nothing it does not need (no
// files, renderer, audio or loopback).
struct CollisionWorld {
    std::shared_ptr<CollisionObjectSubsystem> collisions = std::make_shared<CollisionObjectSubsystem>();
    std::unique_ptr<OrvTestSupport::WorldEngine> engine;
    OrvLua::StateInterface* lua = nullptr;
    Scene* scene = nullptr;
    SubsystemState* state = nullptr;

    explicit CollisionWorld(bool dense) {
        OrvTestSupport::WorldParts parts;
        parts.files = false;
        parts.register_systems = [this](SystemFactory& systems) {
            systems.register_system("transform", std::make_shared<TransformObjectSubsystem>());
            systems.register_system("collision", collisions);
        };
        engine = std::make_unique<OrvTestSupport::WorldEngine>(std::move(parts));
        lua = engine->get_systems().lua;
        const std::string chunk =
            "Level = {}\n"
            "Box = {entered = 0}\n"
            "function Box.on_collision_enter(self, other) Box.entered = Box.entered + 1 end\n"
            "function Box.on_collision_leave(self, other) Box.entered = Box.entered - 1 end\n"
            "level = scene_create('Level', {capacity = 600})\n"
            "function add(x, y, z, size, solid)\n"
            "  local b = level:instance_create('Box')\n"
            "  b:add_component('transform', {position = {x, y, z}})\n"
            "  b:add_component('collision', {width = size, height = size, depth = size, solid = solid})\n"
            "end\n";
        lua->load_buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()), "bench");
        scene = engine->get_systems().scene_system->find_scene_by_name("Level");
        state = scene->get_subsystem_state(collisions->id);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> spread(dense ? -10.0f : -1000.0f, dense ? 10.0f : 1000.0f);
        for (int i = 0; i < kBoxes; ++i)
            lua->get_global("add").call(spread(random), dense ? spread(random) : 0.0f, spread(random),
                                        dense ? 50.0f : 40.0f, i % 3 == 0);
        // Positions, then the pairs enter once.
        scene->update_systems();
        scene->update_systems();
    }
    ~CollisionWorld() { engine->release_world(); }

    void step(bool broad_phase) {
        collisions->broad_phase = broad_phase;
        collisions->update(state);
    }
};

CollisionWorld& world(bool dense) {
    static CollisionWorld scattered(false);
    static CollisionWorld packed(true);
    return dense ? packed : scattered;
}

void run(benchmark::State& bench, bool dense, bool broad_phase) {
    CollisionWorld& w = world(dense);
    for (auto _ : bench) {
        w.step(broad_phase);
        benchmark::ClobberMemory();
    }
    auto* s = static_cast<CollisionSceneState*>(w.state);
    bench.counters["pairs"] = static_cast<double>(s->pairs.size());
}

void BM_CollisionEngine(benchmark::State& s) { run(s, false, true); }
void BM_CollisionWalk(benchmark::State& s) { run(s, false, false); }
void BM_CollisionDenseEngine(benchmark::State& s) { run(s, true, true); }
void BM_CollisionDenseWalk(benchmark::State& s) { run(s, true, false); }

BENCHMARK(BM_CollisionEngine);
BENCHMARK(BM_CollisionWalk);
BENCHMARK(BM_CollisionDenseEngine);
BENCHMARK(BM_CollisionDenseWalk);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("collision", "BM_CollisionEngine", "BM_CollisionWalk", "0.3");
    reporter.print("collision_dense", "BM_CollisionDenseEngine", "BM_CollisionDenseWalk", "1.2");
    benchmark::Shutdown();
    return 0;
}
