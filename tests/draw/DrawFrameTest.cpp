// Draw components on the real renderer (Mesa's software renderer, headless)
// with the engine's content shaders: the built-in plane on an object, drawn
// through the scene's render pass and "32:low", read back from the output.
#include "GlFrameRig.h"
#include "Texture.h"
#include "gpu/Debug.h"

#include "render/DrawObjectSubsystem.h"
#include "render/MediaRenderer.h"
#include "render/RenderObjectSubsystem.h"
#include "render/RenderPipeline.h"
#include "resource/Texture.h"
#include "scene/RenderSubsystemState.h"
#include "world/TransformObjectComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>

namespace DrawTests {
namespace {

using namespace OrvEngine;
using OrvGpu::Debug::Pixels;

constexpr int kFrame = 64;
const Vector3 kCentre = OrvTestSupport::GlFrameTest::centre;

int channel(std::uint32_t pixel, int index) { return static_cast<int>((pixel >> (24 - 8 * index)) & 0xFF); }

class DrawLightFramePlane : public OrvTestSupport::GlFrameTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("32:low"));
        engine->register_subsystem("transform", std::make_shared<TransformObjectSubsystem>());
        draw = std::make_shared<DrawObjectSubsystem>(renderer);
        engine->register_subsystem("draw", draw);
        render = std::make_shared<RenderObjectSubsystem>(renderer);
        engine->register_subsystem("__render", render);
        run("Thing = {}");
        scene = make_scene();
        look_at_centre(*scene, {0.9f, 0.9f, 0.9f, 1.0f});
        scene->set_render_viewport(kFrame, kFrame, RenderViewport{0, 0, kFrame, kFrame});
    }

    void TearDown() override {
        draw.reset();
        render.reset();
        GlFrameTest::TearDown();
    }

    // Two frames through the scene's render pass, framed as the scene frames
    // its world phase; the output read back.
    Pixels frame() {
        for (int i = 0; i < 2; ++i) {
            OrvRenderer::IntermediateRendererConnector* immediate = gpu()->get_intermediate_renderer();
            gpu()->begin_frame();
            media->set_camera(scene->camera);
            immediate->set_constant_buffer_1(&scene->sun_camera.shader_block);
            immediate->set_constant_buffer_2(&scene->shader_params);
            media->begin();
            scene->render_content_with_postprocessing();
            immediate->end();
            media->reset_canvas();
        }
        auto* state = static_cast<RenderSubsystemState*>(scene->get_subsystem_state(render->id));
        EXPECT_NE(state, nullptr);
        EXPECT_NE(state ? state->output_texture : nullptr, nullptr);
        if (!state || !state->output_texture)
            return {};
        return read(state->output_texture->texture);
    }
    std::pair<int, int> pixel_of(const Vector3& p) const { return GlFrameTest::pixel_of(*scene, p, kFrame); }

    std::shared_ptr<DrawObjectSubsystem> draw;
    std::shared_ptr<RenderObjectSubsystem> render;
    Scene* scene = nullptr;
};

TEST_F(DrawLightFramePlane, PlaneModelShowsInItsColourWhereItsObjectStands) {
    // The plane (100 wide) on an object 40 to the right of the view's centre.
    const Vector3 at = kCentre + Vector3(40.0f, 0.0f, 0.0f);
    Object* object = create("Thing", scene);
    add(object, "transform", "{position = {40, 0, -347.5}}");
    auto* c = static_cast<DrawObjectComponent*>(
        add(object, "draw", "{source = 'Plane@Model', texture = 'gfx/other/white.png', color = {0.2, 0.9, 0.3, 1}}"));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->model_instance.renderables.size(), 1u);
    for (int i = 0; i < 5; ++i)
        step();
    Pixels shown = frame();
    ASSERT_FALSE(shown.rgba.empty());
    const auto [x, y] = pixel_of(at);
    const std::uint32_t on = shown.at(x, y);
    EXPECT_GT(channel(on, 1), 60) << std::hex << on;
    EXPECT_GT(channel(on, 1), channel(on, 0) + 40) << std::hex << on;
    EXPECT_GT(channel(on, 1), channel(on, 2) + 40) << std::hex << on;
    // Left of the plane's left edge nothing of it shows.
    const auto [ox, oy] = pixel_of(kCentre - Vector3(40.0f, 0.0f, 0.0f));
    const std::uint32_t off = shown.at(ox, oy);
    EXPECT_LT(channel(off, 1), channel(on, 1) - 40) << std::hex << off;
}

// A script-drawn object: its function runs in the frame walk, and its box
// ("$$bounding_box") shows as magenta lines where the object stands.
TEST_F(DrawLightFramePlane, ScriptShapeRunsInTheWalkAndItsBoundsShowAsLines) {
    Object* object = create("Thing", scene);
    add(object, "transform", "{position = {-30, 0, -347.5}}");
    auto* c = static_cast<DrawObjectComponent*>(
        add(object, "draw", "{source = function(self) shapes = (shapes or 0) + 1 end, layer = 'alpha'}"));
    ASSERT_NE(c, nullptr);
    object->get_table()->set_floats("$$bounding_box", 6, std::array<float, 6>{0, 20, 0, 40, 40, 40}.data());
    c->show_bounds = true;
    for (int i = 0; i < 5; ++i)
        step();
    Pixels shown = frame();
    ASSERT_FALSE(shown.rgba.empty());
    EXPECT_EQ(eval_int("shapes"), 2);
    int left = 0, right = 0;
    for (std::uint32_t y = 0; y < shown.height; ++y)
        for (std::uint32_t x = 0; x < shown.width; ++x) {
            const std::uint32_t p = shown.at(x, y);
            if (channel(p, 0) > 150 && channel(p, 1) < 90 && channel(p, 2) > 150)
                ++(x < shown.width / 2 ? left : right);
        }
    EXPECT_GT(left, 20);
    EXPECT_EQ(right, 0);
}

}  // namespace
}  // namespace DrawTests
