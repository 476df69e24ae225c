// The FBX import library: one scene object per file. Set its options, load
// once, read the model's meshes and materials and the armature's skeleton
// and animation, then give it back with delete_scene (the connectors have no
// virtual destructor). A scene is used by one thread at a time; separate
// scenes may load at once.
#pragma once

#include "OrvFbx/FbxRecords.h"

#include <cstdint>

namespace OrvFbx {

class ModelConnector {
public:
    virtual std::uint32_t get_mesh_count() = 0;
    // False for an index past the count or a null record.
    virtual bool get_mesh(std::uint32_t index, MeshData* out) = 0;
    virtual std::uint32_t get_material_count() = 0;
    // False when no material has that id; fills the three names otherwise.
    virtual bool get_material(std::uint32_t id, MaterialData* out) = 0;

protected:
    ~ModelConnector() = default;
};

class ArmatureConnector {
public:
    // Bone count 0 when no bone was collected.
    virtual const SkeletonData* get_skeleton() = 0;
    // Frame count 0 when nothing was sampled.
    virtual const AnimationData* get_animation() = 0;

protected:
    ~ArmatureConnector() = default;
};

class SceneConnector {
public:
    // Mesh nodes are not collected (armature imports).
    virtual void skip_models() = 0;
    // Skeleton nodes are not collected.
    virtual void skip_armature() = 0;
    // The skeleton is built without sampling its animation (model imports).
    virtual void skip_animation() = 0;
    // Reads the bytes where they are; name labels the log lines. False (with
    // one line on standard output) when they are no readable FBX file.
    virtual bool load_from_memory(const void* data, std::uint32_t size, const char* name) = 0;
    virtual bool load_from_file(const char* path) = 0;
    virtual ModelConnector* get_model() = 0;
    virtual ArmatureConnector* get_armature() = 0;

protected:
    ~SceneConnector() = default;
};

}  // namespace OrvFbx

#define ORV_FBX_API __attribute__((visibility("default")))

extern "C" {
// holder is kept and never used. Null only when memory runs out.
ORV_FBX_API OrvFbx::SceneConnector* new_scene(void* holder);
// Destroys the scene with everything it answered; null is ignored.
ORV_FBX_API void delete_scene(OrvFbx::SceneConnector* scene);
}
