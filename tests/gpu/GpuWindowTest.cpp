// The swap chain on an SDL window (SDL's offscreen driver): the back buffer
// is ours, present flips it onto the window with row 0 at the top, resizes
// that cannot be made keep the old buffer.
#include "GpuFixture.h"

#include <SDL.h>

namespace {

using namespace GpuTest;

// Every test starts with a hidden 8 by 8 window and a device, context and chain of its own. The
// counters are zeroed before any of them exists, so what TearDown reads covers the whole test,
// set-up included.
class GpuWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::reset_counters();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // SDL takes these attributes into account when it creates the window, so they must be set
        // before SDL_CreateWindow. create_device refuses a context below 4.5 core.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("gpu", 0, 0, 8, 8, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        DeviceSetup setup;
        setup.window = window;
        ASSERT_EQ(create_device(setup, &device, &context, &chain), Result::ok);
    }

    // Runs after a failed ASSERT in SetUp too, hence the check of window. The chain, context and
    // device go before the window they were made for. The counters are read last: by then the
    // test's own references are gone as well, so a live object left over is a leak.
    void TearDown() override {
        chain.reset();
        context.reset();
        device.reset();
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        EXPECT_EQ(Debug::counters().gl_errors, 0);
        EXPECT_EQ(Debug::counters().live_objects, 0);
    }

    // Draws a quad over the upper half of clip space in green on black.
    void draw_upper_half(Texture2D* buffer) {
        Ref<RenderTargetView> view;
        ASSERT_EQ(device->create_render_target_view(buffer, nullptr, &view), Result::ok);
        const float black[4] = {0, 0, 0, 1};
        context->clear_render_target_view(view.get(), black);
        RenderTargetView* v = view.get();
        context->om_set_render_targets(1, &v, nullptr);
        Viewport vp{0, 0, float(buffer->get_desc().width), float(buffer->get_desc().height), 0, 1};
        context->rs_set_viewports(1, &vp);
        // Makes the corners from gl_VertexID, with no vertex buffer: 0 to 3 give (-1,1), (1,1),
        // (-1,0), (1,0), a strip of two triangles from y = 1 down to the middle.
        auto vcode =
            record(ShaderStage::vertex,
                   "#version 450\nvoid main() {\n"
                   "  vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 0.0 : 1.0);\n"
                   "  gl_Position = vec4(p, 0.5, 1.0);\n}\n");
        auto pcode = record(ShaderStage::pixel, color_ps(0, 1, 0, 1));
        Ref<VertexShader> vs;
        Ref<PixelShader> ps;
        ASSERT_EQ(device->create_vertex_shader(vcode.data(), vcode.size(), &vs), Result::ok);
        ASSERT_EQ(device->create_pixel_shader(pcode.data(), pcode.size(), &ps), Result::ok);
        context->vs_set_shader(vs.get());
        context->ps_set_shader(ps.get());
        context->ia_set_primitive_topology(Topology::triangle_strip);
        context->draw(4, 0);
        context->clear_state();
    }

    SDL_Window* window = nullptr;
    Ref<Device> device;
    Ref<Context> context;
    Ref<SwapChain> chain;
};

TEST_F(GpuWindow, PresentPutsTheBackBuffersTopRowAtTheWindowsTop) {
    Ref<Texture2D> buffer;
    ASSERT_EQ(chain->get_buffer(&buffer), Result::ok);
    EXPECT_EQ(buffer->get_desc().width, 8u);
    EXPECT_EQ(buffer->get_desc().format, Formats::r8g8b8a8_unorm);
    draw_upper_half(buffer.get());
    // Pixels read as red, green, blue, alpha from the high byte down: 0x00FF00FF is opaque green,
    // 0x000000FF opaque black.
    EXPECT_EQ(Debug::read_pixels(buffer.get()).at(4, 0), 0x00FF00FFu);
    ASSERT_EQ(chain->present(0), Result::ok);
    Debug::Pixels w = Debug::read_window_pixels(chain.get());
    ASSERT_EQ(w.width, 8u);
    // With 8 rows the edge lies between 3 and 4. Testing both sides of it, besides the outer rows,
    // catches an image shifted by one row as well as one upside down.
    EXPECT_EQ(w.at(4, 0), 0x00FF00FFu);
    EXPECT_EQ(w.at(4, 3), 0x00FF00FFu);
    EXPECT_EQ(w.at(4, 4), 0x000000FFu);
    EXPECT_EQ(w.at(4, 7), 0x000000FFu);
}

TEST_F(GpuWindow, ResizeThatCannotBeMadeKeepsTheOldBuffer) {
    Ref<Texture2D> before;
    ASSERT_EQ(chain->get_buffer(&before), Result::ok);
    EXPECT_EQ(chain->resize_buffers(0, 4), Result::resize_failed);
    EXPECT_EQ(chain->resize_buffers(device->max_texture_size() + 1, 4), Result::resize_failed);
    Ref<Texture2D> kept;
    chain->get_buffer(&kept);
    EXPECT_EQ(kept.get(), before.get());
    // A larger buffer is stretched over the window at present.
    ASSERT_EQ(chain->resize_buffers(16, 16), Result::ok);
    // The resize went through with before and kept still holding the old buffer; the new one has
    // to be fetched again.
    Ref<Texture2D> bigger;
    chain->get_buffer(&bigger);
    EXPECT_EQ(bigger->get_desc().width, 16u);
    draw_upper_half(bigger.get());
    ASSERT_EQ(chain->present(1), Result::ok);
    Debug::Pixels w = Debug::read_window_pixels(chain.get());
    // Two buffer rows fall on one window row: row 1 shows rows 2 and 3, row 6 shows 12 and 13.
    // Both are clear of the edge at row 8, so filtering cannot mix the colours there.
    EXPECT_EQ(w.at(4, 1), 0x00FF00FFu);
    EXPECT_EQ(w.at(4, 6), 0x000000FFu);
}

TEST_F(GpuWindow, ClientSizeIsTheDrawableSizeAndFalseForNoWindow) {
    int w = 0, h = 0;
    EXPECT_TRUE(get_client_size(window, &w, &h));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    EXPECT_FALSE(get_client_size(nullptr, &w, &h));
    SDL_Window* other = SDL_CreateWindow("closed", 0, 0, 4, 4, SDL_WINDOW_HIDDEN);
    ASSERT_NE(other, nullptr);
    SDL_DestroyWindow(other);
    EXPECT_FALSE(get_client_size(other, &w, &h));
}

}  // namespace
