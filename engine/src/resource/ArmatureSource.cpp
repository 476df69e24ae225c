#include "resource/ArmatureSource.h"

#include "resource/animation/Armature.h"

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

ArmatureSource::~ArmatureSource() {
    // A source freed while armatures use it (a script's free) leaves them
    // unbound rather than reading a dead joint list.
    const std::vector<Armature*> left = std::move(users);
    users.clear();
    for (Armature* user : left)
        user->forget_source(this);
}

void ArmatureSource::notify_users() {
    // A copy: binding again leaves and rejoins the list.
    const std::vector<Armature*> bound = users;
    for (Armature* user : bound)
        user->rebind();
}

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
