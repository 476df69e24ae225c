// The immediate drawer's shapes, one table of cases: each draws one shape on
// a fresh batch and checks the set it lands in, its vertex count and its key
// coordinates, read back through the stream-set hook.
#include "IntermediateRenderer.h"
#include "RendererFixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

namespace {

using namespace RendererTestSupport;
using OrvRenderer::ImmediateVertex;
using OrvRenderer::IntermediateRenderer;
using OrvRenderer::QuadRecord;
using Vertices = std::vector<ImmediateVertex>;

// The stream sets of queue mode 0, which these tests stay in: triangles go to set 0 and lines to
// set 1.
constexpr int kTriangles = 0;
constexpr int kLines = 1;

QuadRecord quad(float x, float y, float w, float h, int border) {
    QuadRecord q;
    q.x = x;
    q.y = y;
    q.width = w;
    q.height = h;
    q.border = border;
    return q;
}

// Looks for a corner anywhere in the set, so a check does not depend on the order in which the
// shape emits its triangles.
bool has_point(const Vertices& v, float x, float y) {
    return std::any_of(v.begin(), v.end(), [&](const ImmediateVertex& p) {
        return std::fabs(p.position[0] - x) < 1e-4f && std::fabs(p.position[1] - y) < 1e-4f;
    });
}

// One row of the table: a shape to draw, the stream set it must land in, the exact number of
// vertices and a look at those whose place is fixed.
struct ShapeCase {
    const char* name;
    std::function<void(IntermediateRenderer&)> draw;
    int set;
    std::size_t count;
    std::function<void(const Vertices&)> check;  // may be empty
};

// The rows share one drawer and run in order. A row may change the texture scale, which the loop
// resets, but it must not rely on anything an earlier row left queued.
const std::vector<ShapeCase>& cases() {
    static const std::vector<ShapeCase> table = {
        {"rect without border",
         [](IntermediateRenderer& d) {
             // Spans 100 to 140 by 200 to 220. Vertex 0 is the top-left corner, 1 the top-right
             // and 5 the bottom-right.
             QuadRecord q = quad(100, 200, 40, 20, 0);
             q.colors[0] = 0xFF0000FF;
             d.draw_rect(&q);
         },
         kTriangles, 6,
         [](const Vertices& v) {
             // Colour word 0xRRGGBBAA, the top-left vertex the top-left colour.
             EXPECT_EQ(v[0].color[0], 1.0f);
             EXPECT_EQ(v[0].color[1], 0.0f);
             EXPECT_EQ(v[0].color[2], 0.0f);
             EXPECT_EQ(v[0].color[3], 1.0f);
             EXPECT_EQ(v[1].color[1], 1.0f);  // top-right stays white
             EXPECT_EQ(v[5].position[0], 140.0f);
             EXPECT_EQ(v[5].position[1], 220.0f);
             EXPECT_EQ(v[5].texcoord[0], 1.0f);
         }},
        {"rect with border 2",
         [](IntermediateRenderer& d) {
             QuadRecord q = quad(100, 200, 40, 20, 2);
             d.draw_rect(&q);
         },
         kTriangles, 30,
         [](const Vertices& v) {
             // The corners are cut off at twice the border: the top edge begins at 100 + 2 * 2 =
             // 104 and the left edge at 200 + 4 = 204.
             const float outline[8][2] = {{104, 200}, {136, 200}, {140, 204}, {140, 216},
                                          {136, 220}, {104, 220}, {100, 216}, {100, 204}};
             for (const auto& p : outline)
                 EXPECT_TRUE(has_point(v, p[0], p[1])) << p[0] << ", " << p[1];
             int inner_left = 0, bottom_left_inner = 0;
             for (const ImmediateVertex& p : v) {
                 // The inner rectangle lies one border in, at x = 102. Texture coordinates follow
                 // the position across the whole shape: (102 - 100) / 40 = 0.05.
                 if (p.position[0] == 102.0f) {
                     ++inner_left;
                     EXPECT_FLOAT_EQ(p.texcoord[0], 0.05f);
                     if (p.position[1] == 218.0f)
                         ++bottom_left_inner;
                 }
                 EXPECT_EQ(p.position[2], 0.0f);
             }
             // Five vertices at x = 102 are the bottom-left corner alone; the top-left one must
             // add more.
             EXPECT_GT(inner_left, 5);
             EXPECT_EQ(bottom_left_inner, 5);
         }},
        {"texture", [](IntermediateRenderer& d) { d.draw_texture(1, 2, 3, 4); }, kTriangles, 6,
         [](const Vertices& v) {
             // The arguments are x, y, width and height, so the last vertex is (1 + 3, 2 + 4) with
             // the full texture coordinates.
             EXPECT_EQ(v[5].position[0], 4.0f);
             EXPECT_EQ(v[5].position[1], 6.0f);
             EXPECT_EQ(v[5].texcoord[0], 1.0f);
             EXPECT_EQ(v[5].texcoord[1], 1.0f);
         }},
        {"tile", [](IntermediateRenderer& d) { d.draw_tile(0, 0, 8, 8, 0.25f, 0.5f, 0.75f, 1); }, kTriangles, 6,
         [](const Vertices& v) {
             // The last four arguments are the texture coordinates of the top-left and then of the
             // bottom-right corner.
             EXPECT_EQ(v[0].texcoord[0], 0.25f);
             EXPECT_EQ(v[0].texcoord[1], 0.5f);
             EXPECT_EQ(v[1].texcoord[0], 0.75f);
             EXPECT_EQ(v[2].texcoord[1], 1.0f);
         }},
        {"outline with border",
         [](IntermediateRenderer& d) {
             QuadRecord q = quad(100, 200, 40, 20, 2);
             // Green at the top right has no red in it, so the red channel alone tells which
             // vertices took that corner's colour.
             q.colors[1] = 0x00FF00FF;
             d.draw_rect_outline(&q);
         },
         kLines, 24,
         [](const Vertices& v) {
             // Three TL, six TR, six BR, six BL, three TL.
             for (int i = 0; i < 24; ++i)
                 EXPECT_EQ(v[i].color[0], (i >= 3 && i < 9) ? 0.0f : 1.0f) << i;
             // The first line starts on the cut corner, one border in from the left edge, and runs
             // to 104, where the straight top edge begins.
             EXPECT_EQ(v[0].position[0], 102.0f);
             EXPECT_EQ(v[1].position[0], 104.0f);
             EXPECT_EQ(v[1].texcoord[0], 1.0f);
         }},
        {"outline without border",
         [](IntermediateRenderer& d) {
             // Without a border there are no corner pieces: four edges of two vertices each.
             QuadRecord q = quad(0, 0, 10, 10, 0);
             d.draw_rect_outline(&q);
         },
         kLines, 8, nullptr},
        {"plain outline", [](IntermediateRenderer& d) { d.draw_rect_plain(0, 0, 10, 10); }, kLines, 8, nullptr},
        {"grid 10 by 2", [](IntermediateRenderer& d) { d.draw_grid(10, 2); }, kLines, 12,
         [](const Vertices& v) {
             // Size 10 with 2 divisions gives 3 lines each way at -5, 0 and 5. The first six
             // vertices are lines of constant z, the next six lines of constant x, so 3 * 2 * 2 =
             // 12.
             const float at[3] = {-5, 0, 5};
             for (int i = 0; i < 3; ++i) {
                 EXPECT_EQ(v[2 * i].position[2], at[i]);
                 EXPECT_EQ(v[2 * i].position[0], -5.0f);
                 EXPECT_EQ(v[2 * i + 1].position[0], 5.0f);
                 EXPECT_EQ(v[6 + 2 * i].position[0], at[i]);
             }
         }},
        {"grid of no divisions", [](IntermediateRenderer& d) { d.draw_grid(10, 0); }, kLines, 0, nullptr},
        // A metre grid over 2 km: more lines than the target has pixels, each
        // still where the world has it.
        {"grid 2000 by 2000", [](IntermediateRenderer& d) { d.draw_grid(2000, 2000); }, kLines, 2001 * 4,
         [](const Vertices& v) {
             // 2000 divisions of a 2000 unit grid are one unit apart, so line i lies at i - 1000.
             // The lines of the other direction begin after 2001 * 2 = 4002 vertices.
             for (int i : {0, 1, 1000, 1999, 2000}) {
                 EXPECT_EQ(v[2 * i].position[2], static_cast<float>(i - 1000)) << i;
                 EXPECT_EQ(v[4002 + 2 * i].position[0], static_cast<float>(i - 1000)) << i;
             }
             EXPECT_EQ(v[1].position[0], 1000.0f);
         }},
        {"pie 0.25", [](IntermediateRenderer& d) { d.draw_pie(0, 0, 10, 0.25f, 0); }, kTriangles, 33,
         [](const Vertices& v) {
             // A full circle has 40 segments of three vertices, and a tail of one more triangle
             // follows the last. A quarter is (10 + 1) * 3 = 33 and a half (20 + 1) * 3 = 63. The
             // 1.5 in a row below stops at the full circle without a tail, which is 120.
             EXPECT_NEAR(v[1].position[1], -10.0f, 1e-4f);  // starts straight up
             // The tenth segment holds vertices 27 to 29. Because y runs down, going from straight
             // up to +x is clockwise on the screen.
             EXPECT_NEAR(v[29].position[0], 10.0f, 1e-4f);  // the last segment ends at +x
             EXPECT_EQ(v[32].color[3], 0.0f);               // the tail's soft edge
         }},
        {"pie 0.5", [](IntermediateRenderer& d) { d.draw_pie(0, 0, 10, 0.5f, 0); }, kTriangles, 63, nullptr},
        {"pie 1", [](IntermediateRenderer& d) { d.draw_pie(0, 0, 10, 1, 0.5f); }, kTriangles, 123,
         [](const Vertices& v) { EXPECT_EQ(v[1].color[3], 0.5f); }},
        {"pie 1.5", [](IntermediateRenderer& d) { d.draw_pie(0, 0, 10, 1.5f, 0); }, kTriangles, 120, nullptr},
        {"pie 0", [](IntermediateRenderer& d) { d.draw_pie(0, 0, 10, 0, 0); }, kTriangles, 3, nullptr},
        {"corner", [](IntermediateRenderer& d) { d.draw_corner(0, 0, 0, 10, 10); }, kTriangles, 9,
         [](const Vertices& v) {
             // Three triangles with their normals along +y, so the corner lies flat.
             EXPECT_EQ(v[2].texcoord[1], 1.0f);
             EXPECT_EQ(v[0].normal[1], 1.0f);
             EXPECT_EQ(v[7].position[0], 10.0f);
         }},
        {"line", [](IntermediateRenderer& d) { d.draw_line(1, 2, 3, 4, 5, 6); }, kLines, 2,
         [](const Vertices& v) { EXPECT_EQ(v[1].texcoord[0], 1.0f); }},
        {"flat line 4 and 4", [](IntermediateRenderer& d) { d.draw_line_flat(0, 0, 0, 4, 100, 0, 0, 4, 0, 0); },
         kTriangles, 6,
         [](const Vertices& v) {
             // The line runs along x and is widened across it in z, half of its width of 4 to each
             // side. The vertical line in a later row has no horizontal direction to be widened
             // across and appends nothing.
             EXPECT_NEAR(std::fabs(v[0].position[2]), 2.0f, 1e-5f);
             EXPECT_EQ(v[0].position[0], 0.0f);
         }},
        {"flat line 8 and 16", [](IntermediateRenderer& d) { d.draw_line_flat(0, 0, 0, 8, 100, 0, 0, 16, 0, 0); },
         kTriangles, 18,
         [](const Vertices& v) {
             // The plus band: outer edges 2 w from the centre line.
             EXPECT_NEAR(std::fabs(v[6].position[2]), 16.0f, 1e-4f);
             EXPECT_NEAR(std::fabs(v[7].position[2]), 32.0f, 1e-4f);
             EXPECT_EQ(v[6].texcoord[1], 1.0f);
             EXPECT_NEAR(std::fabs(v[0].position[2]), 2.0f, 1e-4f);  // inner edge w / 4
             EXPECT_EQ(v[0].texcoord[1], 0.5f);
         }},
        {"flat line 12 and 12", [](IntermediateRenderer& d) { d.draw_line_flat(0, 0, 0, 12, 100, 0, 0, 12, 0, 0); },
         kTriangles, 6, nullptr},
        {"flat line with insets", [](IntermediateRenderer& d) { d.draw_line_flat(0, 0, 0, 4, 100, 0, 0, 4, 10, 20); },
         kTriangles, 6,
         [](const Vertices& v) {
             // The two insets shorten the line from its ends: it starts at 0 + 10 and stops at 100
             // - 20 = 80.
             EXPECT_NEAR(v[0].position[0], 10.0f, 1e-4f);
             EXPECT_NEAR(v[1].position[0], 80.0f, 1e-4f);
         }},
        {"vertical flat line", [](IntermediateRenderer& d) { d.draw_line_flat(5, 0, 5, 4, 5, 10, 5, 4, 0, 0); },
         kTriangles, 0, nullptr},
        {"curved flat line", [](IntermediateRenderer& d) { d.draw_line_curved_flat(0, 7, 0, 4, 160, 9, 0, 8, 0, 0); },
         kTriangles, 96,
         [](const Vertices& v) {
             // The heights 7 and 9 passed in do not show: the arch starts and ends at y = 0.
             EXPECT_NEAR(v[0].position[1], 0.0f, 1e-4f);
             EXPECT_NEAR(v[95].position[1], 0.0f, 1e-3f);
             EXPECT_NEAR(v[95].position[0], 160.0f, 1e-2f);
             // Piece 8 starts at the top of the arch.
             EXPECT_NEAR(v[48].position[0], 80.0f, 1e-2f);
             EXPECT_NEAR(v[48].position[1], 100.0f, 1e-3f);
             // 16 pieces of six vertices. The width grows from 4 to 8, a quarter unit a piece, so
             // the half-width grows by 0.125 and the last piece starts at 3.875.
             for (int i = 0; i < 16; ++i) {
                 // Half-widths 2 + 0.125 i at each piece's start.
                 float half = std::fabs(v[6 * i].position[2]);
                 EXPECT_NEAR(half, 2.0f + 0.125f * float(i), 1e-3f) << i;
             }
         }},
        {"circle", [](IntermediateRenderer& d) { d.draw_circle(0, 0, 0, 10); }, kLines, 62,
         [](const Vertices& v) {
             // 62 vertices are 31 separate segments, the first of them starting on +x.
             EXPECT_EQ(v[0].position[0], 10.0f);
             EXPECT_EQ(v[0].position[1], 0.0f);
         }},
        {"flat circle radius 30", [](IntermediateRenderer& d) { d.draw_circle_flat(0, 0, 0, 30, 2, 0, 0); }, kTriangles,
         20 * 6,
         [](const Vertices& v) {
             // The width of 2 is laid half outside and half inside the radius of 30. The piece
             // count follows the radius: 20 here and 40 for radius 80.
             EXPECT_NEAR(v[0].position[0], 31.0f, 1e-4f);  // outer at theta 0
             EXPECT_NEAR(v[4].position[0], 29.0f, 1e-4f);  // inner at theta 0
         }},
        {"flat circle radius 80", [](IntermediateRenderer& d) { d.draw_circle_flat(0, 0, 0, 80, 2, 0, 0); }, kTriangles,
         40 * 6, nullptr},
        {"dashed flat circle", [](IntermediateRenderer& d) { d.draw_circle_flat(0, 0, 0, 30, 2, 0, 1); }, kTriangles,
         10 * 6,
         [](const Vertices& v) {
             // Beginning with the second piece: theta = pi / 10.
             EXPECT_NEAR(v[0].position[0], 31.0f * std::cos(0.31415927f), 1e-3f);
         }},
        {"disc after a line",
         [](IntermediateRenderer& d) {
             // The line before the disc checks that going from lines to triangles puts each shape
             // in its own set; set 0 must hold the disc alone.
             d.draw_line(0, 0, 0, 1, 1, 1);
             d.set_texture_scale(2, 3);
             // A width of zero makes a filled disc: one triangle a piece, meeting in the centre,
             // instead of the six vertices of a ring piece.
             d.draw_circle_flat(0, 0, 0, 30, 0, 0, 0);
         },
         kTriangles, 20 * 3,
         [](const Vertices& v) {
             EXPECT_EQ(v[1].texcoord[0], 2.0f);
             EXPECT_EQ(v[1].texcoord[1], 3.0f);
             EXPECT_EQ(v[2].position[0], 0.0f);  // the centre
             EXPECT_EQ(v[0].normal[1], 1.0f);
         }},
        {"plane with texture scale",
         [](IntermediateRenderer& d) {
             d.set_texture_scale(2, 3);
             // The plane is centred on its point, so a size of 10 by 20 starts at x = -5 and z =
             // -10. The texture scale becomes the largest texture coordinate in each direction.
             d.draw_plane(0, 1, 0, 10, 20);
         },
         kTriangles, 6,
         [](const Vertices& v) {
             float umax = 0, vmax = 0;
             for (const ImmediateVertex& p : v) {
                 umax = std::max(umax, p.texcoord[0]);
                 vmax = std::max(vmax, p.texcoord[1]);
                 EXPECT_EQ(p.position[1], 1.0f);
             }
             EXPECT_EQ(umax, 2.0f);
             EXPECT_EQ(vmax, 3.0f);
             EXPECT_EQ(v[0].position[0], -5.0f);
             EXPECT_EQ(v[0].position[2], -10.0f);
         }},
        {"plane outline", [](IntermediateRenderer& d) { d.draw_plane_outline(0, 0, 0, 10, 10); }, kLines, 8,
         [](const Vertices& v) {
             // The outline has the plane's upward normal on each of its vertices, although it
             // consists of lines.
             for (const ImmediateVertex& p : v)
                 EXPECT_EQ(p.normal[1], 1.0f);
             EXPECT_EQ(v[3].texcoord[0], 1.0f);
             EXPECT_EQ(v[3].texcoord[1], 1.0f);
         }},
        {"wall", [](IntermediateRenderer& d) { d.draw_wall(0, 0, 0, 10, 0, 0, 5); }, kTriangles, 6,
         [](const Vertices& v) {
             // The wall stands on the line between its two points, and vertex 5 is at the top, 5
             // units up. Running along +x it faces +z; in the next row the points differ in height
             // alone, which leaves no wall to draw.
             EXPECT_EQ(v[5].position[1], 5.0f);
             EXPECT_EQ(v[0].normal[2], 1.0f);
         }},
        {"vertical wall", [](IntermediateRenderer& d) { d.draw_wall(3, 0, 3, 3, 9, 3, 5); }, kTriangles, 0, nullptr},
        {"wall fade", [](IntermediateRenderer& d) { d.draw_wall_fade(0, 0, 0, 10, 0, 0, 5, 7, 0.25f, 0.75f); },
         kTriangles, 6,
         [](const Vertices& v) {
             // Each end has its own height and alpha: vertex 2 belongs to the first end with 0.25,
             // vertex 5 to the top of the second with height 7 and alpha 0.75.
             EXPECT_EQ(v[2].color[3], 0.25f);
             EXPECT_EQ(v[5].color[3], 0.75f);
             EXPECT_EQ(v[5].position[1], 7.0f);
         }},
        {"wall circle radius 10", [](IntermediateRenderer& d) { d.draw_wall_circle(0, 0, 0, 10, 3); }, kTriangles,
         20 * 6, nullptr},
        {"cube", [](IntermediateRenderer& d) { d.draw_cube(0, 0, 0, 2, 4, 6); }, kTriangles, 36,
         [](const Vertices& v) {
             // The faces come as six vertices each in this fixed order: bottom, top, -x, +x, -z,
             // +z.
             const float normals[6][3] = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
             for (int f = 0; f < 6; ++f)
                 for (int i = 0; i < 6; ++i)
                     for (int k = 0; k < 3; ++k)
                         EXPECT_EQ(v[f * 6 + i].normal[k], normals[f][k]);
             // The box is centred, so the sizes 2, 4 and 6 reach 1, 2 and 3 to each side.
             EXPECT_EQ(v[0].position[0], -1.0f);
             EXPECT_EQ(v[0].position[1], -2.0f);
             EXPECT_EQ(v[0].position[2], -3.0f);
             EXPECT_EQ(v[35].position[2], 3.0f);  // front, (+,+,+)
             EXPECT_EQ(v[35].texcoord[0], 1.0f);
             EXPECT_EQ(v[35].texcoord[1], 0.0f);
         }},
        {"vertex list of two triangles",
         [](IntermediateRenderer& d) {
             OrvRenderer::TriangleRecord t[2] = {{{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {{0, 0, 1, 1, 0, 1, 0, 1, 1}}};
             d.draw_vertex_list(t, 2);
         },
         kLines, 12,
         [](const Vertices& v) {
             // Each triangle becomes its three edges, a-b, b-c and c-a, so two triangles give 2 *
             // 3 * 2 = 12 vertices and vertex 5 is back at a.
             EXPECT_EQ(v[5].position[0], 0.0f);  // c back to a
             EXPECT_EQ(v[0].texcoord[0], 1.0f);
         }},
        {"vertex block",
         [](IntermediateRenderer& d) {
             const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
             const float c[12] = {0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1};
             // Positions are three floats a vertex and colours four. The other fields of the block
             // are left as they are made, so the shape has to do without them.
             OrvRenderer::VertexBlock b;
             b.positions = p;
             b.colors = c;
             b.count = 3;
             d.draw_vertex_block(&b);
         },
         kTriangles, 3, [](const Vertices& v) { EXPECT_EQ(v[0].color[3], 0.5f); }},
    };
    return table;
}

class ImmediateShapes : public RendererFixture {};

// Runs the table on one drawer. The texture scale is set back before each row and the queue
// emptied after it, so a row sees none of the row before.
TEST_F(ImmediateShapes, EveryShapeAppendsItsVerticesToItsSet) {
    ASSERT_TRUE(start(nullptr));
    auto& d = *static_cast<IntermediateRenderer*>(renderer->get_intermediate_renderer());
    for (const ShapeCase& c : cases()) {
        SCOPED_TRACE(c.name);
        d.set_texture_scale(1, 1);
        c.draw(d);
        Vertices v = d.vertices(c.set);
        // A fatal check, because the row's own check indexes into the vertices and would read past
        // the end if there were too few.
        ASSERT_EQ(v.size(), c.count);
        if (c.check)
            c.check(v);
        for (const ImmediateVertex& p : v)
            for (float f : p.position)
                EXPECT_TRUE(std::isfinite(f));
        d.flush();
    }
}

// Shapes whose piece count comes from a script's number: any radius or
// count returns with a bounded piece count (an outline no more than one a
// pixel of the target's edge, a grid no more than 65,536 divisions each way,
// the middle of the grid asked for at its spacing); a size that is not
// finite draws nothing.
TEST_F(ImmediateShapes, PieceCountsFromScriptNumbersAreBounded) {
    ASSERT_TRUE(start(nullptr));
    auto& d = *static_cast<IntermediateRenderer*>(renderer->get_intermediate_renderer());
    // Turns the reciprocal size back into pixels. The length of the target's edge, 2 * (width +
    // height), is the largest number of pieces an outline may have.
    const float* inverse = renderer->get_inverse_size();
    const double width = 1.0 / inverse[0], height = 1.0 / inverse[1];
    const auto outline = static_cast<std::size_t>(2 * (width + height));
    // 65,536 divisions are bounded by one line more than that.
    constexpr std::size_t lines = 65536 + 1;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float huge[] = {1e9f, 6.7e7f, std::numeric_limits<float>::max()};
    struct Case {
        std::string name;
        std::function<void()> draw;
        int set;
        std::size_t count;  // exactly
    };
    std::vector<Case> table;
    for (const float r : huge) {
        const std::string at = " radius " + std::to_string(r);
        // A ring piece is a quad of six vertices and a disc piece a triangle of three. Dashing
        // leaves out every other piece, hence half the count in the row after this one.
        table.push_back({"ring" + at, [&d, r] { d.draw_circle_flat(0, 0, 0, r, 2, 0, 0); }, kTriangles, outline * 6});
        table.push_back(
            {"dashed ring" + at, [&d, r] { d.draw_circle_flat(0, 0, 0, r, 2, 0, 1); }, kTriangles, outline / 2 * 6});
        table.push_back({"disc" + at, [&d, r] { d.draw_circle_flat(0, 0, 0, r, 0, 0, 0); }, kTriangles, outline * 3});
        table.push_back({"wall circle" + at, [&d, r] { d.draw_wall_circle(0, 0, 0, r, 3); }, kTriangles, outline * 6});
    }
    // An infinite or undefined size has no shape at all, so these rows expect nothing appended and
    // not a bounded count.
    for (const float r : {inf, -inf, nan}) {
        const std::string at = " radius " + std::to_string(r);
        table.push_back({"ring" + at, [&d, r] { d.draw_circle_flat(0, 0, 0, r, 2, 0, 0); }, kTriangles, 0});
        table.push_back({"disc" + at, [&d, r] { d.draw_circle_flat(0, 0, 0, r, 0, 0, 0); }, kTriangles, 0});
        table.push_back({"wall circle" + at, [&d, r] { d.draw_wall_circle(0, 0, 0, r, 3); }, kTriangles, 0});
        table.push_back({"circle" + at, [&d, r] { d.draw_circle(0, 0, 0, r); }, kLines, 0});
        table.push_back({"pie" + at, [&d, r] { d.draw_pie(0, 0, r, 0.5f, 0); }, kTriangles, 0});
        // Here the radius is a normal 30 and the width is the bad number.
        table.push_back({"ring of width" + std::to_string(r), [&d, r] { d.draw_circle_flat(0, 0, 0, 30, r, 0, 0); },
                         kTriangles, 0});
        table.push_back({"grid of size" + std::to_string(r), [&d, r] { d.draw_grid(r, 4); }, kLines, 0});
    }
    // An infinite fraction is held at the full circle, 40 segments and no tail, as 1.5 is in the
    // table above. One that is not a number draws nothing.
    table.push_back({"pie of fraction inf", [&d, inf] { d.draw_pie(0, 0, 10, inf, 0); }, kTriangles, 40 * 3});
    table.push_back({"pie of fraction nan", [&d, nan] { d.draw_pie(0, 0, 10, nan, 0); }, kTriangles, 0});
    table.push_back(
        {"grid of 2^31 - 1", [&d] { d.draw_grid(10, std::numeric_limits<int>::max()); }, kLines, lines * 4});
    table.push_back({"grid of 1e7", [&d] { d.draw_grid(10, 10000000); }, kLines, lines * 4});
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        c.draw();
        const Vertices v = d.vertices(c.set);
        EXPECT_EQ(v.size(), c.count);
        // The sets are 0 and 1, so 1 - set is the other one: no shape may leave vertices there.
        EXPECT_EQ(d.vertices(1 - c.set).size(), 0u);
        // Gathered into one flag, because a bounded grid alone has 65537 * 4 = 262148 vertices and
        // an expectation for each coordinate would be slow.
        bool finite = true;
        for (const ImmediateVertex& p : v)
            for (float f : p.position)
                finite = finite && std::isfinite(f);
        EXPECT_TRUE(finite);
        // rfind from position 0 tests for a prefix. It also matches the rows named "grid of size",
        // which append nothing and are kept out by the second condition.
        if (c.name.rfind("grid of ", 0) == 0 && !v.empty()) {
            // The lines the whole grid would have in its middle, at its spacing.
            const double divisions = c.name == "grid of 1e7" ? 1e7 : std::numeric_limits<int>::max();
            // The divisions beyond 65,536 are left out half on each side. For 1e7 the spacing is
            // 1e-6 and 4967232 lines are skipped, so the first one is at -5 + 4.967232 = -0.032768
            // and the last at +0.032768.
            const double spacing = 10 / divisions, first = -5 + std::floor((divisions - 65536) / 2) * spacing;
            EXPECT_NEAR(v[0].position[2], first, 1e-6);
            EXPECT_NEAR(v[2].position[2] - v[0].position[2], spacing, 1e-7);
            // The first vertex of the last line in the first direction; it must lie 65,536
            // spacings on from the first line.
            EXPECT_NEAR(v[2 * lines - 2].position[2], first + 65536 * spacing, 1e-6);
            // The lines themselves are cut to the same span, so the part that is drawn is a
            // square.
            EXPECT_NEAR(v[1].position[0], first + 65536 * spacing, 1e-6);
        }
        d.flush();
    }
    // A bounded ring still closes: its last piece ends at 2 pi.
    d.draw_circle_flat(0, 0, 0, 1e6f, 2, 0, 0);
    const Vertices ring = d.vertices(kTriangles);
    ASSERT_EQ(ring.size(), outline * 6);
    // The last piece fills the final six places, and the second of them is its outer corner at the
    // closing angle, which belongs at (radius + 1, 0). At a radius of 1e6 an error of 1e-7 in the
    // angle already moves a point by 0.1, hence the wide tolerance.
    EXPECT_NEAR(ring[ring.size() - 5].position[0], 1e6f + 1, 1.0f);
    EXPECT_NEAR(ring[ring.size() - 5].position[2], 0.0f, 1.0f);
    d.flush();
}

// A shape of many pieces raises the tables' use counts once a piece and not once a call: 20 for
// the ring in the state table, 16 for the arch in the transform table. The counts are read before
// the flush.
TEST_F(ImmediateShapes, PiecesOfCurvedLinesAndRingsEachCountAsAUse) {
    ASSERT_TRUE(start(nullptr));
    auto& d = *static_cast<IntermediateRenderer*>(renderer->get_intermediate_renderer());
    d.draw_circle_flat(0, 0, 0, 30, 2, 0, 0);
    EXPECT_EQ(d.get_state_table().used, 20);
    d.flush();
    d.draw_line_curved_flat(0, 0, 0, 4, 160, 0, 0, 8, 0, 0);
    EXPECT_EQ(d.get_transform_table().used, 16);
    d.flush();
}

}  // namespace
