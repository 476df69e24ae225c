// Particles on the real renderer (Mesa's software renderer, headless) with
// the engine's content shaders: the atlas and its mask, emitters of two
// filters over a lit plane drawn through "32:low", read back from the output.
#include "CoreRenderer.h"
#include "Renderer.h"
#include "Texture.h"
#include "gpu/Debug.h"

#include "ObjectTestSupport.h"
#include "ParticleTestSupport.h"

#include "render/RenderObjectSubsystem.h"
#include "render/RenderSubsystemState.h"
#include "render/particles/ParticleObjectSubsystem.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"

#include "OrvRenderer/MeshConnector.h"
#include "OrvRenderer/TextureConnector.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ParticleTests {
namespace {

using OrvGpu::Debug::Pixels;

constexpr int kFrame = 64;
const Vector3 kCentre{0.0f, 0.0f, -347.5f};
const char* const kTexture = "gfx/particles/mask01.png";

OrvRenderer::MeshConnector* make_square(OrvRenderer::RendererConnector* gpu, float size) {
    OrvRenderer::MeshConnector* mesh = gpu->create_mesh();
    mesh->set_mesh_layout();
    const float h = size / 2;
    const float positions[12] = {kCentre.x - h, 0, kCentre.z - h, kCentre.x - h, 0, kCentre.z + h,
                                 kCentre.x + h, 0, kCentre.z + h, kCentre.x + h, 0, kCentre.z - h};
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

int red(std::uint32_t pixel) { return static_cast<int>(pixel >> 24); }

// The brightest red within one pixel of (x, y).
int brightest_red(const Pixels& out, int x, int y) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            best = std::max(best, red(out.at(static_cast<std::uint32_t>(std::clamp(x + dx, 0, kFrame - 1)),
                                             static_cast<std::uint32_t>(std::clamp(y + dy, 0, kFrame - 1)))));
    return best;
}

class ParticleFrame : public ObjectTests::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        OrvOs::srand(1);
        fs = std::make_shared<OrvFS::FileSystemInterface>();
        ASSERT_TRUE(fs->connector->mount((std::string(ORV_SOURCE_DIR) + "/content/core").c_str(), "", true));
        renderer = std::make_shared<Renderer>(fs.get(), OrvTestSupport::core_renderer_library());
        OrvRenderer::WindowDescription headless;
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        resources = std::make_unique<ResourceFactory>(fs);
        auto loader = std::make_shared<TextureLoader>(renderer);
        ASSERT_TRUE(resources->add_loader("Texture", false, loader));
        ASSERT_TRUE(resources->add_loader("png", false, loader));
        EngineSystems engine;
        engine.renderer = renderer.get();
        engine.resource_factory = resources.get();
        deferred = std::make_unique<DeferredRenderer>(engine);
        pipeline = std::make_unique<RenderPipeline>(deferred.get());

        SubsystemContext context;
        context.lua = lua.get();
        context.object_system = objects.get();
        context.renderer = renderer.get();
        context.resource_factory = resources.get();
        context.render_pipeline = pipeline.get();
        systems = std::make_unique<SystemFactory>(context);
        systems->register_system("mover", std::make_shared<ObjectBasicSubsystem<Mover>>());
        particles = std::make_shared<ParticleObjectSubsystem>();
        systems->register_system("particle", particles);
        render = std::make_shared<RenderObjectSubsystem>(renderer);
        systems->register_system("__render", render);
        run("Thing = {}");
        scene = make_scene();
        state = static_cast<ParticleSubsystemState*>(scene->get_subsystem_state(particles->id));
        scene->camera.position = Vector3(0.0f, 150.0f, kCentre.z - 150.0f);
        scene->camera.look_at(kCentre);
        scene->camera.update(1.0);
        const float sun[4] = {0.6f, 0.5f, 0.4f, 1.0f}, towards[4] = {0.0f, -0.8f, 0.6f, 1.0f};
        std::copy(sun, sun + 4, scene->shader_params.light_color[0]);
        std::copy(towards, towards + 4, scene->shader_params.light_direction[0]);

        plane_mesh = make_square(gpu(), 100.0f);
        plane_material.set_color(0.8f, 0.6f, 0.4f, 1.0f);
        plane.layers[0] = message_id("level");
        plane.draw.mesh = plane_mesh;
        white = gpu()->create_texture();
        const std::uint32_t texel = 0xFFFFFFFFu;
        ASSERT_TRUE(white->create(1, 1, 0, &texel));
        plane.draw.texture0 = white;
        plane.set_material(&plane_material);
        plane.set_index_range(0, 6);
        plane.bind_render();

        frame.scene = scene;
        frame.deferred = true;
        frame.width = kFrame;
        frame.height = kFrame;
    }

    void TearDown() override {
        objects.reset();
        scenes.clear();
        systems.reset();
        particles.reset();
        render.reset();
        pipeline.reset();
        frame.depth_holder.reset();
        resources.reset();
        gpu()->destroy_mesh(plane_mesh);
        gpu()->destroy_texture(white);
        EXPECT_EQ(OrvGpu::Debug::counters().gl_errors, 0);
        WorldTest::TearDown();
        renderer.reset();
    }

    OrvRenderer::RendererConnector* gpu() { return renderer->connector; }

    ParticleObjectComponent* emitter_at(const Vector3& where, const std::string& settings) {
        Object* object = create("Thing", scene);
        auto* m = static_cast<Mover*>(add(object, "mover", "{}"));
        m->move(where);
        return static_cast<ParticleObjectComponent*>(add(object, "particle", settings));
    }

    void walk() {
        OrvRenderer::IntermediateRendererConnector* immediate = gpu()->get_intermediate_renderer();
        gpu()->begin_frame();
        immediate->begin();
        immediate->set_constant_buffer_0(&scene->camera.shader_block);
        immediate->set_constant_buffer_1(&scene->sun_camera.shader_block);
        immediate->set_constant_buffer_2(&scene->shader_params);
        pipeline->add_to_layers(plane, 1);
        particles->render(state);
        pipeline->render(&frame);
        immediate->end();
    }

    Pixels output() {
        return OrvGpu::Debug::read_pixels(
            static_cast<OrvRenderer::Texture*>(frame.output_texture->texture)->get_resource());
    }
    // Where a world point lands on the frame.
    std::pair<int, int> pixel_of(const Vector3& p) const {
        const Vector3 ndc = OrvMath::transform_coord(p, scene->camera.view_projection);
        return {static_cast<int>((ndc.x + 1.0f) * 0.5f * kFrame), static_cast<int>((1.0f - ndc.y) * 0.5f * kFrame)};
    }

    std::shared_ptr<OrvFS::FileSystemInterface> fs;
    std::shared_ptr<Renderer> renderer;
    std::unique_ptr<ResourceFactory> resources;
    std::unique_ptr<DeferredRenderer> deferred;
    std::unique_ptr<RenderPipeline> pipeline;
    std::shared_ptr<ParticleObjectSubsystem> particles;
    std::shared_ptr<RenderObjectSubsystem> render;
    Scene* scene = nullptr;
    ParticleSubsystemState* state = nullptr;
    RenderSubsystemState frame;
    OrvRenderer::MeshConnector* plane_mesh = nullptr;
    OrvRenderer::TextureConnector* white = nullptr;
    MaterialRecord plane_material;
    Renderable plane;
};

TEST_F(ParticleFrame, AtlasWithItsMaskAndTexturesPackedOnce) {
    ASSERT_NE(particles->atlas, nullptr);
    ASSERT_NE(particles->atlas->texture, nullptr);
    EXPECT_EQ(particles->atlas->texture->get_width(), 1024);
    ASSERT_NE(particles->mask, nullptr);
    EXPECT_EQ(particles->atlas->texture->get_target_count(), 1);
    ParticleObjectComponent* a = emitter_at(kCentre, std::string("{texture = '") + kTexture + "'}");
    ParticleObjectComponent* b = emitter_at(kCentre, std::string("{texture = '") + kTexture + "'}");
    EXPECT_EQ(particles->texture_rects.size(), 1u);
    EXPECT_GT(a->texture_rect.u_max, a->texture_rect.u_min);
    EXPECT_GT(a->texture_rect.v_max, a->texture_rect.v_min);
    EXPECT_EQ(a->texture_rect.u_min, b->texture_rect.u_min);
    EXPECT_EQ(a->texture_rect.v_max, b->texture_rect.v_max);
    // Inset 4 texels of the 1024 on each side of a 32-texel entry.
    EXPECT_NEAR(a->texture_rect.u_max - a->texture_rect.u_min, 24.0f / 1024.0f, 1e-5f);
    // A name that cannot be loaded, or a hostile one, is not cached.
    ParticleObjectComponent* missing = emitter_at(kCentre, "{texture = 'gfx/nothing.png'}");
    EXPECT_EQ(missing->texture_rect.u_max, 0.0f);
    ParticleObjectComponent* hostile = emitter_at(kCentre, "{texture = '../../etc/passwd.png'}");
    EXPECT_EQ(hostile->texture_rect.u_max, 0.0f);
    EXPECT_EQ(particles->texture_rects.size(), 1u);
}

TEST_F(ParticleFrame, LowShowsParticlesOfTwoFiltersWhereTheEmittersStand) {
    ASSERT_TRUE(pipeline->set_render_architecture("32:low"));
    const Vector3 left = kCentre + Vector3(-25.0f, 2.0f, 0.0f);
    const Vector3 right = kCentre + Vector3(25.0f, 2.0f, 0.0f);
    const std::string common = std::string("texture = '") + kTexture + "', size = 12, decay = 0, spawn_rate = 0";
    emitter_at(left, "{filter = PARTICLE_FILTER_NORMAL, " + common + ", duration = 2}");
    emitter_at(right, "{filter = PARTICLE_FILTER_ADD, " + common + ", duration = 2}");
    step();
    step();
    ASSERT_EQ(state->buffer.batches.size(), 2u);
    walk();
    walk();
    ASSERT_NE(frame.output_texture, nullptr);
    Pixels out = output();
    const auto [lx, ly] = pixel_of(left);
    const auto [rx, ry] = pixel_of(right);
    const auto [cx, cy] = pixel_of(kCentre);
    const int plane_red = red(out.at(cx, cy));
    EXPECT_GT(plane_red, 40);  // the lit plane itself
    EXPECT_GT(brightest_red(out, lx, ly), plane_red + 30) << lx << "," << ly;
    EXPECT_GT(brightest_red(out, rx, ry), plane_red + 30) << rx << "," << ry;
    // Beside the particles the plane shows as it is lit.
    EXPECT_NEAR(red(out.at(cx, cy + 6)), plane_red, 6);
}

// The same frame through the scene: its render pass files the batches and
// the render subsystem, registered last, runs the walk.
TEST_F(ParticleFrame, SceneRenderPassDrawsTheParticles) {
    ASSERT_TRUE(pipeline->set_render_architecture("32:low"));
    const Vector3 where = kCentre + Vector3(-25.0f, 2.0f, 0.0f);
    emitter_at(where, std::string("{filter = PARTICLE_FILTER_ADD, texture = '") + kTexture +
                          "', size = 12, decay = 0, spawn_rate = 0, duration = 2}");
    step();
    step();
    scene->set_render_viewport(kFrame, kFrame, RenderViewport{0, 0, kFrame, kFrame});
    auto* scene_frame = static_cast<RenderSubsystemState*>(scene->get_subsystem_state(render->id));
    ASSERT_NE(scene_frame, nullptr);
    for (int i = 0; i < 2; ++i) {
        OrvRenderer::IntermediateRendererConnector* immediate = gpu()->get_intermediate_renderer();
        gpu()->begin_frame();
        immediate->begin();
        immediate->set_constant_buffer_0(&scene->camera.shader_block);
        immediate->set_constant_buffer_1(&scene->sun_camera.shader_block);
        immediate->set_constant_buffer_2(&scene->shader_params);
        pipeline->add_to_layers(plane, 1);
        scene->render_content_with_postprocessing();
        immediate->end();
    }
    ASSERT_NE(scene_frame->output_texture, nullptr);
    Pixels out = OrvGpu::Debug::read_pixels(
        static_cast<OrvRenderer::Texture*>(scene_frame->output_texture->texture)->get_resource());
    const auto [x, y] = pixel_of(where);
    const auto [cx, cy] = pixel_of(kCentre);
    const int plane_red = red(out.at(cx, cy));
    EXPECT_GT(plane_red, 40);
    EXPECT_GT(brightest_red(out, x, y), plane_red + 30) << x << "," << y;
}

}  // namespace
}  // namespace ParticleTests
