// The animation player on small sources built in code: advancing, the end
// rules, the frames that make the pose and the step counts.
#include "ArmatureTestSupport.h"

#include "resource/animation/Armature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace WorldTest {
namespace {

using namespace OrvEngine;

// Stands in for the game's answer to an animation's end. Its presence matters as much as its
// record: a range that doesn't loop stops at its end with a controller, but starts over without
// one.
struct RecordingController : AnimationControllerInterface {
    bool animation_sequence_end(int reason, AnimationPlayback& playback) override {
        // The playback arrives by reference and is copied here, so the record keeps the values of
        // the moment of the report while the player goes on changing its own.
        ends.push_back(playback);
        reasons.push_back(reason);
        return true;
    }
    std::vector<AnimationPlayback> ends;
    std::vector<int> reasons;
};

struct Player {
    // Declared before the armature, which is bound to the raw pointer, so the source is destroyed
    // after it.
    std::shared_ptr<ArmatureSource> source;
    Armature armature;

    // The list gives the parent of each joint after the root, so {0, 1} makes a chain of three
    // joints: the root, joint 1 under it and joint 2 under joint 1.
    explicit Player(int frames, bool interpolate) : source(make_source({0, 1}, frames)) {
        armature.bind(source.get());
        armature.player.interpolate = interpolate;
    }
    // A range that runs downwards is marked as reverse, and the speed stays positive. Script speed
    // 1 comes to 0.65 frames a step, so 2 gives the 1.3 checked below.
    void play(float from, float to, float script_speed = 1.0f, bool loop = false) {
        AnimationPlayback definition;
        definition.id = 7;
        definition.reverse = from > to;
        definition.speed = script_speed * AnimationPlayback::frames_per_script_speed;
        definition.start = from;
        definition.end = to;
        definition.current = from;
        armature.player.start_playback(definition, loop ? AnimationPlayback::loop_flag : 0u);
    }
    // The frame the pose shows (x of joint 1's translation).
    float shown() const { return armature.player.channel.poses[1].translation.x; }
    // The pose is taken before the playback advances: the first step after play() shows the start
    // frame itself, and the current frame is then already one advance ahead of the pose.
    float step() {
        armature.update();
        return shown();
    }
};

// Ten frames at 0.65 a step need 15.4 advances, so the sixteenth step ends the range. That step
// still shows 10 + 15 * 0.65 = 19.75, cut to 19, before it advances to 20.4 and passes the end.
// Frame 20 is therefore not shown.
TEST(AnimationPlaybackRange, ForwardRangePlaysItsFramesAndEndsAfterSixteenSteps) {
    Player p(30, false);
    RecordingController controller;
    p.armature.player.controller = &controller;
    p.play(10, 20);
    std::vector<float> frames;
    int steps = 0;
    // The cap of 40 lets the test fail on the step count instead of hanging when no end is
    // reported.
    while (controller.ends.empty() && steps < 40) {
        frames.push_back(p.step());
        ++steps;
    }
    EXPECT_EQ(steps, 16);
    EXPECT_FLOAT_EQ(frames.front(), 10.0f);
    EXPECT_FLOAT_EQ(frames.back(), 19.0f);
    for (float f : frames)
        EXPECT_TRUE(f >= 10.0f && f <= 19.0f) << f;
    // State 1 marks a playback that has ended; one that repeats stays at 0.
    EXPECT_EQ(p.armature.player.playback.state, 1u);
    // An end counts as interrupted when the playback stopped more than one frame short of its end,
    // here below 19.
    EXPECT_FALSE(controller.ends[0].end - 1.0f > controller.ends[0].current) << "not interrupted";
}

TEST(AnimationPlaybackRange, ReverseRangeShowsItsFramesWithAndWithoutInterpolation) {
    for (bool interpolate : {true, false}) {
        SCOPED_TRACE(interpolate);
        Player p(30, interpolate);
        RecordingController controller;
        p.armature.player.controller = &controller;
        p.play(20, 10);
        float highest = -1.0f, lowest = 100.0f;
        while (controller.ends.empty()) {
            const float f = p.step();
            highest = std::max(highest, f);
            lowest = std::min(lowest, f);
        }
        // Whole frames in reverse read one above the truncated position, so the start at 20 shows
        // 21, while blending begins at 20 exactly. Both modes bottom out at 11, not at the range's
        // end of 10.
        EXPECT_FLOAT_EQ(highest, interpolate ? 20.0f : 21.0f);
        EXPECT_FLOAT_EQ(lowest, 11.0f);
    }
}

TEST(AnimationPlaybackEnd, WithoutAControllerANonLoopingAnimationRepeats) {
    Player p(30, false);
    p.play(0, 3);
    std::vector<float> frames;
    for (int i = 0; i < 12; ++i)
        frames.push_back(p.step());
    // The positions are 0, 0.65, 1.3, 1.95 and 2.6. The next, 3.25, passes the end and the range
    // starts again from 0, not from 0.25, so the pattern repeats every five steps.
    EXPECT_EQ(frames, (std::vector<float>{0, 0, 1, 1, 2, 0, 0, 1, 1, 2, 0, 0}));
    EXPECT_EQ(p.armature.player.playback.state, 0u);
}

TEST(AnimationPlaybackEnd, LoopDropsTheExcessEvenWithAController) {
    Player p(30, false);
    RecordingController controller;
    p.armature.player.controller = &controller;
    p.play(0, 3, 1.0f, true);
    // Twelve steps pass the end of this range twice, after the fifth and the tenth, so a report
    // would have shown up by now.
    for (int i = 0; i < 12; ++i)
        p.step();
    EXPECT_TRUE(controller.ends.empty());
}

TEST(AnimationPlaybackEnd, StopMidwayReportsInterruptedAndKeepsThePose) {
    Player p(30, false);
    RecordingController controller;
    p.armature.player.controller = &controller;
    p.play(0, 20);
    // Eight steps bring the playback to 5.2, far enough below 19 to count as interrupted.
    for (int i = 0; i < 8; ++i)
        p.step();
    const float current = p.armature.player.playback.current;
    ASSERT_TRUE(p.armature.player.stop());
    ASSERT_EQ(controller.ends.size(), 1u);
    EXPECT_TRUE(controller.ends[0].end - 1.0f > controller.ends[0].current) << "interrupted";
    const float held = p.step();
    EXPECT_FLOAT_EQ(held, std::trunc(current));
    p.step();
    EXPECT_FLOAT_EQ(p.step(), held) << "the pose stays on its frame";
    EXPECT_FLOAT_EQ(p.armature.player.playback.current, current);
    // Steps after the stop must not report the same end a second time.
    EXPECT_EQ(controller.ends.size(), 1u);
}

// Playing the range that is already running must not restart it. The definition asks for frame 0,
// but the player stays at 3.25 after five steps and takes over only the new speed. Both calls use
// the same id, so the changed start is what makes the last call jump.
TEST(AnimationPlaybackStart, SameRangeContinuesItsFrame) {
    Player p(30, false);
    p.play(0, 20);
    for (int i = 0; i < 5; ++i)
        p.step();
    const float current = p.armature.player.playback.current;
    p.play(0, 20, 2.0f);
    EXPECT_FLOAT_EQ(p.armature.player.playback.current, current) << "no jump";
    EXPECT_FLOAT_EQ(p.armature.player.playback.speed, 1.3f);
    p.play(5, 20);
    EXPECT_FLOAT_EQ(p.armature.player.playback.current, 5.0f) << "another range starts at its start";
}

TEST(AnimationPlaybackSteps, StepsUntilAFrame) {
    struct Case {
        int frame;
        float speed, effective;
        int expected;
    };
    // From frame 2, -1 counts to the end of the range: 28 / 0.65 = 43.08, giving 43. A frame
    // already passed gives 0, even at speed 0. Otherwise the answer is capped at 1000, which also
    // stands for a speed of 0 in either factor; frame 1302 would need about 2000 steps.
    for (const Case& c : {Case{-1, 1, 1, 43}, Case{1, 1, 1, 0}, Case{1302, 1, 1, 1000}, Case{10, 0, 1, 1000},
                          Case{1, 0, 1, 0}, Case{10, 1, 0, 1000}, Case{-1, 0, 0, 1000}}) {
        SCOPED_TRACE(std::to_string(c.frame) + " speed " + std::to_string(c.speed));
        Player p(40, false);
        p.play(0, 30, c.speed);
        p.armature.player.playback.current = 2.0f;
        p.armature.player.effective_speed = c.effective;
        EXPECT_EQ(p.armature.player.get_steps_until_frame(c.frame), c.expected);
    }
}

TEST(AnimationPlaybackPose, FractionalFrameBlendsWithInterpolation) {
    for (bool interpolate : {true, false}) {
        Player p(10, interpolate);
        p.armature.player.set_frame(4.25f);  // a fresh player keeps frame 0 once
        p.armature.player.set_frame(4.25f);
        p.step();
        EXPECT_FLOAT_EQ(p.shown(), interpolate ? 4.25f : 4.0f) << interpolate;
    }
}

TEST(AnimationPlaybackPose, NoFramesShowTheBindPose) {
    Player p(0, true);
    p.play(0, 10);
    p.step();
    // With no frames to sample, joint 1 falls back to its own bind translation, one unit up from
    // the root.
    EXPECT_EQ(p.armature.player.channel.poses[1].translation, Vector3(0, 1, 0));
}

TEST(AnimationPlaybackPose, NegativeStillFrameShowsTheLastFrameOnlyWithInterpolation) {
    for (bool interpolate : {true, false}) {
        Player p(10, interpolate);
        // Set twice because a fresh player does not take its first still frame.
        p.armature.player.set_frame(-3.0f);
        p.armature.player.set_frame(-3.0f);
        p.step();
        EXPECT_FLOAT_EQ(p.shown(), interpolate ? 9.0f : 0.0f) << interpolate;
    }
}

TEST(AnimationPlaybackPose, FreshPlayerWithAControllerEndsOnceAtItsFirstUpdate) {
    Player p(10, false);
    RecordingController controller;
    p.armature.player.controller = &controller;
    p.step();
    p.step();
    ASSERT_EQ(controller.ends.size(), 1u);
    // The id 0 shows that the report is about the player's initial, empty playback, as play() uses
    // 7. The second step adds no further report.
    EXPECT_EQ(controller.ends[0].id, 0u);
}

TEST(AnimationPlaybackPose, FirstStillFrameOfAFreshPlayerKeepsFrameZero) {
    Player p(10, true);
    p.armature.player.set_frame(5.0f);
    EXPECT_FLOAT_EQ(p.armature.player.playback.current, 0.0f);
    p.armature.player.set_frame(5.0f);
    EXPECT_FLOAT_EQ(p.armature.player.playback.current, 5.0f) << "the still range has ended now";
    p.armature.player.set_frame(std::nanf(""));
    EXPECT_FLOAT_EQ(p.armature.player.playback.current, 0.0f) << "not a number reads 0";
}

TEST(AnimationPlaybackSkin, SkinMatricesAreTheInverseBindTimesTheGlobalMatrices) {
    Player p(5, false);
    Matrix world = OrvMath::translation(3, 0, 0);
    p.armature.world_matrix = &world;
    p.armature.player.set_frame(2.0f);
    p.step();
    for (std::uint32_t j = 0; j < p.armature.joint_count; ++j) {
        // Vectors are rows here, so the left factor acts first: a vertex goes from the bind pose
        // into the joint's space and from there to the world. The globals already contain the
        // world matrix.
        const Matrix expected = p.source->joints[j].inverse_global.matrix * p.armature.joints[j].global;
        EXPECT_EQ(p.armature.joint_matrices[j], expected) << j;
        const Vector3 at = OrvMath::transform_coord(Vector3(), p.armature.joints[j].global);
        EXPECT_EQ(p.armature.joints[j].position, at) << j;
    }
    // The root has no offset of its own, so it lies exactly where the world matrix puts it.
    EXPECT_EQ(p.armature.joints[0].position, Vector3(3, 0, 0));
}

}  // namespace
}  // namespace WorldTest
