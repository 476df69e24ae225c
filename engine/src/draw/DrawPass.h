// The frame walk that calls a renderable's callback, as the callback sees it.
// The render pipeline (render/RenderPipeline.h) is the one pass there is;
// declared with the renderable so that mesh models and model instances, which
// bind the plain mesh draw, need nothing of the pipeline. Main thread only.
#pragma once

namespace OrvRenderer {
class MeshRendererConnector;
}

namespace OrvEngine {

class DrawPass {
public:
    // The renderer's mesh drawer; null when it gives none.
    virtual OrvRenderer::MeshRendererConnector* get_mesh_renderer() const = 0;

protected:
    ~DrawPass() = default;
};

}  // namespace OrvEngine
