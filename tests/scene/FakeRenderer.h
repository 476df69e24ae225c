// A recording stand-in for the renderer library: fake_renderer_library()
// hands the holder a FakeRenderer whose immediate drawer writes every call it gets into `calls`,
// so tests can check the order in which scenes frame their drawing.
#pragma once

#include "NullRenderer.h"

#include "OrvRenderer/RendererInterface.h"

#include <map>
#include <string>
#include <vector>

// Turns drawing into a list of short texts. One object is both renderer and immediate drawer:
// get_intermediate_renderer() returns the object itself, so calls made through either interface
// land in `calls` in the order they were made. Some texts carry details a test can check, such as
// a constant block's name, a colour or a rectangle; the others are reduced to a bare word. No
// device is needed: initialize() reports failure, and the functions that would return a texture or
// mesh object give null.
class FakeRenderer final : public OrvTestSupport::NullRenderer, public OrvTestSupport::NullDrawer {
public:
    // Grows for as long as the fake lives; no method here empties it, so a test clears it just
    // before the drawing it wants to examine.
    std::vector<std::string> calls;
    // Names for the constant blocks a test expects ("ui", "view", "sun", ...).
    std::map<const void*, std::string> block_names;
    // When set, begin() is recorded as "begin(hidden)" while *watch_hidden holds.
    const bool* watch_hidden = nullptr;

    // Blocks are matched by address, so a test must register the very object that gets bound. An
    // address with no entry gives "?", or "null" for a null pointer; with "view" registered for a
    // block, binding it to slot 1 reads "cb1:view".
    std::string block(const void* p) const {
        auto found = block_names.find(p);
        return found == block_names.end() ? (p ? "?" : "null") : found->second;
    }
    void record(std::string text) { calls.push_back(std::move(text)); }

    // ---- immediate drawer ----
    void set_constant_buffer_0(const void* b) override { record("cb0:" + block(b)); }
    void set_constant_buffer_1(const void* b) override { record("cb1:" + block(b)); }
    void set_constant_buffer_2(const void* b) override { record("cb2:" + block(b)); }
    void set_render_target(OrvRenderer::TextureConnector*) override { record("render_target"); }
    void set_scissor_rect(float, float, float, float) override { record("scissor_rect"); }
    void set_color(float r, float g, float b, float a) override;
    void set_texture_alpha(float) override { record("texture_alpha"); }
    void set_alpha_solid(float) override { record("alpha_solid"); }
    // Only whether a texture is bound is kept, which lets a test tell textured from untextured
    // drawing without knowing the texture.
    void set_texture(OrvRenderer::TextureConnector* t) override { record(t ? "texture" : "texture:none"); }
    void set_texture_scale(float, float) override { record("texture_scale"); }
    void set_draw_model(const OrvRenderer::MeshDrawRecord*) override { record("draw_model"); }
    void set_transform(const float*) override { record("transform"); }
    void draw_rect(const OrvRenderer::QuadRecord* quad) override;
    // From here on, shapes lose their arguments and share the word "draw"; a test can check their
    // number and their place between state changes, but not which shape was drawn.
    void draw_texture(float, float, float, float) override { record("draw"); }
    void draw_tile(float, float, float, float, float, float, float, float) override { record("draw"); }
    void draw_rect_outline(const OrvRenderer::QuadRecord*) override { record("draw"); }
    void draw_rect_plain(float, float, float, float) override { record("draw"); }
    void draw_grid(float, int) override { record("draw"); }
    void draw_pie(float, float, float, float, float) override { record("draw"); }
    void draw_corner(float, float, float, float, float) override { record("draw"); }
    void draw_line(float, float, float, float, float, float) override { record("draw"); }
    void draw_line_flat(float, float, float, float, float, float, float, float, float, float) override {
        record("draw");
    }
    void draw_line_curved_flat(float, float, float, float, float, float, float, float, float, float) override {
        record("draw");
    }
    void draw_circle(float, float, float, float) override { record("draw"); }
    void draw_circle_flat(float, float, float, float, float, float, float) override { record("draw"); }
    void draw_plane(float, float, float, float, float) override { record("draw"); }
    void draw_plane_outline(float, float, float, float, float) override { record("draw"); }
    void draw_wall(float, float, float, float, float, float, float) override { record("draw"); }
    void draw_wall_circle(float, float, float, float, float) override { record("draw"); }
    void draw_wall_fade(float, float, float, float, float, float, float, float, float, float) override {
        record("draw");
    }
    void draw_cube(float, float, float, float, float, float) override { record("draw"); }
    void draw_vertex_list(const OrvRenderer::TriangleRecord*, int) override { record("draw"); }
    void draw_vertex_block(const OrvRenderer::VertexBlock*) override { record("draw"); }
    void draw_model() override { record("draw"); }
    void draw_mesh(const OrvRenderer::MeshDrawRecord*) override { record("draw"); }
    // The flag is read at the moment of the call, not when the list is examined, so each entry
    // keeps the hidden state its frame began with. With no flag set the text is plain "begin".
    void begin() override { record(watch_hidden && *watch_hidden ? "begin(hidden)" : "begin"); }
    void end() override { record("end"); }
    void flush() override { record("flush"); }
    void set_queue_mode(int) override { record("queue_mode"); }

    // ---- renderer (deviceless) ----
    bool initialize(const OrvRenderer::WindowDescription*) override { return false; }
    bool resize(int, int) override { return true; }
    int present() override { return 0; }
    OrvRenderer::TextureConnector* get_depth_map() override { return nullptr; }
    OrvRenderer::TextureConnector* set_depth_texture(OrvRenderer::TextureConnector*) override { return nullptr; }
    OrvRenderer::TextureConnector* create_texture() override { return nullptr; }
    OrvRenderer::TextureConnector* load_texture(const void*, unsigned, const char*) override { return nullptr; }
    bool save_texture(OrvRenderer::TextureConnector*, const char*, const char*) override { return false; }
    OrvRenderer::MeshConnector* create_mesh() override { return nullptr; }
    // The drawer base of this same object, so the pointer lives exactly as long as the renderer
    // and must not be deleted by itself.
    OrvRenderer::IntermediateRendererConnector* get_intermediate_renderer() override { return this; }
    OrvRenderer::MeshRendererConnector* get_mesh_renderer() override { return nullptr; }
    void set_scissor_enable(bool) override { record("scissor_enable"); }
    void set_depth_bias(float) override { record("depth_bias"); }
    void get_statistics(OrvRenderer::Statistics*) override {}

    virtual ~FakeRenderer() = default;
};

// Hands out a FakeRenderer and deletes it again.
OrvRenderer::RendererLibrary fake_renderer_library();
