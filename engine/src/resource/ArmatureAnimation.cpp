/*
 * Splits joint matrices into scale, rotation and translation as keys are made, and serves them one
 * frame at a time as a pointer into the key list. flip_root_z and get_frame both find a frame
 * through joint_count, so the counts must agree with the layout of the list.
 */
#include "resource/ArmatureAnimation.h"

#include <algorithm>

namespace OrvEngine {

ArmatureKey::ArmatureKey(const Matrix& local) : matrix(local) {
    OrvMath::decompose(local, scale, rotation, translation);
}

// The keys are appended but the counts are replaced, so the list must be empty beforehand for
// frame f to start at f × joints.
void ArmatureAnimation::set_keys(const Matrix* matrices, std::uint32_t frames, std::uint32_t joints) {
    const std::size_t count = static_cast<std::size_t>(frames) * joints;
    keys.reserve(keys.size() + count);
    for (std::size_t i = 0; i < count; ++i)
        keys.emplace_back(matrices[i]);
    frame_count = frames;
    joint_count = joints;
}

void ArmatureAnimation::flip_root_z() {
    const Matrix mirror = OrvMath::scaling(1.0f, 1.0f, -1.0f);
    for (std::uint32_t f = 0; f < frame_count; ++f) {
        const std::size_t index = static_cast<std::size_t>(f) * joint_count;
        if (joint_count == 0 || index >= keys.size())
            break;
        ArmatureKey& key = keys[index];
        OrvMath::decompose(key.matrix * mirror, key.scale, key.rotation, key.translation);
    }
}

// With 10 frames of 3 joints, frame 12 becomes 9 and starts at key 27; if the list holds 29 keys,
// 2 are available. The pointer lasts only until the key list is resized.
ArmatureAnimation::Frame ArmatureAnimation::get_frame(std::uint32_t frame) const {
    const std::uint32_t last = frame_count > 0 ? frame_count - 1 : 0;
    const std::size_t first = static_cast<std::size_t>(std::min(frame, last)) * joint_count;
    Frame answer;
    answer.joint_count = joint_count;
    if (first < keys.size()) {
        answer.first = keys.data() + first;
        answer.available = static_cast<std::uint32_t>(std::min<std::size_t>(joint_count, keys.size() - first));
    }
    return answer;
}

}  // namespace OrvEngine
