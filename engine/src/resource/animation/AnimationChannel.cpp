/*
 * Turns key frames into joint matrices in two stages. First, one pose per joint is filled from the
 * bind pose or a single frame, or mixed from two other channels. Then the poses become matrices,
 * each chained onto its parent's. The second stage reads joint 0 of the armature but does not
 * write it, so the caller must set that matrix first.
 */
#include "resource/animation/AnimationChannel.h"

#include "resource/ArmatureSource.h"
#include "resource/animation/Armature.h"

#include "OrvMath/Matrix.h"

#include <algorithm>

namespace OrvEngine {

void AnimationChannel::from_bind_pose(const ArmatureSource& source) {
    poses.resize(source.joints.size());
    for (std::size_t j = 0; j < source.joints.size(); ++j) {
        const JointTransform& local = source.joints[j].local;
        poses[j] = JointPose{local.rotation, local.scale, local.translation};
    }
}

void AnimationChannel::from_frame(std::uint32_t frame, const ArmatureSource& source,
                                  const ArmatureAnimation& animation) {
    poses.assign(source.joints.size(), JointPose{});
    const ArmatureAnimation::Frame keys = animation.get_frame(frame);
    // With 5 joints and 3 available keys, poses 1 to 3 take keys 0 to 2 and pose 4 keeps the
    // default.
    for (std::size_t j = 1; j < poses.size(); ++j) {
        if (j - 1 >= keys.available)
            break;
        const ArmatureKey& key = keys.first[j - 1];
        poses[j] = JointPose{key.rotation, key.scale, key.translation};
    }
}

void AnimationChannel::blend(const AnimationChannel& a, const AnimationChannel& b, float t) {
    poses.resize(a.poses.size());
    for (std::size_t j = 0; j < a.poses.size(); ++j) {
        const JointPose& from = a.poses[j];
        const JointPose to = j < b.poses.size() ? b.poses[j] : JointPose{};
        poses[j].translation = from.translation + (to.translation - from.translation) * t;
        poses[j].scale = from.scale + (to.scale - from.scale) * t;
        poses[j].rotation = OrvMath::slerp(from.rotation, to.rotation, t);
    }
}

void AnimationChannel::compute_joint_matrices(const ArmatureSource&, Armature& armature) const {
    const Matrix mirror_z = OrvMath::scaling(1.0f, 1.0f, -1.0f);
    const std::uint32_t count = std::min<std::uint32_t>(armature.joint_count, Armature::max_joints);
    for (std::uint32_t j = 1; j < count; ++j) {
        const JointPose pose = j < poses.size() ? poses[j] : JointPose{};
        Matrix local =
            OrvMath::transformation(nullptr, nullptr, &pose.scale, nullptr, &pose.rotation, &pose.translation);
        if (j == 1)
            local = local * mirror_z;
        const JointState& state = armature.joints[j];
        const Vector3& offset = state.angle_offset;
        // The test is on the squared length, so offsets up to about 0.032 radians are ignored:
        // 0.03 gives 0.0009 and is skipped, 0.04 gives 0.0016 and turns the joint.
        if (OrvMath::length_sq(offset) > 0.001f)
            local = OrvMath::rotation_axis({1, 0, 0}, offset.x) * OrvMath::rotation_axis({0, 1, 0}, offset.y) *
                    OrvMath::rotation_axis({0, 0, 1}, offset.z) * local;
        const std::int32_t parent = state.parent;
        // Joints run in ascending order, so an earlier parent already holds this pass's matrix; a
        // later one would still hold the last update's.
        if (parent >= 0 && static_cast<std::uint32_t>(parent) < j)
            armature.joint_matrices[j] = local * armature.joint_matrices[parent];
    }
}

}  // namespace OrvEngine
