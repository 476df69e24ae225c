// A texture as the renderer keeps it: its size, kind, clear colour, option,
// (when asked) its CPU copy of the pixels, and on a renderer with a device
// the GPU texture and views of a render target or depth map.
#pragma once

#include "OrvRenderer/TextureConnector.h"
#include "gpu/Gpu.h"

#include <cstdint>
#include <vector>

namespace OrvRenderer {

class Renderer;

class Texture final : public TextureConnector {
public:
    explicit Texture(Renderer* renderer = nullptr) : renderer(renderer) {}
    ~Texture() override = default;

    void release() override;
    void free_cpu_copy() override;
    void clear() override;
    void set_clear_color(float r, float g, float b, float a) override;
    void set_option(int value) override { option = value; }
    bool create_from_memory(const void* data, unsigned size) override;
    bool create(int width, int height, int flags, const void* pixels) override;
    void create_from_description(const void*) override {}
    void create_render_target(int width, int height, int kind) override;
    int upload_pixels(const void* pixels) override;
    int get_width() override { return width; }
    int get_height() override { return height; }
    int get_bits_per_pixel() override { return 32; }
    int bind_resource(int, int) override { return 0; }
    void bind_target(const TargetRectangle*) override {}
    bool get_pixels(const void** data, int* size) override;
    void do_nothing() override {}
    bool copy_from(TextureConnector*, int, int) override { return true; }
    bool add_atlas_entry(TextureConnector*, int*) override { return false; }
    bool get_atlas_uv(int, float*, int) override { return false; }
    bool attach_target(TextureConnector*) override { return false; }
    int get_target_count() override { return 0; }
    void set_depth_texture(TextureConnector*) override {}

    // Kind 0 around a swap chain's buffer, with a render-target view.
    bool wrap(OrvGpu::Texture2D* buffer);
    int get_kind() const { return kind; }
    OrvGpu::RenderTargetView* get_target_view() const { return target_view.get(); }
    OrvGpu::DepthStencilView* get_depth_view() const { return depth_stencil_view.get(); }
    OrvGpu::ShaderResourceView* get_resource_view() const { return resource_view.get(); }
    OrvGpu::Texture2D* get_resource() const { return resource.get(); }

private:
    Renderer* renderer;
    OrvGpu::Ref<OrvGpu::Texture2D> resource;
    OrvGpu::Ref<OrvGpu::ShaderResourceView> resource_view;
    OrvGpu::Ref<OrvGpu::RenderTargetView> target_view;
    OrvGpu::Ref<OrvGpu::DepthStencilView> depth_stencil_view;
    int width = 0;
    int height = 0;
    int kind = 0;
    int option = 0;
    bool keep_pixels = false;
    float clear_color[4] = {0, 0, 0, 0};
    std::vector<std::uint8_t> cpu_copy;
};

}  // namespace OrvRenderer
