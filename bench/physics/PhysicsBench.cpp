// One update step of 2,000 objects with transform and physics (gravity -0.05,
// air friction 0.99; half of them airborne over a 256 × 256 heightmap, half
// resting on it) through the real subsystems of a scene, against a plain loop
// over an array of the same 2,000 bodies doing the same arithmetic (matrix
// rebuild, integration, the same heightmap query) and the same four Lua
// number-field writes per body through the raw Lua C API. Prints
// "physics: ratio <engine time / plain time>x" (the target is 2.5).
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "WorldEngine.h"

#include "object/SystemFactory.h"
#include "scene/Scene.h"
#include "scene/SceneSystem.h"
#include "terrain/Heightmap.h"
#include "world/PhysicsObjectComponent.h"
#include "world/TransformObjectComponent.h"

#include "OrvMath/Geometry.h"
#include "OrvMath/Matrix.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace OrvEngine;

// Shared by both worlds and by the items-per-second figures, so the two sides must keep using the
// same number. The scene capacity of 2100 in the Lua chunk is a separate literal that has to stay
// at or above it.
constexpr int kBodies = 2000;
constexpr int kSize = 256;
// High enough that the airborne half never lands while the benchmark runs.
constexpr float kAirborneHeight = 1.0e6f;

// Heights stay between 10 and 110 (60 plus or minus 50), below the 200 at which the odd bodies
// start. Both worlds build their heightmap from these samples, so the ground queries meet the same
// terrain.
Grid2D<float> ground_samples() {
    Grid2D<float> samples(kSize, kSize);
    for (int j = 0; j < kSize; ++j)
        for (int i = 0; i < kSize; ++i)
            samples.at(i, j) = 60.0f + 50.0f * std::sin(i * 0.11f) * std::cos(j * 0.07f);
    return samples;
}

// Where body i stands: spread over the middle of the terrain.
Vector3 place(int i) {
    // A grid of 50 columns by 40 rows, 120 units apart: body 0 stands at (-3000, -2400) and body
    // 1999 at (2880, 2280). Even indices start high in the air, odd ones just above the ground.
    const float x = static_cast<float>((i % 50) - 25) * 120.0f;
    const float z = static_cast<float>((i / 50) - 20) * 120.0f;
    return Vector3(x, i % 2 == 0 ? kAirborneHeight : 200.0f, z);
}

// The engine's world: a real engine with the two subsystems and nothing it
// does not need (no files, renderer, audio or loopback).
struct EngineWorld {
    std::unique_ptr<OrvTestSupport::WorldEngine> engine;
    // Borrowed from the engine and not deleted here; both are used only while the engine is alive.
    OrvLua::StateInterface* lua = nullptr;
    Scene* scene = nullptr;

    EngineWorld() {
        OrvTestSupport::WorldParts parts;
        parts.files = false;
        parts.register_systems = [](SystemFactory& systems) {
            systems.register_system("transform", std::make_shared<TransformObjectSubsystem>());
            systems.register_system("physics", std::make_shared<PhysicsObjectSubsystem>());
        };
        engine = std::make_unique<OrvTestSupport::WorldEngine>(std::move(parts));
        lua = engine->get_systems().lua;
        // Creates the scene and a global function that adds one body. It has to run before the
        // look-up by name below, which finds the scene it creates.
        const std::string chunk =
            "Level = {} Body = {}\n"
            "level = scene_create('Level', {capacity = 2100})\n"
            "function add(x, y, z)\n"
            "  local b = level:instance_create('Body')\n"
            "  b:add_component('transform', {position = {x, y, z}})\n"
            "  b:add_component('physics', {gravity = -0.05, friction_air = 0.99})\n"
            "end\n";
        lua->load_buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()), "bench");
        scene = engine->get_systems().scene_system->find_scene_by_name("Level");
        scene->heightmap.build(ground_samples(), 0.0f, 0.0f);
        for (int i = 0; i < kBodies; ++i) {
            const Vector3 p = place(i);
            lua->get_global("add").call(p.x, p.y, p.z);
        }
        // The resting half lands.
        for (int i = 0; i < 200; ++i)
            scene->update_systems();
    }
    // The destructor body runs before the members are destroyed, so the world is released while
    // the engine object still exists.
    ~EngineWorld() { engine->release_world(); }
};

// The same bodies as plain records, with the transform's and the physics
// component's arithmetic written out.
struct PlainBody {
    // With blend, target_angle and the angular values left at zero the bodies never turn, yet
    // every step still pays for the full rotation arithmetic.
    Vector3 local, world, angle, target_angle, angle_speed, scale{1, 1, 1};
    float uniform = 1.0f, blend = 0.0f;
    Vector3 delta, previous;
    Matrix base = Matrix::identity(), world_matrix, position_matrix = Matrix::identity(),
           rotation_matrix = Matrix::identity();
    const Matrix* parent = nullptr;
    Vector3 velocity, angular_velocity, gravity{0, -0.05f, 0}, impulse, angular_impulse;
    float friction = 1.0f, friction_air = 0.99f;
    bool contact = false;
    int table = LUA_NOREF;
};

// Has to stay where it was constructed: every body's parent points at the identity member, and the
// destructor closes the Lua state, so a copy would share both.
struct PlainWorld {
    lua_State* L = luaL_newstate();
    Heightmap heightmap;
    Matrix identity = Matrix::identity();
    std::vector<PlainBody> bodies;

    PlainWorld() {
        heightmap.build(ground_samples(), 0.0f, 0.0f);
        bodies.resize(kBodies);
        for (int i = 0; i < kBodies; ++i) {
            bodies[i].local = place(i);
            bodies[i].parent = &identity;
            // luaL_ref pops the new table and returns an integer key. The registry entry keeps the
            // table from being collected, and the Lua stack ends each round at its old height.
            lua_newtable(L);
            bodies[i].table = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        // A body falling from 200 lands by about step 105 even if the ground were at 0, so 200
        // steps bring the whole odd half to rest before timing starts.
        for (int i = 0; i < 200; ++i)
            step();
    }
    ~PlainWorld() { lua_close(L); }

    // Leaves the Lua stack as it found it: the table and the number are pushed, lua_setfield pops
    // the number, and the last call pops the table.
    void write(int table, const char* name, float value) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        lua_pushnumber(L, value);
        lua_setfield(L, -2, name);
        lua_pop(L, 1);
    }

    // The ray starts 1000 units above the point, so a body that has sunk slightly below the
    // surface still finds it. A miss counts as ground at height 0.
    float ground(const Vector3& point) const {
        const OrvMath::Ray ray(Vector3(point.x, point.y + 1000.0f, point.z), Vector3(0.0f, -1.0f, 0.0f));
        Vector3 hit;
        return heightmap.intersect(ray, hit) ? hit.y : 0.0f;
    }

    // Two full passes: the first rebuilds all matrices, the second integrates. A move made in the
    // second pass therefore reaches world and the matrices only on the next step.
    void step() {
        for (PlainBody& b : bodies) {
            b.angle += (b.target_angle - b.angle) * b.blend;
            b.angle += b.angle_speed;
            Matrix m = OrvMath::rotation_axis({1, 0, 0}, b.angle.x) * OrvMath::rotation_axis({0, 1, 0}, b.angle.y) *
                       OrvMath::rotation_axis({0, 0, 1}, b.angle.z);
            // Taken before scaling is multiplied in, so this matrix holds rotation alone; its
            // translation row is filled in further down.
            b.rotation_matrix = m;
            m = m * OrvMath::scaling(b.scale.x * b.uniform, b.scale.y * b.uniform, b.scale.z * b.uniform);
            m = m * b.base;
            m = m * OrvMath::translation(b.local);
            b.world_matrix = m * *b.parent;
            b.previous = b.world;
            b.world = Vector3(b.world_matrix.m[3][0], b.world_matrix.m[3][1], b.world_matrix.m[3][2]);
            b.delta = b.world - b.previous;
            for (Matrix* t : {&b.position_matrix, &b.rotation_matrix}) {
                t->m[3][0] = b.world.x;
                t->m[3][1] = b.world.y;
                t->m[3][2] = b.world.z;
            }
            write(b.table, "angle_x", b.angle.x);
            write(b.table, "angle_y", b.angle.y);
            write(b.table, "angle_z", b.angle.z);
        }
        for (PlainBody& b : bodies) {
            // Impulses act once: they are added to the velocity and cleared in the same step.
            b.velocity += b.impulse;
            b.impulse = Vector3();
            b.angular_velocity += b.angular_impulse;
            b.angular_impulse = Vector3();
            b.angular_velocity *= b.friction_air;
            b.angle += b.angular_velocity;
            b.velocity += b.gravity;
            // Gravity was just added, so a resting body has y velocity -0.05 here; the clamp
            // brings it back to 0. This branch makes no heightmap query.
            if (b.contact) {
                b.velocity.y = std::max(b.velocity.y, 0.0f);
                b.local += b.velocity;
                b.velocity *= b.friction;
                write(b.table, "distance_over_ground", 0.0f);
            } else {
                const float g = ground(b.world);
                write(b.table, "distance_over_ground", std::max(b.local.y - g, 0.0f));
                // Only a body that is not rising can land, and it does so when this step's move
                // would reach the ground. With ground 60 and velocity -3, height 62 lands (60.05
                // >= 59) but height 64 does not (60.05 < 61).
                if (b.gravity.y < -0.0001f && b.velocity.y <= 0.0f)
                    b.contact = (g - b.gravity.y) >= (b.local.y + b.velocity.y);
                if (b.contact) {
                    b.local.y = g;
                    b.velocity.y = 0.0f;
                    b.local += b.velocity;
                    b.velocity *= b.friction;
                } else {
                    b.local += b.velocity;
                    // Drag limits the fall to about 5 units a step, since 5 * 0.99 + 0.05 = 5; a
                    // drop of a million units thus takes some 200,000 steps.
                    b.velocity *= b.friction_air;
                }
            }
            // An upward impulse of 1 leaves 0.95 after gravity and frees the body; one that merely
            // rests has 0 and keeps its contact.
            if (b.velocity.y > 0.01f)
                b.contact = false;
        }
    }
};

void BM_EnginePhysicsStep(benchmark::State& state) {
    // Static because the library may call this function several times while it settles on an
    // iteration count; the world is built once and carries on from its last state.
    static EngineWorld world;
    for (auto _ : state)
        world.scene->update_systems();
    state.SetItemsProcessed(state.iterations() * kBodies);
}

void BM_PlainPhysicsStep(benchmark::State& state) {
    static PlainWorld world;
    for (auto _ : state) {
        world.step();
        // Together these make the compiler treat the bodies as read and changed outside, so it
        // cannot drop the step's stores.
        benchmark::DoNotOptimize(world.bodies.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBodies);
}

BENCHMARK(BM_EnginePhysicsStep);
BENCHMARK(BM_PlainPhysicsStep);

// Keeps the per-iteration real time of each benchmark under its function name and still prints the
// usual console table. Aggregate rows are skipped, and with repetitions the last run wins.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto engine = reporter.times.find("BM_EnginePhysicsStep");
    const auto plain = reporter.times.find("BM_PlainPhysicsStep");
    // A command-line filter can leave out either benchmark, in which case no ratio is printed.
    // Times of 250 and 100 would print 2.50x.
    if (engine != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
        std::printf("physics: ratio %.2fx\n", engine->second / plain->second);
    benchmark::Shutdown();
    return 0;
}
