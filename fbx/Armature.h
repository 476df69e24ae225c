// The armature of an imported scene: its "LimbNode" nodes as a flat
// skeleton (bones in walk order, parent indices, normalised names, one rest
// matrix each) and, unless animation is skipped, the first animation stack
// sampled once per frame of the file's time mode into one matrix per bone and
// frame. Bone 0's matrices are global and mirrored in Z like the meshes;
// every other bone's are local to its FBX parent.
#pragma once

#include "OrvFbx/SceneConnector.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace OrvFbxSdk {
class Scene;
struct Node;
}  // namespace OrvFbxSdk

namespace OrvFbx {

class SceneLog;

class Armature final : public ArmatureConnector {
public:
    struct Bone {
        OrvFbxSdk::Node* node = nullptr;
        const OrvFbxSdk::Node* parent_node = nullptr;
        std::uint32_t index = 0;
        std::int32_t parent_index = -1;
        std::string name;
        float rest[16] = {};
    };

    explicit Armature(void* scene) : scene(scene) {}

    const SkeletonData* get_skeleton() override { return &skeleton; }
    const AnimationData* get_animation() override { return &animation; }

    void add_bone(OrvFbxSdk::Node* node);
    // Rest matrices and skeleton records, then the sampling when animating.
    // False (with error set) when the animation would not fit in memory.
    bool build(OrvFbxSdk::Scene& fbx, const SceneLog& log, std::string& error);
    // Index + 1 of the last bone named text (its parent index + 1 when text
    // holds "overarm"); 0 when none is.
    std::uint32_t find_bone(const std::string& text) const;
    void clear();

    void* scene;
    bool animate = true;
    std::map<const OrvFbxSdk::Node*, std::uint32_t> bone_map;
    std::vector<Bone> bones;
    std::vector<float> rest_matrices;
    std::vector<SkeletonBone> skeleton_bones;
    std::vector<float> animation_matrices;
    SkeletonData skeleton;
    AnimationData animation;

private:
    bool sample(OrvFbxSdk::Scene& fbx, std::string& error);
};

// Most bytes of sampled matrices one import may hold.
inline constexpr std::uint64_t kMaxAnimationBytes = 256ull << 20;

}  // namespace OrvFbx
