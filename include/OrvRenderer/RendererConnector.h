// The renderer library: one device, its frame, state, textures, meshes and
// the immediate-mode drawer. new_renderer makes it without a device;
// initialize opens one. Operations that draw do nothing without a device.
//
// Lifetimes: the immediate drawer, the mesh drawer, the depth map and the
// back buffer exist from new_renderer on and live as long as the renderer,
// so callers may keep the pointers (the media renderer does). Textures made
// by create_texture or load_texture and meshes made by create_mesh belong to
// the caller, who gives them back with destroy_texture / destroy_mesh before
// delete_renderer; pointers the renderer hands out otherwise stay its own.
//
// Threads: create_texture, load_texture and a texture's create calls
// (create, create_from_memory, create_from_description) may run on worker
// threads; what they make reaches the GPU at the next begin_frame. Every
// other call, of the renderer, its drawers, meshes and textures, is made on
// the thread that called initialize.
#pragma once

#include "OrvRenderer/IntermediateRendererConnector.h"
#include "OrvRenderer/MeshRendererConnector.h"
#include "OrvRenderer/RendererCallbacks.h"
#include "OrvRenderer/TextureConnector.h"

#include <cstdint>

namespace OrvRenderer {

// What initialize gets: the native window (an SDL_Window*, null for a
// renderer without a window) and the window's client-area size, used when the
// size cannot be read from the window itself (0: the renderer's default).
// Bytes set_constants reads.
constexpr int kConstantsSize = 1024;

struct WindowDescription {
    void* handle = nullptr;
    int width = 0;
    int height = 0;
};

// Counters of the current frame, zeroed by begin_frame.
struct Statistics {
    std::int32_t draw_calls = 0;
    std::int32_t vertex_count = 0;
    std::int32_t index_count = 0;
    std::int32_t reserved[2] = {0, 0};
};
static_assert(sizeof(Statistics) == 20, "the statistics record is five 32-bit counters");

class RendererConnector {
public:
    // Null (or a description without a handle) opens no window target. False
    // when the device cannot be opened (reported by the renderer).
    virtual bool initialize(const WindowDescription* window) = 0;
    // False for a size that is not positive; the old size is kept.
    virtual bool resize(int width, int height) = 0;
    virtual void begin_frame() = 0;
    virtual void clear_depth() = 0;
    virtual int present() = 0;    // 0 when presented
    virtual int get_width() = 0;  // 0 before initialize
    virtual int get_height() = 0;
    virtual TextureConnector* get_depth_map() = 0;
    virtual TextureConnector* set_depth_texture(TextureConnector* texture) = 0;
    virtual void set_render_target() = 0;
    virtual void draw_vertices(int count) = 0;
    // Owned by the caller; give it back with destroy_texture.
    virtual TextureConnector* create_texture() = 0;
    // DDS bytes (name ending ".dds", in any case); null otherwise. Owned by the caller,
    // as create_texture's are.
    virtual TextureConnector* load_texture(const void* data, unsigned size, const char* name) = 0;
    // Writes the texture's CPU copy as a DDS file at file_name, at the size
    // the rules for rule_name give (the texture's name in the game; null:
    // file_name itself), so that folders outside the game decide nothing.
    virtual bool save_texture(TextureConnector* texture, const char* file_name, const char* rule_name) = 0;
    virtual void destroy_texture(TextureConnector* texture) = 0;
    // Null until the renderer has meshes.
    virtual MeshConnector* create_mesh() = 0;
    virtual void destroy_mesh(MeshConnector* mesh) = 0;
    virtual IntermediateRendererConnector* get_intermediate_renderer() = 0;
    virtual MeshRendererConnector* get_mesh_renderer() = 0;
    virtual void push_state() = 0;
    virtual void pop_state() = 0;
    // Whether present waits for a vertical blank (on after initialize).
    virtual void set_vsync(bool on) = 0;
    virtual void set_depth_mode(std::uint8_t mode) = 0;
    virtual void set_depth_write(bool on) = 0;
    virtual void set_cull_mode(int mode) = 0;
    virtual void set_wireframe(bool on) = 0;
    virtual void set_scissor_enable(bool on) = 0;
    virtual void set_blend_alpha() = 0;
    virtual void set_blend_additive() = 0;
    virtual void set_blend_min() = 0;
    virtual void set_target_blend(int index, int source, int destination, int operation, std::uint8_t write_mask) = 0;
    virtual void set_blend(int source, int destination, int operation) = 0;
    virtual void set_blend_alpha_channel(int source, int destination, int operation) = 0;
    virtual void set_depth_bias(float bias) = 0;
    virtual void use_effect(const char* name) = 0;
    // kConstantsSize bytes: the effect's constant block.
    virtual void set_constants(const void* data) = 0;
    // Null is ignored.
    virtual void get_statistics(Statistics* out) = 0;
    virtual void reload_shader(const char* name) = 0;
    // Copies the back buffer's pixels into `pixels`: RGBA bytes, the top row
    // first, get_width() x get_height() x 4 of them, which `size` must be.
    // False without a window target, for another size, or when reading fails.
    virtual bool read_back_buffer(void* pixels, int size) {
        (void)pixels;
        (void)size;
        return false;
    }
    // The time the shaders see from now on, in seconds; a negative value
    // gives the clock back.
    virtual void set_shader_time(double seconds) { (void)seconds; }

protected:
    ~RendererConnector() = default;
};

}  // namespace OrvRenderer

#define ORV_RENDERER_API extern "C" __attribute__((visibility("default")))

// Null only when memory is exhausted.
ORV_RENDERER_API OrvRenderer::RendererConnector* new_renderer(OrvRenderer::RendererCallbacks* callbacks);
// Null is ignored.
ORV_RENDERER_API void delete_renderer(OrvRenderer::RendererConnector* connector);
