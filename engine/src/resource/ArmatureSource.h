// An armature source: the joints of a skeleton in joint order (joint 0 is
// "$root", every parent before its children) with their bind transforms, the
// joints' names, and the key frames. The joint record is the native armature
// file's, field for field.
//
// The runtime armatures bound to it are its users (not owned): a reload tells
// them to bind again, so none keeps the old joint count; a source that dies
// first leaves them unbound. Main thread only.
#pragma once

#include "resource/ArmatureAnimation.h"
#include "resource/Resource.h"

#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace OrvEngine {

class Armature;

struct ArmatureJoint {
    std::int32_t parent = -1;  // negative for none
    std::uint32_t reserved = 0;
    JointTransform global;          // model space at bind time
    JointTransform local;           // relative to the parent at bind time
    JointTransform inverse_global;  // the inverse of global

    // Identity matrices; every translation, scale and rotation zero (not the
    // decomposition of the identity).
    ArmatureJoint();
};
static_assert(sizeof(ArmatureJoint) == 320, "the joint record of armature files");

class ArmatureSource : public Resource {
public:
    // One default joint, named "$root"; the name map empty; no keys.
    ArmatureSource();
    // Every user is left unbound.
    ~ArmatureSource() override;

    // Every user binds again to the current joints, in list order.
    void notify_users() override;
    // From every joint's local matrix: its decomposition, then the global
    // matrices in joint order (a parent listed after its child contributes
    // its local matrix), then their inverses, each decomposed.
    void compute_bind_pose();
    // Back to the state of a new source.
    void reset();

    std::vector<ArmatureJoint> joints;
    std::map<std::string, std::uint32_t> joint_index;
    std::vector<std::string> joint_names;  // "$root" first
    ArmatureAnimation animation;
    std::vector<Armature*> users;  // kept by Armature::bind
};

}  // namespace OrvEngine
