// The frame walk on the real renderer (Mesa's software renderer, headless),
// with the engine's content shaders: a plane under the scene's sun drawn
// through each architecture and forward, read back from the targets.
#include "CoreRenderer.h"
#include "Renderer.h"
#include "Texture.h"
#include "gpu/Debug.h"

#include "core/Holders.h"
#include "object/Hash.h"
#include "render/DeferredContext32_High.h"
#include "render/DeferredContext32_Low.h"
#include "render/MaterialRecord.h"
#include "render/RenderPipeline.h"
#include "render/RenderSubsystemState.h"
#include "render/Renderable.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"
#include "scene/Scene.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvRenderer/MeshConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace OrvEngine;
using OrvGpu::Debug::Pixels;

constexpr int kFrame = 64;
const Vector3 kCentre{0.0f, 0.0f, -347.5f};  // where the scene's sun camera looks

// A square of side `size` at height y around the centre, facing up.
OrvRenderer::MeshConnector* make_square(OrvRenderer::RendererConnector* gpu, float size, float y) {
    OrvRenderer::MeshConnector* mesh = gpu->create_mesh();
    mesh->set_mesh_layout();
    const float h = size / 2;
    const float positions[12] = {kCentre.x - h, y, kCentre.z - h, kCentre.x - h, y, kCentre.z + h,
                                 kCentre.x + h, y, kCentre.z + h, kCentre.x + h, y, kCentre.z - h};
    const float normals[12] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    const float texcoords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
    mesh->append_positions(positions, 4);
    mesh->append_normals(normals, 4);
    mesh->append_texcoords(texcoords, 4);
    mesh->resize_bytes(4);
    const std::uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
    mesh->set_indices16(indices, 6);
    mesh->build_buffers();
    return mesh;
}

struct Rgb {
    float r, g, b;
};

// Within `tolerance` per channel of the expected colour (0..1).
::testing::AssertionResult near(std::uint32_t pixel, Rgb expected, int tolerance = 8) {
    const int got[3] = {int(pixel >> 24), int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF)};
    const float want[3] = {expected.r, expected.g, expected.b};
    for (int i = 0; i < 3; ++i) {
        const int w = int(std::lround(std::clamp(want[i], 0.0f, 1.0f) * 255.0f));
        if (std::abs(got[i] - w) > tolerance) {
            char text[96];
            std::snprintf(text, sizeof text, "pixel %08X, expected %d %d %d", pixel, int(std::lround(want[0] * 255)),
                          int(std::lround(want[1] * 255)), int(std::lround(want[2] * 255)));
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

class RenderPipelineDraw : public ::testing::Test {
protected:
    void SetUp() override {
        OrvGpu::Debug::reset_counters();
        fs = std::make_shared<OrvFS::FileSystemInterface>();
        ASSERT_TRUE(fs->connector->mount((std::string(ORV_SOURCE_DIR) + "/content/core").c_str(), "", true));
        renderer = std::make_shared<Renderer>(fs.get(), OrvTestSupport::core_renderer_library());
        OrvRenderer::WindowDescription headless;
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        factory = std::make_unique<ResourceFactory>(fs);
        factory->add_loader("Texture", false, std::make_shared<TextureLoader>(renderer));
        EngineSystems systems;
        systems.renderer = renderer.get();
        systems.resource_factory = factory.get();
        deferred = std::make_unique<DeferredRenderer>(systems);
        pipeline = std::make_unique<RenderPipeline>(deferred.get());
        scene = std::make_unique<Scene>(nullptr, 1, nullptr);
        scene->camera.position = Vector3(0.0f, 150.0f, kCentre.z - 150.0f);
        scene->camera.look_at(kCentre);
        scene->camera.update(1.0);
        // The sun shines down and forwards; the plane meets it at 0.8.
        const float sun[4] = {0.6f, 0.5f, 0.4f, 1.0f}, towards[4] = {0.0f, -0.8f, 0.6f, 1.0f};
        std::copy(sun, sun + 4, scene->shader_params.light_color[0]);
        std::copy(towards, towards + 4, scene->shader_params.light_direction[0]);

        plane_mesh = make_square(gpu(), 100.0f, 0.0f);
        plane_material.set_color(0.8f, 0.6f, 0.4f, 1.0f);
        plane.layers[0] = message_id("level");
        plane.draw.mesh = plane_mesh;
        // Models draw with a white texture where they have none of their own.
        white = gpu()->create_texture();
        const std::uint32_t texel = 0xFFFFFFFFu;
        ASSERT_TRUE(white->create(1, 1, 0, &texel));
        plane.draw.texture0 = white;
        plane.set_material(&plane_material);
        plane.set_index_range(0, 6);
        plane.bind_render();

        state.scene = scene.get();
        state.deferred = true;
        state.width = kFrame;
        state.height = kFrame;
    }

    void TearDown() override {
        pipeline.reset();
        state.depth_holder.reset();
        factory.reset();
        for (OrvRenderer::MeshConnector* m : {plane_mesh, quad_mesh})
            if (m)
                gpu()->destroy_mesh(m);
        gpu()->destroy_texture(white);
        scene.reset();
        EXPECT_EQ(OrvGpu::Debug::counters().gl_errors, 0);
        renderer.reset();
    }

    OrvRenderer::RendererConnector* gpu() { return renderer->connector; }
    OrvRenderer::IntermediateRendererConnector* immediate() { return gpu()->get_intermediate_renderer(); }

    // One frame as a scene draws it: the immediate renderer's frame around
    // the walk, the sun camera and the scene's constants given.
    void walk(std::initializer_list<Renderable*> filed, int mode = 1) {
        gpu()->begin_frame();
        immediate()->begin();
        immediate()->set_constant_buffer_0(&scene->camera.shader_block);
        immediate()->set_constant_buffer_1(&scene->sun_camera.shader_block);
        immediate()->set_constant_buffer_2(&scene->shader_params);
        for (Renderable* r : filed)
            pipeline->add_to_layers(*r, mode);
        pipeline->render(&state);
        immediate()->end();
    }

    static Pixels read(OrvRenderer::TextureConnector* t) {
        return OrvGpu::Debug::read_pixels(static_cast<OrvRenderer::Texture*>(t)->get_resource());
    }
    static Pixels read(Texture* t) { return read(t->texture); }

    // What the shaders give the plane: albedo x (sun x 0.8 + ambient 0.2).
    static Rgb lit_plane() {
        return {0.8f * (0.6f * 0.8f + 0.2f), 0.6f * (0.5f * 0.8f + 0.2f), 0.4f * (0.4f * 0.8f + 0.2f)};
    }

    void expect_lit_frame() {
        ASSERT_NE(state.output_texture, nullptr);
        Pixels out = read(state.output_texture);
        ASSERT_EQ(out.width, std::uint32_t(kFrame));
        EXPECT_TRUE(near(out.at(kFrame / 2, kFrame / 2), lit_plane()));
        for (auto [x, y] : {std::pair{0, 0}, {kFrame - 1, 0}, {0, kFrame - 1}, {kFrame - 1, kFrame - 1}})
            EXPECT_EQ(out.at(x, y), 0u) << x << "," << y;
    }

    void expect_shadow_under_the_plane(Texture* shadow) {
        Pixels depth = read(shadow);
        float nearest = 1.0f;
        for (std::uint32_t y = 0; y < depth.height; y += 8)
            for (std::uint32_t x = 0; x < depth.width; x += 8)
                nearest = std::min(nearest, depth.value(x, y));
        EXPECT_LT(nearest, 1.0f);
        EXPECT_EQ(depth.value(0, 0), 1.0f);  // the plane does not reach the map's corner
    }

    std::shared_ptr<OrvFS::FileSystemInterface> fs;
    std::shared_ptr<Renderer> renderer;
    std::unique_ptr<ResourceFactory> factory;
    std::unique_ptr<DeferredRenderer> deferred;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<RenderPipeline> pipeline;
    RenderSubsystemState state;
    OrvRenderer::MeshConnector* plane_mesh = nullptr;
    OrvRenderer::MeshConnector* quad_mesh = nullptr;
    OrvRenderer::TextureConnector* white = nullptr;
    MaterialRecord plane_material;
    Renderable plane;
};

TEST_F(RenderPipelineDraw, LowLightsThePlaneUnderTheSun) {
    ASSERT_TRUE(pipeline->set_render_architecture("32:low"));
    walk({&plane});
    walk({&plane});  // a second walk draws the same frame again
    expect_lit_frame();
    auto* low = static_cast<DeferredContext32_Low*>(pipeline->get_context());
    expect_shadow_under_the_plane(low->current_set()->shadow);
}

TEST_F(RenderPipelineDraw, HighLightsThePlaneInEachViewMode) {
    ASSERT_TRUE(pipeline->set_render_architecture("32:high"));
    for (int view_mode : {0, 1}) {
        state.view_mode = view_mode;
        walk({&plane});
        expect_lit_frame();
    }
    auto* high = static_cast<DeferredContext32_High*>(pipeline->get_context());
    expect_shadow_under_the_plane(high->current_set()->shadow);
}

// After the composition the screen sections blend: a half-transparent quad
// in "hud" shows the composed plane through it.
TEST_F(RenderPipelineDraw, HighHudBlendsOverTheComposedFrame) {
    ASSERT_TRUE(pipeline->set_render_architecture("32:high"));
    quad_mesh = make_square(gpu(), 20.0f, 5.0f);
    MaterialRecord blue;
    blue.set_color(0.0f, 0.0f, 1.0f, 0.5f);
    Renderable quad;
    quad.layers[0] = message_id("hud");
    quad.draw.mesh = quad_mesh;
    quad.draw.texture0 = white;
    quad.set_material(&blue);
    quad.set_index_range(0, 6);
    quad.bind_render();
    walk({&plane, &quad}, 0);
    Pixels out = read(state.output_texture);
    const Rgb under = lit_plane();
    EXPECT_TRUE(near(out.at(kFrame / 2, kFrame / 2), {under.r * 0.5f, under.g * 0.5f, 0.5f + under.b * 0.5f}));
    // Beside the quad the plane shows as composed.
    EXPECT_TRUE(near(out.at(kFrame / 2, kFrame / 2 + 12), under));
}

// Without the deferred flag the plane is drawn into the bound target with its
// layer's effect: its albedo, unlit.
TEST_F(RenderPipelineDraw, ForwardWalkDrawsIntoTheBoundTarget) {
    ASSERT_TRUE(pipeline->set_render_architecture("32:high"));
    state.deferred = false;
    OrvRenderer::TextureConnector* target = gpu()->create_texture();
    target->create_render_target(kFrame, kFrame, 6);
    target->set_clear_color(0.0f, 0.0f, 0.0f, 1.0f);
    OrvRenderer::TextureConnector* depth = gpu()->create_texture();
    depth->create_render_target(kFrame, kFrame, 5);
    gpu()->begin_frame();
    target->clear();
    depth->clear();
    gpu()->set_depth_texture(depth);
    target->bind_target(nullptr);
    immediate()->begin();
    immediate()->set_constant_buffer_0(&scene->camera.shader_block);
    pipeline->add_to_layers(plane, 1);
    pipeline->render(&state);
    immediate()->end();
    Pixels out = read(target);
    EXPECT_TRUE(near(out.at(kFrame / 2, kFrame / 2), {0.8f, 0.6f, 0.4f}));
    EXPECT_EQ(out.at(0, 0), 0x000000FFu);
    EXPECT_EQ(state.output_texture, nullptr);
    gpu()->destroy_texture(target);
    gpu()->destroy_texture(depth);
}

// Every effect's shader in the content compiles, not only those the frames
// above draw with.
TEST_F(RenderPipelineDraw, EveryContentShaderCompiles) {
    auto* library = static_cast<OrvRenderer::Renderer*>(gpu());
    int count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ORV_SOURCE_DIR) + "/content/core/shaders")) {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        if (extension != ".vs" && extension != ".ps")
            continue;
        std::shared_ptr<OrvRenderer::Shader> shader = library->get_shader(name);
        ASSERT_NE(shader, nullptr) << name;
        EXPECT_TRUE(shader->has_code()) << name;
        ++count;
    }
    EXPECT_GE(count, 30);
}

}  // namespace
