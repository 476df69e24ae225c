// The physics component on the world kit: integration, landing, contact,
// slow motion, wobble and the removal of the component in its own pass.
#include "WorldTestSupport.h"

#include <cmath>

namespace WorldTest {
namespace {

// Drops, pushes and steers objects with a physics component through whole world steps and checks
// where they end up, which messages they send and what survives a removal. The tests that need an
// object start a fresh kit and spawn it from a Lua component table. They then either step the kit
// or send a message, and read the result from the component's fields, the object's table, the
// recording sibling or the list of recorded script calls. Component pointers are looked up once
// and read again after each step, so those tests also depend on the components staying where they
// are.
const char* const recorded = "{'sibling', {record = {'standing', 'falling', 'set_normal'}}}";

// Each argument is the inside of a Lua table, so an empty string gives a component with its
// default keys. The sibling comes last and counts only the three messages it was told to record.
std::string body(const std::string& transform, const std::string& physics) {
    return "{{'transform', {" + transform + "}}, {'physics', {" + physics + "}}, " + recorded + "}";
}

// The loop carries its own copy of the fall, adding gravity before moving. After n steps the
// height is 10 - 0.05 * n * (n + 1): step 13 leaves 0.9, and step 14 would reach -0.5, so the
// object snaps to 0 there.
TEST(PhysicsFall, DropOntoFlatGroundSnapsInTheStepThatWouldLandWithinOneGravityStep) {
    WorldKit kit;
    const auto id = kit.spawn(body("position = {0, 10, 0}", "gravity = {0, -0.1, 0}"));
    PhysicsObjectComponent* ph = kit.physics(id);
    TransformObjectComponent* t = kit.transform(id);
    float y = 10.0f, velocity = 0.0f;
    int steps = 0;
    while (!ph->contact && steps < 200) {
        const float next_velocity = velocity - 0.1f;
        // The landing test looks ahead to the height this step would reach and accepts it up to
        // one gravity step, 0.1, above the ground. It has to be worked out before the kit steps,
        // from the old height and velocity.
        const bool lands = 0.1f >= y + next_velocity;
        kit.step();
        ++steps;
        if (lands) {
            EXPECT_FLOAT_EQ(t->local_position.y, 0.0f) << "snapped at step " << steps;
            EXPECT_TRUE(ph->contact);
        } else {
            y += next_velocity;
            velocity = next_velocity;
            EXPECT_FALSE(ph->contact) << steps;
            EXPECT_NEAR(t->local_position.y, y, 1e-4f) << steps;
        }
    }
    EXPECT_EQ(steps, 14);
    kit.step(3);
    EXPECT_FLOAT_EQ(t->local_position.y, 0.0f) << "stays at rest";
    EXPECT_EQ(kit.sibling(id)->count("standing"), 1);
    EXPECT_EQ(kit.sibling(id)->count("falling"), 0) << "it never rose";
    EXPECT_FLOAT_EQ(kit.number(id, "distance_over_ground"), 0.0f);
}

// Gravity takes 0.3 from the impulse of 1 in the very step that applies it, hence 0.7 first. The
// falling message belongs to the one step where the velocity changes sign, from 0.1 to -0.2.
TEST(PhysicsFall, ImpulseFromRestRisesAndFallsOnce) {
    WorldKit kit;
    const auto id = kit.spawn(body("", "gravity = -0.3"));
    PhysicsObjectComponent* ph = kit.physics(id);
    // One step on the ground comes first, so that the impulse has a contact to break.
    kit.step();
    ASSERT_TRUE(ph->contact);
    const Vector3 up(0, 1, 0);
    send(kit, id, "add_impulse", {v(up)});
    const float expected[] = {0.7f, 0.4f, 0.1f, -0.2f};
    for (int i = 0; i < 4; ++i) {
        kit.step();
        EXPECT_NEAR(ph->velocity.y, expected[i], 1e-5f) << i;
        EXPECT_FALSE(ph->contact) << i;
        EXPECT_EQ(kit.sibling(id)->count("falling"), i == 3 ? 1 : 0) << i;
    }
}

// What counts is the speed at the start of the step that crosses zero. From 0.305 that step starts
// at about 0.005 and from 0.009 it is the first step, and both stay silent; from 0.35 it starts at
// 0.05 and sends the message. The threshold therefore lies between 0.009 and 0.05.
TEST(PhysicsFall, FallingNeedsAStepThatStartsAboveTheThreshold) {
    struct Case {
        float start;
        int falling;
    };
    for (const Case& c : {Case{0.305f, 0}, Case{0.3f, 0}, Case{0.009f, 0}, Case{0.35f, 1}}) {
        SCOPED_TRACE(c.start);
        WorldKit kit;
        // A height of 100 keeps the ground out of reach for the three steps, so no landing can
        // interfere with the count.
        const auto id = kit.spawn(
            body("position = {0, 100, 0}", "gravity = -0.3, velocity = {0, " + std::to_string(c.start) + ", 0}"));
        kit.step(3);
        EXPECT_EQ(kit.sibling(id)->count("falling"), c.falling);
    }
}

TEST(PhysicsFall, FlyingNeverLandsAndReportsItsHeight) {
    WorldKit kit;
    const auto id = kit.spawn(body("position = {0, 2, 0}", "gravity = -0.1, flying = true"));
    TransformObjectComponent* t = kit.transform(id);
    for (int i = 0; i < 30; ++i) {
        // The reported distance is the height at the start of the step, so it has to be read
        // before stepping. Below the ground it is held at 0 while the object goes on sinking.
        const float before = t->local_position.y;
        kit.step();
        EXPECT_FLOAT_EQ(kit.number(id, "distance_over_ground"), std::max(before, 0.0f)) << i;
    }
    EXPECT_LT(t->local_position.y, -10.0f) << "fell through";
    EXPECT_EQ(kit.sibling(id)->count("standing"), 0);
    EXPECT_EQ(kit.sibling(id)->count("falling"), 0);
}

// A single number means gravity along y, while an array gives all three axes. A missing key leaves
// zero gravity, and move_speed, which no key here sets, starts at 0.7.
TEST(PhysicsCreation, GravityAsArrayOrNumberAndTheOtherKeys) {
    struct Case {
        const char* keys;
        Vector3 gravity;
    };
    for (const Case& c :
         {Case{"gravity = -0.05", {0, -0.05f, 0}}, Case{"gravity = {1, 2, 3}", {1, 2, 3}}, Case{"", {0, 0, 0}}}) {
        SCOPED_TRACE(c.keys);
        WorldKit kit;
        const auto id = kit.spawn(body("", c.keys));
        EXPECT_EQ(kit.physics(id)->gravity, c.gravity);
    }
    WorldKit kit;
    const auto id = kit.spawn(body("",
                                   "friction = 0.5, friction_air = 0.9, destroy_on_contact = true, "
                                   "auto_normal = true, flying = true, wobble = 0.2, velocity = {1, 2, 3}"));
    PhysicsObjectComponent* ph = kit.physics(id);
    EXPECT_FLOAT_EQ(ph->friction, 0.5f);
    EXPECT_FLOAT_EQ(ph->friction_air, 0.9f);
    EXPECT_TRUE(ph->destroy_on_contact && ph->auto_normal && ph->flying);
    EXPECT_FLOAT_EQ(ph->wobble, 0.2f);
    EXPECT_EQ(ph->velocity, Vector3(1, 2, 3));
    EXPECT_FLOAT_EQ(ph->move_speed, 0.7f);
    EXPECT_FLOAT_EQ(send(kit, id, "get_contact_y").as_float(), 0.0f);
}

// From height 1 the first step would reach 0.5, which is within one gravity step of 0.5, so
// contact comes at once. The call records height 1, the place before any snap, and the four
// further steps must not add a second call or a standing message.
TEST(PhysicsContact, DestroyOnContactRemovesOnlyThePhysics) {
    WorldKit kit;
    const auto id = kit.spawn(body("position = {0, 1, 0}", "gravity = -0.5, destroy_on_contact = true"));
    kit.set_own(id, "on_surface_contact", "record('on_surface_contact')");
    kit.step(5);
    EXPECT_EQ(kit.calls(), std::vector<std::string>{"on_surface_contact,0,1,0"});
    ASSERT_NE(kit.object(id), nullptr);
    EXPECT_EQ(kit.physics(id), nullptr);
    EXPECT_NE(kit.transform(id), nullptr);
    EXPECT_EQ(kit.sibling(id)->count("standing"), 0);
}

// The transform is marked weak, so it can't keep the object alive once physics has gone. The
// object then ends in the middle of the physics pass, and the pass must still reach the second
// object.
TEST(PhysicsContact, LastComponentLandingEndsTheObjectAndTheStepGoesOn) {
    WorldKit kit;
    const auto doomed = kit.spawn(
        "{{'transform', {position = {0, 0.2, 0}}, 'weak'}, {'physics', {gravity = -0.5, "
        "destroy_on_contact = true}}}");
    const auto later = kit.spawn(body("position = {0, 50, 0}", "gravity = -0.5"));
    kit.set_own(doomed, "on_surface_contact", "record('contact')");
    // Taken after spawning as a baseline, so updates that happened before the step don't matter.
    const int sibling_updates = kit.sibling(later)->updates;
    kit.step();
    EXPECT_EQ(kit.calls(), std::vector<std::string>{"contact,0,0.2,0"});
    EXPECT_EQ(kit.object(doomed), nullptr) << "destroyed with its last keeping component";
    EXPECT_NEAR(kit.transform(later)->local_position.y, 49.5f, 1e-5f) << "the physics pass went on";
    EXPECT_EQ(kit.sibling(later)->updates, sibling_updates + 1) << "later subsystems ran";
    kit.step();
    EXPECT_NEAR(kit.transform(later)->local_position.y, 48.5f, 1e-5f);
}

// The script removes the component that is just running its landing, and destroy_on_contact asks
// for the same removal. The step has to end cleanly after the callback, with the object kept alive
// by its other component.
TEST(PhysicsContact, CallbackThatRemovesThePhysicsEndsItsStep) {
    WorldKit kit;
    const auto id = kit.spawn(body("position = {0, 0.2, 0}", "gravity = -0.5, destroy_on_contact = true"));
    kit.set_own(id, "on_surface_contact", "function(self) Instance.remove_components(self, 'physics') end");
    kit.step(2);
    EXPECT_EQ(kit.physics(id), nullptr);
    ASSERT_NE(kit.object(id), nullptr);
}

// An object in contact isn't placed on the ground anew while it slides: it keeps the height at
// which it landed, even where the ground below is higher.
TEST(PhysicsContact, RestingObjectKeepsItsHeightOverAStepInTheGround) {
    WorldKit kit;
    Grid2D<float> samples(4, 4, 0.0f);
    for (int row = 0; row < 4; ++row)
        for (int column = 2; column < 4; ++column)
            samples.at(column, row) = 20.0f;
    kit.use_heightmap(samples);
    const float low = kit.scene->intersect(Vector3(-40, 0, 0));
    const float high = kit.scene->intersect(Vector3(40, 0, 0));
    // Without a real step in the ground the last check would pass for the wrong reason, so the
    // heights are compared first.
    ASSERT_LT(low + 10.0f, high) << "the ground steps up along x";

    const auto id = kit.spawn(body("position = {-40, 30, 0}", "gravity = -0.5"));
    kit.step(60);
    TransformObjectComponent* t = kit.transform(id);
    ASSERT_TRUE(kit.physics(id)->contact);
    EXPECT_FLOAT_EQ(t->local_position.y, low);
    const Vector3 east(4, 0, 0);
    send(kit, id, "set_velocity", {v(east)});
    // Twenty steps of 4 lead from -40 to exactly 40, so one more is needed to be past it.
    kit.step(21);
    EXPECT_GT(t->local_position.x, 40.0f);
    EXPECT_FLOAT_EQ(t->local_position.y, low) << "the contact holds the height";
}

// At a quarter of the time one move of 4 is spread over four updates. Updates 6 to 9 show 4, 5, 6
// and 8: a quarter and a half of the way are shown, then the full move. Updates 10 to 13 repeat
// this from 8 to 12.
TEST(PhysicsSlowMotion, QuarterTimeScaleInterpolatesInQuarters) {
    WorldKit kit;
    const auto id = kit.spawn(body("", "flying = true, velocity = {4, 0, 0}"));
    kit.set_time_scale(0.25f);
    const float expected[] = {4, 4, 4, 4, 4, 4, 5, 6, 8, 8, 9, 10, 12};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        kit.step();
        EXPECT_FLOAT_EQ(kit.transform(id)->local_position.x, expected[i]) << "update " << i + 1;
    }
}

TEST(PhysicsContact, CollisionRestsAFallingObjectOnly) {
    struct Case {
        float velocity_y;
        float expected_y;
        bool contact;
    };
    for (const Case& c : {Case{-0.5f, 5.7f, true}, Case{0.0f, 5.2f, true}, Case{0.5f, 5.0f, false}}) {
        SCOPED_TRACE(c.velocity_y);
        WorldKit kit;
        const auto id = kit.spawn(body("position = {0, 5, 0}", ""));
        PhysicsObjectComponent* ph = kit.physics(id);
        ph->velocity = Vector3(0, c.velocity_y, 0);
        const Vector3 up(0, 1, 0);
        send(kit, id, "collision", {p(kit.object(id)), v(up), f(0.2f)});
        EXPECT_NEAR(kit.transform(id)->local_position.y, c.expected_y, 1e-5f);
        EXPECT_EQ(ph->contact, c.contact);
        EXPECT_FLOAT_EQ(ph->velocity.y, c.contact ? 0.0f : c.velocity_y);
    }
}

// Each run has its own kit, seeded before the spawn, and the points are compared exactly. One
// random draw more or less in a step would part the two paths with seed 5.
TEST(PhysicsWobble, SeededWobbleRepeatsItsPath) {
    const auto path = [](std::uint32_t seed) {
        WorldKit kit;
        kit.seed(seed);
        const auto id = kit.spawn(body("position = {0, 50, 0}", "flying = true, wobble = 0.1"));
        std::vector<Vector3> points;
        for (int i = 0; i < 20; ++i) {
            kit.step();
            points.push_back(kit.transform(id)->local_position);
        }
        return points;
    };
    const auto first = path(5);
    EXPECT_EQ(first, path(5));
    EXPECT_NE(first, path(6));
    EXPECT_NE(first.back(), Vector3(0, 50, 0)) << "it drifts";
}

// The message reaches the transform as well as the sibling: its base matrix then turns up onto the
// direction of travel. At speed 0 there is no direction, so nothing is sent and the count stays at
// 1.
TEST(PhysicsNormal, AutoNormalSendsTheVelocity) {
    WorldKit kit;
    const auto id = kit.spawn(body("", "flying = true, auto_normal = true, velocity = {1, 0, 0}"));
    kit.step();
    ASSERT_EQ(kit.sibling(id)->count("set_normal"), 1);
    EXPECT_EQ(kit.sibling(id)->received.back().vector, Vector3(1, 0, 0));
    expect_near(OrvMath::transform_normal({0, 1, 0}, kit.transform(id)->base_matrix), {1, 0, 0}, 1e-6f);
    kit.physics(id)->velocity = Vector3();
    kit.step();
    EXPECT_EQ(kit.sibling(id)->count("set_normal"), 1) << "not at speed 0";
}

// Physics moves an object through pointers into its transform. With no transform both pointers
// lead to one spare vector, so a step can write without a check and without touching another
// object.
TEST(PhysicsLinks, WithoutATransformNothingVisibleMoves) {
    WorldKit kit;
    const auto bystander = kit.spawn("{{'transform', {position = {1, 2, 3}}}}");
    const auto id = kit.spawn("{{'physics', {velocity = {1, 0, 0}, flying = true}}}");
    PhysicsObjectComponent* ph = kit.physics(id);
    kit.step(3);
    EXPECT_EQ(ph->local_position, ph->angle) << "one spare vector for both";
    EXPECT_NE(ph->local_position, &kit.transform(bystander)->local_position);
    EXPECT_EQ(kit.transform(bystander)->local_position, Vector3(1, 2, 3));
    EXPECT_EQ(kit.object(id)->send_vector3_ptr(message_id("get_position")), nullptr);
    EXPECT_EQ(send(kit, id, "get_velocity").as_pointer(), &ph->velocity);

    kit.run("Instance.add_component(" + std::to_string(id) + ", 'transform', {position = {0, 0, 5}})");
    EXPECT_EQ(ph->local_position, &kit.transform(id)->local_position) << "relinked when the transform joined";
    kit.step();
    EXPECT_EQ(kit.transform(id)->local_position, Vector3(1, 0, 5));
    kit.run("Instance.remove_components(" + std::to_string(id) + ", 'transform')");
    // The pointers must leave the transform when it is removed, or the next step would write into
    // a component that is gone.
    EXPECT_EQ(ph->local_position, ph->angle) << "back on the spare vector";
}

// Copying gives a component with default values, not the source's gravity of -1 and friction of
// 0.5. It must not subscribe to the object's messages either, or each one would be handled twice.
TEST(PhysicsCopies, CopiedComponentHasTheDefaultsAndNoMessages) {
    WorldKit kit;
    const auto id = kit.spawn(body("", "gravity = -1, friction = 0.5"));
    Object* o = kit.object(id);
    const std::size_t subscribed = o->count_subscriptions(message_id("add_impulse"));
    ObjectComponent* copy = kit.physics_systems->copy_component(
        kit.physics(id), o, kit.scene->get_subsystem_state(kit.physics_systems->id));
    ASSERT_NE(copy, nullptr);
    auto* ph = static_cast<PhysicsObjectComponent*>(copy);
    EXPECT_EQ(ph->gravity, Vector3());
    EXPECT_FLOAT_EQ(ph->friction, 1.0f);
    EXPECT_EQ(o->count_subscriptions(message_id("add_impulse")), subscribed);
    // The copy was asked for directly, so the test has to release it itself.
    copy->release();
}

}  // namespace
}  // namespace WorldTest
