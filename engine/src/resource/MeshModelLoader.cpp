/*
 * Gives the derived loaders empty models tied to the shared renderer holder and meshes that
 * already have their vertex layout set.
 */
#include "resource/MeshModelLoader.h"

#include "core/Holders.h"
#include "resource/MeshModel.h"

#include "OrvRenderer/MeshConnector.h"

namespace OrvEngine {

MeshModelLoader::MeshModelLoader(std::shared_ptr<Renderer> renderer_) : renderer(std::move(renderer_)) {}

MeshModelLoader::~MeshModelLoader() = default;

std::shared_ptr<Resource> MeshModelLoader::create_resource() { return new_model(); }

std::shared_ptr<MeshModel> MeshModelLoader::new_model() const {
    auto model = std::make_shared<MeshModel>();
    model->renderer = renderer;
    return model;
}

OrvRenderer::MeshConnector* MeshModelLoader::new_mesh() const {
    if (!renderer)
        return nullptr;
    // create_mesh may give null, which is handed on, so callers have to test the result before
    // filling it.
    OrvRenderer::MeshConnector* mesh = renderer->connector->create_mesh();
    if (mesh)
        mesh->set_mesh_layout();
    return mesh;
}

}  // namespace OrvEngine
