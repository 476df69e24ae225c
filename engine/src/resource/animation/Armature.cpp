/*
 * Ties an armature to its source's list of users and runs the skeleton's step. An update moves the
 * angle offsets, lets the player write the global joint matrices, then turns these into skin
 * matrices. The destructor unbinds, so the source's list keeps no pointer to a dead armature.
 */
#include "resource/animation/Armature.h"

#include "resource/ArmatureSource.h"

#include <algorithm>

namespace OrvEngine {

Armature::Armature() {
    for (Matrix& m : joint_matrices)
        m = Matrix::identity();
}

Armature::~Armature() { bind(nullptr); }

void Armature::bind(ArmatureSource* bound) {
    if (source != bound) {
        if (source) {
            auto& users = source->users;
            users.erase(std::remove(users.begin(), users.end(), this), users.end());
        }
        if (bound)
            bound->users.push_back(this);
        source = bound;
    }
    rebind();
}

void Armature::rebind() {
    joint_count = source ? static_cast<std::uint32_t>(std::min<std::size_t>(source->joints.size(), max_joints)) : 0;
    for (std::uint32_t j = 0; j < joint_count; ++j)
        joints[j].parent = source->joints[j].parent;
}

void Armature::forget_source(const ArmatureSource* dying) {
    if (source != dying)
        return;
    source = nullptr;
    joint_count = 0;
}

bool Armature::update() {
    if (source == nullptr)
        return true;
    // Must come before the player runs, since child joints multiply by this matrix.
    if (world_matrix != nullptr)
        joint_matrices[0] = *world_matrix;
    for (std::uint32_t j = 0; j < joint_count; ++j)
        joints[j].angle_offset += joints[j].angle_speed;
    if (!player.update(*this))
        return false;
    // Runs after the player has finished, because children need their parents' global matrices;
    // global and position are read before the skin matrix replaces them.
    for (std::uint32_t j = 0; j < joint_count; ++j) {
        JointState& state = joints[j];
        state.global = joint_matrices[j];
        state.position = OrvMath::transform_coord(Vector3(), joint_matrices[j]);
        joint_matrices[j] = source->joints[j].inverse_global.matrix * joint_matrices[j];
    }
    return true;
}

}  // namespace OrvEngine
