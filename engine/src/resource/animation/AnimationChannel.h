// The pose evaluator of skeletal animation: one pose per joint of an armature
// source, filled from the bind pose or one key frame, blended between two
// frames, and turned into joint matrices along the parent chain.
#pragma once

#include "OrvMath/Vector.h"

#include <cstdint>
#include <vector>

namespace OrvEngine {

class Armature;
class ArmatureAnimation;
class ArmatureSource;

struct JointPose {
    OrvMath::Quaternion rotation;  // all zero by default, not the identity
    Vector3 scale{1.0f, 1.0f, 1.0f};
    Vector3 translation;
};

class AnimationChannel {
public:
    void from_bind_pose(const ArmatureSource& source);
    // One default pose per joint record; pose j takes key j - 1 of the frame,
    // where the frame has that key (pose 0, the root, stays default).
    void from_frame(std::uint32_t frame, const ArmatureSource& source, const ArmatureAnimation& animation);
    // Translations and scales linear, rotations by slerp; as many poses as a.
    void blend(const AnimationChannel& a, const AnimationChannel& b, float t);
    // Joint matrices 1 .. joint count - 1 of the armature (at most 64): the
    // pose, joint 1 mirrored in z, the joint's angle offset before the pose,
    // times the parent's matrix of this pass. A parent that is not an earlier
    // joint counts as none: the joint keeps its matrix.
    void compute_joint_matrices(const ArmatureSource& source, Armature& armature) const;

    std::vector<JointPose> poses;
};

}  // namespace OrvEngine
