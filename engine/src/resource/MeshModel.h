// A 3D model resource: the renderer meshes holding its vertices and indices
// (owned by the model), its parts (one renderable each: a mesh, an index
// range, the part's textures), its material list, its bounding box, and the
// model instances that show it (not owned).
//
// A loader makes the model empty, fills it, and the factory registers and
// finishes it; finishing computes the box, or frees a registered model that
// nobody shows yet. Instances add themselves to users while they show it;
// when the last one leaves a Ready, non-persistent model, the model has the
// factory free it. A reload replaces parts, materials and meshes and
// notifies the users, which copy the new parts. Main thread only, except the
// filling by a loader's worker before the model is finished.
#pragma once

#include "draw/Renderable.h"
#include "resource/Resource.h"

#include "OrvMath/Geometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvRenderer {
class MeshConnector;
class RendererInterface;
}  // namespace OrvRenderer

namespace OrvEngine {

class ModelInstance;

struct MeshModelMaterial {
    float number = 0.0f;
    std::string texture;  // the material's texture file name
    std::string second_name;
    std::string third_name;
};

// The arrays set_mesh_data copies; owned by the caller.
struct MeshModelData {
    const float* positions = nullptr;            // vertex_count × 3
    const float* normals = nullptr;              // vertex_count × 3
    const float* texture_coordinates = nullptr;  // vertex_count × 2
    const std::uint32_t* indices = nullptr;      // index_count, may be null
    std::uint32_t vertex_count = 0;
    std::uint32_t index_count = 0;
};

class MeshModel : public Resource {
public:
    MeshModel() = default;
    // Meshes still held go back to their renderer when the model holds that
    // renderer's holder (unload and take_over have emptied the list otherwise).
    ~MeshModel() override;

    // Parts and materials go, every mesh goes back to the renderer, then the
    // users rebuild themselves without parts.
    void unload() override;
    // Every user rebuilds itself from the current parts, in list order.
    void notify_users() override;
    // Frees a registered model without users (unless persistent); otherwise
    // computes the box afresh over the meshes that have bounds.
    void on_loaded() override;

    // Removes the first entry equal to instance (nothing when absent); then a
    // Ready, non-persistent model left without users has the factory free it,
    // so the model may be gone when this returns.
    void remove_user(ModelInstance* instance);
    // unload, then the source's parts, materials and meshes become this
    // model's; the source keeps none of them (its meshes are not released).
    void take_over(MeshModel& source);
    // Fills the first part's mesh (triangle list over all indices), builds
    // its buffers, its bounds and the model's box. Nothing without a part
    // with a mesh.
    void set_mesh_data(const MeshModelData& data);
    // The box over the bounds of the meshes that have any (min, max, centre,
    // half extents); all zero when none has.
    void compute_box();

    std::vector<OrvRenderer::MeshConnector*> meshes;
    // min, max; position holds the centre and spare the half extents.
    OrvMath::AxisAlignedBox bounds;
    std::vector<Renderable> parts;
    std::vector<MeshModelMaterial> materials;
    std::vector<ModelInstance*> users;
    // Keeps the renderer that made the meshes alive as long as the model.
    std::shared_ptr<OrvRenderer::RendererInterface> renderer;
};

}  // namespace OrvEngine
