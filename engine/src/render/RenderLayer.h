// One layer of the render pipeline: the render state its renderables draw
// with and the two effects (one for mesh renderables, one for those that
// draw through the immediate renderer). Owned by the pipeline's layer table.
#pragma once

#include <cstdint>
#include <string>

namespace OrvEngine {

class Renderer;

// Blend factors and operation as the renderer takes them (1 zero, 2 one,
// 5 source alpha, 6 inverse source alpha; operation 1 add); source 0 turns
// blending off.
struct RenderBlend {
    int source = 5;
    int destination = 6;
    int operation = 1;
};

class RenderLayer {
public:
    // Ids 100 to 119 are the particle layers: they also set the blending of
    // each of the eight render targets.
    static constexpr std::uint32_t first_particle_id = 100;
    static constexpr std::uint32_t particle_id_end = 120;
    static constexpr int target_count = 8;

    explicit RenderLayer(Renderer* renderer_, std::string name_) : renderer(renderer_), name(std::move(name_)) {}

    // Sends the layer's state to the renderer; nothing without one.
    void apply() const;

    Renderer* renderer;
    std::uint32_t id = 0;
    std::string name;
    bool depth_write = true;
    std::uint8_t depth_mode = 1;
    float depth_bias = 0.0f;
    bool wireframe = false;
    std::uint32_t cull_mode = 1;  // 1 none, 2 front, 3 back
    RenderBlend blend;
    RenderBlend alpha_blend{2, 2, 1};
    std::string immediate_effect = "im@normal";
    std::string mesh_effect = "mesh@normal";
};

}  // namespace OrvEngine
