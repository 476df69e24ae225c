// Draws one mesh with its matrices, textures and material.
#pragma once

namespace OrvRenderer {

struct MeshDrawRecord;  // OrvRenderer/MeshDrawRecord.h
class MeshConnector;

class MeshRendererConnector {
public:
    virtual void draw(const MeshDrawRecord* record) = 0;
    // The renderer's own push_state / pop_state.
    virtual void push_state() = 0;
    virtual void pop_state() = 0;

protected:
    ~MeshRendererConnector() = default;
};

}  // namespace OrvRenderer
