#include "resource/ArmatureSource.h"

namespace OrvEngine {

namespace {

void decompose(JointTransform& transform) {
    OrvMath::decompose(transform.matrix, transform.scale, transform.rotation, transform.translation);
}

}  // namespace

ArmatureJoint::ArmatureJoint() {
    for (JointTransform* t : {&global, &local, &inverse_global}) {
        t->matrix = Matrix::identity();
        t->translation = Vector3();
        t->scale = Vector3();
        t->rotation = OrvMath::Quaternion();
    }
}

ArmatureSource::ArmatureSource() { reset(); }

void ArmatureSource::reset() {
    joints.assign(1, ArmatureJoint());
    joint_index.clear();
    joint_names.assign(1, "$root");
    animation = ArmatureAnimation();
}

void ArmatureSource::compute_bind_pose() {
    for (ArmatureJoint& joint : joints) {
        decompose(joint.local);
        joint.global.matrix = joint.local.matrix;
    }
    for (ArmatureJoint& joint : joints) {
        if (joint.parent >= 0 && static_cast<std::size_t>(joint.parent) < joints.size())
            joint.global.matrix = joint.global.matrix * joints[static_cast<std::size_t>(joint.parent)].global.matrix;
        decompose(joint.global);
    }
    for (ArmatureJoint& joint : joints) {
        // A matrix without an inverse leaves the result as the inverse leaves it.
        OrvMath::inverse(joint.inverse_global.matrix, joint.global.matrix);
        decompose(joint.inverse_global);
    }
}

}  // namespace OrvEngine
