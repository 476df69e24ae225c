// The device's known default state, set once after the device is made: a
// blend state kept but not bound, samplers s0-s3, a depth-stencil and a
// rasterizer state bound. They hold until a setter switches the draw entries.
#pragma once

#include "gpu/Gpu.h"

namespace OrvRenderer {

class Renderer;

class RendererTest {
public:
    explicit RendererTest(Renderer& renderer) : renderer(renderer) {}
    void apply_default_state();

    OrvGpu::Ref<OrvGpu::BlendState> blend_state;
    OrvGpu::Ref<OrvGpu::SamplerState> samplers[4];
    OrvGpu::Ref<OrvGpu::DepthStencilState> depth_state;
    OrvGpu::Ref<OrvGpu::RasterizerState> rasterizer_state;

private:
    Renderer& renderer;
};

}  // namespace OrvRenderer
