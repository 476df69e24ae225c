// The immediate-mode drawer: every rectangle, tile, glyph, line and guide
// shape of the engine's drawing interface goes through it, batched.
//
// Shapes append vertices to one of four CPU-side stream sets (0 and 2
// triangle lists, 1 and 3 line lists; queue mode 0 fills sets 0 and 1, queue
// mode 2 sets 2 and 3 for drawing later). Each vertex carries two bytes: an
// index into a table of 128 transforms (vertex b0) and one into a table of
// 256 draw states (pixel b0), so colour, texture slice and transform changes
// cost a table entry, not a draw. A batch is drawn only when something forces
// it: a texture that is not in the bound array, a full table, flush,
// pop_state, draw_mesh, a render-target or scissor change or end (the
// device reads the scissor when a batch is drawn). Square power-of-two
// RGBA8 textures share one 32-slice array per edge length, so switching
// between them does not break the batch.
//
// Constructed with the renderer (no device: shapes are dropped), loaded once
// by initialize. Main thread only.
#pragma once

#include "Mesh.h"
#include "OrvRenderer/CameraBlock.h"
#include "OrvRenderer/IntermediateRendererConnector.h"
#include "RendererLog.h"
#include "Shader.h"
#include "ShaderBuffer.h"
#include "ShaderFactory.h"
#include "Texture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace OrvRenderer {

class Renderer;
class MeshConnector;

// One draw state as the pixel shader reads it.
struct DrawState {
    float color[4] = {0, 0, 0, 0};
    float slice = 0;
    float amount = 0;  // how much of the texture: 1 with one, 0 without
    float solid = 0;   // solid-alpha value
    float option = 0;  // the texture's option, low byte
};
static_assert(sizeof(DrawState) == 32);

// A table of entries in one constant buffer, edited through its current
// entry. An entry some vertex uses is frozen: the next edit moves to a copy
// in the following slot; a full table first runs on_full (which draws what
// is pending and restarts the table at slot 0).
template <class Entry, int Size>
class PagedTable {
public:
    static constexpr int kSize = Size;
    Entry& edit() {
        if (used > 0) {
            if (index + 1 >= Size && on_full)
                on_full();
            if (used > 0) {  // nothing flushed it: the next slot
                entries[static_cast<std::size_t>(index) + 1] = entries[static_cast<std::size_t>(index)];
                ++index;
                used = 0;
            }
        }
        return entries[static_cast<std::size_t>(index)];
    }
    // After a flush: the current entry becomes entry 0, unused.
    void restart() {
        entries[0] = entries[static_cast<std::size_t>(index)];
        index = 0;
        used = 0;
    }
    bool something_used() const { return index > 0 || used > 0; }
    const Entry& current() const { return entries[static_cast<std::size_t>(index)]; }

    std::array<Entry, Size> entries{};
    int index = 0;
    int used = 0;  // shapes appended since the current entry last changed
    std::function<void()> on_full;
    std::unique_ptr<ShaderBuffer> buffer;
};

struct TransformEntry {
    float m[16] = {};  // transposed, as the shader reads it
};

// One vertex as tests read it back from a stream set.
struct ImmediateVertex {
    float position[3];
    float texcoord[2];
    float color[4];
    float normal[3];
    int model_id;
    int material_id;
};

class IntermediateRenderer final : public IntermediateRendererConnector {
public:
    static constexpr int kStates = 256;
    static constexpr int kTransforms = 128;

    explicit IntermediateRenderer(Renderer& renderer);
    ~IntermediateRenderer();

    void set_constant_buffer_0(const void* block) override;
    void set_constant_buffer_1(const void* block) override;
    void set_constant_buffer_2(const void* block) override;
    // Pending shapes are drawn first, into the target they were drawn for.
    void set_render_target(TextureConnector* texture) override;
    void set_scissor_rect(float left, float top, float right, float bottom) override;
    void set_color(float r, float g, float b, float a) override;
    void set_texture_alpha(float amount) override;
    void set_alpha_solid(float value) override;
    void set_texture(TextureConnector* texture) override;
    void set_texture_scale(float u, float v) override {
        texture_scale[0] = u;
        texture_scale[1] = v;
    }
    void set_draw_model(const MeshDrawRecord* record) override;
    void set_transform(const float* matrix) override;

    void draw_rect(const QuadRecord* quad) override;
    void draw_texture(float x, float y, float w, float h) override;
    void draw_tile(float x, float y, float w, float h, float u0, float v0, float u1, float v1) override;
    void draw_rect_outline(const QuadRecord* quad) override;
    void draw_rect_plain(float x, float y, float w, float h) override;
    void draw_grid(float size, int divisions) override;
    void draw_pie(float x, float y, float radius, float fraction, float fade) override;
    void draw_corner(float x, float y, float z, float w, float d) override;
    void draw_line(float x1, float y1, float z1, float x2, float y2, float z2) override;
    void draw_line_flat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2, float inset1,
                        float inset2) override;
    void draw_line_curved_flat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2,
                               float unused1, float unused2) override;
    void draw_circle(float x, float y, float z, float radius) override;
    void draw_circle_flat(float x, float y, float z, float radius, float width, float unused, float dashed) override;
    void draw_plane(float x, float y, float z, float w, float d) override;
    void draw_plane_outline(float x, float y, float z, float w, float d) override;
    void draw_wall(float x1, float y1, float z1, float x2, float y2, float z2, float height) override;
    void draw_wall_circle(float x, float y, float z, float radius, float height) override;
    void draw_wall_fade(float x1, float y1, float z1, float x2, float y2, float z2, float height1, float height2,
                        float alpha1, float alpha2) override;
    void draw_cube(float x, float y, float z, float sx, float sy, float sz) override;
    void draw_vertex_list(const TriangleRecord* triangles, int count) override;
    void draw_vertex_block(const VertexBlock* block) override;

    void draw_model() override;
    void draw_mesh(const MeshDrawRecord* record) override;
    void do_nothing(int, int) override {}
    void begin() override;
    void end() override;
    void flush() override;
    void drop_queued() override;
    // 0..2; 1 counts as 0 (only 0 and 2 keep their triangles and lines apart).
    void set_queue_mode(int mode) override;

    // The core shaders, buffers, stream sets and cameras; ends the process
    // with code 1 when a core shader has no code.
    void load();

    // Test hooks.
    bool is_loaded() const { return loaded; }
    int get_queue_mode() const { return queue_mode; }
    const float* get_texture_scale() const { return texture_scale; }
    std::size_t vertex_count(int set) const;
    std::vector<ImmediateVertex> vertices(int set) const;
    const PagedTable<DrawState, kStates>& get_state_table() const { return state_table; }
    const PagedTable<TransformEntry, kTransforms>& get_transform_table() const { return transform_table; }
    ShaderResource* get_bound_resource() const { return bound_resource; }
    const std::map<int, std::shared_ptr<TextureArray>>& get_texture_arrays() const { return texture_arrays; }
    // The two cameras bound when the caller gives none: the screen camera
    // maps the virtual screen to the target; the world camera looks along +z
    // through a 1000-unit square, eased one step towards its zoom.
    struct FixedCamera : ViewProjection {
        float zoom = 0;
    };
    const FixedCamera& get_screen_camera() const { return screen_camera; }
    const FixedCamera& get_world_camera() const { return world_camera; }
    float get_time() const { return time; }
    // A time of the caller's (seconds) instead of the clock; negative gives
    // the clock back.
    void set_fixed_time(double seconds) { fixed_time = seconds; }

private:
    struct Vertex {
        float p[3];
        float t[2];
        float c[4];
        float n[3];
    };
    // Appends to the triangle or line set of the queue mode; one use of both
    // tables.
    void append(bool lines, const Vertex* v, std::size_t count);
    VertexStreamSet* target_set(bool lines);
    DrawState& edit_state() { return state_table.edit(); }
    OrvGpu::Ref<OrvGpu::ShaderResourceView> view_at_t0() const;
    void draw_set(VertexStreamSet& set);
    void clear_set(VertexStreamSet& set);
    // The ribbon of a flat line; nothing when its ends share x and z.
    void flat_line(const OrvMath::Vector3& s, float w1, const OrvMath::Vector3& e, float w2, float inset1,
                   float inset2);
    void wall(const OrvMath::Vector3& p1, const OrvMath::Vector3& p2, float h1, float h2, float a1, float a2);
    // The most pieces a round outline gets on the current target.
    std::int64_t outline_piece_limit() const;
    std::pair<double, double> target_pixels() const;

    RendererLog log{"IntermediateRenderer"};
    Renderer& renderer;
    bool loaded = false;
    InputLayoutRecord input_layout;
    std::shared_ptr<Shader> draw_vs, draw_ps, mesh_vs, mesh_ps;
    std::unique_ptr<VertexStreamSet> stream_sets[4];
    std::unique_ptr<ShaderBuffer> buffer_a, buffer_b, buffer_c, buffer_d;
    float time = 0;
    double fixed_time = -1.0;
    FixedCamera screen_camera;
    FixedCamera world_camera;
    PagedTable<DrawState, kStates> state_table;
    PagedTable<TransformEntry, kTransforms> transform_table;
    OrvMath::Matrix current_transform = OrvMath::Matrix::identity();  // as given, row-major
    std::map<int, std::shared_ptr<TextureArray>> texture_arrays;
    ShaderResource* bound_resource = nullptr;
    std::uint64_t bound_serial = 0;
    // What t0 held right after bound_resource was bound; held, so that its
    // address is not another view's while it is compared.
    OrvGpu::Ref<OrvGpu::ShaderResourceView> bound_view;
    bool textured = false;  // the current draw state samples t0
    OrvGpu::Rect scissor{};
    bool scissor_known = false;
    float texture_scale[2] = {1.0f, 1.0f};
    int queue_mode = 0;
    MeshConnector* draw_model_mesh = nullptr;
};

}  // namespace OrvRenderer
