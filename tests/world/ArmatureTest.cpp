// The armature component on the world kit, bound to small sources that a
// test loader hands out under "fbx-armature".
#include "ArmatureTestSupport.h"
#include "WorldTestSupport.h"

#include "object/TableHandle.h"
#include "resource/ResourceFactory.h"
#include "resource/ResourceLoader.h"
#include "world/ArmatureObjectComponent.h"

namespace WorldTest {
namespace {

// A kit with "armature" registered and the file rig.fbx served as `source`.
struct ArmatureKit {
    // Declared before the kit because the kit's initializer already registers it.
    std::shared_ptr<ArmatureObjectSubsystem> armatures = std::make_shared<ArmatureObjectSubsystem>();
    WorldKit kit;
    explicit ArmatureKit(std::shared_ptr<ArmatureSource> source = make_source({0, 1}, 30))
        : kit([this](SystemFactory& f) { f.register_system("armature", armatures); }, {{"rig.fbx", "rig"}}) {
        // Added after the kit is built but before anything is spawned, since a spawn is what looks
        // the armature up.
        kit.resources->add_loader("fbx-armature", false, std::make_shared<SourceLoader>(std::move(source)));
    }
    // Builds the object's component list as Lua text. `before` puts components ahead of the
    // armature and must end in a comma. The sibling comes last and counts the two messages it
    // names, so it joins once the armature is there.
    std::uint32_t spawn(const std::string& armature_keys, const std::string& before = "") {
        return kit.spawn("{" + before + "{'armature', {" + armature_keys +
                         "}}, {'sibling', {record = "
                         "{'animation_sequence_end', 'armature_connected'}}}}");
    }
    ArmatureObjectComponent* armature(std::uint32_t id) {
        return kit.component<ArmatureObjectComponent>(id, *armatures);
    }
};

TEST(ArmatureBinding, UnboundComponentsAnswerZeroAndNull) {
    // In turn: no key, a number, a table instead of a file name, and a file that can't be found.
    // None of them may stop the component from being created.
    for (const char* keys : {"", "armature = 5", "source = {}", "armature = 'missing.fbx'"}) {
        SCOPED_TRACE(keys);
        ArmatureKit a;
        const auto id = a.spawn(keys);
        ASSERT_NE(a.armature(id), nullptr) << "creation never fails";
        EXPECT_EQ(send(a.kit, id, "get_joint_index", {Argument::from_text("joint1")}).word(), 0u);
        EXPECT_EQ(send(a.kit, id, "get_frame_count").word(), 0u);
        EXPECT_EQ(send(a.kit, id, "get_socket_name", {Argument::from_int(0)}).value, 0u);
        a.kit.step(2);
        EXPECT_TRUE(a.kit.field(id, "frame").is_nil()) << "no update while unbound";
    }
}

// The fields are readable straight after the spawn, without a step. Joint numbers in messages
// count from 0, while the list in the "armature" field is a Lua table and counts from 1, so joint
// 2 is its third entry.
TEST(ArmatureBinding, BoundComponentNamesItsJointsAndFrames) {
    ArmatureKit a;
    const auto id = a.spawn("source = 'rig.fbx'");
    EXPECT_EQ(a.armature(id)->armature.joint_count, 3u);
    EXPECT_EQ(send(a.kit, id, "get_joint_index", {Argument::from_text("joint2")}).word(), 2u);
    EXPECT_EQ(send(a.kit, id, "get_frame_count").word(), 30u);
    EXPECT_STREQ(ObjectSubscribe::read_text(send(a.kit, id, "get_socket_name", {Argument::from_int(0)})), "$root");
    EXPECT_EQ(send(a.kit, id, "get_socket_name", {Argument::from_int(3)}).value, 0u) << "past the list";
    EXPECT_EQ(a.kit.field(id, "frames").to_int(0), 30);
    EXPECT_EQ(a.kit.field(id, "armature").get_at(1).to_string(), "$root");
    EXPECT_EQ(a.kit.field(id, "armature").get_at(3).to_string(), "joint2");
}

TEST(ArmatureJoints, JointSixtyFourReadsJointZero) {
    ArmatureKit a;
    const auto id = a.spawn("armature = 'rig.fbx'");
    a.kit.step();
    ArmatureObjectComponent* c = a.armature(id);
    // Reading a joint number of 64 or more falls back to the root instead of failing. The answer
    // is a pointer into the component's own joint, not a copy, so it follows later steps and lasts
    // only as long as the component.
    EXPECT_EQ(send(a.kit, id, "get_joint_position", {Argument::from_int(64)}).as_pointer(),
              &c->armature.joints[0].position);
    EXPECT_EQ(send(a.kit, id, "get_joint_transform", {Argument::from_int(70)}).as_pointer(),
              &c->armature.joints[0].global);
    EXPECT_EQ(send(a.kit, id, "get_joint_position", {Argument::from_int(2)}).as_pointer(),
              &c->armature.joints[2].position);
    const Argument to = send(a.kit, id, "get_joint_normal_to", {Argument::from_int(0), Argument::from_int(1)});
    // The answer points at the armature's single direction field, not at a vector made for this
    // call.
    EXPECT_EQ(to.as_pointer(), &c->armature.direction);
}

// A rate of 0.01 or 1 sets the offset straight away. A rate of 0.5 starts a tween that covers half
// of the remaining way on each step.
TEST(ArmatureSockets, TweensActAtOnceOrHalveUntilTheySnap) {
    struct Case {
        float rate;
        bool at_once;
    };
    for (const Case& c : {Case{0.01f, true}, Case{1.0f, true}, Case{0.5f, false}}) {
        SCOPED_TRACE(c.rate);
        ArmatureKit a;
        const auto id = a.spawn("armature = 'rig.fbx'");
        ArmatureObjectComponent* arm = a.armature(id);
        arm->armature.joints[1].angle_offset = Vector3(0, 0, 0.1f);
        const Vector3 target(0, 0, 1);
        send(a.kit, id, "set_socket_angle_offset", {Argument::from_int(1), v(target), f(c.rate)});
        // A reference into the component, so the loop below sees every step's new value.
        Vector3& offset = arm->armature.joints[1].angle_offset;
        if (c.at_once) {
            EXPECT_EQ(offset, target);
            continue;
        }
        // Sending the message only stores the tween; nothing moves before the next step.
        EXPECT_FLOAT_EQ(offset.z, 0.1f);
        // From 0.1 towards 1, halving gives 0.55, 0.775, 0.8875 and 0.94375. The last has a dot
        // product with the target above 0.9, but it is still visible for one step; the step after
        // it sets the target exactly and drops the tween.
        for (float expected : {0.55f, 0.775f, 0.8875f, 0.94375f, 1.0f}) {
            a.kit.step();
            EXPECT_NEAR(offset.z, expected, 1e-5f);
        }
        EXPECT_TRUE(arm->socket_tweens.empty()) << "snapped once the dot product passed 0.9";
    }
}

// The snap depends on the dot product with the target, which is 0 for a zero target whatever the
// offset. The tween therefore stays in the list, although after 30 halvings the offset is only
// about 1e-9.
TEST(ArmatureSockets, ZeroTargetNeverSnapsAndBadJointsAreIgnored) {
    ArmatureKit a;
    const auto id = a.spawn("armature = 'rig.fbx'");
    ArmatureObjectComponent* arm = a.armature(id);
    arm->armature.joints[2].angle_offset = Vector3(0, 1, 0);
    const Vector3 zero, far(5, 5, 5);
    send(a.kit, id, "set_socket_angle_offset", {Argument::from_int(2), v(zero), f(0.5f)});
    a.kit.step(30);
    EXPECT_EQ(arm->socket_tweens.size(), 1u);
    EXPECT_LT(arm->armature.joints[2].angle_offset.y, 1e-6f);
    // Joint 3 is the first one past the three that exist. Unlike the reading messages, which turn
    // 64 into the root, the setters must drop such a number, or the root would get the offset or
    // spin.
    for (int joint : {3, 63, 64, 1000}) {
        send(a.kit, id, "set_socket_angle_offset", {Argument::from_int(joint), v(far), f(0.5f)});
        send(a.kit, id, "set_socket_angle_offset", {Argument::from_int(joint), v(far), f(1.0f)});
        send(a.kit, id, "set_socket_angle_speed", {Argument::from_int(joint), v(far)});
    }
    EXPECT_EQ(arm->socket_tweens.size(), 1u) << "no tween for a joint the armature lacks";
    a.kit.step();
    for (const JointState& state : arm->armature.joints)
        EXPECT_NE(state.angle_speed, far);
}

// Joint 99 is a command, not a joint: it clears the spin of all joints and ignores the vector sent
// with it. Offsets already reached are kept, so joint 1 stays at the 0.2 it gained in two steps.
TEST(ArmatureSockets, JointNinetyNineStopsEverySpin) {
    ArmatureKit a;
    const auto id = a.spawn("armature = 'rig.fbx'");
    ArmatureObjectComponent* arm = a.armature(id);
    const Vector3 spin(0, 0.1f, 0);
    send(a.kit, id, "set_socket_angle_speed", {Argument::from_int(1), v(spin)});
    send(a.kit, id, "set_socket_angle_speed", {Argument::from_int(2), v(spin)});
    a.kit.step(2);
    EXPECT_NEAR(arm->armature.joints[1].angle_offset.y, 0.2f, 1e-6f);
    const Vector3 ignored(1, 1, 1);
    send(a.kit, id, "set_socket_angle_speed", {Argument::from_int(99), v(ignored)});
    a.kit.step(2);
    EXPECT_NEAR(arm->armature.joints[1].angle_offset.y, 0.2f, 1e-6f);
    EXPECT_EQ(arm->armature.joints[2].angle_speed, Vector3());
}

// At 0.65 frames a step a whole frame lasts one or two steps, so the callback may run twice for
// one pass. Frame 5 covers the positions 5.2 and 5.85. Twenty steps advance only 13 frames, so the
// range of 20 doesn't start over and reach the frame again.
TEST(ArmatureCallbacks, FrameCallbackRunsOnTheStepsOfItsFrame) {
    ArmatureKit a;
    const auto id = a.spawn("armature = 'rig.fbx', interpolate = false");
    a.kit.run("__frames = {}");
    // Adds one entry per call, so a longer list after a step means that the callback ran during
    // that step.
    OrvLua::Object callback = a.kit.eval("function() __frames[#__frames + 1] = 1 end");
    OrvLua::Object definition = a.kit.eval("{from = 0, to = 20}");
    send(a.kit, id, "define_animation", {Argument::from_text("walk"), Argument::from_lua(&definition)});
    send(a.kit, id, "play_animation", {Argument::from_text("walk")});
    send(a.kit, id, "set_frame_callback", {Argument::from_int(5), Argument::from_lua(&callback)});
    std::vector<int> steps_at_five;
    for (int step = 1; step <= 20; ++step) {
        const int before = a.kit.eval("#__frames").to_int(0);
        a.kit.step();
        if (a.kit.eval("#__frames").to_int(0) > before) {
            // The component's "frame" field has to agree with the frame that triggered the
            // callback by the time the step is over.
            EXPECT_EQ(a.kit.field(id, "frame").to_int(-1), 5) << step;
            steps_at_five.push_back(step);
        }
    }
    ASSERT_FALSE(steps_at_five.empty());
    EXPECT_LE(steps_at_five.size(), 2u);
}

// Without an armature no frame would ever arrive, so the callback runs inside the message itself
// and is then forgotten.
TEST(ArmatureCallbacks, UnboundFrameCallbackRunsAtOnceAndControllersNeedFunctions) {
    ArmatureKit a;
    const auto unbound = a.spawn("");
    a.kit.run("__ran = 0");
    OrvLua::Object callback = a.kit.eval("function() __ran = __ran + 1 end");
    send(a.kit, unbound, "set_frame_callback", {Argument::from_int(5), Argument::from_lua(&callback)});
    EXPECT_EQ(a.kit.eval("__ran").to_int(0), 1);
    a.kit.step(3);
    EXPECT_EQ(a.kit.eval("__ran").to_int(0), 1) << "not kept";

    const auto id = a.spawn("armature = 'rig.fbx'");
    OrvLua::Object controller = a.kit.eval("record('controller')");
    OrvLua::Object number = a.kit.eval("5");
    send(a.kit, id, "set_animation_controller", {Argument::from_lua(&controller)});
    // A value that isn't a function is ignored and leaves the earlier controller in place, which
    // is why the step below still reaches it.
    send(a.kit, id, "set_animation_controller", {Argument::from_lua(&number)});
    a.kit.clear_calls();
    a.kit.step();
    // The empty part between the commas is the animation's name: a fresh player has none. The
    // sibling hears of the same end as the controller.
    EXPECT_EQ(a.kit.calls(), std::vector<std::string>{"controller,,false"}) << "a fresh player ends at once";
    EXPECT_EQ(a.kit.sibling(id)->count("animation_sequence_end"), 1);
}

// The controller runs in the middle of the component's update and before the siblings are told.
// Once it has removed the component, that update must send nothing more, and the second step has
// to run without it.
TEST(ArmatureCallbacks, ControllerThatRemovesTheArmatureEndsTheStep) {
    ArmatureKit a;
    const auto id = a.spawn("armature = 'rig.fbx'");
    OrvLua::Object controller = a.kit.eval("function(self) Instance.remove_components(self, 'armature') end");
    send(a.kit, id, "set_animation_controller", {Argument::from_lua(&controller)});
    a.kit.step(2);
    EXPECT_EQ(a.armature(id), nullptr);
    EXPECT_EQ(a.kit.sibling(id)->count("animation_sequence_end"), 0) << "nothing sent from a removed component";
}

TEST(ArmatureLinks, CreationScaleLastsUntilATransformAnswers) {
    ArmatureKit a;
    const auto alone = a.spawn("armature = 'rig.fbx', scale = 2");
    // Checked without a step: the scale is already in the skin matrices when creation is over, and
    // it stays because no transform is there to replace it.
    EXPECT_EQ(a.armature(alone)->armature.joint_matrices[0], OrvMath::scaling(2, 2, 2));
    const auto placed = a.spawn("armature = 'rig.fbx', scale = 2", "{'transform', {position = {1, 0, 0}}}, ");
    a.kit.step();
    // With a transform, its world matrix replaces the creation scale completely; the two are not
    // multiplied.
    EXPECT_EQ(a.armature(placed)->armature.joints[0].global, a.kit.transform(placed)->world_matrix);
    // The armature holds the address of the transform's matrix, so it follows later moves without
    // being told.
    EXPECT_EQ(a.armature(placed)->armature.world_matrix, &a.kit.transform(placed)->world_matrix);
    EXPECT_EQ(a.kit.sibling(placed)->count("armature_connected"), 1) << "announced when the sibling joined";
}

TEST(ArmaturePlayback, EndReportsAndPlayRules) {
    ArmatureKit a;
    const auto id = a.spawn("armature = 'rig.fbx', interpolate = false");
    OrvLua::Object controller = a.kit.eval("record('end')");
    OrvLua::Object walk = a.kit.eval("{from = 0, to = 2}");
    OrvLua::Object run = a.kit.eval("{from = 10, to = 20}");
    OrvLua::Object keep = a.kit.eval("{replace = false}");
    send(a.kit, id, "set_animation_controller", {Argument::from_lua(&controller)});
    // A fresh player reports an end at its first update. Using that up here keeps it out of the
    // calls counted below.
    a.kit.step();  // the fresh player's end
    a.kit.clear_calls();
    send(a.kit, id, "define_animation", {Argument::from_text("walk"), Argument::from_lua(&walk)});
    send(a.kit, id, "define_animation", {Argument::from_text("run"), Argument::from_lua(&run)});
    send(a.kit, id, "play_animation", {Argument::from_text("walk")});
    a.kit.step(2);
    // Playing the running animation again must not restart it. The range of 2 ends on the fourth
    // step, at 2.6; a restart after two steps would have left it at 1.3 by then, with no end to
    // report.
    send(a.kit, id, "play_animation", {Argument::from_text("walk")});
    send(a.kit, id, "play_animation", {Argument::from_text("run"), Argument::from_lua(&keep)});
    EXPECT_EQ(a.armature(id)->armature.player.playback.start, 0.0f) << "replace false ignored while walking";
    a.kit.step(2);
    EXPECT_EQ(a.kit.calls(), std::vector<std::string>{"end,walk,false"}) << "ended once, not restarted";
    // An ended animation still counts as the current one until another takes its place, but it no
    // longer holds back a play with replace = false, as the next call shows.
    EXPECT_TRUE(ObjectSubscribe::read_bool(send(a.kit, id, "is_in_animation", {Argument::from_text("walk")})));
    send(a.kit, id, "play_animation", {Argument::from_text("run"), Argument::from_lua(&keep)});
    EXPECT_EQ(a.armature(id)->armature.player.playback.start, 10.0f) << "starts after the end";
    // The length is the frame count divided by the script speed, not a number of steps: these 10
    // frames give 10 but take 16 steps to play.
    EXPECT_EQ(send(a.kit, id, "get_animation_length", {Argument::from_text("run")}).word(), 10u);
}

// The same name can exist alone and in a group. The chosen group's definition is looked up first,
// and an empty group name goes back to the ones outside a group.
TEST(ArmaturePlayback, GroupsSpeedsAndLengths) {
    ArmatureKit a;
    const auto id = a.spawn("armature = 'rig.fbx'");
    ArmatureObjectComponent* arm = a.armature(id);
    OrvLua::Object plain = a.kit.eval("{from = 0, to = 30, speed = 2}");
    OrvLua::Object group = a.kit.eval("{walk = {from = 5, to = 9}, idle = 3}");
    send(a.kit, id, "define_animation", {Argument::from_text("walk"), Argument::from_lua(&plain)});
    send(a.kit, id, "define_animation_group", {Argument::from_text("soldier"), Argument::from_lua(&group)});
    // 30 frames at speed 2 give 15.
    EXPECT_EQ(send(a.kit, id, "get_animation_length", {Argument::from_text("walk")}).word(), 15u);
    send(a.kit, id, "set_animation_group", {Argument::from_text("soldier")});
    send(a.kit, id, "play_animation", {Argument::from_text("walk")});
    EXPECT_FLOAT_EQ(arm->armature.player.playback.start, 5.0f) << "the group's definition first";
    send(a.kit, id, "play_animation", {Argument::from_text("idle")});
    EXPECT_FLOAT_EQ(arm->armature.player.playback.start, 3.0f) << "a number gives from = to";
    send(a.kit, id, "set_animation_group", {Argument::from_text("")});
    send(a.kit, id, "play_animation", {Argument::from_text("walk")});
    // Changes the stored definition, so the length rises to 30, while the playback that already
    // started has its own copy of the speed and stays at 2 * 0.65 = 1.3.
    send(a.kit, id, "set_animation_speed", {Argument::from_text(""), f(1)});
    EXPECT_EQ(send(a.kit, id, "get_animation_length", {Argument::from_text("walk")}).word(), 30u);
    EXPECT_FLOAT_EQ(arm->armature.player.playback.speed, 1.3f) << "the running playback keeps its speed";
    send(a.kit, id, "remove_animation", {Argument::from_text("walk")});
    // An unknown name has length 0 and is not an error.
    EXPECT_EQ(send(a.kit, id, "get_animation_length", {Argument::from_text("walk")}).word(), 0u);
}

// Bindings, definitions and playback are not part of what is checked here; the table with its name
// must also be accepted back.
TEST(ArmatureSaving, SerializeWritesItsNameOnly) {
    ArmatureKit a;
    const auto id = a.spawn("armature = 'rig.fbx'");
    TableHandle saved = TableHandle::create(*a.kit.lua);
    EXPECT_TRUE(a.armature(id)->serialize(saved));
    EXPECT_EQ(saved.get("name").to_string(), "armature");
    EXPECT_TRUE(a.armature(id)->deserialize(saved));
}

// The joint and socket functions of the "Instance" table against a real armature.
TEST(ArmatureLua, JointAndSocketFunctions) {
    ArmatureKit a;
    const auto id = a.spawn("armature = 'rig.fbx'");
    const std::string self = std::to_string(id);
    // Sent twice because a fresh player does not take the first still frame.
    send(a.kit, id, "set_frame", {f(3)});
    send(a.kit, id, "set_frame", {f(3)});
    a.kit.step();
    const auto text = [&](const std::string& call) { return a.kit.eval("results(" + call + ")").to_string(); };
    // At frame 3 each joint after the root is moved 3 along x, plus its own height: joint 1 lands
    // on (3, 1) and joint 2 adds (3, 2) to reach (6, 3).
    EXPECT_EQ(text("Instance.get_joint_position(" + self + ", 1)"), "3,1,0");
    EXPECT_EQ(text("Instance.get_joint_position(" + self + ", 2)"), "6,3,0");
    // Lengths of 0 and 0.005 give the plain unit vector, just like 1, so a tiny length can't
    // shrink the answer to nothing. A negative length such as -2 does scale it and turns it round.
    for (const char* length : {"0", "0.005", "1"})
        EXPECT_EQ(text("Instance.get_joint_normal(" + self + ", 1, " + length + ")"), "0,1,0") << length;
    EXPECT_EQ(text("Instance.get_joint_normal(" + self + ", 1, -2)"), "0,-2,0");
    // The way from joint 1 to joint 2 is (3, 2, 0), with length 3.6056, so the unit vector is
    // (0.8321, 0.5547, 0). A length of -2 doubles and reverses it.
    EXPECT_EQ(text("Instance.get_joint_normal_to(" + self + ", 1, 2, 1)"), "0.8321,0.5547,0");
    EXPECT_EQ(text("Instance.get_joint_normal_to(" + self + ", 1, 2, -2)"), "-1.6641,-1.1094,0");
    a.kit.run("Instance.set_socket_angle_speed(" + self + ", 1, 0, 0.5, 0)");
    // The last argument is the rate. At 0 the offset is set at once, which is why it can be
    // checked below without a step.
    a.kit.run("Instance.set_socket_angle_offset(" + self + ", 2, 0, 0, 1, 0)");
    ArmatureObjectComponent* arm = a.armature(id);
    EXPECT_EQ(arm->armature.joints[1].angle_speed, Vector3(0, 0.5f, 0));
    EXPECT_EQ(arm->armature.joints[2].angle_offset, Vector3(0, 0, 1));
    EXPECT_TRUE(a.kit.lua->errors.empty());
}

}  // namespace
}  // namespace WorldTest
