/*
 * Keeps a model's parts, materials and renderer meshes together with the instances that show it.
 * Instances are told to rebuild when the content is unloaded, and an unused model that is not
 * persistent is freed, either when its last user leaves or, if it was still loading then, once the
 * load ends. The model's box is joined from the boxes of its meshes.
 */
#include "resource/MeshModel.h"

#include "resource/ModelInstance.h"
#include "resource/ResourceFactory.h"
#include "resource/ResourceOptions.h"

#include "OrvRenderer/MeshConnector.h"
#include "OrvRenderer/RendererInterface.h"

#include <algorithm>
#include <cstring>

namespace OrvEngine {

MeshModel::~MeshModel() {
    // A model freed while instances still show it (a script's free) leaves
    // them without a model rather than pointing at a dead one.
    for (ModelInstance* user : users)
        user->forget_model(this);
    if (renderer)
        for (OrvRenderer::MeshConnector* mesh : meshes)
            mesh->release();
}

// Parts point at the meshes, so they go before the meshes are released; the users then rebuild
// from empty lists.
void MeshModel::unload() {
    parts.clear();
    materials.clear();
    for (OrvRenderer::MeshConnector* mesh : meshes)
        mesh->release();
    meshes.clear();
    notify_users();
}

void MeshModel::notify_users() {
    // By index: a user's rebuild may not change the list, but it is cheap to
    // stay correct if it does.
    for (std::size_t i = 0; i < users.size(); ++i)
        users[i]->rebuild();
}

void MeshModel::on_loaded() {
    // Catches a model whose users left during the load, when remove_user does not free it. Nothing
    // may touch the model after free_resource.
    if (id != 0 && users.empty() && mode != ResourceMode::Persistent && factory) {
        factory->free_resource(this);
        return;
    }
    compute_box();
}

void MeshModel::compute_box() {
    bool any = false;
    OrvMath::Vector3 low, high;
    for (OrvRenderer::MeshConnector* mesh : meshes) {
        if (!mesh || mesh->get_count() <= 0)
            continue;
        OrvMath::AxisAlignedBox b;
        mesh->get_bounds(&b);
        // Indices that name no vertex leave compute_bounds' empty box.
        if (b.min.x > b.max.x || b.min.y > b.max.y || b.min.z > b.max.z)
            continue;
        // The first box seeds low and high, so the origin is not drawn in by default. Boxes
        // spanning x -1 to 2 and 4 to 6 join to -1 to 6, with centre 2.5 and half size 3.5.
        if (!any) {
            low = b.min;
            high = b.max;
            any = true;
            continue;
        }
        low = {std::min(low.x, b.min.x), std::min(low.y, b.min.y), std::min(low.z, b.min.z)};
        high = {std::max(high.x, b.max.x), std::max(high.y, b.max.y), std::max(high.z, b.max.z)};
    }
    bounds = OrvMath::AxisAlignedBox();
    if (!any)
        return;
    bounds.min = low;
    bounds.max = high;
    bounds.position = (low + high) * 0.5f;
    bounds.spare = (high - low) * 0.5f;
}

void MeshModel::remove_user(ModelInstance* instance) {
    const auto it = std::find(users.begin(), users.end(), instance);
    if (it != users.end())
        users.erase(it);
    if (users.empty() && is_ready() && mode != ResourceMode::Persistent && factory)
        factory->free_resource(this);  // may destroy this model
}

void MeshModel::take_over(MeshModel& source) {
    // Taking over itself would unload the very data it is about to move.
    if (&source == this)
        return;
    unload();
    parts = std::move(source.parts);
    materials = std::move(source.materials);
    meshes = std::move(source.meshes);
    source.parts.clear();
    source.materials.clear();
    source.meshes.clear();
    if (!renderer)
        renderer = source.renderer;
}

void MeshModel::set_mesh_data(const MeshModelData& data) {
    if (parts.empty() || !parts.front().draw.mesh)
        return;
    // The mesh must still be empty: vertices and indices are appended, while the draw range starts
    // at index 0.
    Renderable& part = parts.front();
    OrvRenderer::MeshConnector* mesh = part.draw.mesh;
    const struct {
        const float* source;
        std::size_t bytes;
    } streams[3] = {{data.positions, 12}, {data.normals, 12}, {data.texture_coordinates, 8}};
    if (data.vertex_count > 0) {
        for (int i = 0; i < 3; ++i) {
            void* into = mesh->append_elements(i, static_cast<int>(data.vertex_count));
            if (into && streams[i].source)
                std::memcpy(into, streams[i].source, data.vertex_count * streams[i].bytes);
        }
    }
    if (data.indices)
        for (std::uint32_t i = 0; i < data.index_count; ++i)
            mesh->add_index(data.indices[i]);
    part.set_index_range(0, data.index_count);
    part.set_primitive(OrvRenderer::MESH_DRAW_TRIANGLE_LIST);
    // compute_box reads the bounds stored in the mesh, so compute_bounds has to run before it.
    mesh->build_buffers();
    mesh->compute_bounds();
    compute_box();
}

}  // namespace OrvEngine
