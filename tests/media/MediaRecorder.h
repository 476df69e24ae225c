// A recording stand-in for the renderer library: recorder_library() makes a
// MediaRecorder, a deviceless renderer that is its own immediate drawer and
// writes every drawer call (and the renderer's scissor and depth-bias calls)
// into one log with its arguments, keeping the last quad and vertex block.
#pragma once

#include "NullRenderer.h"
#include "NullTexture.h"
#include "OrvRenderer/IntermediateRendererConnector.h"
#include "OrvRenderer/MeshDrawRecord.h"
#include "OrvRenderer/RendererInterface.h"

#include <memory>
#include <string>
#include <vector>

namespace MediaTests {

// A texture of a given size; nothing else.
class SizedTexture final : public OrvTestSupport::NullTexture {
public:
    SizedTexture(std::string name_, int w, int h) : name(std::move(name_)), width(w), height(h) {}
    // The drawing tests' texture coordinates depend on this size: a cell of 32 in a width of 256
    // spans 0.125.
    int get_width() override { return width; }
    int get_height() override { return height; }

    // Written to the log when the texture is bound, so tests can tell one texture from another.
    std::string name;
    int width;
    int height;
};

// Owns its data as flat arrays with 3, 2, 3 and 4 floats per vertex in the order declared. The
// alpha of vertex i, for example, is colors[i * 4 + 3].
struct VertexBlockCopy {
    std::vector<float> positions, texcoords, normals, colors;
    int count = 0;
};

// Being renderer and drawer in one object puts the calls of both interfaces into the same log, in
// the order they arrive. Entries build up over the recorder's whole life, so a test compares from
// a position noted beforehand.
class MediaRecorder final : public OrvTestSupport::NullRenderer, public OrvTestSupport::NullDrawer {
public:
    std::vector<std::string> log;
    // Set by draw_rect and draw_rect_outline, whichever came last. Tiles and texture quads leave
    // it unchanged.
    OrvRenderer::QuadRecord last_quad;
    VertexBlockCopy last_block;
    // Not owned, and it stays set after the model is cleared. Compare it by address, and read
    // through it only while the model lives.
    const OrvRenderer::MeshDrawRecord* draw_model_record = nullptr;
    int draw_model_calls = 0;
    // All zero until the first set_transform, which no usable matrix would be.
    float last_transform[16] = {};
    // The mode most recently set. It starts at 0, so a 0 alone does not prove that a mode was ever
    // set.
    int queue_mode = 0;

    // Entries are only appended here, so a position taken earlier stays valid as the log grows.
    void add(const std::string& text) { log.push_back(text); }
    // The log from position `from` on, blank-separated.
    std::string text(std::size_t from = 0) const;
    // Entries starting with prefix.
    std::vector<std::string> matching(const std::string& prefix) const;

    // ---- immediate drawer ----
    void set_constant_buffer_0(const void*) override { add("cb0"); }
    // The buffer's contents are not kept; the entry shows only that the call came and where in the
    // order.
    void set_constant_buffer_1(const void*) override { add("cb1"); }
    void set_constant_buffer_2(const void*) override { add("cb2"); }
    void set_render_target(OrvRenderer::TextureConnector*) override { add("render_target"); }
    void set_scissor_rect(float l, float t, float r, float b) override;
    void set_color(float r, float g, float b, float a) override;
    void set_texture_alpha(float a) override;
    void set_alpha_solid(float a) override;
    void set_texture(OrvRenderer::TextureConnector* t) override;
    void set_texture_scale(float u, float v) override;
    void set_draw_model(const OrvRenderer::MeshDrawRecord* record) override;
    void set_transform(const float* m) override;
    void draw_rect(const OrvRenderer::QuadRecord* q) override;
    void draw_texture(float x, float y, float w, float h) override;
    void draw_tile(float x, float y, float w, float h, float u0, float v0, float u1, float v1) override;
    void draw_rect_outline(const OrvRenderer::QuadRecord* q) override;
    void draw_rect_plain(float, float, float, float) override { add("rect_plain"); }
    void draw_grid(float size, int divisions) override;
    void draw_pie(float x, float y, float r, float f, float fade) override;
    void draw_corner(float, float, float, float, float) override { add("corner"); }
    void draw_line(float x1, float y1, float z1, float x2, float y2, float z2) override;
    // Like the other shapes logged by name alone, this drops its arguments. A test that needs them
    // must first have them written into the entry, which changes the text that other tests
    // compare.
    void draw_line_flat(float, float, float, float, float, float, float, float, float, float) override {
        add("line_flat");
    }
    void draw_line_curved_flat(float, float, float, float, float, float, float, float, float, float) override {
        add("line_curved_flat");
    }
    void draw_circle(float, float, float, float) override { add("circle"); }
    void draw_circle_flat(float, float, float, float, float, float, float) override { add("circle_flat"); }
    void draw_plane(float, float, float, float, float) override { add("plane"); }
    void draw_plane_outline(float, float, float, float, float) override { add("plane_outline"); }
    void draw_wall(float, float, float, float, float, float, float) override { add("wall"); }
    void draw_wall_circle(float, float, float, float, float) override { add("wall_circle"); }
    void draw_wall_fade(float, float, float, float, float, float, float, float, float, float) override {
        add("wall_fade");
    }
    void draw_cube(float, float, float, float, float, float) override { add("cube"); }
    void draw_vertex_list(const OrvRenderer::TriangleRecord*, int) override { add("vertex_list"); }
    void draw_vertex_block(const OrvRenderer::VertexBlock* block) override;
    // Counts apart from the log, so a test can check the number of draws without searching the
    // text.
    void draw_model() override {
        ++draw_model_calls;
        add("draw_model");
    }
    // Does not touch draw_model_record or the counter; a mesh drawn directly shows up only as
    // "mesh".
    void draw_mesh(const OrvRenderer::MeshDrawRecord*) override { add("mesh"); }
    // Nothing checks that begin and end come in pairs; a test that cares must compare their order
    // in the log.
    void begin() override { add("begin"); }
    void end() override { add("end"); }
    void flush() override { add("flush"); }
    void set_queue_mode(int mode) override;

    // ---- renderer (deviceless) ----
    bool initialize(const OrvRenderer::WindowDescription*) override { return false; }
    // Accepts any size and stores none, so the recorder never has dimensions to report.
    bool resize(int, int) override { return true; }
    int present() override { return 0; }
    OrvRenderer::TextureConnector* get_depth_map() override { return nullptr; }
    OrvRenderer::TextureConnector* set_depth_texture(OrvRenderer::TextureConnector*) override { return nullptr; }
    // No texture comes from the renderer itself. Tests that need one get a SizedTexture through
    // the resource loader.
    OrvRenderer::TextureConnector* create_texture() override { return nullptr; }
    OrvRenderer::TextureConnector* load_texture(const void*, unsigned, const char*) override { return nullptr; }
    bool save_texture(OrvRenderer::TextureConnector*, const char*, const char*) override { return false; }
    OrvRenderer::MeshConnector* create_mesh() override { return nullptr; }
    // Returns the same object under its other base class, so the drawer lives exactly as long as
    // the renderer and must not be deleted on its own.
    OrvRenderer::IntermediateRendererConnector* get_intermediate_renderer() override { return this; }
    OrvRenderer::MeshRendererConnector* get_mesh_renderer() override { return nullptr; }
    // Logged although it belongs to the renderer, so a test can see where clipping was switched
    // between two draws.
    void set_scissor_enable(bool on) override { add(on ? "scissor_enable(1)" : "scissor_enable(0)"); }
    void set_depth_bias(float bias) override;
    // Leaves the caller's structure as it was; nothing is filled in or zeroed.
    void get_statistics(OrvRenderer::Statistics*) override {}
};

// Hands out a MediaRecorder and deletes it again.
OrvRenderer::RendererLibrary recorder_library();
// The recorder the engine's renderer holder was given (the last one made).
MediaRecorder* recorder();

}  // namespace MediaTests
