// Direct3D's conventions on GL, pinned by read-back: row 0 is the top row,
// depth runs 0..1, depth clip off clamps, fragment positions count from the
// top left.
#include "GpuFixture.h"

namespace {

using namespace GpuTest;

// Each test clears or draws into a small target made by the fixture, reads the texture back
// through Debug::read_pixels and checks texels at known coordinates, so a flipped row order or a
// remapped depth range shows as a wrong value. The quads are built from gl_VertexID alone, so no
// vertex buffer or input layout takes part. Shaders, topology and target are context state and
// must be set before the draw that uses them.
class GpuConventions : public GpuFixture {};

TEST_F(GpuConventions, ClearToRedReadsRedAtRowZero) {
    Target& t = target(4, 4);
    clear(t, 1, 0, 0, 1);
    Debug::Pixels p = Debug::read_pixels(t.texture.get());
    ASSERT_EQ(p.rgba.size(), 16u);
    EXPECT_EQ(p.at(0, 0), 0xFF0000FFu);
    EXPECT_EQ(p.at(3, 3), 0xFF0000FFu);
}

TEST_F(GpuConventions, UpperHalfOfClipSpaceCoversTheTopRows) {
    Target& t = target(8, 8);
    clear(t, 0, 0, 0, 1);
    bind(t);
    // A quad over y in [0, 1] of clip space.
    auto vs = vertex_shader(
        "#version 450\nvoid main() {\n"
        "  vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 0.0 : 1.0);\n"
        "  gl_Position = vec4(p, 0.5, 1.0);\n}\n");
    auto ps = pixel_shader(color_ps(0, 1, 0, 1));
    context->vs_set_shader(vs.get());
    context->ps_set_shader(ps.get());
    context->ia_set_primitive_topology(Topology::triangle_strip);
    context->draw(4, 0);
    Debug::Pixels p = Debug::read_pixels(t.texture.get());
    // Clip y = 0 falls on the edge between rows 3 and 4 of the 8 rows, so the quad fills rows 0 to
    // 3. Reading both sides of that edge catches a shift by one row as well as a flip.
    EXPECT_EQ(p.at(3, 0), 0x00FF00FFu);
    EXPECT_EQ(p.at(3, 3), 0x00FF00FFu);
    EXPECT_EQ(p.at(3, 4), 0x000000FFu);
    EXPECT_EQ(p.at(3, 7), 0x000000FFu);
    EXPECT_EQ(Debug::counters().draws, 1);
}

TEST_F(GpuConventions, DepthWrittenAtAQuarterReadsAQuarter) {
    Target& t = target(4, 4);
    Depth d = depth_target(4, 4);
    context->clear_depth_stencil_view(d.view.get(), 1, 1.0f, 0);
    bind(t, d.view.get());
    auto vs = vertex_shader(quad_vs(0.25f));
    context->vs_set_shader(vs.get());
    context->ia_set_primitive_topology(Topology::triangle_strip);
    context->draw(4, 0);  // no pixel shader: depth only
    Debug::Pixels p = Debug::read_pixels(d.texture.get());
    ASSERT_EQ(p.channels, 1u);
    // Under GL's default clip range of -1..1 a z of 0.25 would be stored as 0.25 * 0.5 + 0.5 =
    // 0.625.
    EXPECT_FLOAT_EQ(p.value(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(p.value(3, 3), 0.25f);
}

TEST_F(GpuConventions, DepthClipOffClampsInsteadOfClipping) {
    for (bool clip : {true, false}) {
        Target& t = target(4, 4);
        Depth d = depth_target(4, 4);
        clear(t, 0, 0, 0, 1);
        context->clear_depth_stencil_view(d.view.get(), 1, 1.0f, 0);
        bind(t, d.view.get());
        RasterizerDesc rd;
        rd.cull_mode = Cull::none;
        rd.depth_clip_enable = clip;
        auto rs = raster(rd);
        DepthStencilDesc dd;
        // Passing every comparison leaves clipping as the only thing that can remove the quad. A z
        // of 1.5 clamped to 1.0 equals the cleared depth, which a less-than test would reject.
        dd.depth_func = Comparison::always;
        Ref<DepthStencilState> ds;
        ASSERT_EQ(device->create_depth_stencil_state(dd, &ds), Result::ok);
        auto vs = vertex_shader(quad_vs(1.5f));
        auto ps = pixel_shader(color_ps(1, 1, 1, 1));
        context->rs_set_state(rs.get());
        context->om_set_depth_stencil_state(ds.get(), 0);
        context->vs_set_shader(vs.get());
        context->ps_set_shader(ps.get());
        context->ia_set_primitive_topology(Topology::triangle_strip);
        context->draw(4, 0);
        Debug::Pixels p = Debug::read_pixels(t.texture.get());
        EXPECT_EQ(p.at(1, 1), clip ? 0x000000FFu : 0xFFFFFFFFu) << "clip " << clip;
        if (!clip) {
            EXPECT_FLOAT_EQ(Debug::read_pixels(d.texture.get()).value(1, 1), 1.0f);
        }
    }
}

TEST_F(GpuConventions, FragmentPositionCountsRowsFromTheTop) {
    // A float channel is needed because an 8-bit normalised one would clamp 1.5 to 1.
    Target& t = target(2, 2, Formats::r32_float);
    bind(t);
    auto vs = vertex_shader(quad_vs());
    auto ps = pixel_shader("#version 450\nlayout(location = 0) out float o;\nvoid main() { o = gl_FragCoord.y; }\n");
    context->vs_set_shader(vs.get());
    context->ps_set_shader(ps.get());
    context->ia_set_primitive_topology(Topology::triangle_strip);
    context->draw(4, 0);
    Debug::Pixels p = Debug::read_pixels(t.texture.get());
    ASSERT_EQ(p.channels, 1u);
    // Pixel centres lie at half integers, so row 0 gives 0.5 and row 1 gives 1.5. GL's lower-left
    // origin would swap the two.
    EXPECT_FLOAT_EQ(p.value(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(p.value(1, 1), 1.5f);
}

}  // namespace
