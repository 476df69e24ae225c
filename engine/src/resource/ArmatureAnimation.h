// The key frames of an armature source: one local joint transform per joint
// and frame, frame-major (key k of frame f at f × joint count + k). Key k of
// a frame belongs to joint k + 1 of the source; the root joint has no keys.
#pragma once

#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

#include <cstdint>
#include <vector>

namespace OrvEngine {

// One joint's local transform in one frame: the matrix and its decomposition.
struct ArmatureKey {
    Matrix matrix;
    Vector3 translation;
    Vector3 scale;
    OrvMath::Quaternion rotation;

    ArmatureKey() = default;
    explicit ArmatureKey(const Matrix& local);
};
static_assert(sizeof(ArmatureKey) == 104, "the key record of armature files");
using JointTransform = ArmatureKey;

class ArmatureAnimation {
public:
    // The keys of one frame: count keys from first (count may be below the
    // joint count, or 0, for a source whose key list is short).
    struct Frame {
        std::uint32_t joint_count = 0;
        const ArmatureKey* first = nullptr;
        std::uint32_t available = 0;
    };

    // Appends frames × joints keys made from the matrices (frame-major).
    void set_keys(const Matrix* matrices, std::uint32_t frames, std::uint32_t joints);
    // Re-decomposes key 0 of every frame from its matrix mirrored in z; the
    // matrix itself stays.
    void flip_root_z();
    // Frame min(frame, last frame) (compared unsigned; frame 0 without frames).
    Frame get_frame(std::uint32_t frame) const;

    std::vector<ArmatureKey> keys;
    std::uint32_t frame_count = 0;
    std::uint32_t joint_count = 0;
};

}  // namespace OrvEngine
