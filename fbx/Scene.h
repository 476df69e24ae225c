// The FBX import library's scene object. A load reads the bytes where they
// are (nothing is written to disk, so loads of separate scenes may run at
// once), builds the FBX scene, then processes it in this order: triangulate,
// report the up axis, walk the node tree collecting mesh and skeleton nodes,
// extract the meshes, build the skeleton (and sample its animation), give
// each mesh its bone reference. The FBX scene is dropped at the end of the
// load; the model's and armature's records remain until delete_scene.
#pragma once

#include "Armature.h"
#include "Model.h"
#include "OrvFbx/SceneConnector.h"
#include "SceneLog.h"

#include <string>

namespace OrvFbxSdk {
class Scene;
struct Node;
}  // namespace OrvFbxSdk

namespace OrvFbx {

class Scene final : public SceneConnector {
public:
    explicit Scene(void* holder) : holder(holder), model(this), armature(this) {}

    void skip_models() override;
    void skip_armature() override { armature_skipped = true; }
    void skip_animation() override { armature.animate = false; }
    bool load_from_memory(const void* data, std::uint32_t size, const char* name) override;
    bool load_from_file(const char* path) override;
    ModelConnector* get_model() override { return &model; }
    ArmatureConnector* get_armature() override { return &armature; }

    // The pointer new_scene was given; the library keeps it for its caller.
    void* get_holder() const { return holder; }
    const SceneLog& log() const { return scene_log; }
    SceneLog& log() { return scene_log; }

private:
    bool load(const void* data, std::size_t size, const std::string& name);
    void walk(OrvFbxSdk::Node* node, int depth);

    void* holder;
    OrvFbxSdk::Scene* fbx_scene = nullptr;  // only during a load
    Model model;
    Armature armature;
    SceneLog scene_log;
    bool models_skipped = false;
    bool armature_skipped = false;
};

// Largest file load_from_file reads.
inline constexpr std::uint64_t kMaxFileBytes = 1ull << 30;

}  // namespace OrvFbx
