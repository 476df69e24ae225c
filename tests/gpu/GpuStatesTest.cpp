// Blend, facing, fill, scissor and viewport as Direct3D 11 defines them,
// read back; clears that ignore the scissor test and the write masks.
#include "GpuFixture.h"

#include <cstdlib>

namespace {

using namespace GpuTest;

// Sets blend, rasterizer and depth states, draws, and compares texels read back as 0xRRGGBBAA; the
// last test instead checks that values the device does not accept are refused. SetUp leaves the
// full-target quad shader and the strip topology on the context, so a test that wants the quad
// adds only a pixel shader, a target and the state under test. Tests that need a single triangle
// replace both shader and topology. State persists between draws, so loops set it anew for each
// case.
class GpuStates : public GpuFixture {
protected:
    void SetUp() override {
        // The base must run first, since it makes the device and context used below.
        GpuFixture::SetUp();
        vs = vertex_shader(quad_vs());
        context->vs_set_shader(vs.get());
        context->ia_set_primitive_topology(Topology::triangle_strip);
    }

    void TearDown() override {
        // As a member, vs outlives the test body, so it has to be dropped by hand before the base
        // expects no live objects.
        vs.reset();
        GpuFixture::TearDown();
    }

    Ref<BlendState> blend(const BlendDesc& d) {
        Ref<BlendState> s;
        EXPECT_EQ(device->create_blend_state(d, &s), Result::ok);
        return s;
    }

    Ref<VertexShader> vs;
};

void expect_near(std::uint32_t got, std::uint32_t want, const char* what) {
    // Goes from red in the top byte down to alpha in the lowest. Each channel may be off by 1
    // because blended values can fall between two 8-bit steps: 0.3 * 255 is 76.5, which may be
    // stored as 0x4C or 0x4D.
    for (int shift = 24; shift >= 0; shift -= 8) {
        int g = (got >> shift) & 0xFF, w = (want >> shift) & 0xFF;
        EXPECT_LE(std::abs(g - w), 1) << what << ": got " << std::hex << got << " want " << want;
    }
}

TEST_F(GpuStates, BlendTable) {
    struct Case {
        const char* what;
        Blend src, dest;
        BlendOp op;
        std::uint8_t mask;
        std::uint32_t expected;  // over (0.2, 0.4, 0.6, 1) of (1, 0, 0, 0.5)
    };
    // Alpha blending gives red 1 * 0.5 + 0.2 * 0.5 = 0.6 (0x99), green 0.4 * 0.5 = 0.2 (0x33) and
    // blue 0.6 * 0.5 = 0.3 (0x4C). Additive keeps the whole destination, so red is 0.5 + 0.2 = 0.7
    // (0xB3). Minimum ignores the factors and takes min(1, 0.2) = 0.2 for red and 0 for the
    // others. Mask 0 leaves the clear colour.
    const Case cases[] = {
        {"alpha 5/6/1", Blend::src_alpha, Blend::inv_src_alpha, BlendOp::add, 15, 0x99334CFFu},
        {"additive 5/2/1", Blend::src_alpha, Blend::one, BlendOp::add, 15, 0xB36699FFu},
        {"minimum", Blend::src_alpha, Blend::inv_src_alpha, BlendOp::min, 15, 0x330000FFu},
        {"write mask 0", Blend::src_alpha, Blend::inv_src_alpha, BlendOp::add, 0, 0x336699FFu},
    };
    auto ps = pixel_shader(color_ps(1, 0, 0, 0.5f));
    context->ps_set_shader(ps.get());
    for (const Case& c : cases) {
        Target& t = target(2, 2);
        clear(t, 0.2f, 0.4f, 0.6f, 1);
        bind(t);
        BlendDesc d;
        // Alpha has its own factors, zero for the source and one for the destination, so the
        // cleared alpha of 1 survives in each case, including the one whose colour uses min.
        d.render_target[0] = {true, c.src, c.dest, c.op, Blend::zero, Blend::one, BlendOp::add, c.mask};
        auto bs = blend(d);
        // The blend factor can be null because none of the factors in the table reads it.
        context->om_set_blend_state(bs.get(), nullptr, 0xFFFFFFFF);
        context->draw(4, 0);
        expect_near(Debug::read_pixels(t.texture.get()).at(1, 1), c.expected, c.what);
    }
}

TEST_F(GpuStates, IndependentBlendingOffAppliesTargetZeroToAllTargets) {
    auto ps = pixel_shader(
        "#version 450\nlayout(location = 0) out vec4 o0;\nlayout(location = 1) out vec4 o1;\n"
        "layout(location = 2) out vec4 o2;\nlayout(location = 3) out vec4 o3;\n"
        "void main() { o0 = o1 = o2 = o3 = vec4(1.0, 0.0, 0.0, 0.5); }\n");
    context->ps_set_shader(ps.get());
    for (bool independent : {false, true}) {
        RenderTargetView* views[4];
        Target* ts[4];
        for (int i = 0; i < 4; ++i) {
            ts[i] = &target(2, 2);
            clear(*ts[i], 0.2f, 0.4f, 0.6f, 1);
            views[i] = ts[i]->view.get();
        }
        context->om_set_render_targets(4, views, nullptr);
        BlendDesc d;
        d.independent_blend_enable = independent;
        d.render_target[0] = {true,        Blend::src_alpha, Blend::inv_src_alpha, BlendOp::add,
                              Blend::zero, Blend::one,       BlendOp::add,         15};
        for (int i = 1; i < 8; ++i)
            d.render_target[i].render_target_write_mask = 0;  // what independent blending would use
        auto bs = blend(d);
        context->om_set_blend_state(bs.get(), nullptr, 0xFFFFFFFF);
        context->draw(4, 0);
        // With independent blending off, the zero masks of targets 1 to 3 are ignored and all four
        // blend to 0x99334C. With it on, only target 0 changes and the others keep the cleared
        // 0x336699.
        for (int i = 0; i < 4; ++i)
            expect_near(Debug::read_pixels(ts[i]->texture.get()).at(0, 0),
                        (!independent || i == 0) ? 0x99334CFFu : 0x336699FFu,
                        independent ? "independent" : "target 0 for all");
    }
}

TEST_F(GpuStates, FacingTable) {
    // Two triangles over the top-left half in the two windings (as seen on
    // the target, row 0 at the top).
    auto clockwise = vertex_shader(
        "#version 450\nconst vec2 p[3] = vec2[](vec2(-1, -1), vec2(-1, 1), vec2(1, 1));\n"
        "void main() { gl_Position = vec4(p[gl_VertexID], 0.5, 1.0); }\n");
    auto counter = vertex_shader(
        "#version 450\nconst vec2 p[3] = vec2[](vec2(1, 1), vec2(-1, 1), vec2(-1, -1));\n"
        "void main() { gl_Position = vec4(p[gl_VertexID], 0.5, 1.0); }\n");
    auto ps = pixel_shader(color_ps(1, 1, 1, 1));
    context->ps_set_shader(ps.get());
    // Replaces the strip chosen in SetUp; three vertices then make one triangle.
    context->ia_set_primitive_topology(Topology::triangle_list);
    for (bool ccw_triangle : {false, true})
        for (bool front_ccw : {false, true})
            for (Cull cull : {Cull::none, Cull::front, Cull::back}) {
                Target& t = target(4, 4);
                clear(t, 0, 0, 0, 1);
                bind(t);
                RasterizerDesc d;
                d.cull_mode = cull;
                d.front_counter_clockwise = front_ccw;
                auto rs = raster(d);
                context->rs_set_state(rs.get());
                context->vs_set_shader(ccw_triangle ? counter.get() : clockwise.get());
                context->draw(3, 0);
                // A triangle is front-facing when its winding matches the one the state calls
                // front. For example, a clockwise triangle with front_counter_clockwise false is
                // front, so Cull::back leaves it white and Cull::front leaves the target black.
                bool front = ccw_triangle == front_ccw;
                bool drawn = cull == Cull::none || (cull == Cull::front ? !front : front);
                // Texel (0, 0) lies in the top-left half, which both triangles cover, so it
                // depends on culling alone.
                EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), drawn ? 0xFFFFFFFFu : 0x000000FFu)
                    << "ccw triangle " << ccw_triangle << ", front ccw " << front_ccw << ", cull "
                    << static_cast<int>(cull);
            }
}

TEST_F(GpuStates, WireframeDrawsEdgesOnly) {
    auto tri = vertex_shader(
        "#version 450\nconst vec2 p[3] = vec2[](vec2(-0.8, -0.8), vec2(-0.8, 0.8), vec2(0.8, 0.8));\n"
        "void main() { gl_Position = vec4(p[gl_VertexID], 0.5, 1.0); }\n");
    auto ps = pixel_shader(color_ps(1, 1, 1, 1));
    context->vs_set_shader(tri.get());
    context->ps_set_shader(ps.get());
    context->ia_set_primitive_topology(Topology::triangle_list);
    for (Fill fill : {Fill::solid, Fill::wireframe}) {
        Target& t = target(16, 16);
        clear(t, 0, 0, 0, 1);
        bind(t);
        RasterizerDesc d;
        d.fill_mode = fill;
        // Culling is off so that the result does not depend on the triangle's winding.
        d.cull_mode = Cull::none;
        auto rs = raster(d);
        context->rs_set_state(rs.get());
        context->draw(3, 0);
        Debug::Pixels p = Debug::read_pixels(t.texture.get());
        // The left edge at x = -0.8 lands at 0.2 / 2 * 16 = 1.6 texels, so its line may be drawn
        // in column 1 or column 2; either is accepted.
        bool edge = p.at(1, 8) == 0xFFFFFFFFu || p.at(2, 8) == 0xFFFFFFFFu;
        EXPECT_TRUE(edge);
        // Texel (5, 5) is more than three texels from each edge, so only a filled triangle reaches
        // it.
        EXPECT_EQ(p.at(5, 5), fill == Fill::solid ? 0xFFFFFFFFu : 0x000000FFu);
    }
}

TEST_F(GpuStates, ScissorAndViewportRectanglesCountFromTheTopLeft) {
    auto ps = pixel_shader(color_ps(1, 1, 1, 1));
    context->ps_set_shader(ps.get());

    Target& v = target(4, 4);
    clear(v, 0, 0, 0, 1);
    RenderTargetView* view = v.view.get();
    context->om_set_render_targets(1, &view, nullptr);
    // Squeezes the full-target quad into columns 0 and 1 of rows 0 and 1. Counted from the bottom
    // left it would land in rows 2 and 3, and the reads at (1, 1) and (1, 2) would both fail.
    Viewport vp{0, 0, 2, 2, 0, 1};
    context->rs_set_viewports(1, &vp);
    context->draw(4, 0);
    Debug::Pixels p = Debug::read_pixels(v.texture.get());
    EXPECT_EQ(p.at(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(p.at(2, 1), 0x000000FFu);
    EXPECT_EQ(p.at(1, 2), 0x000000FFu);

    Target& s = target(4, 4);
    clear(s, 0, 0, 0, 1);
    // bind brings back a viewport over the whole target, so whatever is cut from this draw is cut
    // by the scissor.
    bind(s);
    RasterizerDesc d;
    d.scissor_enable = true;
    auto rs = raster(d);
    context->rs_set_state(rs.get());
    // The sides are left, top, right and bottom, with right and bottom exclusive: columns 2 and 3
    // of rows 0 and 1.
    Rect r{2, 0, 4, 2};
    context->rs_set_scissor_rects(1, &r);
    context->draw(4, 0);
    p = Debug::read_pixels(s.texture.get());
    EXPECT_EQ(p.at(3, 0), 0xFFFFFFFFu);
    EXPECT_EQ(p.at(2, 1), 0xFFFFFFFFu);
    EXPECT_EQ(p.at(1, 1), 0x000000FFu);
    EXPECT_EQ(p.at(3, 2), 0x000000FFu);
}

TEST_F(GpuStates, ClearsIgnoreScissorAndWriteMasks) {
    Target& t = target(4, 4);
    Depth depth = depth_target(4, 4);
    bind(t, depth.view.get());
    RasterizerDesc rd;
    rd.scissor_enable = true;
    auto rs = raster(rd);
    Rect r{0, 0, 1, 1};
    BlendDesc bd;
    bd.render_target[0].render_target_write_mask = 0;
    auto bs = blend(bd);
    DepthStencilDesc dd;
    dd.depth_write_mask = 0;
    Ref<DepthStencilState> ds;
    ASSERT_EQ(device->create_depth_stencil_state(dd, &ds), Result::ok);
    auto ps = pixel_shader(color_ps(1, 1, 1, 1));
    context->ps_set_shader(ps.get());
    context->rs_set_state(rs.get());
    context->rs_set_scissor_rects(1, &r);
    context->om_set_blend_state(bs.get(), nullptr, 0xFFFFFFFF);
    context->om_set_depth_stencil_state(ds.get(), 0);
    context->draw(4, 0);  // the states are now live in GL
    // GL applies the scissor and the write masks to its clears, while Direct3D does not. With a 1
    // x 1 scissor and zero masks in force, both clears must still reach all 16 texels.
    clear(t, 0, 1, 0, 1);
    context->clear_depth_stencil_view(depth.view.get(), 1, 0.75f, 0);
    Debug::Pixels c = Debug::read_pixels(t.texture.get());
    Debug::Pixels z = Debug::read_pixels(depth.texture.get());
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(c.at(x, y), 0x00FF00FFu);
            EXPECT_FLOAT_EQ(z.value(x, y), 0.75f);
        }
    // And the draw after the clears still has its masks: nothing changes.
    context->draw(4, 0);
    // Texel (0, 0) is the one inside the scissor, so it would turn white here if the clear had
    // left the colour mask open.
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), 0x00FF00FFu);
}

TEST_F(GpuStates, ValuesOutsideTheTablesAreRefusedAndCounted) {
    // Five calls below must be refused, each adding one to the counter: the topology, the index
    // format, the texture format, the mip count and the blend value. The calls between them are
    // valid and must not count.
    std::int64_t before = Debug::counters().calls_refused;
    context->ia_set_primitive_topology(static_cast<Topology>(33));
    // A refused setter keeps the earlier value, here the strip from SetUp.
    EXPECT_EQ(context->ia_get_primitive_topology(), Topology::triangle_strip);
    const float data[4] = {};
    BufferDesc d;
    d.byte_width = 16;
    d.bind_flags = Bind::index_buffer;
    SubresourceData init{data, 0, 0};
    Ref<Buffer> ib;
    ASSERT_EQ(device->create_buffer(d, &init, &ib), Result::ok);
    context->ia_set_index_buffer(ib.get(), Formats::r8_uint, 0);
    Ref<Buffer> got;
    context->ia_get_index_buffer(&got, nullptr, nullptr);
    // The buffer itself is valid and only the format is refused, yet the whole call has no effect
    // and nothing is bound.
    EXPECT_FALSE(got);
    Texture2DDesc td;
    td.width = td.height = 4;
    td.format = 1234;
    td.bind_flags = Bind::shader_resource;
    Ref<Texture2D> t;
    EXPECT_EQ(device->create_texture_2d(td, nullptr, &t), Result::unsupported_format);
    // The format is made valid again so that the mip count is the only thing left to refuse.
    td.format = Formats::r8g8b8a8_unorm;
    td.mip_levels = 4;  // a 4 x 4 chain has 3
    EXPECT_EQ(device->create_texture_2d(td, nullptr, &t), Result::invalid_argument);
    BlendDesc bd;
    bd.render_target[0].src_blend = static_cast<Blend>(12);
    Ref<BlendState> bs;
    EXPECT_EQ(device->create_blend_state(bd, &bs), Result::invalid_argument);
    EXPECT_EQ(Debug::counters().calls_refused, before + 5);
}

}  // namespace
