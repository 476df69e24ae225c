// A recording stand-in for the renderer library: recording_library() makes
// a RecordingRenderer for the holder it is given to, which is also its own immediate renderer and mesh
// drawer, and whose textures are RecordingTextures. Every call goes into
// one log as (object, text); objects get their labels later (a test names a
// target once the context has made it), so the log reads with names.
#pragma once

#include "NullRenderer.h"
#include "NullTexture.h"
#include "OrvRenderer/IntermediateRendererConnector.h"
#include "OrvRenderer/MeshDrawRecord.h"
#include "OrvRenderer/MeshRendererConnector.h"
#include "OrvRenderer/RendererConnector.h"
#include "OrvRenderer/RendererInterface.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace RenderTests {

struct CallLog {
    struct Entry {
        const void* object;  // a texture, or null for the renderer
        std::string text;    // "%" stands for the label of `argument`
        const void* argument = nullptr;
    };
    std::vector<Entry> entries;
    std::map<const void*, std::string> labels;

    void add(const void* object, std::string text, const void* argument = nullptr) {
        entries.push_back({object, std::move(text), argument});
    }
    std::string label(const void* object) const;
    // The entries from position `from` on, labelled, blank-separated.
    std::string text(std::size_t from = 0) const;
    std::size_t size() const { return entries.size(); }
};

class RecordingTexture final : public OrvTestSupport::NullTexture {
public:
    RecordingTexture(CallLog& log_, int serial_) : log(log_), serial(serial_) {}

    void clear() override { log.add(this, "clear"); }
    void set_clear_color(float r, float g, float b, float a) override;
    bool create_from_memory(const void*, unsigned) override {
        width = height = 4;
        return true;
    }
    bool create(int w, int h, int flags, const void* pixels) override;
    void create_render_target(int w, int h, int kind) override;
    int get_width() override { return width; }
    int get_height() override { return height; }
    int bind_resource(int first_slot, int) override;
    void bind_target(const OrvRenderer::TargetRectangle* rectangle) override;
    bool attach_target(OrvRenderer::TextureConnector* texture) override;
    int get_target_count() override { return static_cast<int>(attached.size()); }

    CallLog& log;
    int serial;
    int width = 0;
    int height = 0;
    int kind = -1;
    bool destroyed = false;
    std::vector<OrvRenderer::TextureConnector*> attached;
};

class RecordingRenderer final : public OrvTestSupport::NullRenderer,
                                public OrvTestSupport::NullDrawer,
                                public OrvRenderer::MeshRendererConnector {
public:
    CallLog log;
    int width = 1280;
    int height = 720;
    // Textures stay allocated until the renderer goes, so no address is
    // reused within a test; destroy_texture marks them.
    std::vector<std::unique_ptr<RecordingTexture>> textures;
    // Labels of constant blocks ("camera0", ...); others read "other".
    std::map<const void*, std::string> blocks;

    RecordingTexture* find(const OrvRenderer::TextureConnector* t) const;
    int live_texture_count() const;

    // ---- renderer ----
    bool initialize(const OrvRenderer::WindowDescription*) override { return true; }
    bool resize(int w, int h) override {
        width = w;
        height = h;
        return true;
    }
    void clear_depth() override { log.add(nullptr, "clear_depth"); }
    int present() override { return 0; }
    int get_width() override { return width; }
    int get_height() override { return height; }
    OrvRenderer::TextureConnector* get_depth_map() override { return nullptr; }
    OrvRenderer::TextureConnector* set_depth_texture(OrvRenderer::TextureConnector* texture) override;
    void set_render_target() override { log.add(nullptr, "set_render_target"); }
    void draw_vertices(int count) override { log.add(nullptr, "draw_vertices(" + std::to_string(count) + ")"); }
    OrvRenderer::TextureConnector* create_texture() override;
    OrvRenderer::TextureConnector* load_texture(const void*, unsigned, const char*) override { return nullptr; }
    bool save_texture(OrvRenderer::TextureConnector*, const char*, const char*) override { return false; }
    void destroy_texture(OrvRenderer::TextureConnector* texture) override;
    OrvRenderer::MeshConnector* create_mesh() override { return nullptr; }
    OrvRenderer::IntermediateRendererConnector* get_intermediate_renderer() override { return this; }
    OrvRenderer::MeshRendererConnector* get_mesh_renderer() override { return this; }
    void push_state() override { log.add(nullptr, "push"); }
    void pop_state() override { log.add(nullptr, "pop"); }
    void set_vsync(bool on) override { log.add(nullptr, on ? "vsync(1)" : "vsync(0)"); }
    void set_depth_mode(std::uint8_t mode) override { log.add(nullptr, "depth_mode(" + std::to_string(mode) + ")"); }
    void set_depth_write(bool on) override { log.add(nullptr, on ? "depth_write(1)" : "depth_write(0)"); }
    void set_cull_mode(int mode) override { log.add(nullptr, "cull(" + std::to_string(mode) + ")"); }
    void set_wireframe(bool on) override { log.add(nullptr, on ? "wireframe(1)" : "wireframe(0)"); }
    void set_blend_alpha() override { log.add(nullptr, "blend_alpha"); }
    void set_blend_additive() override { log.add(nullptr, "blend_additive"); }
    void set_blend_min() override { log.add(nullptr, "blend_min"); }
    void set_target_blend(int index, int source, int destination, int operation, std::uint8_t mask) override;
    void set_blend(int source, int destination, int operation) override;
    void set_blend_alpha_channel(int source, int destination, int operation) override;
    void set_depth_bias(float bias) override;
    void use_effect(const char* name) override { log.add(nullptr, std::string("effect(") + name + ")"); }
    void get_statistics(OrvRenderer::Statistics*) override {}

    // ---- immediate renderer ----
    void set_constant_buffer_0(const void* block) override;
    // The translation row of the matrix: "transform(x,y,z)".
    void set_transform(const float* matrix) override;
    // "block(n:x,y,z ...)": the count and the distinct positions in order.
    void draw_vertex_block(const OrvRenderer::VertexBlock* block) override;

    // ---- mesh drawer ----
    void draw(const OrvRenderer::MeshDrawRecord* record) override;
};

// Hands out a RecordingRenderer and deletes it again.
OrvRenderer::RendererLibrary recording_library();

}  // namespace RenderTests
