// Do-nothing renderer doubles: a test's fake overrides only the calls it
// records or answers, so a new renderer call is added here once.
#pragma once

#include "OrvRenderer/IntermediateRendererConnector.h"
#include "OrvRenderer/RendererConnector.h"

#include <cstdint>

namespace OrvTestSupport {

// Gives tests concrete renderer and drawer objects whose calls either do nothing or return a fixed
// answer. The drawer keeps no state, and the renderer's only state is its public width and height,
// so neither needs calls in a particular order. The two are not joined: the renderer hands out
// null for its immediate renderer, and a fake whose code under test draws through it has to
// override that getter and return a drawer. The type aliases let a derived fake write its override
// signatures without the OrvRenderer prefix, as LineLogDrawer does.
class NullDrawer : public OrvRenderer::IntermediateRendererConnector {
public:
    using TextureConnector = OrvRenderer::TextureConnector;
    using QuadRecord = OrvRenderer::QuadRecord;
    using TriangleRecord = OrvRenderer::TriangleRecord;
    using VertexBlock = OrvRenderer::VertexBlock;
    using MeshDrawRecord = OrvRenderer::MeshDrawRecord;

    // Declared virtual here, so deleting a derived fake through a NullDrawer pointer also destroys
    // what it added, such as LineLogDrawer's log.
    virtual ~NullDrawer() = default;

    // The pointer is neither read nor kept, here and in the calls below, so null is accepted and
    // the caller's block may go away right after the call.
    void set_constant_buffer_0(const void*) override {}
    void set_constant_buffer_1(const void*) override {}
    void set_constant_buffer_2(const void*) override {}
    void set_render_target(TextureConnector*) override {}
    void set_scissor_rect(float, float, float, float) override {}
    void set_color(float, float, float, float) override {}
    void set_texture_alpha(float) override {}
    void set_alpha_solid(float) override {}
    void set_texture(TextureConnector*) override {}
    void set_texture_scale(float, float) override {}
    void set_draw_model(const MeshDrawRecord*) override {}
    void set_transform(const float*) override {}
    void draw_rect(const QuadRecord*) override {}
    void draw_texture(float, float, float, float) override {}
    void draw_tile(float, float, float, float, float, float, float, float) override {}
    void draw_rect_outline(const QuadRecord*) override {}
    void draw_rect_plain(float, float, float, float) override {}
    void draw_grid(float, int) override {}
    void draw_pie(float, float, float, float, float) override {}
    void draw_corner(float, float, float, float, float) override {}
    void draw_line(float, float, float, float, float, float) override {}
    void draw_line_flat(float, float, float, float, float, float, float, float, float, float) override {}
    void draw_line_curved_flat(float, float, float, float, float, float, float, float, float, float) override {}
    void draw_circle(float, float, float, float) override {}
    void draw_circle_flat(float, float, float, float, float, float, float) override {}
    void draw_plane(float, float, float, float, float) override {}
    void draw_plane_outline(float, float, float, float, float) override {}
    void draw_wall(float, float, float, float, float, float, float) override {}
    void draw_wall_circle(float, float, float, float, float) override {}
    void draw_wall_fade(float, float, float, float, float, float, float, float, float, float) override {}
    void draw_cube(float, float, float, float, float, float) override {}
    void draw_vertex_list(const TriangleRecord*, int) override {}
    void draw_vertex_block(const VertexBlock*) override {}
    void draw_model() override {}
    void draw_mesh(const MeshDrawRecord*) override {}
    void do_nothing(int, int) override {}
    // Frames are not tracked: a draw outside begin and end, or a begin without its end, passes
    // silently. A test that cares about the order has to record these calls itself.
    void begin() override {}
    void end() override {}
    void flush() override {}
    void drop_queued() override {}
    // Nothing is queued in any mode, so a fake's draw override runs at the moment of the call.
    // With LineLogDrawer, draw_line followed by drop_queued still leaves the line in the log.
    void set_queue_mode(int) override {}
};

// A deviceless renderer: it makes nothing, draws nothing and answers its size.
class NullRenderer : public OrvRenderer::RendererConnector {
public:
    using TextureConnector = OrvRenderer::TextureConnector;

    virtual ~NullRenderer() = default;

    // Reports failure, so code that stops when the renderer does not open goes no further unless
    // the fake overrides this.
    bool initialize(const OrvRenderer::WindowDescription*) override { return false; }
    // Reports success but leaves the size alone: after resize(800, 600) get_width() still answers
    // 1920.
    bool resize(int, int) override { return true; }
    void begin_frame() override {}
    void clear_depth() override {}
    int present() override { return 0; }
    int get_width() override { return width; }
    int get_height() override { return height; }
    TextureConnector* get_depth_map() override { return nullptr; }
    // The texture passed in is not remembered, so get_depth_map() stays null afterwards.
    TextureConnector* set_depth_texture(TextureConnector*) override { return nullptr; }
    void set_render_target() override {}
    void draw_vertices(int) override {}
    // Null stands for "not made", and callers must check it before use. A fake that does allocate
    // here should also override destroy_texture, which frees nothing; the mesh pair below works
    // the same way.
    TextureConnector* create_texture() override { return nullptr; }
    TextureConnector* load_texture(const void*, unsigned, const char*) override { return nullptr; }
    bool save_texture(TextureConnector*, const char*, const char*) override { return false; }
    void destroy_texture(TextureConnector*) override {}
    OrvRenderer::MeshConnector* create_mesh() override { return nullptr; }
    void destroy_mesh(OrvRenderer::MeshConnector*) override {}
    OrvRenderer::IntermediateRendererConnector* get_intermediate_renderer() override { return nullptr; }
    OrvRenderer::MeshRendererConnector* get_mesh_renderer() override { return nullptr; }
    // No depth is counted, so a pop without a push has no effect.
    void push_state() override {}
    void pop_state() override {}
    void set_vsync(bool) override {}
    void set_depth_mode(std::uint8_t) override {}
    void set_depth_write(bool) override {}
    void set_cull_mode(int) override {}
    void set_wireframe(bool) override {}
    void set_scissor_enable(bool) override {}
    void set_blend_alpha() override {}
    void set_blend_additive() override {}
    void set_blend_min() override {}
    void set_target_blend(int, int, int, int, std::uint8_t) override {}
    void set_blend(int, int, int) override {}
    void set_blend_alpha_channel(int, int, int) override {}
    void set_depth_bias(float) override {}
    void use_effect(const char*) override {}
    void set_constants(const void*) override {}
    // Fills the caller's record with default values instead of leaving it untouched, so a caller
    // never reads leftovers from it; null is allowed.
    void get_statistics(OrvRenderer::Statistics* out) override {
        if (out)
            *out = OrvRenderer::Statistics{};
    }
    void reload_shader(const char*) override {}

    // Public so that a test can assign a size directly; the getters read it on each call. The
    // defaults are nonzero, so an aspect ratio taken from them is valid: 1920 / 1080 is about
    // 1.78.
    int width = 1920;
    int height = 1080;
};

}  // namespace OrvTestSupport
