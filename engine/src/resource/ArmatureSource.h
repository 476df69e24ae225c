// An armature source: the joints of a skeleton in joint order (joint 0 is
// "$root", every parent before its children) with their local bind pose and
// inverse global bind matrix, the joints' names, and the key frames.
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

struct ArmatureJointRecord {
    std::int32_t parent = -1;  // negative for none
    Vector3 translation;       // local bind pose, decomposed from the local bind matrix
    Vector3 scale{1.0f, 1.0f, 1.0f};
    OrvMath::Quaternion rotation;
    Matrix inverse_bind = Matrix::identity();  // inverse of the global bind matrix
};

class ArmatureSource : public Resource {
public:
    std::vector<ArmatureJointRecord> joints;
    std::map<std::string, std::uint32_t> joint_index;
    std::vector<std::string> joint_names;  // "$root" first
    ArmatureAnimation animation;
};

}  // namespace OrvEngine
