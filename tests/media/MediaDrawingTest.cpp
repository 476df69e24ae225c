// The media renderer's drawing operations over the recording renderer:
// aligned rectangles, tiles and panels, quads, the model preview, the
// draw-later queue, the guide shapes passed through, and the mouse, overlap
// and projection tests.
#include "MediaTestSupport.h"

#include <cmath>
#include <cstdio>

namespace MediaTests {
namespace {

// Each test notes the log length with mark(), runs one drawing call and compares only the entries
// added after it. With an align of 0.5 half the size comes off the position, so x is 100 - 25 = 75
// and y is 100 - 10 = 90.
TEST(MediaDrawing, RectanglesTakeTheDrawAlign) {
    MediaWorld w;
    w.media->set_draw_align(0.5f, 0.5f);
    std::size_t at = w.mark();
    w.run("draw_rect(100, 100, 50, 20, 0)");
    EXPECT_EQ(w.rec->text(at), "rect(75,90,50,20|0,0,1,1|FFFFFFFF,FFFFFFFF,FFFFFFFF,FFFFFFFF|0)");
    at = w.mark();
    // The four values after the size become corner alphas, held to 0..1 and cut to a byte: 1 gives
    // FF, 0.5 gives 7F (127.5 cut to 127), 2 gives FF and -1 gives 00. The last argument is the
    // border, 3.
    w.run("draw_rect_outline_fade(0, 0, 10, 10, 1, 0.5, 2, -1, 3)");
    EXPECT_EQ(w.rec->text(at), "outline(-5,-5,10,10|0,0,1,1|FFFFFFFF,FFFFFF7F,FFFFFFFF,FFFFFF00|3)");
}

// Column, row and cell size become texture coordinates by dividing by the texture's size. Column 2
// of 32 in a width of 256 starts at 64 / 256 = 0.25 and ends at 96 / 256 = 0.375; row 1 in a
// height of 128 runs from 0.25 to 0.5.
TEST(MediaDrawing, TilesCountCellsOfTheBoundTexture) {
    MediaWorld w;
    w.media->set_texture_resource(w.texture("sheet@TestTexture", 256, 128));
    std::size_t at = w.mark();
    w.run("draw_tile(0, 0, 2, 1, 1, 1, 32)");
    EXPECT_EQ(w.rec->text(at), "tile(0,0,32,32|0.25,0.25,0.375,0.5)");
    at = w.mark();
    // Mirroring swaps the left and right coordinates and leaves the target rectangle as it is.
    w.run("draw_tile_mirrored(0, 0, 2, 1, 1, 1, 32)");
    EXPECT_EQ(w.rec->text(at), "tile(0,0,32,32|0.375,0.25,0.25,0.5)");
    at = w.mark();
    w.run("draw_texture(10, 20)");
    EXPECT_EQ(w.rec->text(at), "texture_quad(10,20,256,128)");
    at = w.mark();
    // The area shown is the rectangle's own size in texels, moved by the scroll: 128 / 256 = 0.5
    // wide from 0.25, so it ends at 0.75, and 64 / 128 = 0.5 high.
    w.run("draw_rect_scrolling(0, 0, 128, 64, 0.25, 0)");
    EXPECT_EQ(w.rec->text(at), "tile(0,0,128,64|0.25,0,0.75,0.5)");
    // The stretched tile takes the canvas's corner colours and the inset.
    w.run("set_blend_vertex(1, 1, 0, 0)");
    at = w.mark();
    // The inset of 4 is taken off all four sides of the cell: 4 / 256 = 0.015625 to 28 / 256 =
    // 0.109375 across, and 4 / 128 = 0.03125 to 28 / 128 = 0.21875 down.
    w.run("draw_tile_stretched(0, 0, 100, 50, 0, 0, 1, 1, 32, 4)");
    EXPECT_EQ(w.rec->text(at),
              "rect(0,0,100,50|0.015625,0.03125,0.109375,0.21875|FFFFFFFF,FFFFFFFF,FFFFFF00,FFFFFF00|0)");
}

// With no texture bound the tile is still drawn and its coordinates come out infinite. The test
// pins this, so a change that skips the draw or substitutes a size will show up here.
TEST(MediaDrawing, TilesWithoutATextureGiveNonFiniteCoordinates) {
    MediaWorld w;
    w.media->draw_tile(0, 0, 1, 1, 1, 1, 32);
    ASSERT_FALSE(w.rec->log.empty());
    EXPECT_NE(w.rec->log.back().find("inf"), std::string::npos);
}

TEST(MediaDrawing, RepeatDrawsWholeTilesTheFractionAndOneFullWidthStrip) {
    MediaWorld w;
    w.media->set_texture_resource(w.texture("sheet@TestTexture", 64, 64));
    std::size_t at = w.mark();
    // Tiles of 32 x 32 over 80 x 48: 2.5 across, 1.5 down.
    w.run("draw_tile_repeat(0, 0, 80, 48, 0, 0, 1, 1, 32)");
    // The half tile at the right shows half the cell, 16 / 64 = 0.25. The bottom strip is a single
    // piece 80 wide that shows the cell's full width once, stretched, and is cut only in height.
    EXPECT_EQ(w.rec->text(at),
              "tile(0,0,32,32|0,0,0.5,0.5) tile(32,0,32,32|0,0,0.5,0.5) tile(64,0,16,32|0,0,0.25,0.5) "
              "tile(0,32,80,16|0,0,0.5,0.25)");
}

// A tile smaller than a pixel of the target is one piece over the whole
// extent, showing the tile's middle; tiles off the target are not drawn.
TEST(MediaDrawing, RepeatDrawsNoMoreThanCanShowOnTheTarget) {
    MediaWorld w;
    w.media->set_texture_resource(w.texture("sheet@TestTexture", 64, 64));
    std::size_t at = w.mark();
    // The tile is 1e-9 units in both directions, so its middle lies at 0.5e-9 / 64 = 7.8125e-12.
    // Both edges get that value, and one piece covers the whole 600 x 300.
    w.run("draw_tile_repeat(1200, 400, 600, 300, 0, 0, 1, 1, 1e-9)");
    EXPECT_EQ(w.rec->text(at), "tile(1200,400,600,300|7.8125e-12,7.8125e-12,7.8125e-12,7.8125e-12)");
    // Narrower than a pixel only: whole rows and the strip, each one piece across.
    at = w.mark();
    // The tile is 32e-12 wide, with its middle at 16e-12 / 64 = 2.5e-13. The height of 80 gives
    // two whole rows of 32 and a strip of 16, and the strip keeps the cell's full width, 32e-12 /
    // 64 = 5e-13.
    w.run("draw_tile_repeat(0, 0, 600, 80, 0, 0, 1e-12, 1, 32)");
    EXPECT_EQ(w.rec->text(at),
              "tile(0,0,600,32|2.5e-13,0,2.5e-13,0.5) tile(0,32,600,32|2.5e-13,0,2.5e-13,0.5) "
              "tile(0,64,600,16|0,0,5e-13,0.25)");
    // Two million units across, 1920 of them on the target: the tiles there
    // and a tile of margin either side.
    at = w.mark();
    // The full extent would take 2000000 / 32 = 62500 tiles, while 1920 / 32 = 60 cover the
    // target. The bounds leave room for the margin without fixing its exact count.
    w.run("draw_tile_repeat(-1000000, 0, 2000000, 32, 0, 0, 1, 1, 32)");
    const std::vector<std::string> pieces = w.rec->matching("tile(");
    const std::size_t drawn = w.rec->log.size() - at;
    EXPECT_GE(drawn, 60u);
    EXPECT_LE(drawn, 64u);
    // matching() searches the log from its start, so only the last `drawn` pieces belong to this
    // call. The subtraction relies on the call having logged nothing but tiles.
    for (std::size_t i = pieces.size() - drawn; i < pieces.size(); ++i) {
        float x = 0;
        ASSERT_EQ(std::sscanf(pieces[i].c_str(), "tile(%f", &x), 1) << pieces[i];
        EXPECT_GE(x, -64.0f) << pieces[i];
        EXPECT_LE(x, 1920.0f + 64.0f) << pieces[i];
    }
}

TEST(MediaDrawing, ThreeByOneCutsTheMiddleWhenItDoesNotFitAndStretchesItOtherwise) {
    MediaWorld w;
    w.media->set_texture_resource(w.texture("bar@TestTexture", 256, 32));
    w.media->set_draw_align(0.5f, 0);
    // Eight columns of 32: the middle wants 6 x 32 = 192 units.
    std::size_t at = w.mark();
    // The align moves the bar's left edge to 100 - 82 = 18, and the right end starts at 18 + 164 -
    // 32 = 150. The middle of 100 units is drawn unscaled, so its right coordinate is 0.125 + 100
    // / 256 = 0.515625.
    w.run("draw_tile_3x1(100, 0, 164, 32, 0, 0, 8, 1, 32, 0, 0)");  // middle 100 < 192: cut
    EXPECT_EQ(w.rec->text(at),
              "rect(18,0,32,32|0,0,0.125,1|FFFFFFFF,FFFFFFFF,FFFFFFFF,FFFFFFFF|0) "
              "rect(150,0,32,32|0.875,0,1,1|FFFFFFFF,FFFFFFFF,FFFFFFFF,FFFFFFFF|0) "
              "tile(50,0,100,32|0.125,0,0.515625,1)");
    EXPECT_EQ(w.media->top().draw_align[0], 0.5f);  // put back
    at = w.mark();
    // The 2 lets the middle start 30 units in from each side and not 32: it begins at -150 + 30 =
    // -120 and is 300 - 60 = 240 wide. It shows all six middle columns, 0.125 to 0.875.
    w.run("draw_tile_3x1(0, 0, 300, 32, 0, 0, 8, 1, 32, 2, 0)");  // middle 240 >= 192: stretched
    EXPECT_EQ(w.rec->log.size() - at, 3u);
    EXPECT_EQ(w.rec->log.back(), "rect(-120,0,240,32|0.125,0,0.875,1|FFFFFFFF,FFFFFFFF,FFFFFFFF,FFFFFFFF|0)");
}

TEST(MediaDrawing, NinePatchDrawsFourCornersAndFiveStretchedPieces) {
    MediaWorld w;
    w.media->set_texture_resource(w.texture("frame@TestTexture", 96, 96));
    std::size_t at = w.mark();
    // The corners come first, so entry 1 is the top right one at 100 - 32 = 68. The last entry is
    // the centre, 100 - 64 = 36 wide and 80 - 64 = 16 high.
    w.media->draw_tile_3x3(0, 0, 100, 80, 0, 0, 3, 3, 32);
    EXPECT_EQ(w.rec->log.size() - at, 9u);
    EXPECT_EQ(w.rec->log[at + 1], "tile(68,0,32,32|0.666667,0,1,0.333333)");
    EXPECT_EQ(w.rec->log[at + 8],
              "rect(32,32,36,16|0.333333,0.333333,0.666667,0.666667|FFFFFFFF,FFFFFFFF,FFFFFFFF,FFFFFFFF|0)");
    at = w.mark();
    w.media->draw_tile_3x3_repeat(0, 0, 100, 80, 0, 0, 3, 3, 32);
    // The entry after the four corners is the first piece of an edge. It keeps its 32 units where
    // the stretched form would fill all 36.
    EXPECT_EQ(w.rec->log[at + 4], "tile(32,0,32,32|0.333333,0,0.666667,0.333333)");
}

// A quad goes out as two triangles, hence six vertices, with b and c written twice. The alphas are
// given round the quad's outline but the corners row by row, so the third alpha belongs to d and
// the fourth to c.
TEST(MediaDrawing, QuadFadeFadesTheBottomCorners) {
    MediaWorld w;
    w.media->draw_quad_fade({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, 1, 1, 0, 0);
    const VertexBlockCopy& b = w.rec->last_block;
    ASSERT_EQ(b.count, 6);
    // a, b, c, c, b, d: a1 at a, a2 at b, a3 at d, a4 at c.
    const float alphas[6] = {1, 1, 0, 0, 1, 0};
    const float uv[12] = {0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(b.colors[i * 4 + 3], alphas[i]) << i;
        EXPECT_EQ(b.colors[i * 4], 1.0f);
        EXPECT_EQ(b.normals[i * 3 + 1], 1.0f);
        EXPECT_EQ(b.texcoords[i * 2], uv[i * 2]);
        EXPECT_EQ(b.texcoords[i * 2 + 1], uv[i * 2 + 1]);
    }
    // Vertex 5 starts at float 5 * 3 = 15, so 15 is its x and 17 its z.
    EXPECT_EQ(b.positions[15], 1.0f);  // d
    EXPECT_EQ(b.positions[17], 1.0f);
}

TEST(MediaDrawing, DrawLaterEndsInQueueModeZero) {
    MediaWorld w;
    std::size_t at = w.mark();
    w.run("begin_draw_later() end_draw_later() draw_later() flush_render_queue()");
    // The four calls run as one script, so the text pins the flushes and mode changes across all
    // of them. The last mode set is 0, and the final flush happens in that mode.
    EXPECT_EQ(w.rec->text(at), "flush queue(2) queue(0) queue(0) flush queue(2) flush queue(0) flush");
    // The recorder starts with mode 0, so this check means something only together with the log
    // above, which shows the switches to 2.
    EXPECT_EQ(w.rec->queue_mode, 0);
}

TEST(MediaDrawing, GuideShapesPassTheirArgumentsThrough) {
    MediaWorld w;
    std::size_t at = w.mark();
    w.run("draw_line(1, 2, 3, 4, 5, 6) draw_grid(10, 2.7) draw_pie_chart(1, 2, 3, 0.5, 0.25)");
    // The grid takes a whole number of divisions, and 2.7 is cut to 2, not rounded to 3.
    EXPECT_EQ(w.rec->text(at), "line(1,2,3,4,5,6) grid(10,2) pie(1,2,3,0.5,0.25)");
    // In Lua, select('#', ...) counts the values passed to it, so 0 means that the call returned
    // nothing at all, not even nil.
    EXPECT_EQ(w.eval("select('#', draw_line_curved_flat(0, 0, 0, 1, 10, 0, 0, 1, 0, 0))").to_int(-1), 0);
}

TEST(MediaDrawing, DrawModelSelectsOnlyReadyModelsWithParts) {
    MediaWorld w;
    OrvEngine::Resource* unready = w.resources->get_resource("a@TestModel", OrvEngine::ResourceOptions(3));
    OrvEngine::Resource* ready = w.resources->get_resource("b@TestModel", OrvEngine::ResourceOptions(3));
    ASSERT_TRUE(unready && ready);
    // Only b is marked ready; a keeps the state it was loaded with, so selecting it clears the
    // model just as nil does.
    ready->state = OrvEngine::ResourceState::Ready;
    std::size_t at = w.mark();
    w.run("set_draw_model(nil) set_draw_model('a@TestModel')");
    EXPECT_EQ(w.rec->text(at), "set_draw_model(none) set_draw_model(none)");
    // The recorder stores only non-null records, so a null pointer here proves that neither call
    // passed one on.
    EXPECT_EQ(w.rec->draw_model_record, nullptr);
    w.run("set_draw_model('b@TestModel') draw_model()");
    // Comparing addresses shows that the model's own record of its first part is handed over, not
    // a copy.
    EXPECT_EQ(w.rec->draw_model_record, &static_cast<OrvEngine::MeshModel*>(ready)->parts[0].draw);
    EXPECT_EQ(w.rec->draw_model_calls, 1);
}

// The test is half open: 100 <= x < 150, and the same for y. Two rectangles side by side therefore
// never both claim a mouse on their common edge.
TEST(MediaDrawing, MouseInsideIncludesLeftAndTopEdgesOnly) {
    struct Case {
        float mx, my;
        bool inside;
    } cases[] = {{100, 120, true}, {120, 100, true}, {150, 120, false}, {120, 150, false}, {149.5f, 149.5f, true}};
    MediaWorld w;
    w.use_screen_camera();
    for (const Case& c : cases) {
        w.media->mouse_x = c.mx;
        w.media->mouse_y = c.my;
        EXPECT_EQ(w.eval("is_mouse_inside(100, 100, 50, 50)").to_bool(), c.inside) << c.mx << ", " << c.my;
    }
    // The point 120, 120 lies well within the rectangle, so the answers below are false only
    // because of prevent_further_interaction. The aligned form then returns a single value and no
    // factors.
    w.media->mouse_x = w.media->mouse_y = 120;
    w.media->prevent_further_interaction(true);
    EXPECT_FALSE(w.eval("is_mouse_inside(100, 100, 50, 50)").to_bool(true));
    EXPECT_EQ(w.eval("select('#', is_mouse_inside_with_align(100, 100, 50, 50))").to_int(), 1);
    EXPECT_FALSE(w.eval("is_mouse_inside_with_align(100, 100, 50, 50)").to_bool(true));
}

TEST(MediaDrawing, AlignedMouseTestAnswersFactorsAndZeroForACentreAtZero) {
    MediaWorld w;
    w.use_screen_camera();
    w.media->mouse_x = 125;
    w.media->mouse_y = 110;
    OrvEngine::MediaRenderer::MouseTest t = w.media->mouse_inside_with_align(100, 100, 50, 50);
    EXPECT_TRUE(t.inside);
    EXPECT_FLOAT_EQ(t.fx, 1.0f);  // at the centre
    // The distance from the centre is divided by the centre's coordinate, not by half the
    // rectangle's size. The centre is at 125 and the mouse 15 away from it, which gives 110 / 125
    // = 0.88.
    EXPECT_FLOAT_EQ(t.fy, (125.0f - 15.0f) / 125.0f);
    w.media->mouse_x = w.media->mouse_y = 5;
    // The centre is at -10 + 10 = 0, where that division has no usable result; the factors are 0
    // although the mouse is inside.
    t = w.media->mouse_inside_with_align(-10, -10, 20, 20);
    EXPECT_TRUE(t.inside);
    EXPECT_EQ(t.fx, 0.0f);
    EXPECT_EQ(t.fy, 0.0f);
}

// Unlike the mouse test, this one is closed: boxes that meet at x = 10 touch, while a gap of half
// a unit separates them.
TEST(MediaDrawing, TouchingIncludesASharedEdge) {
    MediaWorld w;
    EXPECT_TRUE(w.media->is_touching(0, 0, 10, 10, 10, 0, 10, 10));
    EXPECT_TRUE(w.media->is_touching(0, 0, 10, 10, 5, 5, 10, 10));
    EXPECT_FALSE(w.media->is_touching(0, 0, 10, 10, 10.5f, 0, 10, 10));
}

// The last three arguments are the offset. One unit along x leaves the point at 10, 20, and one
// along y moves it to 21. The tolerance allows for rounding in the matrix arithmetic.
TEST(MediaDrawing, ViewportPositionIgnoresAnOffsetAlongXAndAppliesOneAlongY) {
    MediaWorld w;
    w.use_screen_camera();
    OrvMath::Vector2 p = w.media->viewport_position(10, 20, 0, 1, 0, 0);
    EXPECT_NEAR(p.x, 10, 1e-3);
    EXPECT_NEAR(p.y, 20, 1e-3);
    p = w.media->viewport_position(10, 20, 0, 0, 1, 0);
    EXPECT_NEAR(p.x, 10, 1e-3);
    EXPECT_NEAR(p.y, 21, 1e-3);
}

}  // namespace
}  // namespace MediaTests
