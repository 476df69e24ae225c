// The renderer's immediate-mode drawer: rectangles, tiles, glyphs, lines and
// guide shapes batched into few draws. Without a device every operation does
// nothing.
#pragma once

#include <cstdint>

namespace OrvRenderer {

class TextureConnector;
struct MeshDrawRecord;

// One 2D quad (the engine's QuadStyle has this layout).
struct QuadRecord {
    float x = 0, y = 0, width = 0, height = 0;
    float tex_left = 0, tex_top = 0, tex_right = 1, tex_bottom = 1;
    // Corners top-left, top-right, bottom-right, bottom-left, 0xRRGGBBAA.
    std::uint32_t colors[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::int32_t border = 0;  // 0 plain, otherwise the chamfer size
};

// Vertices appended as a triangle list by draw_vertex_block.
struct VertexBlock {
    const float* positions = nullptr;  // 3 floats a vertex
    const float* texcoords = nullptr;  // 2 floats a vertex
    const float* normals = nullptr;    // 3 floats a vertex
    const float* colors = nullptr;     // 4 floats a vertex
    std::int32_t count = 0;
};

struct TriangleRecord {
    float points[9];
};

// Bytes set_constant_buffer_2 reads.
constexpr int kDrawerBlock2Size = 176;

// Records are read by the drawer as laid out here.
static_assert(sizeof(QuadRecord) == 52, "a quad is 8 floats, 4 colours and a border");
static_assert(sizeof(TriangleRecord) == 36, "a triangle is three points");

class IntermediateRendererConnector {
public:
    // Null selects the default screen (0) or world (1) camera block.
    virtual void set_constant_buffer_0(const void* block) = 0;
    virtual void set_constant_buffer_1(const void* block) = 0;
    virtual void set_constant_buffer_2(const void* block) = 0;  // kDrawerBlock2Size bytes
    // Null: the back buffer.
    virtual void set_render_target(TextureConnector* texture) = 0;
    virtual void set_scissor_rect(float left, float top, float right, float bottom) = 0;
    virtual void set_color(float r, float g, float b, float a) = 0;
    virtual void set_texture_alpha(float amount) = 0;
    virtual void set_alpha_solid(float value) = 0;
    // Null draws without a texture.
    virtual void set_texture(TextureConnector* texture) = 0;
    virtual void set_texture_scale(float u, float v) = 0;
    // The record's mesh becomes the model draw_model draws; null keeps the
    // model selected before. The mesh must stay alive while selected.
    virtual void set_draw_model(const MeshDrawRecord* record) = 0;
    virtual void set_transform(const float* matrix) = 0;  // 16 floats, row-major

    virtual void draw_rect(const QuadRecord* quad) = 0;
    virtual void draw_texture(float x, float y, float w, float h) = 0;
    virtual void draw_tile(float x, float y, float w, float h, float u0, float v0, float u1, float v1) = 0;
    virtual void draw_rect_outline(const QuadRecord* quad) = 0;
    virtual void draw_rect_plain(float x, float y, float w, float h) = 0;
    virtual void draw_grid(float size, int divisions) = 0;
    virtual void draw_pie(float x, float y, float radius, float fraction, float fade) = 0;
    virtual void draw_corner(float x, float y, float z, float w, float d) = 0;
    virtual void draw_line(float x1, float y1, float z1, float x2, float y2, float z2) = 0;
    virtual void draw_line_flat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2,
                                float inset1, float inset2) = 0;
    virtual void draw_line_curved_flat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2,
                                       float unused1, float unused2) = 0;
    virtual void draw_circle(float x, float y, float z, float radius) = 0;
    virtual void draw_circle_flat(float x, float y, float z, float radius, float width, float unused, float dashed) = 0;
    virtual void draw_plane(float x, float y, float z, float w, float d) = 0;
    virtual void draw_plane_outline(float x, float y, float z, float w, float d) = 0;
    virtual void draw_wall(float x1, float y1, float z1, float x2, float y2, float z2, float height) = 0;
    virtual void draw_wall_circle(float x, float y, float z, float radius, float height) = 0;
    virtual void draw_wall_fade(float x1, float y1, float z1, float x2, float y2, float z2, float height1,
                                float height2, float alpha1, float alpha2) = 0;
    virtual void draw_cube(float x, float y, float z, float sx, float sy, float sz) = 0;
    virtual void draw_vertex_list(const TriangleRecord* triangles, int count) = 0;
    virtual void draw_vertex_block(const VertexBlock* block) = 0;

    virtual void draw_model() = 0;
    virtual void draw_mesh(const MeshDrawRecord* record) = 0;
    virtual void do_nothing(int unused1, int unused2) = 0;
    virtual void begin() = 0;
    // Flushes the batch and pops the state that begin pushed.
    virtual void end() = 0;
    virtual void flush() = 0;
    // Drops what is queued, drawing none of it: the drawing of a frame that
    // is not drawn (a window nobody sees), which that frame would have taken.
    virtual void drop_queued() = 0;
    // Clamped to 0..2.
    virtual void set_queue_mode(int mode) = 0;

protected:
    ~IntermediateRendererConnector() = default;
};

}  // namespace OrvRenderer
