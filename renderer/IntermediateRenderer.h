// The immediate-mode drawer. Without a device it keeps only its queue mode
// and texture scale; shapes are dropped.
#pragma once

#include "OrvRenderer/IntermediateRendererConnector.h"

namespace OrvRenderer {

class IntermediateRenderer final : public IntermediateRendererConnector {
public:
    void set_constant_buffer_0(const void*) override {}
    void set_constant_buffer_1(const void*) override {}
    void set_constant_buffer_2(const void*) override {}
    void set_render_target(TextureConnector*) override {}
    void set_scissor_rect(float, float, float, float) override {}
    void set_color(float, float, float, float) override {}
    void set_texture_alpha(float) override {}
    void set_alpha_solid(float) override {}
    void set_texture(TextureConnector*) override {}
    void set_texture_scale(float u, float v) override {
        texture_scale[0] = u;
        texture_scale[1] = v;
    }
    void set_draw_model(const void*) override {}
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
    void begin() override { queue_mode = 0; }
    void end() override { queue_mode = 0; }
    void flush() override {}
    // The core shaders and buffers; nothing yet.
    void load() {}
    void set_queue_mode(int mode) override { queue_mode = mode < 0 ? 0 : mode > 2 ? 2 : mode; }

    int queue_mode = 0;
    float texture_scale[2] = {1.0f, 1.0f};
};

}  // namespace OrvRenderer
