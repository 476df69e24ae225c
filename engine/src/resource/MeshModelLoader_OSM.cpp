/*
 * Fills mesh models from code instead of from file data, in two shapes: a part over an empty mesh,
 * and a wire cube. Two entry points make the model themselves; the other two are handed one, cast
 * it first, and give it this loader's renderer only when it has none. Both shapes append to the
 * model, so a second fill adds another part rather than replacing the first.
 */
#include "resource/MeshModelLoader_OSM.h"

#include "core/Holders.h"
#include "resource/MeshModel.h"

#include "OrvRenderer/MeshConnector.h"

#include <algorithm>

namespace OrvEngine {

void MeshModelLoader_OSM::add_empty_part(MeshModel& model) const {
    OrvRenderer::MeshConnector* mesh = new_mesh();
    Renderable part;
    part.draw.mesh = mesh;
    part.set_index_range(0, 0);
    model.parts.push_back(part);
    // A null mesh stays out of the mesh list, though its part is already in the model.
    if (mesh && std::find(model.meshes.begin(), model.meshes.end(), mesh) == model.meshes.end())
        model.meshes.push_back(mesh);
}

void MeshModelLoader_OSM::fill_wire_cube(MeshModel& model) const {
    static const float corners[8][3] = {
        {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f},
        {-0.5f, 0.5f, -0.5f},  {0.5f, 0.5f, -0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},
    };
    // Pairs of corner numbers: four edges round the bottom face (y = -0.5), four round the top,
    // then four uprights joining corner i to corner i + 4.
    static const std::uint32_t edges[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};
    static const std::uint8_t joint_indices[8] = {};

    OrvRenderer::MeshConnector* mesh = new_mesh();
    if (mesh) {
        mesh->append_positions(corners, 8);
        mesh->append_normals(corners, 8);
        mesh->append_bytes(joint_indices, 8);
        mesh->set_indices32(edges, 24);
        mesh->build_buffers();
        model.meshes.push_back(mesh);
    }
    Renderable part;
    part.draw.mesh = mesh;
    // The range is set even when there is no mesh, so code that walks the parts has to test the
    // mesh pointer, not the count.
    part.set_index_range(0, 24);
    part.set_primitive(OrvRenderer::MESH_DRAW_LINE_LIST);
    model.parts.push_back(part);
}

std::shared_ptr<Resource> MeshModelLoader_OSM::load(OrvFS::File&, const ResourceOptions&) {
    std::shared_ptr<MeshModel> model = new_model();
    fill_wire_cube(*model);
    return model;
}

std::shared_ptr<Resource> MeshModelLoader_OSM::load_by_name(const ResourceOptions&) {
    std::shared_ptr<MeshModel> model = new_model();
    add_empty_part(*model);
    return model;
}

bool MeshModelLoader_OSM::load_into(Resource* resource, OrvFS::File&, const ResourceOptions&) {
    auto* model = dynamic_cast<MeshModel*>(resource);
    if (!model)
        return false;
    if (!model->renderer)
        model->renderer = renderer;
    fill_wire_cube(*model);
    return true;
}

bool MeshModelLoader_OSM::init_resource(Resource* resource, const ResourceOptions&) {
    auto* model = dynamic_cast<MeshModel*>(resource);
    if (!model)
        return false;
    if (!model->renderer)
        model->renderer = renderer;
    add_empty_part(*model);
    return true;
}

}  // namespace OrvEngine
