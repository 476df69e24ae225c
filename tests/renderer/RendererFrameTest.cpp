// The renderer's device and frame: sizes, the headless device, clears,
// present, statistics, resizes and the depth texture choice.
#include "RendererFixture.h"
#include "ReportCapture.h"

#include <functional>

namespace {

using namespace RendererTestSupport;
using OrvRenderer::Statistics;
using OrvRenderer::Texture;

class RendererFrame : public RendererFixture {};

// The expected sizes are the window's rounded down to a multiple of 8: 804 is 100 x 8 + 4, which
// gives 800, and 604 gives 600. The depth map and the inverse size have to agree with the rounded
// size, not with the window's.
TEST_F(RendererFrame, WindowOf804By604GivesAn800By600BackBuffer) {
    ASSERT_TRUE(start(open_window(804, 604)));
    EXPECT_EQ(renderer->get_width(), 800);
    EXPECT_EQ(renderer->get_height(), 600);
    EXPECT_EQ(renderer->get_back_buffer().get_width(), 800);
    EXPECT_EQ(renderer->get_depth_map()->get_width(), 800);
    EXPECT_FLOAT_EQ(renderer->get_inverse_size()[0], 1.0f / 800);
}

TEST_F(RendererFrame, HandleWhoseSizeCannotBeReadGives1600By900WithoutTouchingIt) {
    SDL_Window* closed = open_window(40, 40);
    SDL_DestroyWindow(closed);
    // The fixture's member is set to null because its window was destroyed on the line above.
    window = nullptr;
    ASSERT_TRUE(start(closed));
    EXPECT_EQ(renderer->get_width(), 1600);
    EXPECT_EQ(renderer->get_height(), 900);
    EXPECT_EQ(renderer->get_swap_chain(), nullptr);
}

// A null handle still starts the renderer. What is missing is what depends on a window: the swap
// chain, the back buffer's target view and the depth map's view.
TEST_F(RendererFrame, NullHandleMakesADeviceWithoutBackBufferButWithItsParts) {
    ASSERT_TRUE(start(nullptr));
    EXPECT_EQ(renderer->get_width(), 1600);  // no size to read
    EXPECT_EQ(renderer->get_height(), 900);
    EXPECT_NE(renderer->get_device(), nullptr);
    EXPECT_EQ(renderer->get_swap_chain(), nullptr);
    EXPECT_EQ(renderer->get_back_buffer().get_target_view(), nullptr);
    // The depth map object itself exists, and it is the view inside it that is null, so callers
    // must test the view and not the pointer.
    EXPECT_EQ(static_cast<Texture*>(renderer->get_depth_map())->get_depth_view(), nullptr);
    Ref<Buffer> b7, b0;
    renderer->get_context()->ps_get_constant_buffers(7, 1, &b7);
    EXPECT_TRUE(b7);  // the renderer buffer
    ASSERT_NE(renderer->get_renderer_test(), nullptr);
    EXPECT_TRUE(renderer->get_renderer_test()->blend_state);
    EXPECT_NE(renderer->get_intermediate_renderer(), nullptr);
    EXPECT_NE(renderer->get_mesh_renderer(), nullptr);
    const char constants[1024] = {};
    // Constants set here are expected at slot 0 of the geometry stage, apart from the renderer's
    // own buffer at slot 7 of the pixel stage.
    renderer->set_constants(constants);
    renderer->get_context()->gs_get_constant_buffers(0, 1, &b0);
    EXPECT_TRUE(b0);
    // Frames run without a window.
    renderer->begin_frame();
    EXPECT_EQ(renderer->present(), 0);
    // Without a back buffer a resize reports success and changes nothing, so the width stays at
    // 1600 and does not become 10.
    EXPECT_TRUE(renderer->resize(10, 10));
    EXPECT_EQ(renderer->get_width(), 1600);
}

// A GL clear obeys the scissor box and the depth write mask. begin_frame therefore has to get past
// both, or the previous frame would show through.
TEST_F(RendererFrame, BeginFrameClearsPastScissorAndDepthWritesOff) {
    ASSERT_TRUE(start(open_window(20, 20)));
    use_quad_shaders(1, 1, 1, 1);
    renderer->set_scissor_enable(true);
    renderer->set_depth_write(false);
    // The draw comes before begin_frame so that the scissor and depth settings have reached the
    // context. It also paints white, which a clear that was held back would leave visible.
    renderer->draw_vertices(4);  // the states are live
    renderer->begin_frame();
    Debug::Pixels c = Debug::read_pixels(renderer->get_back_buffer().get_resource());
    Debug::Pixels z = Debug::read_pixels(static_cast<Texture*>(renderer->get_depth_map())->get_resource());
    ASSERT_EQ(c.width, 16u);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Pixels are packed with red in the highest byte and alpha in the lowest, so 0 is
            // transparent black.
            EXPECT_EQ(c.at(x, y), 0u);
            EXPECT_FLOAT_EQ(z.value(x, y), 1.0f);
        }
}

TEST_F(RendererFrame, BeginFrameClearsAgainOnlyWhatMayHaveChangedSinceItsLastClear) {
    ASSERT_TRUE(start(open_window(20, 20)));
    Context* context = renderer->get_context();
    Texture& back = renderer->get_back_buffer();
    auto* depth = static_cast<Texture*>(renderer->get_depth_map());
    renderer->begin_frame();
    // The write counter is read after the first clear. An equal count after a second begin_frame
    // shows that the clear was skipped and not merely repeated with the same result.
    const std::uint64_t cleared = context->texture_writes();
    renderer->begin_frame();
    EXPECT_EQ(context->texture_writes(), cleared) << "nothing was written: no clear";

    std::vector<std::uint32_t> red(16 * 16, 0xFF0000FFu);
    Texture source(renderer.get());
    ASSERT_TRUE(source.create(16, 16, 0, red.data()));
    struct Case {
        const char* what;
        std::function<void()> change;
        std::uint32_t color;  // the back buffer after the next begin_frame
    };
    // The order of the cases matters. The blue clear colour set by the third stays in force for
    // the fourth, and the resize comes last because it changes the back buffer's size.
    const Case cases[] = {
        {"a draw",
         [&] {
             use_quad_shaders(1, 1, 1, 1);
             renderer->set_render_target();
             renderer->draw_vertices(4);
         },
         0u},
        {"a copy into it", [&] { back.copy_from(&source, 0, 0); }, 0u},
        {"another clear colour", [&] { back.set_clear_color(0, 0, 1, 1); }, 0x0000FFFFu},
        {"new buffers", [&] { renderer->resize(24, 24); }, 0x0000FFFFu},
    };
    for (const Case& c : cases) {
        // This first begin_frame brings the buffers to a cleared state, so the change that follows
        // is the one thing the second begin_frame can react to.
        renderer->begin_frame();
        c.change();
        renderer->begin_frame();
        // The resource is fetched anew for each case because a resize replaces it, while the
        // references to the back buffer and the depth map stay usable.
        Debug::Pixels colors = Debug::read_pixels(back.get_resource());
        Debug::Pixels depths = Debug::read_pixels(depth->get_resource());
        // A width of 0 would make the loops below run zero times and pass without checking a
        // pixel.
        ASSERT_GT(colors.width, 0u) << c.what;
        for (std::uint32_t y = 0; y < colors.height; ++y)
            for (std::uint32_t x = 0; x < colors.width; ++x) {
                ASSERT_EQ(colors.at(x, y), c.color) << c.what << " at " << x << ", " << y;
                ASSERT_FLOAT_EQ(depths.value(x, y), 1.0f) << c.what << " at " << x << ", " << y;
            }
    }
    source.release();
}

// GL counts window rows from the bottom, so presenting has to turn the picture over. A quad in the
// top half tells the two directions apart, which a full-screen one could not.
TEST_F(RendererFrame, BackBuffersTopRowIsTheWindowsTopRowAfterPresent) {
    ASSERT_TRUE(start(open_window(12, 12)));  // an 8 x 8 back buffer stretched over 12 x 12
    renderer->begin_frame();
    // A quad over the top half.
    Viewport half{0, 0, 8, 4, 0, 1};
    use_quad_shaders(0, 1, 0, 1);
    renderer->get_context()->rs_set_viewports(1, &half);
    renderer->draw_vertices(4);
    EXPECT_EQ(renderer->present(), 0);
    Debug::Pixels w = Debug::read_window_pixels(renderer->get_swap_chain());
    ASSERT_EQ(w.width, 12u);
    // The stretch is 12 / 8 = 1.5, so window row 1 comes from back buffer row 0, inside the quad,
    // and row 10 comes from row 6, below it.
    EXPECT_EQ(w.at(6, 1), 0x00FF00FFu);
    EXPECT_EQ(w.at(6, 10) >> 8, 0u);  // black (the window may keep no alpha)
}

TEST_F(RendererFrame, StatisticsAreZeroAfterBeginFrameAndNullIsIgnored) {
    ASSERT_TRUE(start(nullptr));
    Texture target(renderer.get());
    target.create_render_target(4, 4, 6);
    renderer->bind_single_target(&target);
    use_quad_shaders(1, 0, 0, 1);
    renderer->draw_vertices(4);
    Statistics s;
    renderer->get_statistics(&s);
    EXPECT_EQ(s.draw_calls, 1);
    EXPECT_EQ(s.vertex_count, 4);
    // begin_frame sets the counters back to zero, so statistics must be read before the next frame
    // starts.
    renderer->begin_frame();
    renderer->get_statistics(&s);
    EXPECT_EQ(s.draw_calls, 0);
    EXPECT_EQ(s.vertex_count, 0);
    EXPECT_EQ(s.index_count, 0);
    renderer->get_statistics(nullptr);
    target.release();
}

// draw_vertices sets the topology itself. Both the context and the saved state must show the
// strip, or a later comparison with the saved state would be wrong about what is bound.
TEST_F(RendererFrame, DrawVerticesLeavesATriangleStripInTheTopSnapshot) {
    ASSERT_TRUE(start(nullptr));
    use_quad_shaders(1, 0, 0, 1);
    renderer->push_state();
    // The topology is set to another value before each draw, and the result must be a strip for
    // three vertices as well as for four.
    for (int count : {4, 3}) {
        renderer->get_device_state().set_topology(1);
        renderer->draw_vertices(count);
        EXPECT_EQ(renderer->get_context()->ia_get_primitive_topology(), Topology::triangle_strip);
        EXPECT_EQ(renderer->get_device_state().get_snapshots().back().topology, Topology::triangle_strip);
    }
    renderer->pop_state();
}

// set_depth_texture returns the texture that is in force afterwards. One made by another renderer
// is treated like null, and both select the renderer's own depth map.
TEST_F(RendererFrame, DepthTextureOfAnotherRendererOrNullSelectsTheDepthMap) {
    ASSERT_TRUE(start(open_window(20, 20)));
    Renderer other(&files);
    OrvRenderer::TextureConnector* foreign = other.create_texture();
    EXPECT_EQ(renderer->set_depth_texture(foreign), renderer->get_depth_map());
    EXPECT_EQ(renderer->set_depth_texture(nullptr), renderer->get_depth_map());
    OrvRenderer::TextureConnector* own = renderer->create_texture();
    own->create_render_target(16, 16, OrvRenderer::TEXTURE_KIND_DEPTH);
    EXPECT_EQ(renderer->set_depth_texture(own), own);
    // The texture is destroyed while it is still the selected one, so the next call must get back
    // to the depth map without using the freed object.
    renderer->destroy_texture(own);
    EXPECT_EQ(renderer->set_depth_texture(nullptr), renderer->get_depth_map());
    other.destroy_texture(foreign);
}

TEST_F(RendererFrame, FailedResizeKeepsTheSizeAndPresentsAtIt) {
    ASSERT_TRUE(start(open_window(20, 20)));
    OrvTestSupport::ReportCapture reports;
    // One texel more than the device's largest texture makes the resize fail. The call still
    // returns true, so the report and the unchanged size are the signs of failure.
    EXPECT_TRUE(renderer->resize(static_cast<int>(renderer->get_device()->max_texture_size()) + 1, 8));
    const std::string out = reports.take();
    EXPECT_EQ(out.rfind("RESIZE FAILED ", 0), 0u) << out;
    EXPECT_EQ(renderer->get_width(), 16);
    EXPECT_FLOAT_EQ(renderer->get_inverse_size()[0], 1.0f / 16);
    EXPECT_EQ(renderer->get_back_buffer().get_width(), 16);
    renderer->begin_frame();
    EXPECT_EQ(renderer->present(), 0);
    // A failed resize must not block later ones: the next valid size is taken in full.
    EXPECT_TRUE(renderer->resize(32, 24));
    EXPECT_EQ(renderer->get_width(), 32);
    EXPECT_EQ(renderer->get_depth_map()->get_height(), 24);
}

TEST_F(RendererFrame, MadeAndDestroyedWithoutInitializeOpensNoContext) {
    // What new_renderer and delete_renderer do, on this binary's GPU layer.
    auto* r = new Renderer(&files);
    // Before initialize there is no device, and both frame calls must still return normally.
    r->begin_frame();
    EXPECT_EQ(r->present(), 0);
    delete r;
    EXPECT_EQ(Debug::counters().contexts_created, 0);
}

TEST_F(RendererFrame, TwoRenderersOneAfterAnotherBothWork) {
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(start(nullptr));
        Texture target(renderer.get());
        target.set_clear_color(0, 0, 1, 1);
        target.create_render_target(2, 2, 6);
        target.clear();
        EXPECT_EQ(Debug::read_pixels(target.get_resource()).at(0, 0), 0x0000FFFFu);
        // The texture was built with a pointer to the renderer, and its destructor runs at the end
        // of the loop body, after renderer.reset(). Its resources are therefore released here,
        // while the renderer still exists.
        target.release();
        renderer.reset();
    }
}

}  // namespace
