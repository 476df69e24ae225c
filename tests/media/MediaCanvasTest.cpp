// The media renderer's canvas stack and drawing state over the recording
// renderer: pushes and pops and what a pop re-sends, scaled canvases, the
// ratio, scissor, blend and texture setters, and the position queries.
#include "MediaTestSupport.h"

#include <cmath>
#include <string>
#include <vector>

namespace MediaTests {
namespace {

using OrvEngine::Canvas;

TEST(MediaCanvas, ResetLeavesOneDefaultCanvasAndPopThenDoesNothing) {
    MediaWorld w;
    w.media->push();
    // Dirties the pushed canvas, so the checks below fail if the reset merely cuts the stack or
    // keeps the current values.
    w.media->top().colour[0] = 0.5f;
    w.media->reset_canvas();
    ASSERT_EQ(w.media->canvases.size(), 1u);
    const Canvas& c = w.media->top();
    EXPECT_EQ(c.colour[0], 1.0f);
    EXPECT_EQ(c.text_size, 32.0f);
    EXPECT_EQ(c.text_shade, 0xDDDDDDFFu);
    EXPECT_EQ(c.vertex_colours[3], 0xFFFFFFFFu);
    EXPECT_EQ(c.texture_scale[1], 1.0f);
    // mark() remembers where the recorder's log stands, and text(before) joins what was logged
    // since. An empty string therefore shows that popping the last canvas sends nothing to the
    // renderer.
    std::size_t before = w.mark();
    w.media->pop();
    EXPECT_EQ(w.media->canvases.size(), 1u);
    EXPECT_EQ(w.rec->text(before), "");
}

TEST(MediaCanvas, TwoHundredPushesLeave127AndTwoHundredPopsLeaveOne) {
    MediaWorld w;
    std::size_t before = w.mark();
    for (int i = 0; i < 200; ++i)
        w.media->push();
    // The stack starts with one canvas, so 126 of the 200 pushes add one and the rest have no
    // effect. Likewise only 126 of the pops remove one, and the bottom canvas stays.
    EXPECT_EQ(w.media->canvases.size(), 127u);
    EXPECT_EQ(w.rec->text(before), "");  // a push sends nothing
    for (int i = 0; i < 200; ++i)
        w.media->pop();
    EXPECT_EQ(w.media->canvases.size(), 1u);
}

TEST(MediaCanvas, ScaledPairsUnwindWithOnePopEach) {
    MediaWorld w;
    w.media->push();
    w.run("push_scaled_canvas(10, 20)");
    // One default canvas, one plain push and two from the scaled push make 4. The top one carries
    // extra_pops = 1, so a single pop takes both of the pair away; a script that popped twice
    // would lose a canvas it did not push.
    EXPECT_EQ(w.media->canvases.size(), 4u);
    EXPECT_EQ(w.media->top().extra_pops, 1);
    EXPECT_EQ(w.media->top().scaled_ratio[0], 1.0f);
    w.run("push_scaled_canvas(0, 0)");
    EXPECT_EQ(w.media->canvases.size(), 6u);
    w.media->pop();
    EXPECT_EQ(w.media->canvases.size(), 4u);
    w.media->pop();
    EXPECT_EQ(w.media->canvases.size(), 2u);
    // The pair's translation reaches the drawer; hidden moves it far down.
    w.media->hide_canvas_elements(1);
    w.run("push_scaled_canvas(10, 20)");
    EXPECT_EQ(w.rec->last_transform[12], 10.0f);
    EXPECT_EQ(w.rec->last_transform[13], 10020.0f);
}

TEST(MediaCanvas, CanvasRatioForBackBufferSizes) {
    struct Case {
        int w, h;
        float rx, ry;
    } cases[] = {{1920, 1080, 1, 1},
                 {3840, 2160, 1, 1},  // 0.5 raised to 1
                 {1280, 1024, 1.5f, 1.0546875f},
                 {2560, 1080, 1, 1.3333334f},
                 {0, 0, 1, 1}};  // no back buffer counts as 1920 x 1080
    // The raw ratios are 1920/width and 1080/height, e.g. 1920/1280 = 1.5 and 1080/1024 =
    // 1.0546875. For 2560 x 1080 they are 0.75 and 1; the expected pair is both divided by 0.75,
    // which lifts the smaller to 1 and keeps their proportion.
    MediaWorld w;
    for (const Case& c : cases) {
        w.rec->width = c.w;
        w.rec->height = c.h;
        // The query returns two values and eval is read as one, so select picks x and then y.
        EXPECT_FLOAT_EQ(w.eval("select(1, get_canvas_ratio())").to_float(), c.rx) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(w.eval("select(2, get_canvas_ratio())").to_float(), c.ry) << c.w << "x" << c.h;
        EXPECT_EQ(w.media->canvases.size(), 1u);  // nothing pushed
    }
    // The push works out the ratio as well, and a size of zero must not reach the division, or an
    // infinite scale would spread into the transform.
    w.rec->width = w.rec->height = 0;
    w.run("push_scaled_canvas(0, 0)");
    EXPECT_TRUE(std::isfinite(w.media->top().scaled_ratio[0]));
}

TEST(MediaCanvas, ScissorDisablesBelowOnePixelAndTransformsTheRectangle) {
    MediaWorld w;
    std::size_t at = w.mark();
    // Both sides are below one pixel, so only the disable is logged and no rectangle is sent.
    w.media->set_scissor_rect(0, 0, 0.5f, 0.5f);
    EXPECT_EQ(w.rec->text(at), "scissor_enable(0)");
    EXPECT_FALSE(w.media->top().scissor_enabled);
    at = w.mark();
    // A height of 1 is enough to keep the scissor on even though the width is 0. The rectangle is
    // sent before the enable.
    w.media->set_scissor_rect(0, 0, 0, 1);
    EXPECT_EQ(w.rec->text(at), "scissor_rect(0,0,0,1) scissor_enable(1)");
    // Scaled by (2, 3), turned a quarter about z, moved by (500, 100), on a
    // back buffer of half the virtual size.
    w.rec->width = 960;
    w.rec->height = 540;
    w.media->add_scaling(2, 3, 1);
    w.media->add_rotation_z(1.5707964f);
    w.media->add_translation(500, 100, 0);
    w.media->set_scissor_rect(10, 20, 30, 40);
    // The last two arguments are a width and a height, so the corners are (10, 20) and (40, 60).
    // Transforms apply in the order they were added: (10, 20) scales to (20, 60), turns to (−60,
    // 20), moves to (440, 120) and halves to (220, 60). (40, 60) goes through (80, 180), (−180,
    // 80) and (320, 180) to (160, 90).
    const float* s = w.media->top().scissor;
    EXPECT_NEAR(s[0], 220, 1e-3);
    EXPECT_NEAR(s[1], 60, 1e-3);
    EXPECT_NEAR(s[2], 160, 1e-3);
    EXPECT_NEAR(s[3], 90, 1e-3);
}

TEST(MediaCanvas, PopReSendsColourAlphaTimesBlendAlpha) {
    MediaWorld w;
    w.media->push();
    w.media->set_blend_alpha(0.5f);
    w.media->push();
    w.media->set_blend_alpha(1);
    std::size_t at = w.mark();
    w.media->pop();
    // The alpha sent is the colour's alpha times the blend alpha, both 0.5 after the single
    // set_blend_alpha(0.5) on the canvas being returned to. Colour is the first thing a pop sends,
    // hence log[at].
    EXPECT_EQ(w.rec->log[at], "color(1,1,1,0.25)");
}

TEST(MediaCanvas, PopRestoresInOrder) {
    MediaWorld w;
    OrvEngine::Texture* t = w.texture("a@TestTexture", 64, 32);
    ASSERT_NE(t, nullptr);
    w.media->set_texture_resource(t);
    w.media->set_depth_offset(2);
    w.media->push();
    w.media->set_texture_resource(nullptr);
    w.media->set_texture_scale(3, 4);
    std::size_t at = w.mark();
    w.media->pop();
    // The whole sequence is compared, so reordering the calls in pop breaks this test. The values
    // are those of the lower canvas: depth 2 and scale 1, not the 3 and 4 set above it. The
    // texture alpha is sent a second time after the texture is bound again.
    EXPECT_EQ(w.rec->text(at),
              "color(1,1,1,1) scissor_enable(0) scissor_rect(0,0,0,0) depth_bias(2) texture_scale(1,1) "
              "texture_alpha(1) alpha_solid(0) texture(tex0) texture_alpha(1) transform");
    // Without a texture change the texture is not re-sent.
    w.media->push();
    at = w.mark();
    w.media->pop();
    EXPECT_EQ(w.rec->text(at).find("texture("), std::string::npos);
}

TEST(MediaCanvas, BlendVertexReadsWholeNumbersClampedToZeroOne) {
    struct Case {
        const char* call;
        std::uint32_t expect[4];
    } cases[] = {{"set_blend_vertex(0, 1, 2, 0)", {0xFFFFFF00, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFF00}},
                 {"set_blend_vertex(-1, 0.5, 0, 1)", {0xFFFFFF00, 0xFFFFFF00, 0xFFFFFF00, 0xFFFFFFFF}},
                 {"set_blend_vertex()", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}}};
    // The corners are white with the argument in the low alpha byte: −1 clamps to 0, 2 clamps to
    // 1, and 0.5 is cut to 0. The world is shared by the cases, so the last one also shows that
    // omitted arguments give full alpha instead of keeping the zeros of the call before.
    MediaWorld w;
    for (const Case& c : cases) {
        w.run(c.call);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(w.media->top().vertex_colours[i], c.expect[i]) << c.call << " corner " << i;
    }
}

TEST(MediaCanvas, BlendColourKeepsTheComponentsTheCallLeavesOut) {
    MediaWorld w;
    w.media->set_blend_alpha(0.5f);
    std::size_t at = w.mark();
    w.run("set_blend_color(0.25, 0.5)");
    // Blue stays 1 and the colour's alpha stays 0.5; the latter is multiplied by the blend alpha
    // of 0.5 to give 0.25.
    EXPECT_EQ(w.rec->text(at), "color(0.25,0.5,1,0.25)");
}

TEST(MediaCanvas, RelativeUndoesAbsoluteOnATransformedCanvas) {
    MediaWorld w;
    w.media->add_translation(30, -7, 0);
    w.media->add_rotation_z(0.7f);
    w.media->add_scaling(2, 0.5f, 1);
    // Move, turn and uneven scale are combined so that an inverse built in the wrong order, or one
    // that skips a part, would not lead back to (11, 13).
    OrvMath::Vector2 a = w.media->absolute_position(11, 13);
    OrvMath::Vector2 back = w.media->relative_position(a.x, a.y);
    EXPECT_NEAR(back.x, 11, 1e-3);
    EXPECT_NEAR(back.y, 13, 1e-3);
    EXPECT_FLOAT_EQ(w.eval("select(1, get_absolute_position(11, 13))").to_float(), a.x);
    // A canvas scaled by zero has no inverse: the point comes back as given.
    w.media->add_scaling(0, 0, 0);
    OrvMath::Vector2 r = w.media->relative_position(5, 6);
    EXPECT_EQ(r.x, 5.0f);
    EXPECT_EQ(r.y, 6.0f);
}

TEST(MediaCanvas, BillboardsFaceTheCameraAndKeepTheirOrientationWithoutALookFrame) {
    MediaWorld w;
    w.camera.position = {0, 0, -10};
    w.camera.update(1.0);
    w.media->set_camera(w.camera);
    w.media->add_rotation_towards_viewport(0, 0, 0);
    Vector3 z = OrvMath::transform_normal(Vector3{0, 0, 1}, w.media->transform());
    EXPECT_NEAR(z.x, 0, 1e-5);
    EXPECT_NEAR(z.y, 0, 1e-5);
    // The eye is at z = −10 and the point at the origin, so the canvas's z axis has to flip from
    // +1 to −1. transform_normal leaves the translation out.
    EXPECT_NEAR(z.z, -1, 1e-5);  // towards the eye
    // At the eye, and straight below it, no look frame exists: nothing turns.
    for (Vector3 p : {Vector3{0, 0, -10}, Vector3{0, -50, -10}}) {
        // Clears the turn left by the previous step, so that an untouched canvas compares equal to
        // the identity. For the first point the direction to the eye is zero, and for the second
        // it is vertical, so neither gives a sideways axis.
        w.media->set_identity();
        w.media->add_rotation_towards_viewport(p.x, p.y, p.z);
        const Matrix m = w.media->transform();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f) << p.y << " " << r << c;
    }
}

TEST(MediaCanvas, AVideoIdBindsItsPictureTextureAndTakesTheFadeOut) {
    MediaWorld w;
    w.videos->shows = w.texture("picture@TestTexture", 320, 240);
    ASSERT_NE(w.videos->shows, nullptr);
    auto* video = dynamic_cast<OrvEngine::Video*>(w.resources->get_resource("clip@TestVideo"));
    ASSERT_NE(video, nullptr);
    w.run("set_texture(" + std::to_string(video->id) + ")");
    // The canvas records the picture texture's id and size, not the video's, so drawing code needs
    // no special case for videos.
    EXPECT_EQ(w.media->top().texture_id, w.videos->shows->id);
    EXPECT_EQ(w.media->top().texture_width, 320u);
    EXPECT_EQ(w.rec->matching("texture(").back(), "texture(tex0)");
    EXPECT_FALSE(video->fading);
    w.run("set_video_fade_out(" + std::to_string(video->id) + ")");
    EXPECT_TRUE(video->fading);
    w.run("set_video_fade_out(" + std::to_string(w.videos->shows->id) + ")");  // a texture: nothing
    video->texture_alive.reset();                                              // the factory frees both on its own
}

TEST(MediaCanvas, TexturesByIdKeyAndNil) {
    MediaWorld w;
    OrvEngine::Texture* big = w.texture("big@TestTexture", 256, 128);
    ASSERT_NE(big, nullptr);
    // Set away from 1 so that the return to 1 after binding a texture can be seen.
    w.media->set_texture_scale(2, 2);
    w.run("set_texture(" + std::to_string(big->id) + ")");
    EXPECT_EQ(w.media->top().texture_id, big->id);
    EXPECT_EQ(w.media->top().texture_width, 256u);
    EXPECT_EQ(w.media->top().texture_height, 128u);
    EXPECT_EQ(w.media->top().texture_scale[0], 1.0f);  // in the canvas only
    EXPECT_EQ(w.rec->matching("texture(").back(), "texture(tex0)");
    // A key of a texture still loading: bound, size 0 x 0.
    w.run("set_texture('loading@TestTexture')");
    EXPECT_EQ(w.media->top().texture_width, 0u);
    EXPECT_EQ(w.media->top().texture_height, 0u);
    EXPECT_EQ(w.rec->matching("texture(").back(), "texture(tex1)");
    // This mark is kept through the nil call too. The first check shows that an empty table and an
    // unknown id send nothing, and the last one that nil alone unbinds.
    std::size_t at = w.mark();
    w.run("set_texture({})");
    w.run("set_texture(987654)");
    EXPECT_EQ(w.rec->text(at), "");
    w.run("set_texture(nil)");
    EXPECT_EQ(w.media->top().texture_id, 0u);
    EXPECT_EQ(w.rec->text(at), "texture(none)");
}

// Every position query gives the script exactly what the renderer answers,
// on a canvas that is moved, turned, scaled and inside a scaled pair.
TEST(MediaCanvas, TheScriptsQueriesGiveWhatTheRendererAnswers) {
    MediaWorld w;
    // This size gives different ratios for x and y, 1.5 and 1.0546875, so swapped or mixed-up axes
    // would show in the comparisons.
    w.rec->width = 1280;
    w.rec->height = 1024;
    w.use_screen_camera();
    w.run("push_scaled_canvas(40, 30)");
    w.media->add_translation(30, -7, 0);
    w.media->add_rotation_z(0.7f);
    w.media->add_scaling(2, 0.5f, 1);
    const OrvEngine::MediaRenderer& m = *w.media;
    // The mouse over the canvas point (50, 40).
    const OrvMath::Vector2 pointer = m.absolute_position(50, 40);
    w.media->mouse_x = pointer.x;
    w.media->mouse_y = pointer.y;
    const OrvEngine::MediaRenderer::MouseTest mouse = m.mouse_inside_with_align(-20, -40, 200, 160);
    ASSERT_TRUE(mouse.inside);
    const auto xy = [](OrvMath::Vector2 v) { return std::vector<float>{v.x, v.y}; };
    struct Case {
        const char* call;
        std::vector<float> expect;
    } cases[] = {
        {"get_canvas_ratio()", xy(m.canvas_ratio())},
        {"get_canvas_scale()", {m.top().scaled_ratio[0], m.top().scaled_ratio[1]}},
        {"get_absolute_position(11, 13)", xy(m.absolute_position(11, 13))},
        {"get_relative_position(11, 13)", xy(m.relative_position(11, 13))},
        {"get_viewport_position(10, 20, 5, 0, 1, 0)", xy(m.viewport_position(10, 20, 5, 0, 1, 0))},
        {"select(2, is_mouse_inside_with_align(-20, -40, 200, 160))", {mouse.fx, mouse.fy}},
    };
    for (const Case& c : cases) {
        // The braces gather everything the call returns into a Lua table, so its length also
        // checks the number of results. The table counts from 1, hence i + 1 below.
        OrvLua::Object got = w.eval(std::string("{") + c.call + "}");
        ASSERT_EQ(got.length(), static_cast<int>(c.expect.size())) << c.call;
        for (std::size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_FLOAT_EQ(got.get_at(static_cast<int>(i + 1)).to_float(), c.expect[i]) << c.call << " " << i;
    }
    EXPECT_TRUE(w.eval("is_mouse_inside_with_align(-20, -40, 200, 160)").to_bool());
    // The argument to to_bool is the opposite of the expected answer, so a fallback value could
    // not pass for a real one.
    EXPECT_EQ(w.eval("is_canvas_hidden()").to_bool(true), false);
    w.run("hide_canvas_elements(-1)");
    EXPECT_EQ(w.eval("is_canvas_hidden()").to_bool(false), true);
}

}  // namespace
}  // namespace MediaTests
