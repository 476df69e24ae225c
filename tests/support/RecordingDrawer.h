// An immediate drawer that keeps the rectangles it is given and the texture
// they were drawn with (or only counts them), and does nothing else.
#pragma once

#include "OrvRenderer/IntermediateRendererConnector.h"

#include <vector>

namespace OrvTestSupport {

class RecordingDrawer final : public OrvRenderer::IntermediateRendererConnector {
public:
    using TextureConnector = OrvRenderer::TextureConnector;
    using QuadRecord = OrvRenderer::QuadRecord;
    using TriangleRecord = OrvRenderer::TriangleRecord;
    using VertexBlock = OrvRenderer::VertexBlock;
    using MeshDrawRecord = OrvRenderer::MeshDrawRecord;

    struct Drawn {
        QuadRecord quad;
        TextureConnector* texture = nullptr;
    };

    explicit RecordingDrawer(bool keep_ = true) : keep(keep_) {}
    virtual ~RecordingDrawer() = default;

    void set_texture(TextureConnector* texture_) override {
        texture = texture_;
        ++texture_binds;
    }
    void draw_rect(const QuadRecord* quad) override {
        ++count;
        if (keep)
            drawn.push_back({*quad, texture});
    }
    void set_constant_buffer_0(const void*) override {}
    void set_constant_buffer_1(const void*) override {}
    void set_constant_buffer_2(const void*) override {}
    void set_render_target(TextureConnector*) override {}
    void set_scissor_rect(float, float, float, float) override {}
    void set_color(float, float, float, float) override {}
    void set_texture_alpha(float) override {}
    void set_alpha_solid(float) override {}
    void set_texture_scale(float, float) override {}
    void set_draw_model(const MeshDrawRecord*) override {}
    void set_transform(const float*) override {}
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
    void begin() override {}
    void end() override {}
    void flush() override {}
    void set_queue_mode(int) override {}

    bool keep;
    TextureConnector* texture = nullptr;
    int texture_binds = 0;
    long count = 0;
    std::vector<Drawn> drawn;
};

}  // namespace OrvTestSupport
