// Draws one mesh with its matrices, textures and material.
#pragma once

namespace OrvRenderer {

// Filled by the caller; defined with the mesh renderer.
struct MeshDrawRecord;
class MeshConnector;

class MeshRendererConnector {
public:
    virtual void draw(const MeshDrawRecord* record) = 0;

protected:
    ~MeshRendererConnector() = default;
};

}  // namespace OrvRenderer
