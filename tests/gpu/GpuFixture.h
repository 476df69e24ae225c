// Shared by the GPU suites: a headless device per test, shader records made
// from hand-written GLSL, targets to draw into, and the end-of-test checks
// (no GL error counted, no object left alive).
#pragma once

#include "gpu/Debug.h"
#include "gpu/Gpu.h"
#include "gpu/ShaderCode.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace GpuTest {

using namespace OrvGpu;

// Gives each GPU test its own device and context, with helpers that turn GLSL into shader objects
// and make, bind and clear targets. GLSL and its binding lists are packed by encode_shader_code,
// and the shader helpers pass the resulting bytes to the device. Counters are zeroed before the
// device exists and checked after it is gone, so whatever a test creates must be released by the
// end of TearDown. The creation helpers report failure with EXPECT, so a test runs on after one
// fails.
inline std::vector<std::uint8_t> record(ShaderStage stage, const std::string& glsl,
                                        std::vector<ShaderVarying> inputs = {}, std::vector<ShaderBlock> blocks = {},
                                        std::vector<ShaderSampler> samplers = {}) {
    ShaderCode code;
    code.stage = stage;
    code.glsl = glsl;
    code.inputs = std::move(inputs);
    code.blocks = std::move(blocks);
    code.samplers = std::move(samplers);
    return encode_shader_code(code);
}

// A vertex shader drawing a full-target quad (4 vertices, strip) or a
// triangle from the vertex id, at depth z.
inline std::string quad_vs(float z = 0.5f) {
    // Ids 0 to 3 give (-1, 1), (1, 1), (-1, -1) and (1, -1), which is strip order from the top
    // left. Both triangles wind clockwise on the target, which matters once culling is on. Three
    // vertices alone cover the top-left half.
    return "#version 450\nvoid main() {\n"
           "  vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? -1.0 : 1.0);\n"
           "  gl_Position = vec4(p, " +
           std::to_string(z) + ", 1.0);\n}\n";
}

inline std::string color_ps(float r, float g, float b, float a) {
    // std::to_string writes 1 as 1.000000, so whole numbers stay float literals in the GLSL.
    return "#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(" + std::to_string(r) + ", " +
           std::to_string(g) + ", " + std::to_string(b) + ", " + std::to_string(a) + "); }\n";
}

class GpuFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroed before the device is made, so nothing counted in an earlier test carries over and
        // objects made by device creation itself are still counted.
        Debug::reset_counters();
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown.
        ASSERT_EQ(create_device(DeviceSetup{}, &device, &context, nullptr), Result::ok);
    }

    void TearDown() override {
        // Release order matters: the targets' textures and views go first, then the context, then
        // the device. Reading the counters any earlier would still count these as live.
        targets.clear();
        context.reset();
        device.reset();
        Debug::Counters c = Debug::counters();
        EXPECT_EQ(c.gl_errors, 0);
        EXPECT_EQ(c.live_objects, 0);
    }

    Ref<VertexShader> vertex_shader(const std::string& glsl, std::vector<ShaderVarying> inputs = {},
                                    std::vector<ShaderBlock> blocks = {}) {
        auto bytes = record(ShaderStage::vertex, glsl, std::move(inputs), std::move(blocks));
        Ref<VertexShader> s;
        EXPECT_EQ(device->create_vertex_shader(bytes.data(), bytes.size(), &s), Result::ok);
        return s;
    }

    Ref<PixelShader> pixel_shader(const std::string& glsl, std::vector<ShaderBlock> blocks = {},
                                  std::vector<ShaderSampler> samplers = {}) {
        // The empty list stands in the place of the inputs, which only vertex_shader takes from
        // its caller.
        auto bytes = record(ShaderStage::pixel, glsl, {}, std::move(blocks), std::move(samplers));
        Ref<PixelShader> s;
        EXPECT_EQ(device->create_pixel_shader(bytes.data(), bytes.size(), &s), Result::ok);
        return s;
    }

    struct Target {
        Ref<Texture2D> texture;
        Ref<RenderTargetView> view;
        Ref<ShaderResourceView> resource;
    };

    // The deque owns the texture and both views until TearDown, so a test that calls this in a
    // loop keeps the earlier targets alive to its end. The caller holds only a reference and
    // releases nothing.
    Target& target(std::uint32_t w, std::uint32_t h, Format format = Formats::r8g8b8a8_unorm) {
        Texture2DDesc d;
        d.width = w;
        d.height = h;
        d.format = format;
        d.bind_flags = Bind::render_target | Bind::shader_resource;
        Target t;
        EXPECT_EQ(device->create_texture_2d(d, nullptr, &t.texture), Result::ok);
        EXPECT_EQ(device->create_render_target_view(t.texture.get(), nullptr, &t.view), Result::ok);
        EXPECT_EQ(device->create_shader_resource_view(t.texture.get(), nullptr, &t.resource), Result::ok);
        targets.push_back(std::move(t));
        return targets.back();
    }

    struct Depth {
        Ref<Texture2D> texture;
        Ref<DepthStencilView> view;
        Ref<ShaderResourceView> resource;
    };

    // Unlike target, this hands ownership to the caller. The Depth must be gone before TearDown
    // counts live objects, which a local in the test body is.
    Depth depth_target(std::uint32_t w, std::uint32_t h) {
        Texture2DDesc d;
        d.width = w;
        d.height = h;
        // Typeless storage lets the same 32 bits be written through a depth view and read through
        // a float one. The shader view below therefore has to name r32_float itself.
        d.format = Formats::r32_typeless;
        d.bind_flags = Bind::depth_stencil | Bind::shader_resource;
        Depth t;
        EXPECT_EQ(device->create_texture_2d(d, nullptr, &t.texture), Result::ok);
        DepthStencilViewDesc dv;
        EXPECT_EQ(device->create_depth_stencil_view(t.texture.get(), &dv, &t.view), Result::ok);
        ShaderResourceViewDesc sv;
        sv.format = Formats::r32_float;
        EXPECT_EQ(device->create_shader_resource_view(t.texture.get(), &sv, &t.resource), Result::ok);
        return t;
    }

    // Binds one target with a full viewport.
    void bind(Target& t, DepthStencilView* depth = nullptr) {
        RenderTargetView* v = t.view.get();
        context->om_set_render_targets(1, &v, depth);
        // The size comes from the texture, so the viewport fits whichever target is bound. The
        // remaining fields keep the defaults of Viewport.
        Viewport vp;
        vp.width = static_cast<float>(t.texture->get_desc().width);
        vp.height = static_cast<float>(t.texture->get_desc().height);
        context->rs_set_viewports(1, &vp);
    }

    void clear(Target& t, float r, float g, float b, float a) {
        const float c[4] = {r, g, b, a};
        context->clear_render_target_view(t.view.get(), c);
    }

    Ref<Buffer> constant_buffer(const void* data, std::uint32_t size) {
        BufferDesc d;
        d.byte_width = size;
        d.bind_flags = Bind::constant_buffer;
        // Both pitches are 0 because a buffer has no rows. The data must hold at least size bytes,
        // as nothing else tells the device its length.
        SubresourceData init{data, 0, 0};
        Ref<Buffer> b;
        EXPECT_EQ(device->create_buffer(d, &init, &b), Result::ok);
        return b;
    }

    Ref<RasterizerState> raster(RasterizerDesc d) {
        Ref<RasterizerState> s;
        EXPECT_EQ(device->create_rasterizer_state(d, &s), Result::ok);
        return s;
    }

    Ref<Device> device;
    Ref<Context> context;
    std::deque<Target> targets;  // references stay valid as targets are added
};

}  // namespace GpuTest
