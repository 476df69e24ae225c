// The renderer behind RendererConnector. This build has no graphics device:
// it keeps the frame's size, vsync flag and statistics, hands out textures
// that record their size and pixels, and draws nothing (as the dedicated
// server's renderer, which is never given a window).
#pragma once

#include "IntermediateRenderer.h"
#include "MeshRenderer.h"
#include "OrvRenderer/RendererConnector.h"
#include "Texture.h"

namespace OrvRenderer {

class Renderer final : public RendererConnector {
public:
    explicit Renderer(RendererCallbacks* callbacks) : callbacks(callbacks) {}

    bool initialize(const WindowDescription* window) override;
    bool resize(int width, int height) override;
    void begin_frame() override { statistics = Statistics{}; }
    void clear_depth() override {}
    int present() override { return 0; }
    int get_width() override { return width; }
    int get_height() override { return height; }
    TextureConnector* get_depth_map() override { return &depth_map; }
    TextureConnector* set_depth_texture(TextureConnector*) override { return &depth_map; }
    void set_render_target() override {}
    void draw_vertices(int) override {}
    TextureConnector* create_texture() override;
    TextureConnector* load_texture(const void*, unsigned, const char*) override { return nullptr; }
    bool save_texture(TextureConnector*, const char*) override { return false; }
    void destroy_texture(TextureConnector* texture) override;
    MeshConnector* create_mesh() override { return nullptr; }
    void destroy_mesh(MeshConnector*) override {}
    IntermediateRendererConnector* get_intermediate_renderer() override { return &intermediate_renderer; }
    MeshRendererConnector* get_mesh_renderer() override { return &mesh_renderer; }
    void push_state() override {}
    void pop_state() override {}
    void set_vsync(bool on) override { vsync = on; }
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
    void get_statistics(Statistics* out) override;
    void reload_shader(const char*) override {}

private:
    RendererCallbacks* const callbacks;
    Texture back_buffer;
    Texture depth_map;
    IntermediateRenderer intermediate_renderer;
    MeshRenderer mesh_renderer;
    Statistics statistics;
    int width = 0;
    int height = 0;
    bool vsync = false;
};

}  // namespace OrvRenderer
