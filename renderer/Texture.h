// A texture as the renderer keeps it: pixels decoded from files, raw pixels,
// render targets and depth maps, groups of targets drawn to at once, and
// atlases other textures are packed into.
//
// Creation may run on worker threads: the new GPU objects are made aside and
// taken by the texture on the main thread (at its next use or begin_frame),
// so until then it draws with its old contents; the size is answered at once.
#pragma once

#include "OrvRenderer/TextureConnector.h"
#include "gpu/Gpu.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace OrvImage {
struct DdsTexture;
}

namespace OrvRenderer {

class Renderer;

// Everything the immediate renderer can bind as its texture.
class ShaderResource {
public:
    virtual ~ShaderResource() = default;
    // Returns the number of views bound.
    virtual int bind(int first_slot, int unused) = 0;
    virtual int get_width() = 0;
    virtual int get_height() = 0;
    virtual int get_count() = 0;
};

// Places rectangles in an atlas row by row, each with a one-pixel margin.
class RectPacker {
public:
    struct Entry {
        int x, y, w, h, tag;
    };
    RectPacker(int width, int height);
    int add(int w, int h);
    // The inner rectangle (without the margin) and tag; false for an index
    // outside the list.
    bool get(int index, int* x, int* y, int* w, int* h, int* tag) const;
    std::size_t size() const { return entries.size(); }

private:
    int width;
    int height;
    std::vector<Entry> entries;
    std::multimap<int, std::size_t> by_x;
    std::multimap<int, std::size_t> by_y;
};

class Texture final : public TextureConnector, public ShaderResource {
public:
    explicit Texture(Renderer* renderer = nullptr);
    ~Texture() override;

    void release() override;
    void free_cpu_copy() override;
    void clear() override;
    void set_clear_color(float r, float g, float b, float a) override;
    void set_option(int value) override { option = value; }
    bool create_from_memory(const void* data, unsigned size) override;
    bool create(int width, int height, int flags, const void* pixels) override;
    void create_from_description(const void* description) override;
    void create_render_target(int width, int height, int kind) override;
    int upload_pixels(const void* pixels) override;
    int get_width() override { return width.load(); }
    int get_height() override { return height.load(); }
    int get_bits_per_pixel() override { return 32; }
    int bind_resource(int first_slot, int unused) override;
    void bind_target(const TargetRectangle* rectangle) override;
    bool get_pixels(const void** data, int* size) override;
    void do_nothing() override {}
    bool copy_from(TextureConnector* source, int x, int y) override;
    bool add_atlas_entry(TextureConnector* source, int* index) override;
    bool get_atlas_uv(int index, float* uv, int inset) override;
    bool attach_target(TextureConnector* texture) override;
    int get_target_count() override { return attached_resource_count; }
    void set_depth_texture(TextureConnector* texture) override;

    int bind(int first_slot, int unused) override { return bind_resource(first_slot, unused); }
    int get_count() override { return 0; }

    // Kind 0 around a swap chain's buffer, with a render-target view.
    bool wrap(OrvGpu::Texture2D* buffer);
    // A decoded DDS file, every level and slice as the file holds them.
    bool create_from_dds(const OrvImage::DdsTexture& dds);
    // Takes objects made on a worker; main thread only.
    void adopt();
    int get_kind() const { return kind; }
    int get_option() const { return option; }
    const float* get_clear_color() const { return clear_color; }
    // Never reused, unlike the texture's address.
    std::uint64_t get_serial() const { return serial; }
    // Advanced whenever the contents change.
    std::uint64_t get_generation() const { return generation.load(); }
    Renderer* get_renderer() const { return renderer; }
    const OrvGpu::Texture2DDesc& get_description() const { return description; }
    OrvGpu::RenderTargetView* get_target_view() { return adopted().view.get(); }
    OrvGpu::DepthStencilView* get_depth_view() { return adopted().depth_stencil_view.get(); }
    OrvGpu::ShaderResourceView* get_resource_view() { return adopted().srv.get(); }
    OrvGpu::Texture2D* get_resource() { return adopted().resource.get(); }

private:
    struct Objects {
        OrvGpu::Ref<OrvGpu::Texture2D> resource;
        OrvGpu::Ref<OrvGpu::ShaderResourceView> srv;
        OrvGpu::Ref<OrvGpu::RenderTargetView> view;
        OrvGpu::Ref<OrvGpu::DepthStencilView> depth_stencil_view;
        OrvGpu::Texture2DDesc description;
    };
    Objects& adopted() {
        adopt();
        return objects;
    }
    OrvGpu::Device* device() const;
    OrvGpu::Context* context() const;
    // Hands new objects over: at once on the main thread, else at adopt.
    void publish(Objects&& made);
    // givable: null, or a buffer a level whose bytes the device may take.
    bool create_levels(const OrvGpu::Texture2DDesc& d, const OrvGpu::SubresourceData* levels,
                       std::vector<std::uint8_t>* givable = nullptr);
    void rebuild_lower_levels();
    void set_size(int w, int h);

    Renderer* renderer;
    const std::uint64_t serial;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<int> kind{0};
    int attached_resource_count = 0;
    int attached_target_count = 0;
    float clear_color[4] = {0, 0, 0, 0};
    int option = 0;
    std::unique_ptr<RectPacker> atlas;
    std::vector<std::uint8_t> cpu_copy;
    OrvGpu::Texture2DDesc description;
    Objects objects;
    OrvGpu::Ref<OrvGpu::ShaderResourceView> attached_resources[4];
    OrvGpu::Ref<OrvGpu::RenderTargetView> attached_views[4];
    OrvGpu::Ref<OrvGpu::DepthStencilView> depth_view;
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    std::mutex pending_lock;
    std::unique_ptr<Objects> pending;
    std::atomic<bool> has_pending{false};
};

// 32 same-sized RGBA8 slices that let the immediate renderer batch draws of
// different textures. A texture is known by its serial number; a slice is
// copied again when its texture's contents changed.
class TextureArray final : public ShaderResource {
public:
    static constexpr int kSlices = 32;
    explicit TextureArray(Renderer* renderer = nullptr) : renderer(renderer) {}
    // False for null, another size, or a full array (the caller then binds the
    // texture by itself).
    bool add(Texture* texture, int* slice);
    int bind(int first_slot, int unused) override;
    int get_width() override { return width; }
    int get_height() override { return height; }
    int get_count() override { return static_cast<int>(textures.size()); }
    OrvGpu::ShaderResourceView* get_view() const { return array_srv.get(); }
    OrvGpu::Texture2D* get_array() const { return array.get(); }

private:
    struct Slice {
        Texture* texture;
        std::uint64_t serial;
        std::uint64_t generation;
    };
    bool bring_up_to_date();
    void copy_slice(std::size_t index);

    int width = 0;
    int height = 0;
    std::size_t copied = 0;
    Renderer* renderer;
    std::vector<Slice> textures;
    OrvGpu::Ref<OrvGpu::Texture2D> array;
    OrvGpu::Ref<OrvGpu::ShaderResourceView> array_srv;
};

// The renderer's loader of DDS bytes; keeps every texture it made until the
// renderer goes.
class TextureLoader {
public:
    explicit TextureLoader(Renderer& renderer) : renderer(renderer) {}
    ~TextureLoader();
    // A file it cannot read gives null and one line naming it and why.
    Texture* load(const void* data, unsigned size, const char* name);
    bool made(const TextureConnector* texture) const;

private:
    Renderer& renderer;
    mutable std::mutex lock;  // loads run on workers
    std::vector<std::unique_ptr<Texture>> loaded;
};

// The size save_texture writes a width x height texture at, from its name.
void saved_size(const char* name, int width, int height, int* out_width, int* out_height);

}  // namespace OrvRenderer
