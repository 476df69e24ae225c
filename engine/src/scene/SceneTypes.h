// Small records shared by scenes, their stacks and the scripting interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace OrvEngine {

// The scene's constant block, handed unchanged to the renderer as constant
// buffer 2 and read by the shaders: 44 little-endian floats, zero at
// construction.
struct SceneShaderParams {
    float light_color[4][4] = {};      // 0: r, g, b, a of directional lights 0..3
    float light_direction[4][4] = {};  // 64: x, y, z normalised, w = 1
    float fog_color[4] = {};           // 128
    float fog_params[8] = {};          // 144
};
static_assert(sizeof(SceneShaderParams) == 176);
static_assert(offsetof(SceneShaderParams, light_color) == 0);
static_assert(offsetof(SceneShaderParams, light_direction) == 64);
static_assert(offsetof(SceneShaderParams, fog_color) == 128);
static_assert(offsetof(SceneShaderParams, fog_params) == 144);

// What a scene's update reports to its context.
struct StepResult {
    bool takes_focus = false;     // the scenes below (and lower contexts) lose the focus
    bool blocks_updates = false;  // the scenes below skip their update
};

// What a context hands a scene's render.
struct RenderParams {
    bool hidden = false;    // lies under a scene (or context) that takes the input
    bool tooltips = false;  // top scene of a context that draws tooltips
};

}  // namespace OrvEngine
