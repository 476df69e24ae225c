// The cached device states and the snapshot stack, on a headless renderer
// drawing into a target of its own.
#include "RendererFixture.h"

namespace {

using namespace RendererTestSupport;
using OrvRenderer::RendererDeviceState;
using OrvRenderer::Statistics;
using OrvRenderer::Texture;

// Each test gets a headless renderer whose bound target is a 2 x 2 texture and a quad shader with
// half alpha, so one pixel tells which blend object a draw used. SetUp calls no state setter, so a
// test begins with nothing pending.
class DeviceState : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        ASSERT_TRUE(start(nullptr));
        target = std::make_unique<Texture>(renderer.get());
        target->set_clear_color(0.2f, 0.4f, 0.6f, 1.0f);
        target->create_render_target(2, 2, 6);
        target->clear();
        renderer->bind_single_target(target.get());
        use_quad_shaders(1, 0, 0, 0.5f);
    }
    void TearDown() override {
        // The texture was built on the renderer's pointer, so it goes before the base fixture's
        // teardown.
        target.reset();
        RendererFixture::TearDown();
    }
    RendererDeviceState& state() { return renderer->get_device_state(); }
    // Clears before it draws, so the result of one call never blends over the picture of the call
    // before.
    std::uint32_t pixel() {
        target->clear();
        renderer->draw_vertices(4);
        return Debug::read_pixels(target->get_resource()).at(0, 0);
    }

    std::unique_ptr<Texture> target;
};

// (1, 0, 0, 0.5) over (0.2, 0.4, 0.6): blended with 5/6/1, or not at all.
constexpr std::uint32_t kBlended = 0x99334CFFu;
// Words read as RRGGBBAA. Blended red is 0.5 * 1 + 0.5 * 0.2 = 0.6, byte 0x99; unblended, the
// shader's colour stands as it is, with alpha 0.5 as byte 0x80.
constexpr std::uint32_t kUnblended = 0xFF000080u;

TEST_F(DeviceState, KeyTable) {
    EXPECT_EQ(state().depth_key(), 13u);
    renderer->set_depth_mode(1);
    renderer->set_depth_write(false);
    EXPECT_EQ(state().depth_key(), 4u);
    // The bias is cut towards zero, not rounded down: -1.7 gives -1 where a floor would give -2.
    renderer->set_depth_bias(-1.7f);
    EXPECT_EQ(state().rasterizer.desc.depth_bias, -1);
    renderer->set_depth_bias(2.9f);
    // Each factor of 16 moves the key up one hex digit, so the sum is 0xB4122165. That is above
    // the largest int, and the leading 0u keeps the arithmetic unsigned.
    EXPECT_EQ(state().rasterizer.desc.depth_bias, 2);
    // Blend key of the default description: masks 15 + 0... of targets 0-2.
    EXPECT_EQ(state().blend.key, ((((((0u + 4 * 45) * 16 + 1) * 16 + 2) * 16 + 2) * 16 + 1) * 16 + 6) * 16 + 5);
}

TEST_F(DeviceState, SameValuesAgainMarkNothingDirty) {
    renderer->set_depth_mode(1);
    renderer->set_depth_write(false);
    renderer->set_cull_mode(3);
    renderer->draw_vertices(4);
    // The draw applies what the setters left pending and clears the flags, which is what makes the
    // repeated calls below a fair check.
    EXPECT_FALSE(state().pending());
    renderer->set_depth_mode(1);
    renderer->set_depth_write(false);
    renderer->set_cull_mode(3);
    EXPECT_FALSE(state().pending());
    EXPECT_FALSE(state().depth_dirty);
    EXPECT_FALSE(state().rasterizer.dirty);
}

TEST_F(DeviceState, ChangeUndoneBeforeTheDrawStaysDirtyAndFindsTheCachedObject) {
    renderer->set_wireframe(false);
    renderer->draw_vertices(4);
    // The draw above has already cached the object for wireframe off, so this size includes it.
    std::size_t cached = state().rasterizer.cache.size();
    renderer->set_wireframe(true);
    // Each of the two calls differs from the description at its moment, so the flag stays set
    // although the net change is none.
    renderer->set_wireframe(false);
    EXPECT_TRUE(state().rasterizer.dirty);
    int before = state().state_lookups();
    renderer->draw_vertices(4);
    EXPECT_FALSE(state().rasterizer.dirty);
    EXPECT_GT(state().state_lookups(), before);
    EXPECT_EQ(state().rasterizer.cache.size(), cached);
}

TEST_F(DeviceState, BlendingOffStaysOffAfterSetBlendAlphaWithTheEnabledObjectCached) {
    renderer->set_blend_alpha();
    EXPECT_EQ(pixel(), kBlended);  // the enabled object is now cached
    renderer->set_blend(0, 0, 0);
    renderer->set_blend_alpha();
    EXPECT_EQ(pixel(), kUnblended);
    // set_blend_alpha did not undo the switch-off above; a blend given for target 0 does.
    renderer->set_target_blend(0, 5, 6, 1, 15);
    EXPECT_EQ(pixel(), kBlended);
}

// Switched off and drawn at once, blending is off for that draw: the state
// made for it is a valid one.
TEST_F(DeviceState, BlendingOffAppliesToTheNextDraw) {
    renderer->set_blend_alpha();
    EXPECT_EQ(pixel(), kBlended);
    renderer->set_blend(0, 0, 0);
    EXPECT_EQ(pixel(), kUnblended);
    EXPECT_FALSE(state().blend.desc.render_target[0].blend_enable);
}

TEST_F(DeviceState, TargetBlendAboveZeroTurnsIndependentBlendingOnAndSetBlendOff) {
    renderer->set_target_blend(2, 5, 6, 1, 15);
    EXPECT_TRUE(state().blend.desc.independent_blend_enable);
    renderer->set_blend(5, 6, 1);
    EXPECT_FALSE(state().blend.desc.independent_blend_enable);
}

TEST_F(DeviceState, FirstDrawUsesTheTestStateAndADrawAfterAnySetterTheDeviceState) {
    EXPECT_EQ(pixel(), kUnblended);  // the test state's blend object is not bound
    // A setter that has nothing to do with blending is enough: the next draw binds the blend
    // object too.
    renderer->set_cull_mode(1);
    EXPECT_EQ(pixel(), kBlended);
}

TEST_F(DeviceState, SecondDrawWithNothingPendingMakesNoLookup) {
    renderer->set_depth_mode(0);
    renderer->draw_vertices(4);
    int lookups = state().state_lookups();
    renderer->draw_vertices(4);
    EXPECT_EQ(state().state_lookups(), lookups);
}

TEST_F(DeviceState, PopRestoresARecordedViewButNotASingleTargetBinding) {
    Texture a(renderer.get()), b(renderer.get()), other_target(renderer.get());
    a.create_render_target(2, 2, 6);
    b.create_render_target(2, 2, 6);
    other_target.create_render_target(2, 2, 6);
    Context* c = renderer->get_context();
    ShaderResourceView* first = a.get_resource_view();
    // Bound on the context alone, with no call to record_resources; the snapshot still has to
    // bring this view back.
    c->ps_set_shader_resources(0, 1, &first);
    renderer->push_state();
    // What the texture connector's bind_resource does: bind and record.
    ShaderResourceView* second = b.get_resource_view();
    c->ps_set_shader_resources(0, 1, &second);
    state().record_resources(0, &second, 1);
    renderer->bind_single_target(&other_target);  // the immediate renderer's path: not recorded
    renderer->pop_state();
    Ref<ShaderResourceView> bound;
    c->ps_get_shader_resources(0, 1, &bound);
    EXPECT_EQ(bound.get(), a.get_resource_view());
    Ref<RenderTargetView> views[1];
    c->om_get_render_targets(1, views, nullptr);
    EXPECT_EQ(views[0].get(), other_target.get_target_view());
    // other_target dies at the end of this test, so the fixture's target is bound again first.
    renderer->bind_single_target(target.get());
}

TEST_F(DeviceState, HundredAndFiftyNestedPushesKeepEverySnapshot) {
    for (int i = 0; i < 150; ++i) {
        renderer->set_depth_bias(static_cast<float>(i));
        renderer->push_state();
    }
    // 150 pushes on top of the base record. Each bias was set before its push, so the pops below
    // give the values back from 149 down to 0.
    EXPECT_EQ(state().get_snapshots().size(), 151u);
    for (int i = 149; i >= 0; --i) {
        renderer->pop_state();
        EXPECT_EQ(state().rasterizer.desc.depth_bias, i);
    }
    renderer->pop_state();  // the base record stays
    EXPECT_EQ(state().get_snapshots().size(), 1u);
}

TEST_F(DeviceState, IndexedDrawOf36IndicesWithVertexCountZeroCounts36Vertices) {
    renderer->begin_frame();
    std::uint16_t indices[36] = {};
    BufferDesc d;
    d.byte_width = sizeof indices;
    d.bind_flags = Bind::index_buffer;
    SubresourceData init{indices, 0, 0};
    Ref<Buffer> ib;
    ASSERT_EQ(renderer->get_device()->create_buffer(d, &init, &ib), Result::ok);
    renderer->get_context()->ia_set_index_buffer(ib.get(), Formats::r16_uint, 0);
    // The last argument is the vertex count; at zero the index count stands in for it in the
    // statistics.
    state().draw_indexed(36, 0, 0, 0);
    Statistics s;
    renderer->get_statistics(&s);
    EXPECT_EQ(s.draw_calls, 1);
    EXPECT_EQ(s.vertex_count, 36);
    EXPECT_EQ(s.index_count, 36);
}

}  // namespace
