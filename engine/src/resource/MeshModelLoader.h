// Base of the loaders that make mesh models: the factory creates an empty
// model first and has the loader fill it. Meshes are made through the
// engine's renderer holder, which every model made here keeps alive.
#pragma once

#include "resource/ResourceLoader.h"

#include <memory>

namespace OrvRenderer {
class MeshConnector;
}

namespace OrvEngine {

class MeshModel;
class Renderer;

class MeshModelLoader : public ResourceLoader {
public:
    explicit MeshModelLoader(std::shared_ptr<Renderer> renderer);
    ~MeshModelLoader() override;

    bool creates_resource_first() const override { return true; }
    // A new empty MeshModel.
    std::shared_ptr<Resource> create_resource() override;

protected:
    std::shared_ptr<MeshModel> new_model() const;
    // A renderer mesh with the standard layout (Position, Normal, Texcoord,
    // TransformIndex); null without a renderer or when it makes no meshes.
    OrvRenderer::MeshConnector* new_mesh() const;

    std::shared_ptr<Renderer> renderer;
};

}  // namespace OrvEngine
