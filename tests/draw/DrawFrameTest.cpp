// Draw components on the real renderer (Mesa's software renderer, headless)
// with the engine's content shaders: the built-in plane on an object, drawn
// through the scene's render pass and "32:low", read back from the output.
#include "CoreRenderer.h"
#include "Renderer.h"
#include "Texture.h"
#include "gpu/Debug.h"

#include "ObjectTestSupport.h"

#include "core/Holders.h"
#include "object/Hash.h"
#include "render/DrawObjectSubsystem.h"
#include "render/MediaRenderer.h"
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
#include "OrvRenderer/TextureConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>

namespace DrawTests {
namespace {

using namespace OrvEngine;
using OrvGpu::Debug::Pixels;

constexpr int kFrame = 64;
const Vector3 kCentre{0.0f, 0.0f, -347.5f};

int channel(std::uint32_t pixel, int index) { return static_cast<int>((pixel >> (24 - 8 * index)) & 0xFF); }

class DrawLightFramePlane : public ObjectTests::WorldTest {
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
        engine.lua = lua.get();
        media = std::make_unique<MediaRenderer>(engine);

        SubsystemContext context;
        context.lua = lua.get();
        context.object_system = objects.get();
        context.renderer = renderer.get();
        context.resource_factory = resources.get();
        context.render_pipeline = pipeline.get();
        context.media_renderer = media.get();
        systems = std::make_unique<SystemFactory>(context);
        systems->register_system("transform", std::make_shared<TransformObjectSubsystem>());
        draw = std::make_shared<DrawObjectSubsystem>(renderer);
        systems->register_system("draw", draw);
        render = std::make_shared<RenderObjectSubsystem>(renderer);
        systems->register_system("__render", render);
        run("Thing = {}");
        scene = make_scene();
        scene->camera.position = Vector3(0.0f, 150.0f, kCentre.z - 150.0f);
        scene->camera.look_at(kCentre);
        scene->camera.update(1.0);
        const float sun[4] = {0.9f, 0.9f, 0.9f, 1.0f}, towards[4] = {0.0f, -0.8f, 0.6f, 1.0f};
        std::copy(sun, sun + 4, scene->shader_params.light_color[0]);
        std::copy(towards, towards + 4, scene->shader_params.light_direction[0]);
        scene->set_render_viewport(kFrame, kFrame, RenderViewport{0, 0, kFrame, kFrame});
    }

    void TearDown() override {
        objects.reset();
        scenes.clear();
        systems.reset();
        draw.reset();
        render.reset();
        pipeline.reset();
        deferred.reset();
        media.reset();
        resources.reset();
        EXPECT_EQ(OrvGpu::Debug::counters().gl_errors, 0);
        WorldTest::TearDown();
        renderer.reset();
    }

    OrvRenderer::RendererConnector* gpu() { return renderer->connector; }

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
        return OrvGpu::Debug::read_pixels(
            static_cast<OrvRenderer::Texture*>(state->output_texture->texture)->get_resource());
    }
    std::pair<int, int> pixel_of(const Vector3& p) const {
        const Vector3 ndc = OrvMath::transform_coord(p, scene->camera.view_projection);
        return {static_cast<int>((ndc.x + 1.0f) * 0.5f * kFrame), static_cast<int>((1.0f - ndc.y) * 0.5f * kFrame)};
    }

    std::shared_ptr<OrvFS::FileSystemInterface> fs;
    std::shared_ptr<Renderer> renderer;
    std::unique_ptr<ResourceFactory> resources;
    std::unique_ptr<DeferredRenderer> deferred;
    std::unique_ptr<RenderPipeline> pipeline;
    std::unique_ptr<MediaRenderer> media;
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
