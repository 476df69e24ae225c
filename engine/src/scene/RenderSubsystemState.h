// A scene's frame state for its 3D content, the per-scene state of the
// render subsystem ("__render"). The scene writes deferred and view_mode
// before each pass and the size and viewport through "set_render_viewport";
// the deferred context keeps the scene's output and depth textures here.
#pragma once

#include "object/ObjectSubsystem.h"

#include <cstdint>
#include <memory>

namespace OrvEngine {

class Texture;

// A target rectangle in pixels; all zero means the whole target.
struct RenderViewport {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct RenderSubsystemState : SubsystemState {
    bool deferred = false;
    Texture* output_texture = nullptr;  // a factory resource, made by the context
    Texture* depth_texture = nullptr;   // only for a frame of another size than the back buffer's
    std::int32_t width = 0;             // 0: the back buffer's
    std::int32_t height = 0;
    RenderViewport viewport;
    std::int32_t view_mode = 0;  // non-zero: the "map" view

    // Gives the depth texture back to its factory when the state goes or its
    // size changes; the context that made it holds a weak reference so it can
    // take it back first.
    std::shared_ptr<void> depth_holder;
};

}  // namespace OrvEngine
