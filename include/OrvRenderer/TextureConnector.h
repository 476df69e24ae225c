// One image the renderer draws with or into: a texture from pixels or file
// bytes, a render target, a depth map, a group of targets or an atlas.
#pragma once

namespace OrvRenderer {

// Texture flags for TextureConnector::create: either bit keeps a copy of the
// pixels on the CPU side (get_pixels).
constexpr int TEXTURE_KEEP_PIXELS = 0x04 | 0x08;

// Render-target kinds for create_render_target.
constexpr int TEXTURE_KIND_DEPTH = 5;
constexpr int TEXTURE_KIND_GROUP = 4;

// Texture creation flags: 0x80 makes a dynamic texture of one level.
constexpr int TEXTURE_DYNAMIC = 0x80;
// With a render-target kind: a mip chain of 8 (or as many as the size has)
// zero-filled levels, shader resource only.
constexpr int TEXTURE_KIND_MIPMAPPED = 0x100;

// Raw levels for create_from_description: level i follows level i - 1, each
// bytes_per_element x level width x level height bytes, sides halved per
// level.
struct TextureDescription {
    const void* pixels = nullptr;  // null: created empty
    int bytes_per_element = 4;
    unsigned format = 28;  // a DXGI format value
    int width = 0;
    int height = 0;
    int unused = 0;
    int mip_levels = 1;
};

struct TargetRectangle {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

class TextureConnector {
public:
    // Destroys a texture made by RendererConnector::create_texture (use
    // RendererConnector::destroy_texture from outside the library).
    virtual ~TextureConnector() = default;
    virtual void release() = 0;
    virtual void free_cpu_copy() = 0;
    // A render target to its clear colour, a depth map to 1.0.
    virtual void clear() = 0;
    virtual void set_clear_color(float r, float g, float b, float a) = 0;
    virtual void set_option(int value) = 0;
    // Image file bytes; false when they do not decode.
    virtual bool create_from_memory(const void* data, unsigned size) = 0;
    // width x height RGBA8 pixels (null: undefined contents); false on failure.
    virtual bool create(int width, int height, int flags, const void* pixels) = 0;
    virtual void create_from_description(const void* description) = 0;
    virtual void create_render_target(int width, int height, int kind) = 0;
    // Replaces the pixels with width x height x 4 bytes; returns a result code
    // (0 = done).
    virtual int upload_pixels(const void* pixels) = 0;
    virtual int get_width() = 0;
    virtual int get_height() = 0;
    virtual int get_bits_per_pixel() = 0;
    // Returns the number of views bound.
    virtual int bind_resource(int first_slot, int unused) = 0;
    virtual void bind_target(const TargetRectangle* rectangle) = 0;
    // The kept CPU copy; false when there is none.
    virtual bool get_pixels(const void** data, int* size) = 0;
    virtual void do_nothing() = 0;
    virtual bool copy_from(TextureConnector* source, int x, int y) = 0;
    virtual bool add_atlas_entry(TextureConnector* source, int* index) = 0;
    virtual bool get_atlas_uv(int index, float* uv, int inset) = 0;
    virtual bool attach_target(TextureConnector* texture) = 0;
    virtual int get_target_count() = 0;
    virtual void set_depth_texture(TextureConnector* texture) = 0;
};

}  // namespace OrvRenderer
