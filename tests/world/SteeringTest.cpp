// Steering of the physics component on the world kit: slides, headings,
// aimed velocities, waypoint legs and ballistic launches.
#include "WorldTestSupport.h"

#include <cmath>

namespace WorldTest {
namespace {

// Sends steering messages to an object that has only a transform and a physics component, and
// checks the motion that follows. Slides and legs are stepped through the kit and compared with a
// path worked out in the test, while headings, aimed velocities and launches are read from the
// component straight after the message. Script callbacks are set on the object after it is spawned
// and before the message that should trigger them, and their calls are recorded as text. The
// helper takes the inside of the two component tables.
std::string mover(const std::string& transform, const std::string& physics) {
    return "{{'transform', {" + transform + "}}, {'physics', {" + physics + "}}}";
}

// Six steps each cover a quarter of what is left, so the rest after them is 10 * 0.75^6, about
// 1.78. The seventh step jumps that distance, as the quarters alone would never arrive.
TEST(SteeringSlide, ShortSlideCoversAQuarterOfTheRestAndEndsOnTheTarget) {
    WorldKit kit;
    const auto id = kit.spawn(mover("", ""));
    kit.set_own(id, "on_slided", "record('on_slided')");
    const Vector3 way(10, 0, 0);
    send(kit, id, "slide_to", {v(way), b(false)});
    PhysicsObjectComponent* ph = kit.physics(id);
    EXPECT_FLOAT_EQ(ph->slide_steps, 7.0f);
    float rest = 10.0f;
    for (int step = 1; step <= 7; ++step) {
        kit.step();
        const float x = kit.transform(id)->local_position.x;
        if (step < 7) {
            rest *= 0.75f;
            EXPECT_NEAR(x, 10.0f - rest, 1e-4f) << step;
            EXPECT_TRUE(kit.calls().empty()) << step;
        } else {
            EXPECT_FLOAT_EQ(x, 10.0f) << "placed on the target";
        }
    }
    EXPECT_EQ(kit.calls(), std::vector<std::string>{"on_slided,10,0,0,10"});
    EXPECT_FLOAT_EQ(ph->slide_steps, 0.0f);
    // Further steps show that a finished slide doesn't call back again.
    kit.step(3);
    EXPECT_EQ(kit.calls().size(), 1u);
}

// Each step covers 8 percent of the rest. After 15 steps 100 * 0.92^15, about 28.6, is still open,
// and the sixteenth step covers it in one jump.
TEST(SteeringSlide, LongSlideLastsSixteenStepsAndJumpsTheLastPart) {
    WorldKit kit;
    const auto id = kit.spawn(mover("", ""));
    const Vector3 target(100, 0, 0);
    send(kit, id, "slide_to", {v(target), b(true)});
    EXPECT_FLOAT_EQ(kit.physics(id)->slide_steps, 16.0f);
    kit.step(15);
    const float before = kit.transform(id)->local_position.x;
    EXPECT_NEAR(before, 100.0f - 100.0f * std::pow(0.92f, 15.0f), 1e-3f);
    kit.step();
    EXPECT_FLOAT_EQ(kit.transform(id)->local_position.x, 100.0f);
    EXPECT_NEAR(100.0f - before, 28.6f, 0.05f);
}

// Moving the object off its line in mid-slide ends the slide at the next step, with x on the
// target. The end must be reported once, and gravity must work again afterwards.
TEST(SteeringSlide, SlidePushedOffItsLineEndsOnceThenFalls) {
    WorldKit kit;
    const auto id = kit.spawn(mover("position = {0, 5, 0}", "gravity = -0.1"));
    kit.set_own(id, "on_slided", "record('on_slided')");
    const Vector3 way(10, 0, 0);
    send(kit, id, "slide_to", {v(way), b(false)});
    kit.step(2);
    const Vector3 aside(5, 5, 10);
    send(kit, id, "set_position", {v(aside), b(false)});
    kit.step();
    ASSERT_EQ(kit.calls().size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // text begins with the prefix. Only x is fixed here; the other values are left open.
    EXPECT_EQ(kit.calls()[0].rfind("on_slided,10,", 0), 0u) << kit.calls()[0];
    const float placed = kit.transform(id)->local_position.y;
    kit.step(5);
    EXPECT_EQ(kit.calls().size(), 1u) << "the slide ended once";
    // Five steps from rest at gravity -0.1 drop 0.1 + 0.2 + 0.3 + 0.4 + 0.5 = 1.5, well past the
    // margin of 0.5.
    EXPECT_LT(kit.transform(id)->local_position.y, placed - 0.5f) << "gravity takes over";
    EXPECT_FLOAT_EQ(kit.transform(id)->local_position.x, 10.0f);
}

// The first number moves along the heading and the second across it. At heading 0, from (1, 0, 2),
// they give (11, 0, 2) and (1, 0, -8).
TEST(SteeringSlide, SlideMotionFollowsTheHeading) {
    for (float theta : {0.0f, 1.5707964f, 0.7f}) {
        SCOPED_TRACE(theta);
        WorldKit kit;
        const auto id = kit.spawn(mover("position = {1, 0, 2}, angle_around_y = " + std::to_string(theta), ""));
        PhysicsObjectComponent* ph = kit.physics(id);
        // Read back from the transform because the angle went through decimal text and may differ
        // slightly from theta.
        const float heading = kit.transform(id)->angle.y;
        send(kit, id, "slide_motion", {f(10), f(0)});
        expect_near(ph->slide_target, Vector3(1 + 10 * std::cos(heading), 0, 2 - 10 * std::sin(heading)), 1e-4f,
                    "along");
        // No step has run since the first message, so this slide also starts from (1, 0, 2) and
        // simply replaces the target.
        send(kit, id, "slide_motion", {f(0), f(10)});
        expect_near(ph->slide_target, Vector3(1 - 10 * std::sin(heading), 0, 2 - 10 * std::cos(heading)), 1e-4f,
                    "across");
    }
}

// The lift is added to the height of the point before the direction is taken: 4 turns (3, 4, 0)
// into (3, 8, 0). With -1000 the height is dropped and the velocity stays level. In each case the
// speed is the given 5.
TEST(SteeringAim, VelocityTowardsAPointWithAndWithoutHeight) {
    struct Case {
        float lift;
        Vector3 expected;
    };
    for (const Case& c : {Case{0.0f, {3, 4, 0}}, Case{-1000.0f, {5, 0, 0}}, Case{4.0f, {3, 8, 0}}}) {
        SCOPED_TRACE(c.lift);
        WorldKit kit;
        const auto id = kit.spawn(mover("", ""));
        PhysicsObjectComponent* ph = kit.physics(id);
        // Set by hand to show that aiming releases the object from the ground, even when the
        // velocity is level.
        ph->contact = true;
        const Vector3 point(3, 4, 0);
        send(kit, id, "set_velocity_towards", {v(point), f(5), f(c.lift)});
        expect_near(ph->velocity, OrvMath::normalize(c.expected) * 5.0f, 1e-5f);
        EXPECT_FALSE(ph->contact);
    }
}

// The leg is level, so the target's height of 3 plays no part. Each step moves 0.75: call 14 is
// made at 9.75, still short of 10, and call 15 at 10.5 finds the target passed. Only the 14 calls
// on the way run the script. Since 0.75 is exact in binary, the recorded text is exact too.
TEST(SteeringLegs, MoveToPositionUntilTheTargetIsPassed) {
    WorldKit kit;
    const auto id = kit.spawn(mover("", "friction_air = 0"));
    kit.set_own(id, "on_moving", "record('on_moving')");
    PhysicsObjectComponent* ph = kit.physics(id);
    send(kit, id, "set_move_speed", {f(0.75f), f(0)});
    EXPECT_FLOAT_EQ(send(kit, id, "get_move_speed").as_float(), 0.75f);
    const Vector3 target(10, 3, 0), start(0, 0, 0);
    int calls = 0;
    bool arrived = false;
    while (!arrived && calls < 40) {
        arrived = ObjectSubscribe::read_bool(send(kit, id, "move_to_position", {v(target), v(start)}));
        ++calls;
        if (!arrived)
            kit.step();
    }
    EXPECT_EQ(calls, 15);
    EXPECT_EQ(kit.calls().size(), 14u);
    EXPECT_EQ(kit.calls().back(), "on_moving,9.75,0,0");
    // At 10.5 the target lies behind, so the impulse of the passing call points back.
    EXPECT_EQ(ph->impulse, Vector3(-0.75f, 0, 0)) << "the passing call still replaces the impulse";
    EXPECT_FLOAT_EQ(ph->move_phase, 0.0f);
}

// The speed is multiplied by 1 + 0.75 * bob * sin(phase - pi/2). At phase 0 the sine is -1, so a
// full bob starts at a quarter of 0.7 and peaks at 1.75 times 0.7.
TEST(SteeringLegs, BobSwingsTheSpeed) {
    for (float bob : {0.0f, 1.0f}) {
        SCOPED_TRACE(bob);
        WorldKit kit;
        const auto id = kit.spawn(mover("", ""));
        PhysicsObjectComponent* ph = kit.physics(id);
        send(kit, id, "set_move_speed", {f(0.7f), f(bob)});
        const Vector3 target(1000, 0, 0), start(0, 0, 0);
        float lowest = 10.0f, highest = 0.0f;
        double phase = 0.0;
        for (int i = 0; i < 40; ++i) {
            send(kit, id, "move_to_position", {v(target), v(start)});
            const double expected = 0.7f * (1.0 + 0.75 * bob * std::sin(phase - 1.5707963267948966));
            EXPECT_NEAR(ph->impulse.x, expected, 1e-5) << i;
            // A call uses the phase left by the call before it, so the new one is kept for the
            // next round.
            phase = ph->move_phase;
            lowest = std::min(lowest, ph->impulse.x);
            highest = std::max(highest, ph->impulse.x);
        }
        EXPECT_NEAR(lowest, bob == 0.0f ? 0.7f : 0.25f * 0.7f, 1e-4f);
        // Forty samples needn't hit the peak itself, hence the wider tolerance than for the lowest
        // value, which the first call gives.
        EXPECT_NEAR(highest, bob == 0.0f ? 0.7f : 1.75f * 0.7f, 0.03f);
    }
}

// The speed is raised from 1 in steps of 0.02 until the target is in range. At gravity 0.1 a
// distance of 20 needs the square root of 2, about 1.414, so 1.40 falls short and 1.42 is taken.
// That is a little too fast for 45 degrees, and the higher of the two fitting angles is 48.7.
TEST(SteeringLaunch, TrajectoryFindsTheSlowestSpeedOnTheHighArc) {
    WorldKit kit;
    const auto id = kit.spawn(mover("", "gravity = -0.1"));
    PhysicsObjectComponent* ph = kit.physics(id);
    ph->slide_steps = 5.0f;
    ph->contact = true;
    const Vector3 target(20, 0, 0);
    EXPECT_TRUE(ObjectSubscribe::read_bool(send(kit, id, "add_impulse_by_trajectory", {f(45), v(target)})));
    // Added up step by step, because the rounding of 21 float additions gives 1.4199996 and not
    // 1.42.
    float speed = 1.0f;
    for (int i = 0; i < 21; ++i)
        speed += 0.02f;
    EXPECT_FLOAT_EQ(speed, 1.4199996f);
    EXPECT_FLOAT_EQ(OrvMath::length(ph->impulse), speed);
    EXPECT_NEAR(std::atan2(ph->impulse.y, ph->impulse.x) * 180.0 / 3.14159265358979, 48.7, 0.05);
    EXPECT_NEAR(ph->impulse.x, 0.94f, 0.005f);
    EXPECT_NEAR(ph->impulse.y, 1.07f, 0.005f);
    // A launch ends a running slide and the ground contact, since either would hold the object
    // back.
    EXPECT_FLOAT_EQ(ph->slide_steps, 0.0f);
    EXPECT_FALSE(ph->contact);
}

// The cases are a target too far away, no gravity, a target straight above with and without
// gravity, and a target at the object's own place, where there is no direction to take. Which of
// them are refused is left open. A refusal must leave impulse and velocity alone, and either way
// all values must stay finite.
TEST(SteeringLaunch, UnreachableOrDegenerateTargetsChangeNothing) {
    struct Case {
        const char* gravity;
        Vector3 target;
        float angle;
    };
    for (const Case& c : {Case{"-0.1", {5000, 0, 0}, 45}, Case{"0", {20, 0, 0}, 45}, Case{"-0.1", {0, 10, 0}, 45},
                          Case{"0", {0, 10, 0}, 88}, Case{"-0.1", {0, 0, 0}, 45}}) {
        SCOPED_TRACE(std::string(c.gravity) + " angle " + std::to_string(c.angle));
        WorldKit kit;
        const auto id = kit.spawn(mover("", std::string("gravity = ") + c.gravity + ", velocity = {0.5, 0, 0}"));
        PhysicsObjectComponent* ph = kit.physics(id);
        const bool found =
            ObjectSubscribe::read_bool(send(kit, id, "add_impulse_by_trajectory", {f(c.angle), v(c.target)}));
        EXPECT_TRUE(finite(ph->impulse));
        if (!found) {
            EXPECT_EQ(ph->impulse, Vector3());
            EXPECT_EQ(ph->velocity, Vector3(0.5f, 0, 0));
        }
        kit.step(3);
        EXPECT_TRUE(finite(ph->velocity));
        EXPECT_TRUE(finite(kit.transform(id)->local_position));
        EXPECT_TRUE(finite(kit.transform(id)->world_position));
    }
}

// Here the refusal itself is required. At 45 degrees this distance would take a speed of the
// square root of 5000 * 0.1, about 22.4, and the search gives up before finding one.
TEST(SteeringLaunch, AFarLevelTargetIsUnreachable) {
    WorldKit kit;
    const auto id = kit.spawn(mover("", "gravity = -0.1"));
    const Vector3 target(5000, 0, 0);
    EXPECT_FALSE(ObjectSubscribe::read_bool(send(kit, id, "add_impulse_by_trajectory", {f(45), v(target)})));
}

}  // namespace
}  // namespace WorldTest
