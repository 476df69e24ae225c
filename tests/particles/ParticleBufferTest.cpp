// The per-scene particle buffer and the subsystem around it: slot ranges
// and their growth, a full range moving with its particles, the batches by
// filter and their vertices, and the subsystem's scene bookkeeping.
#include "ParticleTestSupport.h"

#include "object/Object.h"
#include "render/RenderSection.h"

#include <cstring>

namespace ParticleTests {
namespace {

using ParticleBufferRanges = ParticleWorld;
using ParticleBatches = ParticleWorld;
using ParticleSubsystem = ParticleWorld;

TEST_F(ParticleBufferRanges, FirstBufferHundredSlotsThenGrowthToFourHundred) {
    ParticleObjectComponent* a = emitter("{}");
    EXPECT_EQ(buffer().capacity(), 100u);
    ParticleObjectComponent* b = emitter("{}");
    EXPECT_EQ(a->range.start, 0u);
    EXPECT_EQ(b->range.start, 48u);
    EXPECT_EQ(b->range.count, 48u);
    ParticleObjectComponent* c = emitter("{}");
    EXPECT_EQ(buffer().capacity(), 400u);
    EXPECT_EQ(c->range.start, 96u);
    EXPECT_EQ(c->range.count, 48u);
    for (std::uint32_t i = 0; i < 144; ++i)
        EXPECT_EQ(buffer().R[i].life, -1.0f) << i;
    ASSERT_NE(buffer().mesh, nullptr);
}

TEST_F(ParticleBufferRanges, FullRangeMovesWithItsParticlesInOrder) {
    // Each particle's size is its spawn number.
    ParticleObjectComponent* a =
        emitter("{decay = 0, spawn_rate = 49, size = {input = PARTICLE_EMITTER_N, step = false}}");
    ParticleObjectComponent* b = emitter("{decay = 0}");
    step();
    EXPECT_EQ(a->range.start, 96u);
    EXPECT_EQ(a->range.count, 144u);
    EXPECT_EQ(b->range.start, 48u);
    EXPECT_EQ(buffer().capacity(), 400u);
    for (std::uint32_t k = 0; k <= 48; ++k) {
        EXPECT_GT(buffer().R[96 + k].life, 0.0f) << k;
        EXPECT_FLOAT_EQ(buffer().R[96 + k].size, static_cast<float>(k)) << k;
    }
    for (std::uint32_t k = 49; k < 144; ++k)
        EXPECT_EQ(buffer().R[96 + k].life, -1.0f) << k;
    for (std::uint32_t i = 0; i < 48; ++i)
        EXPECT_LE(buffer().R[i].life, 0.0f) << i;
    EXPECT_EQ(live_in(b), 1);
}

TEST_F(ParticleBufferRanges, RangeStopsGrowingAtAThousand) {
    ParticleObjectComponent* a = emitter("{decay = 0, spawn_rate = 50}");
    for (int i = 0; i < 25; ++i)
        step();
    EXPECT_EQ(a->range.count, 1000u);
    EXPECT_EQ(live_in(a), 1000);
    EXPECT_EQ(a->emitted, 1250);
}

TEST_F(ParticleBatches, FiltersZeroAndThreeGiveTwoBatchesFilterZeroFirst) {
    emitter("{filter = 3, spawn_rate = 2}");
    emitter("{filter = 0, spawn_rate = 3}");
    emitter("{filter = 99}");  // clamped to 12
    step();
    ASSERT_EQ(buffer().batches.size(), 3u);
    const Renderable& zero = buffer().batches[0];
    const Renderable& three = buffer().batches[1];
    const Renderable& twelve = buffer().batches[2];
    EXPECT_EQ(zero.layers[0], 100u);
    EXPECT_EQ(zero.layers[1], 0u);
    EXPECT_EQ(zero.draw.first_index, 0u);
    EXPECT_EQ(zero.draw.index_count, 3u);
    EXPECT_EQ(zero.draw.vertex_count, 3u);
    EXPECT_EQ(three.layers[0], 103u);
    EXPECT_EQ(three.draw.first_index, 3u);
    EXPECT_EQ(three.draw.index_count, 2u);
    EXPECT_EQ(twelve.layers[0], 112u);
    EXPECT_EQ(buffer().vertex_count, 6u);
    for (const Renderable& r : buffer().batches) {
        EXPECT_EQ(r.draw.mesh, buffer().mesh);
        EXPECT_EQ(r.draw.flags & 0xF00u, OrvRenderer::MESH_DRAW_POINT_LIST);
        EXPECT_TRUE(r.draw.flags & OrvRenderer::MESH_DRAW_VISIBLE);
        EXPECT_FALSE(r.immediate);
        ASSERT_TRUE(r.render_callback);
    }
    particles->render(state);
    EXPECT_TRUE(pipeline->section_store->has_content(100));
    EXPECT_TRUE(pipeline->section_store->has_content(103));
    EXPECT_TRUE(pipeline->section_store->has_content(112));
    EXPECT_FALSE(pipeline->section_store->has_content(101));
}

TEST_F(ParticleBatches, FilterTenIsOrderedByDistanceKeepingEqualOnes) {
    ParticleObjectComponent* e = emitter("{filter = 10, spawn_rate = 6, decay = 0}");
    step();
    ASSERT_EQ(live_in(e), 6);
    const float distances[6] = {5, 1, 3, 1, 3, 0};
    for (std::uint32_t k = 0; k < 6; ++k)
        buffer().P[e->range.start + k].position = {0, 0, distances[k]};
    buffer().build_batches(e->range.start, e->range.start + e->range.count, nullptr);
    ASSERT_EQ(buffer().lists[10].size(), 6u);
    const std::uint16_t expected[6] = {5, 1, 3, 2, 4, 0};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(buffer().lists[10][k], e->range.start + expected[k]) << k;
    const auto* points = static_cast<const ParticlePoint*>(buffer().streams[0]);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(points[k].position.z, distances[expected[k]]) << k;
}

TEST_F(ParticleBatches, DeadSlotsGiveNoVertexAndSlotsOutsideAreNotRead) {
    ParticleObjectComponent* e = emitter("{spawn_rate = 5, decay = 0}");
    step();
    buffer().R[e->range.start + 2].life = -1.0f;
    buffer().R[e->range.start + 3].life = 0.0f;
    buffer().build_batches(e->range.start, e->range.start + e->range.count, nullptr);
    EXPECT_EQ(buffer().vertex_count, 3u);
    buffer().build_batches(e->range.start + 1, e->range.start + 2, nullptr);
    EXPECT_EQ(buffer().vertex_count, 1u);
    buffer().build_batches(e->range.start, e->range.start, nullptr);
    EXPECT_EQ(buffer().vertex_count, 0u);
    EXPECT_TRUE(buffer().batches.empty());
}

TEST_F(ParticleBatches, VertexBytesOfOneParticle) {
    particles->texture_rects["spark"] = {0.25f, 0.5f, 0.75f, 1.0f};
    ParticleObjectComponent* e = emitter(
        "{texture = 'spark', face = PARTICLE_FACE_NORMAL, color = {1, 0, 0.5, 1}, size = 2, stretch = 3, angle = 0.5, "
        "velocity_2 = {0, 0, 2}, decay = 0.25}");
    mover->move({1, 2, 3});
    step();
    step();
    const int slot = first_live(e);
    ASSERT_EQ(slot, static_cast<int>(e->range.start));
    ASSERT_EQ(buffer().vertex_count, 2u);
    const std::uint8_t* p = static_cast<const std::uint8_t*>(buffer().streams[0]);
    const std::uint8_t* c = static_cast<const std::uint8_t*>(buffer().streams[1]);
    const std::uint8_t* r = static_cast<const std::uint8_t*>(buffer().streams[2]);
    const std::uint8_t* q = static_cast<const std::uint8_t*>(buffer().streams[3]);
    float position[6];
    std::memcpy(position, p, 24);
    EXPECT_FLOAT_EQ(position[0], 1.0f);
    EXPECT_FLOAT_EQ(position[1], 2.0f);
    EXPECT_FLOAT_EQ(position[2], 5.0f);  // 3 + one step of 2 along z
    EXPECT_FLOAT_EQ(position[3], 0.0f);
    EXPECT_FLOAT_EQ(position[4], 0.0f);
    EXPECT_FLOAT_EQ(position[5], 1.0f);
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[2], 127);
    EXPECT_EQ(c[3], 255);
    float shape[8];
    std::memcpy(shape, r, 32);
    const float expected[8] = {0.25f, 0.5f, 0.75f, 1.0f, 2.0f, 3.0f, 0.5f, 0.75f};
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(shape[k], expected[k]) << k;
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[3], PARTICLE_FACE_NORMAL);
    EXPECT_EQ(static_cast<std::uint32_t>(q[1]) | static_cast<std::uint32_t>(q[2]) << 8,
              buffer().Q[slot] >> 8 & 0xFFFFu);
}

TEST_F(ParticleSubsystem, SceneWithoutEmittersFilesNothing) {
    step();
    particles->render(state);
    EXPECT_TRUE(buffer().batches.empty());
    for (std::uint32_t id = 100; id <= 112; ++id)
        EXPECT_FALSE(pipeline->section_store->has_content(id)) << id;
}

TEST_F(ParticleSubsystem, NewEmitterTakesADeadOnesGap) {
    Object* first = nullptr;
    ParticleObjectComponent* a = emitter("{follow = 1}", &first);
    ParticleObjectComponent* b = emitter("{}");
    step();
    first->remove_component(a);
    step();
    EXPECT_EQ(particles->count_components(state), 1);
    ParticleObjectComponent* c = emitter("{}");
    EXPECT_EQ(c->range.start, 0u);
    EXPECT_EQ(b->range.start, 48u);
    EXPECT_EQ(buffer().capacity(), 100u);
}

TEST_F(ParticleSubsystem, KillAllParticlesSilencesTheEmittersThereAreForGood) {
    ParticleObjectComponent* e = emitter("{decay = 0}");
    for (int i = 0; i < 3; ++i)
        step();
    EXPECT_EQ(live_in(e), 3);
    particles->extra_update();
    EXPECT_EQ(live_in(e), 0);
    EXPECT_FLOAT_EQ(e->alive_factor, 0.0f);
    // Whatever it spawns later is drawn once, transparent, and dies at its
    // first step.
    for (int i = 0; i < 5; ++i) {
        step();
        EXPECT_EQ(live_in(e), 1);
        EXPECT_EQ(buffer().vertex_count, 1u);
        EXPECT_EQ(buffer().C[first_live(e)], 0u);
    }
    // An emitter made afterwards shows its particles.
    ParticleObjectComponent* later = emitter("{decay = 0}");
    step();
    step();
    EXPECT_EQ(live_in(later), 2);
    EXPECT_EQ(buffer().C[first_live(later)], 0xFFFFFFFFu);
    EXPECT_EQ(live_in(e), 1);
    EXPECT_EQ(buffer().C[first_live(e)], 0u);
}

TEST_F(ParticleSubsystem, ScriptFunctionKillsTheLivingWhileTheSubsystemIsActive) {
    ParticleObjectComponent* e = emitter("{decay = 0}");
    for (int i = 0; i < 3; ++i)
        step();
    particles->active = false;
    run("kill_all_particles()");
    EXPECT_EQ(live_in(e), 3);
    particles->active = true;
    run("kill_all_particles()");
    EXPECT_EQ(live_in(e), 0);
    step();
    EXPECT_EQ(live_in(e), 1);
    EXPECT_EQ(buffer().C[first_live(e)], 0u);
}

TEST_F(ParticleSubsystem, RefusedWhenTheBufferIsFull) {
    // Ranges are taken only from live emitters: one that holds nearly all
    // slots leaves no room for another once the buffer is at its limit.
    ParticleObjectComponent* e = emitter("{}");
    ASSERT_NE(e, nullptr);
    e->range = {0, ParticleBuffer::max_capacity - 10};
    Object* object = create("Thing", scene);
    OrvLua::Object settings = eval("{}");
    EXPECT_EQ(particles->create_component(settings, object, state), nullptr);
    EXPECT_EQ(buffer().capacity(), ParticleBuffer::max_capacity);
    EXPECT_EQ(particles->count_components(state), 1);
    // The refused emitter's handlers are gone with it.
    object->send_float(message_id("add_particle_impulse"), 1.0f);
    EXPECT_FALSE(object->handled);
}

// A curve function that makes emitters in its own scene while the scene's
// emitters step (the size, read at every spawn): the arrays the step writes
// through do not move under it. The first new emitter fits beside the
// others; those that find no room wait, emitting nothing, until the step is
// done, when the buffer grows for them; then they emit like any other.
class EmittersFromACurve : public ParticleWorld {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ParticleWorld::SetUp());
        OrvLua::Object globals = lua->get_globals();
        globals.bind("make_emitter", &EmittersFromACurve::make_emitter, this);
    }
    float make_emitter() {
        made.push_back(emitter("{spawn_rate = 1}"));
        // The arrays the calling spawn writes its particle into.
        data_during.push_back(buffer().R.data());
        return 2.0f;
    }
    std::vector<const ParticleShape*> data_during;
    std::vector<ParticleObjectComponent*> made;
};

TEST_F(EmittersFromACurve, EmittersMadeDuringTheStepWaitForTheirSlots) {
    run("left = 3 function sized() if left > 0 then left = left - 1 return make_emitter() end return 1 end");
    ParticleObjectComponent* maker = emitter("{spawn_rate = 3, decay = 0, size = sized}");
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(buffer().capacity(), 100u);
    const ParticleShape* before = buffer().R.data();
    step();
    ASSERT_EQ(made.size(), 3u);
    for (const ParticleShape* during : data_during)
        EXPECT_EQ(during, before);
    // Each spawn wrote its size where the step holds it.
    for (std::uint32_t i = maker->range.start; i < maker->range.start + 3; ++i) {
        EXPECT_GT(buffer().R[i].life, 0.0f) << i;
        EXPECT_FLOAT_EQ(buffer().R[i].size, 2.0f) << i;
    }
    EXPECT_EQ(made[0]->range.start, 48u);
    EXPECT_FALSE(made[0]->waiting_for_slots);
    // The buffer grew once the step was done, for the two that waited.
    EXPECT_GT(buffer().capacity(), 100u);
    for (ParticleObjectComponent* e : {made[1], made[2]}) {
        EXPECT_FALSE(e->waiting_for_slots);
        EXPECT_EQ(e->range.count, 48u);
        EXPECT_GE(e->range.start, 96u);
        EXPECT_EQ(live_in(e), 0);
    }
    EXPECT_NE(made[1]->range.start, made[2]->range.start);
    step();
    // Each new emitter steps from the next step on, like any other.
    for (ParticleObjectComponent* e : made)
        EXPECT_EQ(live_in(e), 1);
    EXPECT_EQ(live_in(maker), 6);
}

// While a walk holds the batches, or while the scene's emitters step, a step
// asked for again (a script calling the scene's update) does nothing.
TEST_F(ParticleSubsystem, AStepAskedForWhileDrawingChangesNothing) {
    ParticleObjectComponent* e = emitter("{decay = 0}");
    step();
    ASSERT_EQ(buffer().batches.size(), 1u);
    const Renderable* batch = &buffer().batches[0];
    {
        const Object::DrawingHold pass;
        particles->update(state);
        EXPECT_EQ(live_in(e), 1);
        EXPECT_EQ(&buffer().batches[0], batch);
    }
    particles->update(state);
    EXPECT_EQ(live_in(e), 2);
}

TEST_F(ParticleSubsystem, ReleasedSceneEndsItsEmitters) {
    ParticleObjectComponent* e = emitter("{}");
    step();
    (void)e;
    engine->release_instances();
    EXPECT_EQ(particles->count_components(state), 1);  // dying, waiting for a step
    const std::int32_t key = state->key;
    scenes.clear();
    EXPECT_EQ(particles->pool.count_live(key), 0);
}

}  // namespace
}  // namespace ParticleTests
