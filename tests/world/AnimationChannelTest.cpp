// The pose evaluator and the key-frame store of armature sources.
#include "ArmatureTestSupport.h"

#include "resource/animation/AnimationChannel.h"
#include "resource/animation/Armature.h"

#include <gtest/gtest.h>

#include <cmath>

namespace WorldTest {
namespace {

using namespace OrvEngine;

// Matrices here act on row vectors, so the translation is in the fourth row and a product applies
// its left factor first.
Vector3 row(const Matrix& m) { return Vector3(m.m[3][0], m.m[3][1], m.m[3][2]); }

void expect_matrix(const Matrix& actual, const Matrix& expected, const char* what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], 1e-5f) << what << " [" << r << "][" << c << "]";
}

TEST(AnimationChannelPoses, RootOnlySourceHasOnePoseAndNoMatrix) {
    auto source = make_source({}, 0);
    AnimationChannel channel;
    channel.from_bind_pose(*source);
    ASSERT_EQ(channel.poses.size(), 1u);
    Armature armature;
    armature.bind(source.get());
    armature.joint_matrices[0] = OrvMath::translation(1, 2, 3);
    // A marker in a slot the source has no joint for. It must survive, as the root's matrix is an
    // input and there is nothing below it to compute.
    armature.joint_matrices[1] = OrvMath::translation(7, 7, 7);
    channel.compute_joint_matrices(*source, armature);
    EXPECT_EQ(row(armature.joint_matrices[1]), Vector3(7, 7, 7)) << "nothing computed";
}

TEST(AnimationChannelPoses, JointOneIsMirroredInZWhateverItsParentAndOthersAreNot) {
    // The list starts at joint 1 and the root is implied: joint 1 hangs under the root and joint 2
    // under joint 1, three poses in all.
    auto source = make_source({0, 1}, 1);
    AnimationChannel channel;
    channel.from_bind_pose(*source);
    channel.poses[1].translation = Vector3(1, 2, 3);
    channel.poses[2].translation = Vector3(0, 0, 1);
    Armature armature;
    armature.bind(source.get());
    // The root's matrix places the whole armature and has to be set before the computation, which
    // reads it.
    armature.joint_matrices[0] = OrvMath::translation(10, 0, 0);
    channel.compute_joint_matrices(*source, armature);
    expect_matrix(armature.joint_matrices[1],
                  OrvMath::translation(1, 2, 3) * OrvMath::scaling(1, 1, -1) * OrvMath::translation(10, 0, 0),
                  "joint 1");
    // The pose (1, 2, 3) is mirrored to (1, 2, -3) and then moved by the root's 10 to (11, 2, -3).
    // The child's step of 1 along z passes through the same mirror and ends at -4.
    EXPECT_EQ(row(armature.joint_matrices[1]), Vector3(11, 2, -3));
    EXPECT_EQ(row(armature.joint_matrices[2]), Vector3(11, 2, -4)) << "the child goes along the mirror";
}

TEST(AnimationChannelPoses, NegativeOrLaterParentKeepsTheJointsMatrix) {
    // Joint 2 gets no parent, one that comes after it, or one beyond the last joint. A parent's
    // matrix must be ready before its child's, so such a joint is skipped and keeps what it held.
    for (int parent : {-1, 3, 200}) {
        SCOPED_TRACE(parent);
        auto source = make_source({0, parent, 1}, 1);
        AnimationChannel channel;
        channel.from_bind_pose(*source);
        Armature armature;
        armature.bind(source.get());
        armature.joint_matrices[2] = OrvMath::translation(5, 5, 5);
        channel.compute_joint_matrices(*source, armature);
        EXPECT_EQ(row(armature.joint_matrices[2]), Vector3(5, 5, 5));
        // A skipped joint doesn't stop the ones after it, and nothing of its (5, 5, 5) enters
        // here.
        EXPECT_EQ(row(armature.joint_matrices[3]), Vector3(0, 4, 0)) << "joint 3 under joint 1";
    }
}

TEST(AnimationChannelPoses, AngleOffsetsAboveTheThresholdTurnXThenYThenZBeforeThePose) {
    struct Case {
        Vector3 offset;
        bool turns;
    };
    // The first two cases lie just on either side of the limit: 0.0316 squared is 0.00099856 and
    // 0.0317 squared is 0.00100489. The third turns about three axes at once, so a wrong order of
    // rotations shows.
    for (const Case& c : {Case{{0, 0, 0.0316f}, false}, Case{{0, 0, 0.0317f}, true}, Case{{0.3f, 0.5f, 0.7f}, true}}) {
        SCOPED_TRACE(c.offset.z);
        auto source = make_source({0, 1}, 1);
        AnimationChannel channel;
        channel.from_bind_pose(*source);
        Armature armature;
        armature.bind(source.get());
        // The offset belongs to the armature's joint and not to the channel, so it adds to
        // whatever pose is played.
        armature.joints[2].angle_offset = c.offset;
        channel.compute_joint_matrices(*source, armature);
        // The expected matrix is built left to right in the order of effect: the x, y and z turns,
        // then the pose, then the parent. Below the limit the pose stands alone.
        Matrix local = OrvMath::translation(0, 2, 0);
        if (c.turns)
            local = OrvMath::rotation_axis({1, 0, 0}, c.offset.x) * OrvMath::rotation_axis({0, 1, 0}, c.offset.y) *
                    OrvMath::rotation_axis({0, 0, 1}, c.offset.z) * local;
        expect_matrix(armature.joint_matrices[2], local * armature.joint_matrices[1], "joint 2");
    }
}

TEST(AnimationChannelPoses, BlendEndsGiveEitherChannel) {
    auto source = make_source({0, 1}, 6);
    AnimationChannel a, b, mixed;
    // In these sources joint 1's x equals the frame number, so the two channels hold 2 and 5.
    a.from_frame(2, *source, source->animation);
    b.from_frame(5, *source, source->animation);
    // The rotations are set by hand to differ, as the blend of equal ones would prove nothing.
    b.poses[1].rotation = OrvMath::quaternion_rotation_axis({0, 1, 0}, 1.0f);
    a.poses[1].rotation = OrvMath::Quaternion{0, 0, 0, 1};
    mixed.blend(a, b, 0.0f);
    EXPECT_EQ(mixed.poses[1].translation, a.poses[1].translation);
    mixed.blend(a, b, 1.0f);
    EXPECT_EQ(mixed.poses[1].translation, b.poses[1].translation);
    EXPECT_EQ(mixed.poses[2].scale, b.poses[2].scale);
    // Compared with what slerp gives at 1 and not with the second rotation itself, which it may
    // miss by rounding.
    const OrvMath::Quaternion end = OrvMath::slerp(a.poses[1].rotation, b.poses[1].rotation, 1.0f);
    EXPECT_FLOAT_EQ(mixed.poses[1].rotation.y, end.y);
    EXPECT_FLOAT_EQ(mixed.poses[1].rotation.w, end.w);
    mixed.blend(a, b, 0.25f);
    // A quarter of the way from 2 to 5: 2 + 0.25 * 3 = 2.75.
    EXPECT_FLOAT_EQ(mixed.poses[1].translation.x, 2.75f);
}

TEST(AnimationChannelFrames, FramesBeyondTheLastAndNoFrames) {
    auto source = make_source({0, 1}, 4);
    AnimationChannel channel;
    // Frame 3 is the last of four, and later numbers are held to it. The largest 32-bit value
    // would expose an index that wraps round.
    for (std::uint32_t frame : {3u, 4u, 99u, 0xFFFFFFFFu}) {
        channel.from_frame(frame, *source, source->animation);
        EXPECT_FLOAT_EQ(channel.poses[1].translation.x, 3.0f) << frame;
        EXPECT_FLOAT_EQ(channel.poses[2].translation.y, 2.0f) << frame;
    }
    auto empty = make_source({0, 1}, 0);
    // The channel still holds poses of the other source, so the defaults checked below show that
    // they were replaced.
    channel.from_frame(7, *empty, empty->animation);
    ASSERT_EQ(channel.poses.size(), 3u);
    EXPECT_EQ(channel.poses[1].translation, Vector3()) << "default pose without keys";
    EXPECT_EQ(channel.poses[1].scale, Vector3(1, 1, 1));
    EXPECT_EQ(empty->animation.get_frame(7).available, 0u);
}

TEST(AnimationChannelFrames, FlipRootZRedecomposesTheFirstKeyOfEveryFrame) {
    // Keys lie frame by frame, two to a frame, so the first key of frame f is at index f * 2.
    ArmatureAnimation animation;
    const Matrix keys[4] = {Matrix::identity(), OrvMath::translation(5, 5, 5), OrvMath::translation(1, 2, 3),
                            OrvMath::translation(6, 6, 6)};
    animation.set_keys(keys, 2, 2);
    animation.flip_root_z();
    // diag(1, 1, -1) decomposes to unit scales and the quaternion of its rows
    // taken as they are: trace 2 gives (0, 0, 0, sqrt(2) / 2).
    for (int f = 0; f < 2; ++f) {
        const ArmatureKey& key = animation.keys[static_cast<std::size_t>(f) * 2];
        EXPECT_EQ(key.scale, Vector3(1, 1, 1)) << f;
        EXPECT_FLOAT_EQ(key.rotation.x, 0.0f);
        EXPECT_FLOAT_EQ(key.rotation.y, 0.0f);
        EXPECT_FLOAT_EQ(key.rotation.z, 0.0f);
        EXPECT_NEAR(key.rotation.w, std::sqrt(2.0f) / 2.0f, 1e-6f);
        // After the flip the key's matrix no longer agrees with its scale, rotation and
        // translation. Code that reads the matrix gets the unflipped key.
        EXPECT_EQ(key.matrix, keys[f * 2]) << "the matrix is kept";
    }
    EXPECT_EQ(animation.keys[0].translation, Vector3(0, 0, 0));
    // The flip negates z and leaves x and y: (1, 2, 3) becomes (1, 2, -3).
    EXPECT_EQ(animation.keys[2].translation, Vector3(1, 2, -3));
    EXPECT_EQ(animation.keys[1].translation, Vector3(5, 5, 5)) << "other joints untouched";
    EXPECT_EQ(animation.keys[3].translation, Vector3(6, 6, 6));
}

TEST(AnimationChannelHostile, SeventyJointsBadParentsAndMissingKeysStayInBounds) {
    // 69 entries plus the implied root make 70 joints, more than an armature holds.
    std::vector<int> parents(69);
    for (int j = 0; j < 69; ++j)
        parents[j] = j;  // each under the one before
    auto big = make_source(parents, 2);
    Armature armature;
    armature.bind(big.get());
    // The armature stops at 64 joints while the channel below keeps all 70 poses, so the
    // computation has to stop at the smaller count.
    EXPECT_EQ(armature.joint_count, 64u);
    AnimationChannel channel;
    channel.from_frame(1, *big, big->animation);
    EXPECT_EQ(channel.poses.size(), 70u);
    channel.compute_joint_matrices(*big, armature);
    // Joint 63 is the last one the armature has room for. Frame 1 moves a joint by 1 along x, so
    // the chain adds up to 63.
    EXPECT_FLOAT_EQ(row(armature.joint_matrices[63]).x, 63.0f) << "each joint one further along x";

    auto short_keys = make_source({0, 1, 2}, 3);
    // With one key per frame, joint 1 has a key and joint 2 has none. Reading on would give joint
    // 2 the key of another frame.
    short_keys->animation.joint_count = 1;  // fewer keys per frame than joints - 1
    channel.from_frame(2, *short_keys, short_keys->animation);
    EXPECT_EQ(channel.poses[2].translation, Vector3()) << "no key: default";
    // Now frame 2 points at key 2 * 1 = 2 in a list of one, so the stored counts can't be relied
    // on without checking the list's size.
    short_keys->animation.keys.resize(1);
    channel.from_frame(2, *short_keys, short_keys->animation);
    EXPECT_EQ(channel.poses[1].translation, Vector3()) << "past the key list: default";
}

}  // namespace
}  // namespace WorldTest
