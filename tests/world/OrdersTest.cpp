// The order component on the world kit with a fake unit standing in for
// physics and the armature, and with the real physics component.
#include "UnitTestSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

namespace WorldTest {
namespace {

using Calls = std::vector<std::string>;

// An object without transform or unit, for tests about the queue itself, where no order has to
// reach anything.
const char* const orders_only = "{{'order', {}}}";

// unit and order are keys placed inside the two component tables, so they take no leading comma,
// as in "arrive = 3". Tests that spawn by hand and expect status or done entries have to call
// watch themselves.
std::uint32_t spawn_unit(UnitKit& u, const std::string& unit = "", const std::string& order = "") {
    const auto id = u.kit.spawn("{{'transform', {}}, {'unit', {" + unit + "}}, {'order', {" + order + "}}}");
    u.watch(id);
    return id;
}

// The answer and the queued kinds are separate facts. 'sing', 'wait-for-flag' and the number 5 are
// answered true but queue nothing, while 'null' is answered false and still queues a record of
// kind 0.
TEST(OrdersQueue, KindNamesWithAndWithoutParameters) {
    struct Case {
        const char* arguments;
        bool answer;
        std::vector<int> kinds;
    };
    // One call may queue two records: a jump with prepare = 3 becomes a preparation (3) and the
    // jump (2), and the blocking animation becomes a play (14) and a wait (12). A prepare of -1
    // adds no preparation. A named order without its second argument queues nothing, except
    // 'null'; a bare function needs none.
    const Case cases[] = {
        {"'move', {position = {1, 2, 3}}", true, {1}},
        {"'jump', {}", true, {2}},
        {"'jump', {prepare = 3}", true, {3, 2}},
        {"'jump', {prepare = -1}", true, {2}},
        {"'land', {prepare = 2}", true, {4}},
        {"'face-position', {position = {1, 0, 0}}", true, {8}},
        {"'wait-for-frame', {frame = 4}", true, {10}},
        {"'wait-for-flag', {}", true, {}},
        {"'wait-for-animation', {}", true, {12}},
        {"'wait', 5", true, {9}},
        {"'wait', {duration = 5}", true, {9}},
        {"'play-animation', 'walk'", true, {14}},
        {"'play-animation-blocking', 'walk'", true, {14, 12}},
        {"'pause', function() end", true, {13}},
        {"'sing', {}", true, {}},
        {"5, {}", true, {}},
        {"function() return true end", true, {15}},
        {"function() return true end, {}", true, {15}},
        {"'null'", false, {0}},
        {"'move'", false, {}},
        {"'wait'", false, {}},
        {"nil", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        UnitKit u;
        const auto id = u.kit.spawn(orders_only);
        EXPECT_EQ(u.queue(id, c.arguments), c.answer);
        EXPECT_EQ(u.kinds(id), c.kinds);
    }
}

TEST(OrdersQueue, ParametersLandInTheRecords) {
    UnitKit u;
    const auto id = u.kit.spawn(orders_only);
    u.queue(id, "'jump', {prepare = 3, position = {4, 5, 6}, angle = 45}");
    u.queue(id, "'jump', {position = {1, 1, 1}}");
    u.queue(id, "'wait', {duration = 7}");
    u.queue(id, "'play-animation', 'walk'");
    const auto& q = u.order(id)->queue;
    // Four calls give five records because the first jump brings its preparation along. So q[0]
    // and q[1] belong to the first call and q[2] is the second jump. The assertion stops the test
    // before the indexing below could run off the end.
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(q[0].value, 3);
    // A jump's value is 1000 from the moment it is queued, and the standing test below reads the
    // same number to see that a waiting jump was left untouched.
    EXPECT_EQ(q[1].value, 1000);
    EXPECT_FLOAT_EQ(q[1].angle, 45.0f);
    expect_near(q[1].position, Vector3(4, 5, 6));
    // The second jump names no angle and gets 70, which also appears in the launch message of the
    // jump test.
    EXPECT_FLOAT_EQ(q[2].angle, 70.0f);
    EXPECT_EQ(q[3].value, 7);
    EXPECT_EQ(q[4].animation_id, name_hash("walk"));
    EXPECT_FALSE(u.order(id)->idle);
}

// With arrive = 3 the fake unit reports arrival at its third answer. Steps 1 to 3 therefore send
// the first move, and step 4 sends the second.
TEST(OrdersMove, SendsGetPositionThenMoveEachStepAndCountsRepeats) {
    UnitKit u;
    const auto id = spawn_unit(u, "arrive = 3");
    u.kit.transform(id)->local_position = Vector3(1, 0, 1);
    u.kit.step();  // the transform's world position
    EXPECT_TRUE(u.queue(id, "'move', {position = {10, 0, 5}}"));
    EXPECT_TRUE(u.queue(id, "'move', {position = {20, 0, 5}}"));
    u.kit.clear_calls();
    u.kit.step();
    EXPECT_EQ(u.unit(id)->log, (Calls{"move_to_position 10,0,5 from 1,0,1"}));
    EXPECT_EQ(u.kit.calls(), (Calls{"status,move,0,0"}));
    u.kit.step(2);  // the third answer arrives
    EXPECT_EQ(u.unit(id)->log.size(), 3u);
    // Of the two moves one is left: the first was removed in the very step that brought its
    // arrival. The log still has three entries, so the second was not sent in that same step.
    EXPECT_EQ(u.kinds(id), (std::vector<int>{1}));
    u.kit.step();
    EXPECT_EQ(u.unit(id)->log.back(), "move_to_position 20,0,5 from 1,0,1");
    // The status is sent once for each order, not for each step. Its last number counts repeats of
    // the same kind: 0 for the first move, 1 for the move that follows it.
    EXPECT_EQ(u.kit.calls(), (Calls{"status,move,0,0", "status,move,0,1"}));
    EXPECT_EQ(u.order(id)->last_kind, 1);
}

TEST(OrdersMove, WithoutPhysicsAMoveNeverEnds) {
    UnitKit u;
    const auto id = u.kit.spawn("{{'transform', {}}, {'order', {}}}");
    u.queue(id, "'move', {position = {10, 0, 0}}");
    u.kit.step(20);
    ASSERT_EQ(u.kinds(id), (std::vector<int>{1}));
    // Nobody answers the move, so the record stays at the front and just counts its steps, one for
    // each update.
    EXPECT_EQ(u.order(id)->queue.front().steps, 20);
}

// The timeline is: steps 1 to 3 prepare, step 4 launches, and then the jump stays until the
// standing message arrives. The message itself removes nothing; the jump ends in the step after
// it.
TEST(OrdersJump, PreparationThenJumpEndingOneStepAfterStanding) {
    UnitKit u;
    const auto id = spawn_unit(u, "launch = true");
    u.queue(id, "'jump', {prepare = 3, position = {5, 0, 0}}");
    u.kit.step(3);
    EXPECT_EQ(u.kit.calls(), (Calls{"status,jump:begin,0,0"}));
    // The preparation is used up, but the launch waits for the next step, so no impulse has been
    // logged at this point.
    EXPECT_EQ(u.kinds(id), (std::vector<int>{2}));
    u.kit.step();
    EXPECT_EQ(u.unit(id)->log, (Calls{"add_impulse_by_trajectory 70 5,0,0"}));
    EXPECT_EQ(u.kit.calls(), (Calls{"status,jump:begin,0,0", "status,jump,0,0"}));
    // Steps alone do not end a launched jump within this span; it waits for word that the unit
    // stands.
    u.kit.step(5);
    send(u.kit, id, "falling");
    EXPECT_EQ(u.kit.calls().back(), "status,falling,0,0");
    send(u.kit, id, "standing");
    EXPECT_EQ(u.kinds(id), (std::vector<int>{2}));
    u.kit.step();
    EXPECT_TRUE(u.kinds(id).empty());
    EXPECT_EQ(u.kit.calls(), (Calls{"status,jump:begin,0,0", "status,jump,0,0", "status,falling,0,0", "status,null,0,0",
                                    "done,false"}));
}

// A failed launch ends the jump in its first step, so the queue cannot hang on a landing that will
// not come. A standing message that arrives before the launch must not count as a landing, or the
// jump would end as soon as it left the ground.
TEST(OrdersJump, AJumpThatCannotLaunchEndsAtOnceAndOnlyAStartedJumpHearsStanding) {
    UnitKit u;
    const auto id = spawn_unit(u, "launch = false");
    u.queue(id, "'jump', {position = {5, 0, 0}}");
    u.kit.step();
    EXPECT_TRUE(u.kinds(id).empty());

    // Switches the fake unit in place, so the second jump runs on the same object with a launch
    // that succeeds.
    u.unit(id)->launch = true;
    u.queue(id, "'jump', {position = {5, 0, 0}}");
    send(u.kit, id, "standing");  // before the jump's first step
    EXPECT_EQ(u.order(id)->queue.front().value, 1000);
    u.kit.step(3);
    EXPECT_EQ(u.kinds(id), (std::vector<int>{2})) << "still in the air";
}

TEST(OrdersAnimation, PlayOrdersAndANullRunWithinOneUpdate) {
    UnitKit u;
    const auto id = spawn_unit(u);
    u.queue(id, "'play-animation', 'walk'");
    u.queue(id, "'play-animation', 'run'");
    u.queue(id, "'null'");
    u.kit.clear_calls();
    u.kit.step();
    // Play orders and nulls take no step of their own: all three records are worked off in a
    // single update. Neither play order puts its name into a status.
    EXPECT_TRUE(u.kinds(id).empty());
    EXPECT_EQ(u.unit(id)->log, (Calls{"play_animation_by_id " + std::to_string(name_hash("walk")),
                                      "play_animation_by_id " + std::to_string(name_hash("run"))}));
    EXPECT_EQ(u.kit.calls(), (Calls{"status,null,0,0", "status,null,0,0", "done,false"}));
}

// A wait of 0 ends in its first update just like a wait of 1, and neither reports a start. The two
// animation waits end at once here because the object has no unit to give them a length.
TEST(OrdersWait, StepsAtNormalSpeedAndInSlowMotion) {
    struct Case {
        const char* arguments;
        float time_scale;
        int updates_to_end;
        Calls calls;
    };
    const Case cases[] = {
        {"'wait', 0", 1.0f, 1, {"done,true"}},
        {"'wait', 1", 1.0f, 1, {"done,true"}},
        {"'wait', 2", 1.0f, 2, {"status,wait,0,0", "done,true"}},
        {"'wait', 3", 0.5f, 4, {"status,wait,0,0", "done,true"}},
        {"'wait-for-animation', {}", 1.0f, 1, {"done,true"}},
        {"'wait-for-frame', {frame = 9}", 1.0f, 1, {"done,true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        UnitKit u;
        const auto id = u.kit.spawn("{{'order', {}}}");
        u.watch(id);
        u.kit.set_time_scale(c.time_scale);
        u.queue(id, c.arguments);
        int updates = 0;
        std::vector<int> steps;
        // The limit of 10 turns a wait that does not end into a failed count instead of a test
        // that hangs.
        while (!u.kinds(id).empty() && updates < 10) {
            u.kit.step();
            ++updates;
            // The front record is gone after the last update, so four updates leave three entries
            // in steps.
            if (!u.order(id)->queue.empty())
                steps.push_back(u.order(id)->queue.front().steps);
        }
        EXPECT_EQ(updates, c.updates_to_end);
        EXPECT_EQ(u.kit.calls(), c.calls);
        if (c.time_scale < 1.0f) {
            EXPECT_EQ(steps, (std::vector<int>{1, 2, 2})) << "steps at updates 1, 2 and 4";
        }
    }
}

TEST(OrdersWait, AnimationWaitsFollowTheArmature) {
    UnitKit u;
    const auto id = spawn_unit(u, "frames = 3");
    u.queue(id, "'wait-for-frame', {frame = 7}");
    u.kit.step(2);
    // The record's animation_id holds the unit's answer of 3 here, not the requested frame 7 and
    // not the hash of an animation.
    EXPECT_EQ(u.order(id)->queue.front().animation_id, 3u);
    // From now on the unit answers 0, which ends the wait at the next step.
    u.unit(id)->frames = 0;
    u.kit.step();
    EXPECT_TRUE(u.kinds(id).empty());
    EXPECT_EQ(u.unit(id)->log.front(), "get_steps_until_frame 7");

    u.unit(id)->frames = 5;
    u.queue(id, "'play-animation-blocking', 'walk'");
    u.kit.step();
    // The play order runs and its wait begins in the same step, so just kind 12 is left. The wait
    // asks for frame -1, and its value is already 4, one below the 5 the unit answered.
    EXPECT_EQ(u.kinds(id), (std::vector<int>{12}));
    EXPECT_EQ(u.order(id)->queue.front().value, 4);
    EXPECT_EQ(u.unit(id)->log.back(), "get_steps_until_frame -1");
    // The name differs from 'walk' on purpose. With 4 still on the count, it is this message and
    // not the count that lets the next step end the wait.
    send(u.kit, id, "animation_sequence_end", {Argument::from_text("other"), b(false)});
    u.kit.step();
    EXPECT_TRUE(u.kinds(id).empty()) << "any end ends the wait at its next step";
}

TEST(OrdersPause, EndsAfterItsStepsOrOneStepAfterResume) {
    UnitKit u;
    const auto id = spawn_unit(u);
    u.queue(id, "'pause', {}");
    // A pause nobody resumes has a limit: it is still there after 49999 steps, and step 50000
    // removes it.
    u.kit.step(49999);
    EXPECT_EQ(u.kinds(id), (std::vector<int>{13}));
    u.kit.step();
    EXPECT_TRUE(u.kinds(id).empty());

    u.kit.run("resumed = {}");
    u.queue(id, "'pause', function(self, steps) resumed[#resumed + 1] = steps end");
    send(u.kit, id, "resume_orders");  // before its first step: overridden
    u.kit.step(3);
    EXPECT_EQ(u.kinds(id), (std::vector<int>{13}));
    // The first resume reached the pause before it had run, so its function got 0 steps. The pause
    // then went on as if nothing had been sent.
    EXPECT_EQ(u.kit.run("return resumed[1]").to_int(-1), 0);
    send(u.kit, id, "resume_orders");
    // This time three steps have passed, so the function gets 3, and the pause ends in the step
    // after the message.
    EXPECT_EQ(u.kit.run("return resumed[2]").to_int(-1), 3);
    u.kit.step();
    EXPECT_TRUE(u.kinds(id).empty());
}

// In a queue that mixes a wait and a callback, the later one sets the flag: wait then callback
// gives false, callback then wait gives true. A null on its own gives true, yet the null behind
// two play orders in the animation test gives false.
TEST(OrdersDone, FlagRules) {
    struct Case {
        std::vector<const char*> orders;
        Calls calls;
    };
    const Case cases[] = {
        {{"'wait', 2"}, {"status,wait,0,0", "done,true"}},
        {{"'play-animation', 'a'"}, {"status,null,0,0", "done,false"}},
        {{"'face-position', {position = {0, 0, 0}}"}, {"status,null,0,0", "done,false"}},
        {{"'wait', 0", "function() return true end"}, {"done,false"}},
        {{"function() return true end", "'wait', 0"}, {"done,true"}},
        {{"'null'"}, {"status,null,0,0", "done,true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orders.front());
        UnitKit u;
        const auto id = spawn_unit(u);
        for (const char* o : c.orders)
            u.queue(id, o);
        // The longest case, a wait of 2, is done after two steps. The spare step would show a
        // second done entry if one were sent.
        u.kit.step(3);
        EXPECT_EQ(u.kit.calls(), c.calls);
        EXPECT_TRUE(u.order(id)->idle);
        // Running out of orders resets last_kind to -1, so the next order does not count as a
        // repeat. An abort, tested further down, keeps it.
        EXPECT_EQ(u.order(id)->last_kind, -1);
    }
}

TEST(OrdersFace, TurnsWithThePulseAndSnapsAtTheNinthStep) {
    UnitKit u;
    const auto id = spawn_unit(u);
    u.queue(id, "'face-position', {position = {0, 0, -10}}");
    // The eight turns add up to about 1.513, while the target heading is pi / 2, about 1.571. The
    // ninth step closes the remaining 0.058 by setting the angle outright, which is why the final
    // check can be exact. The values are rounded to three decimals, hence the tolerance of 5e-4
    // below.
    const float turns[] = {0.112f, 0.147f, 0.177f, 0.201f, 0.217f, 0.225f, 0.223f, 0.211f};
    // A reference kept across the steps, which relies on the transform staying at the same place
    // in storage. Do not spawn further objects while it is in use.
    Vector3& angle = u.kit.transform(id)->angle;
    float before = angle.y;
    for (float turn : turns) {
        u.kit.step();
        EXPECT_NEAR(angle.y - before, turn, 5e-4f);
        before = angle.y;
    }
    EXPECT_EQ(u.kit.calls(), (Calls{"status,turn:right,0,0"}));
    u.kit.step();
    EXPECT_FLOAT_EQ(angle.y, static_cast<float>(std::numbers::pi / 2));
    EXPECT_TRUE(u.kinds(id).empty());
}

TEST(OrdersFace, TurnsLeftTowardsNegativeAnglesAndAddsTheFaceDirection) {
    UnitKit u;
    const auto id = spawn_unit(u, "", "face_direction = 0.5");
    u.queue(id, "'face-position', {position = {10, 0, 0}}");  // heading 0 + 0.5
    // Set after queueing but before the first step. From angle 0 the way to 0.5 would lead right,
    // so the status turn:left shows that the side is chosen when the order starts, not when it is
    // queued.
    u.kit.transform(id)->angle.y = 1.0f;
    u.kit.step();
    EXPECT_EQ(u.kit.calls(), (Calls{"status,turn:left,0,0"}));
    EXPECT_FLOAT_EQ(u.order(id)->queue.front().angle, 0.5f);
    EXPECT_LT(u.kit.transform(id)->angle.y, 1.0f);
    // Eleven steps in all, past the ninth, where the angle snaps to its target.
    u.kit.step(10);
    EXPECT_FLOAT_EQ(u.kit.transform(id)->angle.y, 0.5f);
}

TEST(OrdersRelatives, HasOrderDeepAndAbortReachingChildren) {
    UnitKit u;
    const auto horse = u.kit.spawn("{{'transform', {}}, {'order', {}}}");
    const auto rider =
        u.kit.spawn("{{'transform', {}}, {'order', {}}, {'mount', {target = " + std::to_string(horse) + "}}}");
    const auto hat =
        u.kit.spawn("{{'transform', {}}, {'order', {}}, {'mount', {target = " + std::to_string(rider) + "}}}");
    EXPECT_FALSE(send(u.kit, horse, "has_order", {b(true)}).word());
    // The order lies two mounts below the horse. With true, has_order also asks the relatives and
    // finds it; with false it looks at the horse's own queue alone.
    u.queue(hat, "'wait', 100");
    EXPECT_TRUE(send(u.kit, horse, "has_order", {b(true)}).word()) << "through the rider";
    EXPECT_FALSE(send(u.kit, horse, "has_order", {b(false)}).word());
    u.queue(horse, "'wait', 100");
    u.queue(rider, "'wait', 100");
    // Set by hand, since no step has run, so that the abort can be seen to leave it alone.
    u.order(horse)->last_kind = 9;
    send(u.kit, horse, "abort_all_orders");
    EXPECT_TRUE(u.kinds(horse).empty());
    EXPECT_TRUE(u.kinds(rider).empty());
    EXPECT_TRUE(u.kinds(hat).empty()) << "the hat is a child of the chain's root";
    EXPECT_EQ(u.order(horse)->last_kind, 9) << "kept";
    EXPECT_TRUE(u.kit.calls().empty());
}

// Returning false is what keeps a callback order going. At step 3 the function returns nothing at
// all, which counts as completion, so five steps leave just 1,2,3 in seen.
TEST(OrdersCallback, RunsUntilItReportsCompletionAndTurnSpeedChanges) {
    UnitKit u;
    const auto id = spawn_unit(u);
    u.kit.run("seen = {}");
    u.queue(id, "function(self, steps) seen[#seen + 1] = steps; if steps < 3 then return false end end");
    u.kit.step(5);
    EXPECT_EQ(u.kit.run("return table.concat(seen, ',')").to_string(), "1,2,3");
    EXPECT_EQ(u.kit.calls(), (Calls{"done,false"})) << "no start status for a callback";
    send(u.kit, id, "set_turn_speed", {f(0.5f)});
    EXPECT_FLOAT_EQ(u.order(id)->turn_speed, 0.5f);
}

// --- Lua calls that change the queue or the component ----------------------

TEST(OrdersMend, ScriptsAbortingOrQueueingFromInsideEachCall) {
    // Every callback aborts, then queues a wait of 5 (one left at the end).
    const char* const act = "Instance.post(me, 'abort_all_orders'); Instance.queue_order(me, 'wait', 5)";
    // Acts on 'move' alone. The wait queued here reports a status of its own later, and without
    // the test on s that would abort the wait and queue another.
    const std::string status =
        std::string("me.resolve_order_status = function(self, s) if s == 'move' then ") + act + " end end";
    // The queued wait ends in orders_done too. The again flag stops that second call from queueing
    // yet another wait, which would leave the queue filled at the end of the test.
    const std::string done =
        std::string("me.orders_done = function(self) if not again then again = true; ") + act + " end end";
    // Still returns true after it has aborted its own record. That completion must not remove the
    // wait that now stands at the front in its place.
    const std::string callback = std::string("order = function(self) ") + act + "; return true end";
    const std::string resume = std::string("order = function(self) ") + act + " end";
    struct Case {
        std::string name, setup, first;
        bool then_play;  // a play order queued behind, which the abort drops
    };
    for (const Case& c : std::vector<Case>{
             {"resolve_order_status", status, "Instance.queue_order(me, 'move', {position = {5, 0, 0}})", true},
             {"orders_done", done, "Instance.queue_order(me, 'wait', 0)", false},
             {"callback order", callback, "Instance.queue_order(me, order)", true},
             {"pause resume", resume, "Instance.queue_order(me, 'pause', order)", true}}) {
        SCOPED_TRACE(c.name);
        UnitKit u;
        const auto id = spawn_unit(u);
        u.kit.run("me = instance(" + std::to_string(id) + ")\n" + c.setup);
        u.kit.run(c.first + (c.then_play ? "; Instance.queue_order(me, 'play-animation', 'after')" : ""));
        u.kit.step();
        // The function of a pause runs on the resume message, while the other three scripts are
        // called from within the step.
        if (c.name == "pause resume")
            u.kit.run("Instance.post(me, 'resume_orders')");
        ASSERT_NE(u.order(id), nullptr);
        ASSERT_EQ(u.kinds(id), (std::vector<int>{9})) << "only the wait queued by the script";
        // The log may hold other messages, such as those of the move, so just entries that begin
        // with play_animation are looked for; rfind with position 0 tests the prefix.
        EXPECT_TRUE(std::none_of(u.unit(id)->log.begin(), u.unit(id)->log.end(), [](const std::string& l) {
            return l.rfind("play_animation", 0) == 0;
        })) << "the aborted order never ran";
        u.kit.step(6);
        EXPECT_TRUE(u.kinds(id).empty());
    }
}

// Here the script removes the component whose update or message is calling it. Afterwards the
// caller must not touch the record or the component again.
TEST(OrdersMend, ScriptsRemovingTheComponentFromInsideEachCall) {
    const char* const drop = "Instance.remove_components(me, 'order')";
    for (const std::string& setup : {std::string("me.resolve_order_status = function() ") + drop + " end",
                                     std::string("me.orders_done = function() ") + drop + " end",
                                     std::string("Instance.queue_order(me, function() ") + drop + "; return true end)",
                                     std::string("Instance.queue_order(me, 'pause', function() ") + drop + " end)"}) {
        SCOPED_TRACE(setup);
        UnitKit u;
        const auto id = spawn_unit(u, "arrive = 1");
        u.kit.run("me = instance(" + std::to_string(id) + ")\n" + setup);
        // Gives each script its occasion: the move sends a status, and with arrive = 1 the queue
        // soon runs out and calls orders_done. The callback and the pause were queued by their
        // setup and stand ahead of both.
        u.kit.run("Instance.queue_order(me, 'move', {position = {1, 0, 0}}); Instance.queue_order(me, 'wait', 0)");
        u.kit.step();
        // Sent in all four rounds, though just the pause needs it. In the first round, for one,
        // the component has already gone, and the message has to pass without effect.
        u.kit.run("Instance.post(me, 'resume_orders')");
        u.kit.step(3);
        EXPECT_EQ(u.order(id), nullptr);
        EXPECT_NE(u.kit.transform(id), nullptr) << "the object goes on";
    }
}

// One update works off at most 4096 orders. Of 10000 nulls, 5904 are left after the first step and
// 1808 after the second, and the third clears them.
TEST(OrdersMend, LongQueuesAndEndlessDoneCallbacksEndEachStep) {
    UnitKit u;
    const auto id = u.kit.spawn(orders_only);
    u.kit.run("me = instance(" + std::to_string(id) + ") for i = 1, 10000 do Instance.queue_order(me, 'null') end");
    u.kit.step();
    EXPECT_EQ(u.kinds(id).size(), 10000u - 4096u);
    u.kit.step();
    EXPECT_EQ(u.kinds(id).size(), 10000u - 2 * 4096u);
    u.kit.step();
    EXPECT_TRUE(u.kinds(id).empty());

    // Each null ends at once and calls orders_done, which queues the next null, so the chain would
    // not end by itself. The same limit cuts it off at 4096 calls, and the next step carries on
    // from there.
    u.kit.run("calls = 0; me.orders_done = function(self) calls = calls + 1; Instance.queue_order(self, 'null') end");
    u.kit.run("Instance.queue_order(me, 'null')");
    u.kit.step();
    EXPECT_EQ(u.kit.run("return calls").to_int(0), 4096);
    u.kit.step();
    EXPECT_EQ(u.kit.run("return calls").to_int(0), 2 * 4096);
}

TEST(OrdersMend, AnOrderQueuedInsideOrdersDoneReportsItsNull) {
    UnitKit u;
    const auto id = spawn_unit(u);
    // This orders_done calls record('done') itself before it acts, so the done entries still show
    // up in the list of calls.
    u.kit.run("me = instance(" + std::to_string(id) +
              ")\n"
              "me.orders_done = function(self, flag)\n"
              "  record('done')(self, flag)\n"
              "  if not again then again = true; Instance.queue_order(self, 'play-animation', 'bow') end\n"
              "end");
    u.queue(id, "'wait', 2");
    // The wait ends in the second step and 'bow' is queued from inside that call. It runs in the
    // third step, which then makes a done call of its own with the flag false.
    u.kit.step(2);
    EXPECT_EQ(u.kit.calls(), (Calls{"status,wait,0,0", "done,true"}));
    u.kit.step();
    EXPECT_EQ(u.kit.calls(), (Calls{"status,wait,0,0", "done,true", "status,null,0,0", "done,false"}));
}

// With real physics it is the landing that has to end the jump. The limit of 400 steps keeps a
// missed landing from looping forever, and the queue check after the loop then fails.
TEST(OrdersMend, AJumpBehindAMoveWithRealPhysicsLastsUntilItLands) {
    UnitKit u;
    const auto id = u.kit.spawn("{{'transform', {}}, {'physics', {gravity = -0.1}}, {'order', {}}}");
    u.watch(id);
    u.queue(id, "'move', {position = {2, 0, 0}}");
    u.queue(id, "'jump', {position = {12, 0, 0}}");
    int steps = 0;
    bool left_ground = false;
    while (!u.kinds(id).empty() && steps < 400) {
        u.kit.step();
        ++steps;
        // Once set it stays set, so a short flight is remembered although the jump ends back at
        // height 0.
        left_ground = left_ground || u.kit.transform(id)->local_position.y > 0.5f;
    }
    EXPECT_TRUE(left_ground);
    EXPECT_TRUE(u.kinds(id).empty());
    EXPECT_NEAR(u.kit.transform(id)->local_position.y, 0.0f, 1e-3f) << "ended on the ground";
    // The move alone leads to x = 2, so a value above 6 has to come from the jump towards 12.
    EXPECT_GT(u.kit.transform(id)->local_position.x, 6.0f);
}

TEST(OrdersLua, ThroughTheSandbox) {
    UnitKit u;
    const auto id = spawn_unit(u, "arrive = 1");
    u.kit.run("me = instance(" + std::to_string(id) + ")");
    EXPECT_TRUE(u.kit.run("return Instance.queue_order(me, 'move', {position = {1, 0, 0}})").to_bool(false));
    EXPECT_TRUE(u.kit.run("return Instance.queue_order(me, function() return true end)").to_bool(false));
    // The value passed to to_bool is the opposite of the expected answer here and in the
    // neighbouring checks, so that a missing answer fails instead of passing unnoticed.
    EXPECT_FALSE(u.kit.run("return Instance.queue_order(me, 'null')").to_bool(true));
    EXPECT_TRUE(u.kit.run("return Instance.post(me, 'has_order', true)").to_bool(false));
    u.kit.run("Instance.post(me, 'set_turn_speed', 0.25)");
    EXPECT_FLOAT_EQ(u.order(id)->turn_speed, 0.25f);
    u.kit.run("Instance.post(me, 'abort_all_orders')");
    EXPECT_TRUE(u.kinds(id).empty());
    EXPECT_FALSE(u.kit.run("return Instance.post(me, 'has_order', true)").to_bool(true));
}

// The copy comes without an order component at all, not with an empty queue, so whoever wants to
// give it orders has to add the component first. Its transform is carried over.
TEST(OrdersCopy, AnObjectCopiedGoesOnWithoutItsOrders) {
    UnitKit u;
    const auto id = spawn_unit(u);
    u.queue(id, "'wait', 100");
    const auto copy =
        u.kit.run("return Scene.instance_copy(__kit_scene, instance(" + std::to_string(id) + "), {}).id").to_uint(0);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(u.order(copy), nullptr);
    EXPECT_NE(u.kit.transform(copy), nullptr);
}

}  // namespace
}  // namespace WorldTest
