// The runtime skeleton of an object: up to 64 joints of a bound armature
// source with their matrices and states, and the animation player.
//
// After every update the joint matrices hold skin matrices (inverse global
// bind × global); the global matrices and world positions are in the joint
// states. Joint 0 follows the object's world matrix while one is linked.
#pragma once

#include "resource/animation/AnimationPlayback.h"

#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

#include <cstdint>

namespace OrvEngine {

class ArmatureSource;

struct JointState {
    Vector3 angle_offset;  // extra rotation in the joint's own frame (radians)
    Vector3 angle_speed;   // added to the offset every step
    Vector3 position;      // world position after the last update
    std::int32_t parent = 0;
    Matrix global;
};

struct SocketTween {
    std::uint32_t joint = 0;
    Vector3 target;
    float rate = 0.0f;
};

class Armature {
public:
    static constexpr std::uint32_t max_joints = 64;

    Armature();
    // Leaves the source's users.
    ~Armature();
    Armature(const Armature&) = delete;
    Armature& operator=(const Armature&) = delete;

    // Leaves the old source's users and joins the new one's (null unbinds).
    void bind(ArmatureSource* bound);
    // The source's joints changed (a reload): the joint count and parents
    // are read again; offsets, speeds and the player's state stay.
    void rebind();
    // The source is going away: unbound, without touching its list.
    void forget_source(const ArmatureSource* dying);
    bool is_bound() const { return source != nullptr; }
    // World matrix into joint 0, offsets += speeds, the player, then global,
    // position and skin matrix per joint. False when the player's controller
    // ended the owner.
    bool update();

    ArmatureSource* source = nullptr;
    std::uint32_t joint_count = 0;
    Matrix joint_matrices[max_joints];
    JointState joints[max_joints];
    ArmatureAnimater player;
    const Matrix* world_matrix = nullptr;
    float global_speed = 1.0f;
    Vector3 direction;
};

}  // namespace OrvEngine
