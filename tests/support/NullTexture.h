// A do-nothing renderer texture: a test's fake overrides only the calls it
// records or answers, so a new texture call is added here once.
#pragma once

#include "OrvRenderer/TextureConnector.h"

namespace OrvTestSupport {

// 0 x 0 at 32 bits a pixel; it makes, keeps and binds nothing.
class NullTexture : public OrvRenderer::TextureConnector {
public:
    using TextureConnector = OrvRenderer::TextureConnector;
    using TargetRectangle = OrvRenderer::TargetRectangle;

    virtual ~NullTexture() = default;

    void release() override {}
    void free_cpu_copy() override {}
    void clear() override {}
    void set_clear_color(float, float, float, float) override {}
    void set_option(int) override {}
    bool create_from_memory(const void*, unsigned) override { return false; }
    bool create(int, int, int, const void*) override { return false; }
    void create_from_description(const void*) override {}
    void create_render_target(int, int, int) override {}
    int upload_pixels(const void*) override { return 0; }
    int get_width() override { return 0; }
    int get_height() override { return 0; }
    int get_bits_per_pixel() override { return 32; }
    int bind_resource(int, int) override { return 0; }
    void bind_target(const TargetRectangle*) override {}
    bool get_pixels(const void**, int*) override { return false; }
    void do_nothing() override {}
    bool copy_from(TextureConnector*, int, int) override { return false; }
    bool add_atlas_entry(TextureConnector*, int*) override { return false; }
    bool get_atlas_uv(int, float*, int) override { return false; }
    bool attach_target(TextureConnector*) override { return false; }
    int get_target_count() override { return 0; }
    void set_depth_texture(TextureConnector*) override {}
};

}  // namespace OrvTestSupport
