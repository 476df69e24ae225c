// Point lights on the real renderer (Mesa's software renderer, headless)
// with the engine's content shaders: a plane drawn into the geometry
// targets through "32:low", lights above it from the "light" subsystem, and
// the light target read back. The sun is dark, so the target holds the
// ambient light and what the point lights add.
#include "LightFrameSupport.h"
#include "Texture.h"
#include "gpu/Debug.h"

#include "object/TableHandle.h"
#include "render/DeferredContext32_High.h"
#include "render/DeferredContext32_Low.h"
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

constexpr int kAmbient = 51;  // 0.2 of 255

class LightFrame : public OrvTestSupport::GlFrameTest {
protected:
    // The architecture the frames are drawn with.
    virtual const char* architecture() const { return "32:low"; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(architecture()));
        engine->register_subsystem("transform", std::make_shared<TransformObjectSubsystem>());
        lights = std::make_shared<LightObjectSubsystem>();
        engine->register_subsystem("light", lights);
        engine->register_subsystem("__render", std::make_shared<RenderObjectSubsystem>(renderer));
        run("Thing = {}");
        scene = make_scene();
        other = make_scene();
        for (Scene* s : {scene, other})
            look_at_centre(*s, {0.0f, 0.0f, 0.0f, 1.0f});
        ASSERT_NO_FATAL_FAILURE(make_plane(100.0f, 1.0f, 1.0f, 1.0f));

        frame.deferred = true;
        frame.width = kFrame;
        frame.height = kFrame;
    }

    void TearDown() override {
        lights.reset();
        frame.depth_holder.reset();
        GlFrameTest::TearDown();
    }

    LightSubsystemState* state_of_lights() {
        return static_cast<LightSubsystemState*>(scene->get_subsystem_state(lights->id));
    }

    // A light on a new object standing at where.
    LightObjectComponent* light_at(const Vector3& where, const std::string& settings, Scene* in = nullptr,
                                   Object** out = nullptr) {
        Object* object = create("Thing", in ? in : scene);
        std::ostringstream transform;
        transform << "{position = {" << where.x << ", " << where.y << ", " << where.z << "}}";
        add(object, "transform", transform.str());
        if (out)
            *out = object;
        return static_cast<LightObjectComponent*>(add(object, "light", settings));
    }

    // One frame of the scene, then its light target.
    Pixels walk(Scene* s) {
        frame.scene = s;
        OrvRenderer::IntermediateRendererConnector* immediate = begin_scene_frame(*s);
        pipeline->add_to_layers(plane, 1);
        lights->render(s->get_subsystem_state(lights->id));
        pipeline->render(&frame);
        immediate->end();
        Texture* light = nullptr;
        if (auto* low = dynamic_cast<DeferredContext32_Low*>(pipeline->get_context()); low && low->current_set())
            light = low->current_set()->light;
        if (auto* high = dynamic_cast<DeferredContext32_High*>(pipeline->get_context()); high && high->current_set())
            light = high->current_set()->light;
        if (!light || !light->texture)
            return {};
        return read(light->texture);
    }

    Rgb at(const Pixels& p, const Scene* s, const Vector3& where) const { return rgb_at(p, *s, where, kFrame); }

    // A white light beside the centre: bright below it, dimmer towards its
    // radius, the ambient light alone beyond.
    void lit_inside_radius_only() {
        light_at(kLeft, "{color = {1, 1, 1, 1}, radius = 20, offset = {0, 4, 0}}");
        step();
        const Pixels light = walk(scene);
        ASSERT_FALSE(light.rgba.empty() && light.values.empty());
        const Rgb below = at(light, scene, kLeft);
        const Rgb near_edge = at(light, scene, kLeft + Vector3(9.0f, 0.0f, 0.0f));
        const Rgb outside = at(light, scene, kCentre);
        const Rgb far_side = at(light, scene, kRight);
        EXPECT_GT(below[0], kAmbient + 60) << text(below);
        EXPECT_GT(below[0], near_edge[0]) << text(near_edge);  // falling towards the radius
        EXPECT_GT(near_edge[0], kAmbient) << text(near_edge);
        EXPECT_NEAR(outside[0], kAmbient, 2) << text(outside);
        EXPECT_NEAR(far_side[0], kAmbient, 2) << text(far_side);
    }

    std::shared_ptr<LightObjectSubsystem> lights;
    Scene* scene = nullptr;
    Scene* other = nullptr;
    RenderSubsystemState frame;
};

// The same frames through "32:high", whose light target is its own.
class LightFrameHigh : public LightFrame {
protected:
    const char* architecture() const override { return "32:high"; }
};

TEST_F(LightFrame, LightsThePlaneInsideItsRadiusOnly) { lit_inside_radius_only(); }

TEST_F(LightFrameHigh, LightsThePlaneInsideItsRadiusOnly) { lit_inside_radius_only(); }

TEST_F(LightFrame, ColourChannelsArriveInTheirOwnPlace) {
    struct Case {
        const char* color;
        int lit;  // the channel that brightens
    };
    for (const Case& c :
         {Case{"{1, 0, 0, 1}", 0}, Case{"{0, 1, 0, 1}", 1}, Case{"{0, 0, 1, 1}", 2}, Case{"{1, 0, 0, 0}", 0}}) {
        Object* object = nullptr;
        light_at(kLeft, std::string("{color = ") + c.color + ", radius = 20, offset = {0, 4, 0}}", nullptr, &object);
        step();
        const Rgb below = at(walk(scene), scene, kLeft);
        for (int channel = 0; channel < 3; ++channel) {
            if (channel == c.lit)
                EXPECT_GT(below[channel], kAmbient + 60) << c.color << " " << text(below);
            else
                EXPECT_NEAR(below[channel], kAmbient, 2) << c.color << " " << text(below);
        }
        objects->destroy_instance(object->get_uid(), true);
        step();
    }
}

TEST_F(LightFrame, TwoLightsOfTwoColoursAndTwoScenesApart) {
    light_at(kLeft, "{color = {1, 0, 0, 1}, radius = 20, offset = {0, 4, 0}}");
    light_at(kRight, "{color = {0, 0, 1, 1}, radius = 20, offset = {0, 4, 0}}");
    light_at(kCentre, "{color = {0, 1, 0, 1}, radius = 20, offset = {0, 4, 0}}", other);
    step();
    const Pixels first = walk(scene);
    const Rgb left = at(first, scene, kLeft);
    const Rgb right = at(first, scene, kRight);
    const Rgb middle = at(first, scene, kCentre);
    EXPECT_GT(left[0], kAmbient + 60) << text(left);
    EXPECT_NEAR(left[2], kAmbient, 2) << text(left);
    EXPECT_GT(right[2], kAmbient + 60) << text(right);
    EXPECT_NEAR(right[0], kAmbient, 2) << text(right);
    EXPECT_NEAR(middle[1], kAmbient, 2) << text(middle);  // the other scene's light is not here

    const Pixels second = walk(other);
    const Rgb green = at(second, other, kCentre);
    const Rgb left_there = at(second, other, kLeft);
    EXPECT_GT(green[1], kAmbient + 60) << text(green);
    EXPECT_NEAR(left_there[0], kAmbient, 2) << text(left_there);
}

TEST_F(LightFrame, RestoredLightShinesAsTheSavedOne) {
    Object* object = nullptr;
    LightObjectComponent* saved_light =
        light_at(kLeft, "{color = {1, 0.5, 0, 1}, radius = 20, offset = {0, 4, 0}}", nullptr, &object);
    step();
    const Rgb before = at(walk(scene), scene, kLeft);
    TableHandle saved = TableHandle::create(*lua);
    ASSERT_TRUE(saved_light->serialize(saved));
    objects->destroy_instance(object->get_uid(), true);
    step();  // the object goes at the end of this step, its light with the next
    step();
    const Rgb dark = at(walk(scene), scene, kLeft);
    EXPECT_NEAR(dark[0], kAmbient, 2) << text(dark);

    LightObjectComponent* restored = light_at(kLeft, "{}");
    ASSERT_TRUE(restored->deserialize(saved));
    step();
    const Rgb after = at(walk(scene), scene, kLeft);
    EXPECT_GT(before[0], kAmbient + 60) << text(before);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(after[channel], before[channel], 1) << text(before) << " / " << text(after);
}

// Through the scene's own render pass: the light subsystem files its
// renderable, the render subsystem (registered last) walks, and the composed
// frame shows the white plane tinted red by the light and grey elsewhere.
TEST_F(LightFrame, SceneRenderPassComposesTheLitPlane) {
    light_at(kLeft, "{color = {1, 0, 0, 1}, radius = 20, offset = {0, 4, 0}}");
    step();
    scene->set_render_viewport(kFrame, kFrame, RenderViewport{0, 0, kFrame, kFrame});
    auto* scene_frame =
        static_cast<RenderSubsystemState*>(scene->get_subsystem_state(system_factory->find("__render")->id));
    ASSERT_NE(scene_frame, nullptr);
    OrvRenderer::IntermediateRendererConnector* immediate = begin_scene_frame(*scene);
    pipeline->add_to_layers(plane, 1);
    scene->render_content_with_postprocessing();
    immediate->end();
    ASSERT_NE(scene_frame->output_texture, nullptr);
    const Pixels out = read(scene_frame->output_texture->texture);
    const Rgb lit = at(out, scene, kLeft);
    const Rgb plain = at(out, scene, kCentre);
    EXPECT_NEAR(plain[0], kAmbient, 3) << text(plain);
    EXPECT_GT(lit[0], plain[0] + 60) << text(lit) << " / " << text(plain);
    EXPECT_NEAR(lit[1], plain[1], 3) << text(lit) << " / " << text(plain);
    EXPECT_NEAR(lit[2], plain[2], 3) << text(lit) << " / " << text(plain);
}

// All of a scene's lights are one draw: a frame with sixty lights draws as
// many times as one with a single light.
TEST_F(LightFrame, SixtyLightsAreOneDraw) {
    for (const char* name : {"transform", "light"})
        scene->get_subsystem_state(system_factory->find(name)->id)->reserve_count = 100;
    light_at(kLeft, "{color = {1, 0, 0, 1}, radius = 20}");
    step();
    walk(scene);
    OrvGpu::Debug::reset_counters();
    walk(scene);
    const std::int64_t one = OrvGpu::Debug::counters().draws;
    for (int i = 1; i < 60; ++i)
        light_at(kCentre + Vector3(static_cast<float>(i % 10), 0.0f, static_cast<float>(i / 10)),
                 "{color = {0, 0, 1, 1}, radius = 5, offset = {0, 2, 0}}");
    step();
    ASSERT_EQ(state_of_lights()->renderables[0].draw.vertex_count, 60u);
    walk(scene);
    OrvGpu::Debug::reset_counters();
    walk(scene);
    EXPECT_EQ(OrvGpu::Debug::counters().draws, one);
}

}  // namespace
}  // namespace LightTests
