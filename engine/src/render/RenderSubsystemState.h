// The per-scene state of the render subsystem ("__render"): how the scene's
// content is drawn the next time a render call of the scene runs the render
// passes. The scene sets the fields before each pass and never resets them.
#pragma once

#include "object/ObjectSubsystem.h"

#include <cstdint>

namespace OrvEngine {

class Texture;

struct RenderSubsystemState : SubsystemState {
    bool postprocessing = false;
    bool deferred = false;
    std::int32_t mode = 0;  // non-zero: the deferred context's "map" view
    std::int32_t viewport_a = 0;
    std::int32_t viewport_b = 0;
    float viewport[4] = {0, 0, 0, 0};
    // Render targets the scripts draw into; may be null.
    Texture* render_texture = nullptr;
    Texture* render_texture_second = nullptr;
};

}  // namespace OrvEngine
