// One update step of 20 emitters with 1,000 live particles each (constant
// curves: decay, size, colour, friction, gravity) through the real "particle"
// subsystem of a scene, the batch build included, against a plain loop over
// plain arrays doing the same per-particle arithmetic (movement, life,
// gravity through the up correction, friction, angle, colour fade and
// packing) and writing the same vertices. Prints
// "particles_update: <ratio>x (target 4)" and, last, "ratio <r>x".
#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include "WorldCalls.h"
#include "WorldEngine.h"

#include "object/SystemFactory.h"
#include "render/particles/ParticleObjectSubsystem.h"
#include "scene/Scene.h"

#include "OrvMath/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace OrvEngine;

constexpr int kEmitters = 20;
// The plain loop lists live particles by 16-bit index, so kEmitters * kParticles, here 20,000,
// must not exceed 65,536.
constexpr int kParticles = 1000;
// A decay of 0 keeps particles from ageing, so the live count holds steady while the steps are
// timed. PlainWorld repeats these numbers by hand; change both together.
const char* const kSettings =
    "{decay = 0, size = 2, color = {1, 0.5, 0.25, 1}, friction = 0.99, gravity = -0.001, "
    "color_fade = 0.5, angle_speed = 0.01, spawn_rate = 50}";

// A real engine with the "particle" subsystem over a renderer without a
// device (meshes keep their vertices on the CPU side); no pipeline, audio or
// loopback.
struct EngineWorld {
    std::shared_ptr<ParticleObjectSubsystem> particles = std::make_shared<ParticleObjectSubsystem>();
    std::unique_ptr<OrvTestSupport::WorldEngine> engine;
    std::vector<std::unique_ptr<Scene>> scenes;
    Scene* scene = nullptr;
    ParticleSubsystemState* state = nullptr;

    EngineWorld() {
        OrvTestSupport::WorldParts parts;
        parts.renderer = true;
        // The callback shares ownership of the same subsystem object that the benchmark later
        // updates directly.
        parts.register_systems = [this](SystemFactory& systems) { systems.register_system("particle", particles); };
        engine = std::make_unique<OrvTestSupport::WorldEngine>(std::move(parts));
        const EngineSystems& e = engine->get_systems();
        const OrvTestSupport::WorldCalls calls{e.lua, e.object_factory, e.object_system, e.system_factory, &scenes};
        const std::string chunk = "Thing = {}";
        calls.lua->load_buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()), "bench");
        scene = calls.make_scene();
        state = static_cast<ParticleSubsystemState*>(scene->get_subsystem_state(particles->id));
        state->reserve_count = kEmitters;  // the scene's "capacity"
        for (int i = 0; i < kEmitters; ++i)
            calls.add(calls.create("Thing", scene), "particle", kSettings);
        // Twenty steps of 50 spawns fill every range of 1000; then spawning stops.
        for (int i = 0; i < 20; ++i)
            particles->update(state);
        // With nothing spawning and nothing decaying, each timed step works on the same set of
        // particles.
        particles->pool.for_each_live(state->key, [](ParticleObjectComponent& c) { c.set_particle_spawn_rate(0.0f); });
    }
    // The engine lets go of its world while the scenes still exist; only then are the scenes
    // destroyed. The engine itself follows, as a member.
    ~EngineWorld() {
        engine->release_world();
        scenes.clear();
    }
    // Uses the same test for a live particle as PlainWorld::step. The warm-up aims at 20 emitters
    // x 20 steps x 50 spawns = 20,000, and main prints the count so that a shortfall shows.
    std::uint32_t live() const {
        std::uint32_t n = 0;
        for (const ParticleShape& r : state->buffer.R)
            n += r.life > 0.0f ? 1u : 0u;
        return n;
    }
};

// The same particles in plain arrays with the step's arithmetic written out.
struct PlainWorld {
    // Parallel arrays: one index means the same particle in each of them, and all have the same
    // length.
    std::vector<ParticleMotion> V;
    std::vector<ParticleState> S;
    std::vector<ParticlePoint> P;
    std::vector<std::uint32_t> C;
    std::vector<ParticleShape> R;
    std::vector<std::uint32_t> Q;
    std::vector<std::uint8_t> streams[4];
    std::vector<std::uint16_t> list;
    Matrix up = Matrix::identity();

    PlainWorld() {
        const std::size_t n = static_cast<std::size_t>(kEmitters) * kParticles;
        V.resize(n);
        S.resize(n);
        P.resize(n);
        C.resize(n);
        R.resize(n);
        Q.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Gives neighbouring particles different speeds: particle 10 gets 10 % 7 = 3, so
            // -0.003.
            V[i].velocity = Vector3(0.0f, -0.001f * static_cast<float>(i % 7), 0.0f);
            // The values are positional and must follow the field order of ParticleState.
            S[i] = ParticleState{{1.0f, 0.5f, 0.25f, 1.0f}, 0.01f, 0.0f, 0.0f, 0.99f, {0.0f, -0.001f, 0.0f}, 0};
            R[i].life = 1.0f;
            R[i].size = 2.0f;
            R[i].stretch = 1.0f;
        }
        // Each stream has room for all n particles, since step writes to them without a bounds
        // check.
        streams[0].resize(n * sizeof(ParticlePoint));
        streams[1].resize(n * 4);
        streams[2].resize(n * sizeof(ParticleShape));
        streams[3].resize(n * 4);
        // Reserved for the worst case, so push_back in step does not allocate during timing.
        list.reserve(n);
    }

    // Clamps to 0..1, then truncates: 0.5 gives 127.5, stored as 127. A NaN fails the comparison
    // and becomes 0.
    static std::uint8_t channel(float v) {
        const float c = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
        return static_cast<std::uint8_t>(c * 255.0f);
    }

    void step(float tau, float decay_multiplier, float alive_factor, float color_fade) {
        const std::size_t n = P.size();
        // Movement runs over the whole array first, so positions use the velocity left by the
        // previous step, before gravity and friction change it.
        for (std::size_t i = 0; i < n; ++i) {
            P[i].position += V[i].velocity * tau;
            P[i].normal = normalize(V[i].velocity);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!(R[i].life > 0.0f))
                continue;
            R[i].life = (R[i].life - S[i].decay * tau * decay_multiplier) * alive_factor;
            R[i].angle += S[i].angle_speed;
            // Gravity is added before friction scales the sum, so the order affects the result:
            // the speed settles where v = 0.99 * (v - 0.001), at -0.099.
            V[i].velocity += OrvMath::transform_normal(S[i].gravity, up);
            V[i].velocity *= S[i].friction;
            // A parabola over life, full at 0.5 and weakest at both ends. At life 1 and fade 0.5,
            // f is 0.5, so the colour {1, 0.5, 0.25, 1} becomes the bytes 127, 63, 31, 127.
            const float centred = 2.0f * R[i].life - 1.0f;
            const float f = 1.0f - centred * centred * color_fade;
            const float* k = S[i].colour;
            // Packs the first channel into the lowest byte; the example above gives 0x7F1F3F7F.
            C[i] = static_cast<std::uint32_t>(channel(f * k[0])) | static_cast<std::uint32_t>(channel(f * k[1])) << 8 |
                   static_cast<std::uint32_t>(channel(f * k[2])) << 16 |
                   static_cast<std::uint32_t>(channel(f * k[3])) << 24;
        }
        // Rebuilt after the life update, so a particle that died in this step is not written out.
        list.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (R[i].life > 0.0f)
                list.push_back(static_cast<std::uint16_t>(i));
        auto* points = reinterpret_cast<ParticlePoint*>(streams[0].data());
        auto* colours = reinterpret_cast<std::uint32_t*>(streams[1].data());
        auto* shapes = reinterpret_cast<ParticleShape*>(streams[2].data());
        auto* properties = reinterpret_cast<std::uint32_t*>(streams[3].data());
        // Packs the live particles together at the front of the streams in index order: live
        // indices 0, 2 and 5 go to slots 0, 1 and 2.
        std::uint32_t j = 0;
        for (std::uint16_t i : list) {
            points[j] = P[i];
            colours[j] = C[i];
            shapes[j] = R[i];
            properties[j] = Q[i];
            ++j;
        }
        benchmark::DoNotOptimize(j);
    }
};

// Points at main's local EngineWorld, because a registered benchmark function takes no argument of
// its own.
EngineWorld* engine_world = nullptr;

void BM_EngineParticleStep(benchmark::State& state) {
    for (auto _ : state) {
        engine_world->particles->update(engine_world->state);
        benchmark::DoNotOptimize(engine_world->state->buffer.vertex_count);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEmitters * kParticles);
}

void BM_PlainParticleStep(benchmark::State& state) {
    // Static, so it is built once, outside the timed loop, and carries its state on when the
    // library calls the function again with another iteration count.
    static PlainWorld world;
    // Read at run time, so the loop cannot fold them away.
    volatile float tau = 1.0f, decay_multiplier = 1.0f, alive_factor = 1.0f, color_fade = 0.5f;
    for (auto _ : state) {
        world.step(tau, decay_multiplier, alive_factor, color_fade);
        benchmark::DoNotOptimize(world.C.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEmitters * kParticles);
}

// main passes these function names as strings to the reporter, so the two must stay in step.
BENCHMARK(BM_EngineParticleStep);
BENCHMARK(BM_PlainParticleStep);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Built before the run, so engine start-up and the warm-up steps stay out of the timings.
    EngineWorld world;
    engine_world = &world;
    std::printf("live particles: %u, vertices per step: %u\n", world.live(), world.state->buffer.vertex_count);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("particles_update", "BM_EngineParticleStep", "BM_PlainParticleStep", "<= 4x");
    double r = 0;
    // The last line is printed only if the reporter could supply a ratio, so a run that filtered
    // out one of the two can end without it.
    if (reporter.ratio("BM_EngineParticleStep", "BM_PlainParticleStep", r))
        std::printf("ratio %.2fx\n", r);
    benchmark::Shutdown();
    engine_world = nullptr;
    return 0;
}
