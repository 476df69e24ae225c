// The engine's shaders that every device loads (the mesh drawer's and the
// immediate drawer's), with the files they include: paths below
// content/core, for suites that serve them from memory or copy them.
#pragma once

namespace OrvTestSupport {

inline constexpr const char* kCoreShaderFiles[] = {
    "shaders/mesh_normal.vs", "shaders/mesh_normal.ps", "shaders/draw.vs",        "shaders/draw.ps",
    "shaders/camera.hlsli",   "shaders/targets.hlsli",  "shaders/material.hlsli", "shaders/draw_state.hlsli",
};

}  // namespace OrvTestSupport
