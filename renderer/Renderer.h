// The renderer behind RendererConnector: one GPU-layer device (OpenGL 4.5
// core) opened by initialize on the game window, or without a window for a
// null handle (frames run, nothing is shown); the server's renderer is never
// initialised and touches no GPU.
//
// Order of a frame: begin_frame realises what worker threads created, clears
// the back buffer and the depth map and zeroes the counters; drawing goes
// through the device state's draw entries (pending state applied first);
// present blits the back buffer over the window. Everything but texture
// creation runs on the main thread.
#pragma once

#include "IntermediateRenderer.h"
#include "MeshRenderer.h"
#include "OrvRenderer/RendererConnector.h"
#include "RendererDeviceState.h"
#include "RendererLog.h"
#include "RendererTest.h"
#include "ShaderBuffer.h"
#include "ShaderFactory.h"
#include "Texture.h"
#include "gpu/Gpu.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace OrvRenderer {

class Renderer final : public RendererConnector {
public:
    explicit Renderer(RendererCallbacks* callbacks);
    ~Renderer();

    bool initialize(const WindowDescription* window) override;
    bool resize(int width, int height) override;
    void begin_frame() override;
    void clear_depth() override;
    int present() override;
    int get_width() override { return width; }
    int get_height() override { return height; }
    TextureConnector* get_depth_map() override { return &depth_map; }
    TextureConnector* set_depth_texture(TextureConnector* texture) override;
    void set_render_target() override;
    void draw_vertices(int count) override;
    TextureConnector* create_texture() override;
    // DDS bytes (a name ending in ".dds", in any case); the texture stays the
    // renderer's.
    TextureConnector* load_texture(const void* data, unsigned size, const char* name) override;
    // The CPU copy at the size rule_name (or file_name) asks for, with its
    // mip chain, as a DDS file (written under a temporary name, then renamed
    // into place).
    bool save_texture(TextureConnector* texture, const char* file_name, const char* rule_name) override;
    void destroy_texture(TextureConnector* texture) override;
    MeshConnector* create_mesh() override;
    // Only meshes this renderer made; anything else is left alone.
    void destroy_mesh(MeshConnector* mesh) override;
    IntermediateRendererConnector* get_intermediate_renderer() override { return intermediate_renderer.get(); }
    bool read_back_buffer(void* pixels, int size) override;
    void set_shader_time(double seconds) override;
    MeshRendererConnector* get_mesh_renderer() override { return mesh_renderer.get(); }
    void push_state() override { device_state->push_state(); }
    void pop_state() override { device_state->pop_state(); }
    void set_vsync(bool on) override { vsync = on; }
    void set_depth_mode(std::uint8_t mode) override { device_state->set_depth_mode(mode); }
    void set_depth_write(bool on) override { device_state->set_depth_write(on); }
    void set_cull_mode(int mode) override { device_state->set_cull_mode(mode); }
    void set_wireframe(bool on) override { device_state->set_wireframe(on); }
    // Shapes the immediate drawer holds are drawn first, under the setting they were queued with.
    void set_scissor_enable(bool on) override;
    void set_blend_alpha() override { device_state->set_blend_alpha(); }
    void set_blend_additive() override { device_state->set_blend_additive(); }
    void set_blend_min() override { device_state->set_blend_min(); }
    void set_target_blend(int index, int source, int destination, int operation, std::uint8_t mask) override {
        device_state->set_target_blend(index, source, destination, operation, mask);
    }
    void set_blend(int source, int destination, int operation) override {
        device_state->set_blend(source, destination, operation);
    }
    void set_blend_alpha_channel(int source, int destination, int operation) override {
        device_state->set_blend_alpha_channel(source, destination, operation);
    }
    void set_depth_bias(float bias) override { device_state->set_depth_bias(bias); }
    void use_effect(const char* name) override { OrvRenderer::use_effect(*this, name); }
    void set_constants(const void* data) override;
    void get_statistics(Statistics* out) override;
    void reload_shader(const char* key) override {
        if (key)
            shader_factory->reload(key);
    }

    // Inside the library.
    RendererCallbacks* get_callbacks() const { return callbacks; }
    // The thread that opened the device (before that, the one that made the
    // renderer).
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    // The shader of a file under "shaders/" (compiled on first use).
    std::shared_ptr<Shader> get_shader(const std::string& file_name) {
        return shader_factory->get("shaders/" + file_name);
    }
    ShaderFactory& get_shader_factory() { return *shader_factory; }
    OrvGpu::Device* get_device() const { return device.get(); }
    OrvGpu::Context* get_context() const { return context.get(); }
    OrvGpu::SwapChain* get_swap_chain() const { return swap_chain.get(); }
    RendererDeviceState& get_device_state() { return *device_state; }
    RendererTest* get_renderer_test() { return renderer_test.get(); }
    Texture& get_back_buffer() { return back_buffer; }
    const float* get_inverse_size() const { return inverse_size; }
    // Whether this renderer made the texture (anything else is another
    // library's and is never read through).
    bool owns(const TextureConnector* texture) const;
    bool owns_mesh(const MeshConnector* mesh) const { return mesh && meshes.count(mesh) != 0; }
    // One target with a full viewport and the current depth texture's view
    // when it has the target's size.
    void bind_single_target(Texture* target);
    // Several views at once; the size (and the inverse size) from the depth
    // view's texture when given, else the first view's. Without a depth view
    // the current depth texture goes with them when it has that size.
    void bind_targets(OrvGpu::RenderTargetView* const* views, int count, OrvGpu::DepthStencilView* depth,
                      const TargetRectangle* rectangle);
    void flush_immediate() { intermediate_renderer->flush(); }

private:
    void upload_inverse_size(float w, float h);
    // Whether the back buffer and the depth map still hold what the last
    // begin_frame cleared them to.
    bool frame_buffers_still_clear() const;

    RendererLog log{"Renderer"};
    RendererCallbacks* const callbacks;
    OrvGpu::Ref<OrvGpu::Device> device;
    OrvGpu::Ref<OrvGpu::Context> context;
    OrvGpu::Ref<OrvGpu::SwapChain> swap_chain;
    Texture back_buffer{this};
    Texture* default_target = &back_buffer;
    Texture depth_map{this};
    Texture* depth_texture = &depth_map;
    // The state right after begin_frame's last clears: the context's texture
    // write count, both buffers' generations and the back buffer's clear colour.
    struct FrameClear {
        std::uint64_t writes = ~0ull;
        std::uint64_t back_buffer_generation = 0;
        std::uint64_t depth_map_generation = 0;
        float color[4] = {0, 0, 0, 0};
    } frame_clear;
    std::vector<OrvGpu::Viewport> viewports;
    std::vector<OrvGpu::RenderTargetView*> render_target_views;
    std::unique_ptr<TextureLoader> texture_loader;
    std::unique_ptr<RendererDeviceState> device_state;
    std::unique_ptr<ShaderFactory> shader_factory;
    float inverse_size[2] = {0, 0};
    bool vsync = false;
    std::unique_ptr<ShaderBuffer> renderer_buffer;
    std::unique_ptr<ShaderBuffer> constants_buffer;
    std::unique_ptr<RendererTest> renderer_test;
    std::unique_ptr<IntermediateRenderer> intermediate_renderer;
    std::unique_ptr<MeshRenderer> mesh_renderer;
    int width = 0;
    int height = 0;
    std::thread::id main_thread = std::this_thread::get_id();
    mutable std::mutex textures_lock;  // create_texture runs on workers too
    std::set<const TextureConnector*> textures;
    std::set<const MeshConnector*> meshes;
};

}  // namespace OrvRenderer
