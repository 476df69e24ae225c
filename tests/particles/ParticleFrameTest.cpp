// Particles on the real renderer (Mesa's software renderer, headless) with
// the engine's content shaders: the atlas and its mask, emitters of two
// filters over a lit plane drawn through "32:low", read back from the output.
#include "GlFrameRig.h"
#include "ParticleTestSupport.h"
#include "Texture.h"
#include "gpu/Debug.h"

#include "render/RenderObjectSubsystem.h"
#include "render/particles/ParticleObjectSubsystem.h"
#include "resource/Texture.h"
#include "scene/RenderSubsystemState.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ParticleTests {
namespace {

using OrvGpu::Debug::Pixels;

// The frame is square, so this one size serves for both directions.
constexpr int kFrame = 64;
const Vector3 kCentre = OrvTestSupport::GlFrameTest::centre;
const char* const kTexture = "gfx/particles/mask01.png";

// Pixels read back have red in the top byte, where the particle buffer's packed colours have
// alpha.
int red(std::uint32_t pixel) { return static_cast<int>(pixel >> 24); }

// The brightest red within one pixel of (x, y).
int brightest_red(const Pixels& out, int x, int y) {
    // Looks at a block of 3 by 3 pixels, which allows for rounding in the projected position.
    // Coordinates are clamped before they become unsigned, or a -1 at the edge would turn into a
    // huge index.
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            best = std::max(best, red(out.at(static_cast<std::uint32_t>(std::clamp(x + dx, 0, kFrame - 1)),
                                             static_cast<std::uint32_t>(std::clamp(y + dy, 0, kFrame - 1)))));
    return best;
}

// Particles are drawn in front of a lit plane and judged by how much redder their pixels are than
// the bare plane. A test places emitters, steps them until they have visible particles, draws, and
// reads the output back.
class ParticleFrame : public OrvTestSupport::GlFrameTest {
protected:
    void SetUp() override {
        // A fatal failure inside a helper leaves just that helper. The macro ends SetUp as well,
        // before it would use an engine that did not start.
        ASSERT_NO_FATAL_FAILURE(start(nullptr));
        OrvOs::srand(1);
        engine->register_subsystem("mover", std::make_shared<ObjectBasicSubsystem<Mover>>());
        particles = std::make_shared<ParticleObjectSubsystem>();
        engine->register_subsystem("particle", particles);
        render = std::make_shared<RenderObjectSubsystem>(renderer);
        engine->register_subsystem("__render", render);
        run("Thing = {}");
        scene = make_scene();
        // The state belongs to the scene and is looked up by the id the particle subsystem holds,
        // so the subsystem is registered before this lookup.
        state = static_cast<ParticleSubsystemState*>(scene->get_subsystem_state(particles->id));
        look_at_centre(*scene, {0.6f, 0.5f, 0.4f, 1.0f});
        ASSERT_NO_FATAL_FAILURE(make_plane(100.0f, 0.8f, 0.6f, 0.4f));

        // This frame state is the fixture's own and is drawn by walk. The test of the scene's
        // render pass reads the state that the scene keeps for the render subsystem instead.
        frame.scene = scene;
        frame.deferred = true;
        frame.width = kFrame;
        frame.height = kFrame;
    }

    void TearDown() override {
        // These members would otherwise live until the fixture object is destroyed, which comes
        // after TearDown. Their holds are dropped here, before the base class does its own part.
        particles.reset();
        render.reset();
        frame.depth_holder.reset();
        GlFrameTest::TearDown();
    }

    ParticleObjectComponent* emitter_at(const Vector3& where, const std::string& settings) {
        Object* object = create("Thing", scene);
        auto* m = static_cast<Mover*>(add(object, "mover", "{}"));
        // The object is moved before the emitter is added, so the emitter starts out where it is
        // meant to stand.
        m->move(where);
        return static_cast<ParticleObjectComponent*>(add(object, "particle", settings));
    }

    // Draws one frame by hand. The plane and the particle batches must be filed after the frame
    // has begun and before the pipeline renders, since that call draws what the layers hold. The
    // plane is filed anew for each frame.
    void walk() {
        OrvRenderer::IntermediateRendererConnector* immediate = begin_scene_frame(*scene);
        pipeline->add_to_layers(plane, 1);
        particles->render(state);
        pipeline->render(&frame);
        immediate->end();
    }

    Pixels output() { return read(frame.output_texture->texture); }
    // Where a world point lands on the frame.
    std::pair<int, int> pixel_of(const Vector3& p) const { return GlFrameTest::pixel_of(*scene, p, kFrame); }

    std::shared_ptr<ParticleObjectSubsystem> particles;
    std::shared_ptr<RenderObjectSubsystem> render;
    Scene* scene = nullptr;
    ParticleSubsystemState* state = nullptr;
    RenderSubsystemState frame;
};

TEST_F(ParticleFrame, AtlasWithItsMaskAndTexturesPackedOnce) {
    ASSERT_NE(particles->atlas, nullptr);
    ASSERT_NE(particles->atlas->texture, nullptr);
    EXPECT_EQ(particles->atlas->texture->get_width(), 1024);
    ASSERT_NE(particles->mask, nullptr);
    EXPECT_EQ(particles->atlas->texture->get_target_count(), 1);
    ParticleObjectComponent* a = emitter_at(kCentre, std::string("{texture = '") + kTexture + "'}");
    ParticleObjectComponent* b = emitter_at(kCentre, std::string("{texture = '") + kTexture + "'}");
    // Both emitters name the same texture, so the second one finds the rectangle of the first and
    // nothing is packed again. Equal coordinates below confirm it.
    EXPECT_EQ(particles->texture_rects.size(), 1u);
    EXPECT_GT(a->texture_rect.u_max, a->texture_rect.u_min);
    EXPECT_GT(a->texture_rect.v_max, a->texture_rect.v_min);
    EXPECT_EQ(a->texture_rect.u_min, b->texture_rect.u_min);
    EXPECT_EQ(a->texture_rect.v_max, b->texture_rect.v_max);
    // Inset 4 texels of the 1024 on each side of a 32-texel entry.
    EXPECT_NEAR(a->texture_rect.u_max - a->texture_rect.u_min, 24.0f / 1024.0f, 1e-5f);
    // A name that cannot be loaded, or a hostile one, is not cached.
    ParticleObjectComponent* missing = emitter_at(kCentre, "{texture = 'gfx/nothing.png'}");
    // Without a texture the rectangle keeps a u_max of 0, which is how a failed load shows on the
    // emitter.
    EXPECT_EQ(missing->texture_rect.u_max, 0.0f);
    ParticleObjectComponent* hostile = emitter_at(kCentre, "{texture = '../../etc/passwd.png'}");
    EXPECT_EQ(hostile->texture_rect.u_max, 0.0f);
    EXPECT_EQ(particles->texture_rects.size(), 1u);
}

TEST_F(ParticleFrame, LowShowsParticlesOfTwoFiltersWhereTheEmittersStand) {
    ASSERT_TRUE(pipeline->set_render_architecture("32:low"));
    const Vector3 left = kCentre + Vector3(-25.0f, 2.0f, 0.0f);
    const Vector3 right = kCentre + Vector3(25.0f, 2.0f, 0.0f);
    // With a rate of 0 the particle to draw is the extra one that an emitter with a duration
    // spawns at its first step. Decay 0 keeps it at full life while the frames are drawn.
    const std::string common = std::string("texture = '") + kTexture + "', size = 12, decay = 0, spawn_rate = 0";
    emitter_at(left, "{filter = PARTICLE_FILTER_NORMAL, " + common + ", duration = 2}");
    emitter_at(right, "{filter = PARTICLE_FILTER_ADD, " + common + ", duration = 2}");
    // The first step spawns the particles with colour 0 and the second gives them their colour, so
    // drawing after one step would show nothing. The second step also ends the duration of 2,
    // which these particles outlive.
    step();
    step();
    // The two emitters differ in filter but share their texture, and they come out as two batches.
    ASSERT_EQ(state->buffer.batches.size(), 2u);
    walk();
    walk();
    ASSERT_NE(frame.output_texture, nullptr);
    Pixels out = output();
    const auto [lx, ly] = pixel_of(left);
    const auto [rx, ry] = pixel_of(right);
    const auto [cx, cy] = pixel_of(kCentre);
    // The centre lies between the two emitters, 25 units from each, so it shows the plane alone.
    // Comparing with it keeps the test free of an exact brightness for the lit plane.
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
    // The size of this frame comes from the scene's viewport, since the fixture's own frame state
    // is not used here.
    scene->set_render_viewport(kFrame, kFrame, RenderViewport{0, 0, kFrame, kFrame});
    auto* scene_frame = static_cast<RenderSubsystemState*>(scene->get_subsystem_state(render->id));
    ASSERT_NE(scene_frame, nullptr);
    for (int i = 0; i < 2; ++i) {
        OrvRenderer::IntermediateRendererConnector* immediate = begin_scene_frame(*scene);
        // The plane is not an object of the scene, so it still has to be filed by hand. The
        // scene's pass adds the particles itself.
        pipeline->add_to_layers(plane, 1);
        scene->render_content_with_postprocessing();
        immediate->end();
    }
    ASSERT_NE(scene_frame->output_texture, nullptr);
    Pixels out = read(scene_frame->output_texture->texture);
    const auto [x, y] = pixel_of(where);
    const auto [cx, cy] = pixel_of(kCentre);
    const int plane_red = red(out.at(cx, cy));
    EXPECT_GT(plane_red, 40);
    // Asks for the same margin over the plane as the frame drawn by hand, so both ways of drawing
    // are held to one measure.
    EXPECT_GT(brightest_red(out, x, y), plane_red + 30) << x << "," << y;
}

}  // namespace
}  // namespace ParticleTests
