// The emitter component and its simulation step on real objects, scenes and
// Lua settings tables: defaults, duration, the spawn-rate and impulse
// messages, texture frames, copies, spawning limits, colour fade, following
// the object, scale, and particles that always reach their death.
#include "ParticleTestSupport.h"

#include <cmath>

namespace ParticleTests {
namespace {

using ParticleEmitter = ParticleWorld;
using ParticleSimulation = ParticleWorld;

// The particle buffer's packed colours keep alpha in the top byte.
std::uint8_t alpha_of(std::uint32_t c) { return static_cast<std::uint8_t>(c >> 24); }

TEST_F(ParticleEmitter, EmptyTableIsAnEndlessEmitterOfWhiteParticlesLivingTwentySteps) {
    ParticleObjectComponent* e = emitter("{}");
    ASSERT_NE(e, nullptr);
    // -1 marks an emitter without an end.
    EXPECT_EQ(e->duration_left, -1);
    EXPECT_EQ(e->range.count, 48u);
    step();
    ASSERT_EQ(live_in(e), 1);
    const int first = first_live(e);
    EXPECT_FLOAT_EQ(buffer().R[first].size, 1.0f);
    // In the step of its birth a particle still has colour 0. The next step gives it its colour,
    // here opaque white.
    EXPECT_EQ(buffer().C[first], 0u);  // visible from its first step on
    EXPECT_EQ(buffer().P[first].position, Vector3(0, 0, 0));
    step();
    EXPECT_EQ(live_in(e), 2);
    EXPECT_EQ(buffer().C[first], 0xFFFFFFFFu);
    // The slot is taken again in the step its particle dies.
    int lived = 1;
    // Life starts at 1, so a life of 1 means that a new particle has taken the slot. Watching for
    // 0 alone would miss the death and go on counting. The limit of 40 keeps a particle that does
    // not die from looping for ever.
    while (buffer().R[first].life > 0.0f && buffer().R[first].life < 1.0f && lived < 40) {
        step();
        ++lived;
    }
    // Subtracting a rounded decay again and again may leave a tiny rest after twenty steps, which
    // costs one more step.
    EXPECT_GE(lived, 20);
    EXPECT_LE(lived, 21);
    for (int i = 0; i < 10; ++i)
        step();
    // One birth a step and a life of about twenty steps settle at about twenty particles.
    EXPECT_GE(live_in(e), 19);
    EXPECT_LE(live_in(e), 21);
}

TEST_F(ParticleEmitter, DurationTenEndsAtTheTenthStep) {
    Object* object = nullptr;
    ParticleObjectComponent* e = emitter("{duration = 10, decay = 0}", &object);
    // The emitter's age runs from 0 to 1 over its duration, so ten steps add 1 / 10 each.
    EXPECT_FLOAT_EQ(e->age_step, 0.1f);
    step();
    EXPECT_EQ(live_in(e), 2);  // the extra one and the rate's one
    for (int i = 2; i <= 9; ++i)
        step();
    // Nine from the rate plus the extra one of the first step.
    EXPECT_EQ(live_in(e), 10);
    EXPECT_NE(e->owner, nullptr);
    EXPECT_FALSE(e->dying);
    step();
    // Ten rounded additions of 0.1 need not give exactly 1, hence the tolerance. Reaching the end
    // takes the component off its object, but its entry stays in the subsystem state, so e can
    // still be read here.
    EXPECT_NEAR(e->emitter_age, 1.0f, 1e-5f);
    EXPECT_EQ(e->owner, nullptr);
    EXPECT_TRUE(e->dying);
    EXPECT_EQ(std::count(object->components.begin(), object->components.end(), e), 0);
    // Its particles (decay 0) live on while the grace lasts; the entry stays.
    EXPECT_EQ(particles->count_components(state), 1);
    step();
    // Ten from the rate and the extra one. None is added after the end.
    EXPECT_EQ(live_in(e), 11);
}

TEST_F(ParticleEmitter, SpawnRateMessages) {
    Object* object = nullptr;
    ParticleObjectComponent* e = emitter("{velocity = 1}", &object);
    // This rate switches emission off altogether rather than spawning slowly, while the 0.1 sent
    // below switches it on again.
    object->send_float(message_id("set_particle_spawn_rate"), 0.04f);
    EXPECT_FALSE(e->emitting);
    for (int i = 0; i < 5; ++i)
        step();
    EXPECT_EQ(live_in(e), 0);

    object->send_float(message_id("set_particle_spawn_rate"), 0.1f);
    EXPECT_TRUE(e->emitting);
    // The message also sets how fast new particles move and decay: here a fifth of the speed and
    // half the decay.
    EXPECT_FLOAT_EQ(e->velocity_multiplier, 0.2f);
    EXPECT_FLOAT_EQ(e->decay_multiplier, 0.5f);
    int steps = 0;
    while (live_in(e) == 0 && steps < 20) {
        step();
        ++steps;
    }
    // A rate of 0.1 needs about ten steps to add up to one whole particle, give or take one for
    // rounding.
    EXPECT_GE(steps, 9);
    EXPECT_LE(steps, 11);
    const int slot = first_live(e);
    EXPECT_NEAR(buffer().V[slot].velocity.y, 0.2f, 1e-6f);
    int lived = 0;
    while (buffer().R[slot].life > 0.0f && lived < 100) {
        step();
        ++lived;
    }
    // Half of the usual decay doubles the life of about twenty steps to about forty.
    EXPECT_GE(lived, 40);
    EXPECT_LE(lived, 41);
}

// The split divides the texture's own rectangle, not the whole atlas: 0.5 / 4 = 0.125 wide and 1 /
// 2 = 0.5 high. Frame 5 is column 1 of row 1 and so starts at (0.125, 0.5).
TEST_F(ParticleEmitter, TextureSplitFramesRunAlongRows) {
    particles->texture_rects["smoke"] = {0.0f, 0.0f, 0.5f, 1.0f};
    ParticleObjectComponent* e = emitter("{texture = 'smoke', texture_split = {4, 2}}");
    EXPECT_FLOAT_EQ(e->frame_count, 8.0f);
    const float expected[8][2] = {{0, 0},    {0.125f, 0},    {0.25f, 0},    {0.375f, 0},
                                  {0, 0.5f}, {0.125f, 0.5f}, {0.25f, 0.5f}, {0.375f, 0.5f}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(e->frames[i].u_min, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(e->frames[i].v_min, expected[i][1]) << i;
        EXPECT_FLOAT_EQ(e->frames[i].u_max, expected[i][0] + 0.125f) << i;
        EXPECT_FLOAT_EQ(e->frames[i].v_max, expected[i][1] + 0.5f) << i;
    }
    EXPECT_FALSE(e->frame_lookup);

    ParticleObjectComponent* many =
        emitter("{texture = 'smoke', texture_split = {10, 10}, frame = {input = PARTICLE_AGE, samples = {0, 63}}}");
    // 10 by 10 would be 100 frames, but the table stops at 64. The columns still count by ten, so
    // frame 63 is column 3 of row 6: u = 3 * 0.05 and v = 6 * 0.1.
    EXPECT_FLOAT_EQ(many->frame_count, 64.0f);
    EXPECT_FLOAT_EQ(many->frames[63].u_min, 0.15f);
    EXPECT_FLOAT_EQ(many->frames[63].v_min, 0.6f);
    // A frame curve switches the lookup on; the emitter above, without one, leaves it off.
    EXPECT_TRUE(many->frame_lookup);
}

TEST_F(ParticleEmitter, NonNumberFrameSelectsFrameZero) {
    particles->texture_rects["smoke"] = {0.0f, 0.0f, 1.0f, 1.0f};
    // 0/0 is a NaN in Lua. C++ does not define its conversion to an integer, so it must be caught
    // before it becomes a frame index. Frame 0 of this split covers 0 to 0.5.
    ParticleObjectComponent* e = emitter(
        "{texture = 'smoke', texture_split = {2, 2}, frame = {input = PARTICLE_AGE, samples = function() "
        "return 0/0 end}}");
    step();
    step();
    const int slot = first_live(e);
    ASSERT_GE(slot, 0);
    EXPECT_FLOAT_EQ(buffer().R[slot].map[0], 0.0f);
    EXPECT_FLOAT_EQ(buffer().R[slot].map[2], 0.5f);
}

TEST_F(ParticleEmitter, CopyIsRefusedAndItsEntryGivenBack) {
    Object* object = nullptr;
    ParticleObjectComponent* e = emitter("{}", &object);
    Object* other = create("Thing", scene);
    EXPECT_EQ(particles->count_components(state), 1);
    EXPECT_EQ(particles->copy_component(e, other, state), nullptr);
    // The one entry is the original's. The refused copy must leave none behind.
    EXPECT_EQ(particles->count_components(state), 1);
}

TEST_F(ParticleSimulation, SpawnRate120SpawnsFiftyAStep) {
    ParticleObjectComponent* e = emitter("{spawn_rate = 120, decay = 0}");
    step();
    EXPECT_EQ(e->emitted, 50);
    // A step spawns at most 50 and carries the rest over: 120 - 50 = 70, then 70 + 120 - 50 = 140.
    EXPECT_FLOAT_EQ(e->spawn_accumulator, 70.0f);
    EXPECT_EQ(live_in(e), 50);
    EXPECT_EQ(e->range.count, 144u);
    step();
    EXPECT_EQ(e->emitted, 100);
    EXPECT_FLOAT_EQ(e->spawn_accumulator, 140.0f);
}

TEST_F(ParticleSimulation, ColourFadeAtBirthHalfLifeAndDeath) {
    ParticleObjectComponent* e = emitter("{spawn_rate = 0, duration = 0, color_fade = 1, decay = 0.1}");
    // One whole particle is owed and the rate adds nothing, so the next step has a single particle
    // to spawn and the test can follow its slot. Several tests below start this way.
    e->spawn_accumulator = 1.0f;
    e->spawn_rate_value = 0.0f;
    step();
    const int slot = first_live(e);
    ASSERT_GE(slot, 0);
    std::vector<int> alphas;
    while (buffer().R[slot].life > 0.0f) {
        step();
        alphas.push_back(alpha_of(buffer().C[slot]));
    }
    ASSERT_GE(alphas.size(), 9u);
    // life 0.9, 0.8, ... 0.1: f = 1 - (2 life - 1)^2.
    EXPECT_NEAR(alphas[0], 91, 1);
    EXPECT_NEAR(alphas[4], 255, 1);
    EXPECT_NEAR(alphas[8], 91, 1);
}

TEST_F(ParticleSimulation, FollowingParticlesStayInEmitterSpace) {
    ParticleObjectComponent* e = emitter("{follow = 1, velocity_2 = {1, 0, 0}, decay = 0, spawn_rate = 0}");
    e->spawn_accumulator = 1.0f;
    e->spawn_rate_value = 0.0f;
    step();
    const int slot = first_live(e);
    ASSERT_GE(slot, 0);
    step();
    // One step along its local velocity: local (1, 0, 0).
    EXPECT_NEAR(buffer().P[slot].position.x, 1.0f, 1e-5f);
    // Moving and turning together tells a full transform from a mere shift: a particle that took
    // over just the movement would miss the quarter turn.
    mover->move({10, 0, 5}, OrvMath::pi / 2);
    step();
    // Local (2, 0, 0), turned a quarter about y, then moved to (10, 0, 5).
    const Vector3 expected = OrvMath::transform_coord({2, 0, 0}, mover->matrix);
    EXPECT_NEAR(buffer().P[slot].position.x, expected.x, 1e-4f);
    EXPECT_NEAR(buffer().P[slot].position.z, expected.z, 1e-4f);
}

TEST_F(ParticleSimulation, HalfFollowCarriesHalfOfEachMovement) {
    ParticleObjectComponent* e = emitter("{follow = 0.5, decay = 0, spawn_rate = 0}");
    e->spawn_accumulator = 1.0f;
    e->spawn_rate_value = 0.0f;
    step();
    const int slot = first_live(e);
    // The particle has no velocity, so any change of position comes from following. Each movement
    // of 4 hands on 2, and the shares add up to 2 and then 4.
    mover->move({4, 0, 0});
    step();
    EXPECT_NEAR(buffer().P[slot].position.x, 2.0f, 1e-5f);
    mover->move({4, 0, 0});
    step();
    EXPECT_NEAR(buffer().P[slot].position.x, 4.0f, 1e-5f);
}

TEST_F(ParticleSimulation, ImpulseScalesSizeSpeedAndDecayOfNewParticles) {
    Object* object = nullptr;
    ParticleObjectComponent* e = emitter("{velocity = 1, decay = 0.1, spawn_rate = 0}", &object);
    object->send_float(message_id("add_particle_impulse"), 1.0f);
    EXPECT_FLOAT_EQ(e->impulse, 1.0f);
    e->spawn_accumulator = 1.0f;
    e->spawn_rate_value = 0.0f;
    step();
    // The impulse fades by 0.92 before the spawn in the same step, so the newborn sees 0.92 and
    // not the 1 that was sent. Its size is 1.46, its speed 1.92 and its decay 0.1 / 1.46.
    const float i = 0.92f;
    EXPECT_FLOAT_EQ(e->impulse, i);
    const int slot = first_live(e);
    EXPECT_FLOAT_EQ(buffer().R[slot].size, 1.0f + i * 0.5f);
    EXPECT_FLOAT_EQ(buffer().V[slot].velocity.y, 1.0f + i);
    EXPECT_FLOAT_EQ(buffer().S[slot].decay, 0.1f / (1.0f + i * 0.5f));
    // World-space particles move (1 + i/2) times faster while the impulse lasts.
    step();
    // The impulse has faded once more, to 0.8464, so this first move covers 1.92 * 1.4232, about
    // 2.73.
    const float i2 = i * 0.92f;
    EXPECT_NEAR(buffer().P[slot].position.y, (1.0f + i) * (1.0f + i2 * 0.5f), 1e-5f);
}

TEST_F(ParticleSimulation, ScaledObjectDoublesTheSize) {
    Object* object = create("Thing", scene);
    mover = static_cast<Mover*>(add(object, "mover", "{}", true));
    // The scale is set before the emitter is added and stepped, so the first particle is already
    // born at 3 * 2 = 6.
    mover->move({0, 0, 0}, 0.0f, 2.0f);
    auto* e = static_cast<ParticleObjectComponent*>(add(object, "particle", "{size = 3}"));
    step();
    const int slot = first_live(e);
    EXPECT_FLOAT_EQ(e->emitter_scale, 2.0f);
    EXPECT_FLOAT_EQ(buffer().R[slot].size, 6.0f);
}

TEST_F(ParticleSimulation, LastSlotsOfARangeAgeAndDie) {
    // 48 particles fill the range exactly, so the last slot is in use. An update loop that stopped
    // short of the end of the range would leave it alive.
    ParticleObjectComponent* e = emitter("{spawn_rate = 48, decay = 0.25}");
    step();
    EXPECT_EQ(live_in(e), 48);
    EXPECT_EQ(e->range.count, 48u);
    const std::uint32_t last = e->range.start + 47;
    // Without this the freed slots would be filled again and the count could not reach 0.
    e->emitting = false;
    const Vector3 before = buffer().P[last].position;
    (void)before;
    for (int i = 0; i < 4; ++i)
        step();
    EXPECT_LE(buffer().R[last].life, 0.0f);
    EXPECT_EQ(live_in(e), 0);
}

TEST_F(ParticleSimulation, FastDecayParticlesAllDieWithinSixSteps) {
    ParticleObjectComponent* e = emitter("{decay = 0.2}");
    std::vector<std::uint32_t> tiny;
    for (int s = 0; s < 40; ++s) {
        step();
        // A particle left with a sliver of life is gone a step later.
        for (std::uint32_t i : tiny)
            ASSERT_TRUE(buffer().R[i].life <= 0.0f || buffer().R[i].life == 1.0f) << "slot " << i << " at step " << s;
        // The list is rebuilt after each step, so a sliver gets exactly one more step. By then its
        // slot must be empty or hold a newborn, whose life is 1.
        tiny.clear();
        for (std::uint32_t i = e->range.start; i < e->range.start + e->range.count; ++i)
            if (buffer().R[i].life > 0.0f && buffer().R[i].life < 0.001f)
                tiny.push_back(i);
    }
    // One spawn a step, each gone within six steps of its birth.
    EXPECT_LE(live_in(e), 6);
    // Forty births fit the first range because the slots of dead particles are used again.
    EXPECT_EQ(e->range.count, 48u);
}

TEST_F(ParticleSimulation, ReleaseWithFollowKillsAtOnceAndEndsTheEntry) {
    Object* object = nullptr;
    // With decay 0 these particles would not age away. Releasing a following emitter sets its
    // alive factor to 0 instead, and the next step removes the entry. That is why e is read before
    // that step and not after it.
    ParticleObjectComponent* e = emitter("{follow = 1, decay = 0}", &object);
    for (int i = 0; i < 5; ++i)
        step();
    EXPECT_EQ(live_in(e), 5);
    object->remove_component(e);
    EXPECT_TRUE(e->dying);
    EXPECT_FLOAT_EQ(e->alive_factor, 0.0f);
    EXPECT_EQ(particles->count_components(state), 1);
    step();
    EXPECT_EQ(particles->count_components(state), 0);
}

}  // namespace
}  // namespace ParticleTests
