// The frame walk on the real renderer (Mesa's software renderer, headless),
// with the engine's content shaders: a plane under the scene's sun drawn
// through each architecture and forward, read back from the targets.
#include "GlFrameRig.h"
#include "Texture.h"
#include "gpu/Debug.h"

#include "draw/MaterialRecord.h"
#include "draw/Renderable.h"
#include "object/Hash.h"
#include "render/DeferredContext32_High.h"
#include "render/DeferredContext32_Low.h"
#include "render/RenderPipeline.h"
#include "resource/Texture.h"
#include "scene/RenderSubsystemState.h"
#include "scene/Scene.h"
#include "terrain/Grid2D.h"
#include "terrain/Heightmap.h"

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
const Vector3 kCentre = OrvTestSupport::GlFrameTest::centre;  // where the scene's sun camera looks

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

class RenderPipelineDraw : public OrvTestSupport::GlFrameTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(nullptr));
        scene = std::make_unique<Scene>(nullptr, 1, nullptr);
        // The sun shines down and forwards; the plane meets it at 0.8.
        look_at_centre(*scene, {0.6f, 0.5f, 0.4f, 1.0f});
        ASSERT_NO_FATAL_FAILURE(make_plane(100.0f, 0.8f, 0.6f, 0.4f));

        state.scene = scene.get();
        state.deferred = true;
        state.width = kFrame;
        state.height = kFrame;
    }

    void TearDown() override {
        state.depth_holder.reset();
        scene.reset();
        GlFrameTest::TearDown();
    }

    // One frame as a scene draws it: the immediate renderer's frame around
    // the walk, the sun camera and the scene's constants given.
    void walk(std::initializer_list<Renderable*> filed, int mode = 1) {
        begin_scene_frame(*scene);
        for (Renderable* r : filed)
            pipeline->add_to_layers(*r, mode);
        pipeline->render(&state);
        immediate()->end();
    }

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

    std::unique_ptr<Scene> scene;
    RenderSubsystemState state;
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
    OrvRenderer::MeshConnector* quad_mesh = make_square(20.0f, 5.0f);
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

// A terrain queued from a scene's on_render, then the deferred walk of a
// scene with nothing else to draw (so no layer's pop_state comes before the
// light pass): the terrain is drawn before the walk, into the target it was
// queued for, and the directional light is drawn once, not once a terrain
// triangle.
TEST_F(RenderPipelineDraw, ShapesQueuedBeforeADeferredWalkAreDrawnUnderTheirOwnState) {
    ASSERT_TRUE(pipeline->set_render_architecture("32:low"));
    Heightmap terrain;
    terrain.build(Grid2D<float>(32, 32, 0.0f), kCentre.x, kCentre.z);
    const OrvRenderer::VertexBlock block = terrain.tile_vertex_block();
    ASSERT_EQ(block.count, 31 * 31 * 6);
    auto* library = static_cast<OrvRenderer::Renderer*>(gpu());
    auto* light_shader = dynamic_cast<OrvRenderer::PixelShader*>(library->get_shader("lighting_directional.ps").get());
    ASSERT_NE(light_shader, nullptr);
    OrvRenderer::TextureConnector* target = gpu()->create_texture();
    target->create_render_target(kFrame, kFrame, 6);
    target->set_clear_color(0.0f, 0.0f, 0.0f, 1.0f);

    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "terrain queued" : "nothing queued");
        gpu()->begin_frame();
        target->clear();
        target->bind_target(nullptr);
        begin_scene_drawing(*scene);
        immediate()->set_texture(nullptr);
        immediate()->set_color(1.0f, 0.0f, 0.0f, 1.0f);
        if (queued)
            immediate()->draw_vertex_block(&block);
        OrvGpu::Debug::watch_pixel_shader(light_shader->get());
        OrvGpu::Debug::reset_counters();
        pipeline->render(&state);
        const std::int64_t light_draws = OrvGpu::Debug::counters().watched_draws;
        OrvGpu::Debug::watch_pixel_shader(nullptr);
        immediate()->end();
        EXPECT_EQ(light_draws, 1);
        const Pixels picture = read(target);
        ASSERT_EQ(picture.width, std::uint32_t(kFrame));
        if (queued) {
            EXPECT_TRUE(near(picture.at(kFrame / 2, kFrame / 2), {1.0f, 0.0f, 0.0f}));
            EXPECT_TRUE(near(picture.at(2, kFrame - 3), {1.0f, 0.0f, 0.0f}));
        } else {
            EXPECT_EQ(picture.at(kFrame / 2, kFrame / 2), 0x000000FFu);
        }
    }
    gpu()->destroy_texture(target);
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
