// A drawn model lit by point lights, as a game shows one: the built-in plane
// on an object's draw component and two coloured lights above it, through
// the scene's render pass and "32:low" on the real renderer (headless), read
// back from the composed frame.
#include "LightFrameSupport.h"
#include "Texture.h"
#include "gpu/Debug.h"

#include "render/DrawObjectSubsystem.h"
#include "render/LightObjectSubsystem.h"
#include "render/RenderObjectSubsystem.h"
#include "render/RenderPipeline.h"
#include "resource/Texture.h"
#include "scene/RenderSubsystemState.h"
#include "world/TransformObjectComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

namespace LightTests {
namespace {

using namespace OrvEngine;
using OrvGpu::Debug::Pixels;

class DrawLightFrameLights : public OrvTestSupport::GlFrameTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("32:low"));
        // In the client's order: draw, then light, then the walk.
        engine->register_subsystem("transform", std::make_shared<TransformObjectSubsystem>());
        engine->register_subsystem("draw", std::make_shared<DrawObjectSubsystem>(renderer));
        engine->register_subsystem("light", std::make_shared<LightObjectSubsystem>());
        render = std::make_shared<RenderObjectSubsystem>(renderer);
        engine->register_subsystem("__render", render);
        run("Thing = {}");
        scene = make_scene();
        look_at_centre(*scene, {0.3f, 0.3f, 0.3f, 1.0f});
        scene->set_render_viewport(kFrame, kFrame, RenderViewport{0, 0, kFrame, kFrame});
    }

    void TearDown() override {
        render.reset();
        GlFrameTest::TearDown();
    }

    Object* light_at(const Vector3& where, const char* color) {
        Object* object = create("Thing", scene);
        std::ostringstream transform;
        transform << "{position = {" << where.x << ", " << where.y << ", " << where.z << "}}";
        add(object, "transform", transform.str());
        add(object, "light", std::string("{color = ") + color + ", radius = 20, offset = {0, 5, 0}}");
        return object;
    }

    // A frame through the scene's render pass; the output read back.
    Pixels frame() {
        OrvRenderer::IntermediateRendererConnector* immediate = begin_scene_frame(*scene);
        scene->render_content_with_postprocessing();
        immediate->end();
        auto* state = static_cast<RenderSubsystemState*>(scene->get_subsystem_state(render->id));
        if (!state || !state->output_texture)
            return {};
        return read(state->output_texture->texture);
    }
    Rgb at(const Pixels& p, const Vector3& where) const { return rgb_at(p, *scene, where, kFrame); }

    std::shared_ptr<RenderObjectSubsystem> render;
    Scene* scene = nullptr;
};

TEST_F(DrawLightFrameLights, PlaneIsBrighterAndTintedNearEachLightThenLitByTheSunAlone) {
    Object* plane = create("Thing", scene);
    add(plane, "transform", "{position = {0, 0, -347.5}}");
    ASSERT_NE(add(plane, "draw", "{source = 'Plane@Model', texture = 'gfx/other/white.png', color = {1, 1, 1, 1}}"),
              nullptr);
    Object* red = light_at(kLeft, "{1, 0.1, 0.1, 1}");
    Object* blue = light_at(kRight, "{0.1, 0.2, 1, 1}");
    for (int i = 0; i < 6; ++i)
        step();
    frame();
    const Pixels lit = frame();
    ASSERT_FALSE(lit.rgba.empty());
    const Rgb left = at(lit, kLeft);
    const Rgb right = at(lit, kRight);
    const Rgb between = at(lit, kCentre);
    EXPECT_GT(between[0], 20) << text(between);  // the sun and the ambient light on the plane
    EXPECT_GT(left[0], between[0] + 60) << text(left) << " / " << text(between);
    EXPECT_GT(left[0], left[2] + 60) << text(left);
    EXPECT_GT(right[2], between[2] + 60) << text(right) << " / " << text(between);
    EXPECT_GT(right[2], right[0] + 60) << text(right);

    objects->destroy_instance(red->get_uid(), true);
    objects->destroy_instance(blue->get_uid(), true);
    step();
    step();
    const Pixels sun = frame();
    ASSERT_FALSE(sun.rgba.empty());
    for (const Vector3& where : {kLeft, kRight, kCentre}) {
        const Rgb now = at(sun, where);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(now[c], between[c], 3) << text(now) << " / " << text(between);
    }
}

}  // namespace
}  // namespace LightTests
