// What a scene frames its drawing passes and its transition with: set the
// camera, begin, let the script draw, end the immediate drawer, reset the
// canvas. The media renderer (render/MediaRenderer.h) is the one the engine
// makes; declared with the scene so that scenes need nothing of the
// renderer's folder. Main thread only.
#pragma once

#include "OrvMath/Vector.h"

namespace OrvRenderer {
class IntermediateRendererConnector;
}
namespace OrvUtility {
class Camera;
}

namespace OrvEngine {

class SceneCanvas {
public:
    // The renderer's immediate drawer; null when it gives none.
    virtual OrvRenderer::IntermediateRendererConnector* get_immediate() const = 0;
    // The camera's block as constant buffer 0; its matrices for 3D drawing and picking.
    virtual void set_camera(const OrvUtility::Camera& camera) = 0;
    // The drawer's begin, then a pushed canvas.
    virtual void begin() = 0;
    // One default canvas; sends nothing.
    virtual void reset_canvas() = 0;
    // While set, mouse tests answer "outside" (a scene hidden under another).
    virtual void prevent_further_interaction(bool flag) = 0;
    // The top canvas's blend alpha and drawing alignment.
    virtual float top_blend_alpha() const = 0;
    virtual OrvMath::Vector2 top_draw_align() const = 0;

protected:
    ~SceneCanvas() = default;
};

}  // namespace OrvEngine
