// A drawn model lit by point lights, as a game shows one: the built-in plane
// on an object's draw component and two coloured lights above it, through
// the scene's render pass and "32:low" on the real renderer (headless), read
// back from the composed frame.
#include "CoreRenderer.h"
#include "Renderer.h"
#include "Texture.h"
#include "gpu/Debug.h"

#include "ObjectTestSupport.h"

#include "core/Holders.h"
#include "render/DrawObjectSubsystem.h"
#include "render/LightObjectSubsystem.h"
#include "render/RenderObjectSubsystem.h"
#include "render/RenderPipeline.h"
#include "render/RenderSubsystemState.h"
#include "resource/BuiltinModels.h"
#include "resource/MeshModelLoader_OSM.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"
#include "world/TransformObjectComponent.h"

#include "OrvFS/FileSystemInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

namespace LightTests {
namespace {

using namespace OrvEngine;
using OrvGpu::Debug::Pixels;

constexpr int kFrame = 64;
const Vector3 kCentre{0.0f, 0.0f, -347.5f};
const Vector3 kLeft = kCentre + Vector3(-25.0f, 0.0f, 0.0f);
const Vector3 kRight = kCentre + Vector3(25.0f, 0.0f, 0.0f);

using Rgb = std::array<int, 3>;

std::string text(const Rgb& c) {
    std::ostringstream out;
    out << c[0] << "," << c[1] << "," << c[2];
    return out.str();
}

class DrawLightFrameLights : public ObjectTests::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        fs = std::make_shared<OrvFS::FileSystemInterface>();
        ASSERT_TRUE(fs->connector->mount((std::string(ORV_SOURCE_DIR) + "/content/core").c_str(), "", true));
        renderer = std::make_shared<Renderer>(fs.get(), OrvTestSupport::core_renderer_library());
        OrvRenderer::WindowDescription headless;
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        resources = std::make_unique<ResourceFactory>(fs);
        auto textures = std::make_shared<TextureLoader>(renderer);
        ASSERT_TRUE(resources->add_loader("Texture", false, textures));
        ASSERT_TRUE(resources->add_loader("png", false, textures));
        ASSERT_TRUE(resources->add_loader("Model", false, std::make_shared<MeshModelLoader_OSM>(renderer)));
        build_builtin_models(*resources);
        EngineSystems engine;
        engine.renderer = renderer.get();
        engine.resource_factory = resources.get();
        deferred = std::make_unique<DeferredRenderer>(engine);
        pipeline = std::make_unique<RenderPipeline>(deferred.get());
        ASSERT_TRUE(pipeline->set_render_architecture("32:low"));

        SubsystemContext context;
        context.lua = lua.get();
        context.object_system = objects.get();
        context.renderer = renderer.get();
        context.resource_factory = resources.get();
        context.render_pipeline = pipeline.get();
        systems = std::make_unique<SystemFactory>(context);
        // In the client's order: draw, then light, then the walk.
        systems->register_system("transform", std::make_shared<TransformObjectSubsystem>());
        systems->register_system("draw", std::make_shared<DrawObjectSubsystem>(renderer));
        systems->register_system("light", std::make_shared<LightObjectSubsystem>());
        render = std::make_shared<RenderObjectSubsystem>(renderer);
        systems->register_system("__render", render);
        run("Thing = {}");
        scene = make_scene();
        scene->camera.position = Vector3(0.0f, 150.0f, kCentre.z - 150.0f);
        scene->camera.look_at(kCentre);
        scene->camera.update(1.0);
        const float sun[4] = {0.3f, 0.3f, 0.3f, 1.0f}, towards[4] = {0.0f, -0.8f, 0.6f, 1.0f};
        std::copy(sun, sun + 4, scene->shader_params.light_color[0]);
        std::copy(towards, towards + 4, scene->shader_params.light_direction[0]);
        scene->set_render_viewport(kFrame, kFrame, RenderViewport{0, 0, kFrame, kFrame});
    }

    void TearDown() override {
        objects.reset();
        scenes.clear();
        systems.reset();
        render.reset();
        pipeline.reset();
        deferred.reset();
        resources.reset();
        EXPECT_EQ(OrvGpu::Debug::counters().gl_errors, 0);
        WorldTest::TearDown();
        renderer.reset();
    }

    OrvRenderer::RendererConnector* gpu() { return renderer->connector; }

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
        OrvRenderer::IntermediateRendererConnector* immediate = gpu()->get_intermediate_renderer();
        gpu()->begin_frame();
        immediate->begin();
        immediate->set_constant_buffer_0(&scene->camera.shader_block);
        immediate->set_constant_buffer_1(&scene->sun_camera.shader_block);
        immediate->set_constant_buffer_2(&scene->shader_params);
        scene->render_content_with_postprocessing();
        immediate->end();
        auto* state = static_cast<RenderSubsystemState*>(scene->get_subsystem_state(render->id));
        if (!state || !state->output_texture)
            return {};
        return OrvGpu::Debug::read_pixels(
            static_cast<OrvRenderer::Texture*>(state->output_texture->texture)->get_resource());
    }
    Rgb at(const Pixels& p, const Vector3& where) const {
        const Vector3 ndc = OrvMath::transform_coord(where, scene->camera.view_projection);
        const auto x = static_cast<std::uint32_t>(std::clamp((ndc.x + 1.0f) * 0.5f * kFrame, 0.0f, kFrame - 1.0f));
        const auto y = static_cast<std::uint32_t>(std::clamp((1.0f - ndc.y) * 0.5f * kFrame, 0.0f, kFrame - 1.0f));
        const std::uint32_t word = p.at(x, y);
        return {static_cast<int>(word >> 24), static_cast<int>(word >> 16 & 0xFF), static_cast<int>(word >> 8 & 0xFF)};
    }

    std::shared_ptr<OrvFS::FileSystemInterface> fs;
    std::shared_ptr<Renderer> renderer;
    std::unique_ptr<ResourceFactory> resources;
    std::unique_ptr<DeferredRenderer> deferred;
    std::unique_ptr<RenderPipeline> pipeline;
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
