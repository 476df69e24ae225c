/*
 * Holds the pending depth, blend and rasterizer descriptions and turns them into bound GPU state
 * just before a draw. A setter edits a description, marks it changed and calls switch_entries,
 * which raises apply_first; the next draw then runs apply_all, which clears it again. The marking
 * has to come first, because switch_entries looks only at the dirty flags. A stack of snapshots
 * carries the bindings and descriptions across push_state and pop_state, and its top also receives
 * what the record functions report. The context arrives later than the constructor, and draws and
 * pops test for it, while setters work without it.
 */
#include "RendererDeviceState.h"

#include "OrvOs/Report.h"
#include "Renderer.h"

namespace OrvRenderer {

using namespace OrvGpu;

// ---- blend and rasterizer states ----

DeviceBlendState::DeviceBlendState() {
    // Only target 0 has blending switched on here, while the loop gives factors and a full write
    // mask to every target. With independent blending off, the device uses target 0's entry for
    // all of them.
    desc.render_target[0].blend_enable = true;
    for (RenderTargetBlendDesc& t : desc.render_target) {
        t.src_blend = Blend::src_alpha;
        t.dest_blend = Blend::inv_src_alpha;
        t.blend_op = BlendOp::add;
        t.src_blend_alpha = Blend::one;
        t.dest_blend_alpha = Blend::one;
        t.blend_op_alpha = BlendOp::add;
        t.render_target_write_mask = 15;
    }
    key = compute_key();
}

// Packs the description into the number that identifies it. The low 24 bits hold six fields of
// target 0, four bits each, so a field value must stay below 16 or it carries into its neighbour.
// Above them sit the independent flag and four times the summed write masks of targets 0 to 2.
// With the constructor's masks and the flag off that is 4 * (15 + 15 + 15) = 180, which still fits
// the top eight bits.
std::uint32_t DeviceBlendState::compute_key() {
    const RenderTargetBlendDesc& t = desc.render_target[0];
    std::uint32_t m = std::uint32_t(desc.render_target[0].render_target_write_mask) +
                      desc.render_target[1].render_target_write_mask + desc.render_target[2].render_target_write_mask;
    std::uint32_t k = std::uint32_t(desc.independent_blend_enable) + 4 * m;
    k = k * 16 + static_cast<std::uint32_t>(t.blend_op_alpha);
    k = k * 16 + static_cast<std::uint32_t>(t.dest_blend_alpha);
    k = k * 16 + static_cast<std::uint32_t>(t.src_blend_alpha);
    k = k * 16 + static_cast<std::uint32_t>(t.blend_op);
    k = k * 16 + static_cast<std::uint32_t>(t.dest_blend);
    return k * 16 + static_cast<std::uint32_t>(t.src_blend);
}

Ref<BlendState> DeviceBlendState::create(Renderer& renderer) {
    Ref<BlendState> made;
    Result r = renderer.get_device()->create_blend_state(desc, &made);
    if (r != Result::ok) {
        // Drawing goes on without the state.
        OrvOs::report_format("FAILED TO CREATE BLEND STATE: %s\n", error_text(r));
    }
    return made;
}

void DeviceBlendState::bind(Renderer& renderer, BlendState* state) {
    // A factor of all ones leaves colours unscaled for blends that use the constant factor, and
    // the full sample mask lets every sample be written.
    const float factor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    renderer.get_context()->om_set_blend_state(state, factor, 0xFFFFFFFF);
}

DeviceRasterizerState::DeviceRasterizerState() {
    desc.fill_mode = Fill::solid;
    desc.cull_mode = Cull::none;
    desc.front_counter_clockwise = true;
    desc.depth_bias = 0;
    desc.depth_bias_clamp = 10.0f;
    desc.slope_scaled_depth_bias = 1.0f;
    desc.depth_clip_enable = false;
    key = compute_key();
}

// Gives each field its own bit range: cull mode from bit 0, fill mode from 6, scissor from 12,
// depth bias from 18 and winding at 24. Depth bias thus has six bits, and values from 0 to 63 stay
// clear of the winding bit; a bias of 2 adds 2 * 262144 = 524288. The bias clamp, slope scale and
// depth clip are left out because no setter here changes them, so a new setter for one of them
// must also extend the key.
std::uint32_t DeviceRasterizerState::compute_key() {
    return std::uint32_t(desc.front_counter_clockwise) * (1u << 24) +
           static_cast<std::uint32_t>(desc.depth_bias) * (1u << 18) + std::uint32_t(desc.scissor_enable) * (1u << 12) +
           static_cast<std::uint32_t>(desc.fill_mode) * (1u << 6) + static_cast<std::uint32_t>(desc.cull_mode);
}

Ref<RasterizerState> DeviceRasterizerState::create(Renderer& renderer) {
    Ref<RasterizerState> made;
    renderer.get_device()->create_rasterizer_state(desc, &made);
    return made;  // null binds the device's default
}

void DeviceRasterizerState::bind(Renderer& renderer, RasterizerState* state) {
    renderer.get_context()->rs_set_state(state);
}

// ---- the device state ----

RendererDeviceState::RendererDeviceState(Renderer& owner) : renderer(owner) {
    depth_desc.depth_enable = false;
    depth_desc.depth_write_mask = 1;
    depth_desc.depth_func = Comparison::less;
    depth_desc.stencil_enable = false;
    // Room for 100 records up front, so pushes up to that depth do not move the existing
    // snapshots.
    snapshots.reserve(100);
    // The base record. The record functions and push_state use snapshots.back() without a check,
    // so the stack must never be empty; pop_state refuses to remove this one.
    snapshots.emplace_back();
    snapshots.back().depth = depth_desc;
    snapshots.back().blend = blend.desc;
    snapshots.back().rasterizer = rasterizer.desc;
}

// The pointer is kept without ownership, so the context has to outlive its use here. Changes made
// by setters before this call stay pending and reach the GPU with the first draw after it.
void RendererDeviceState::on_device_loaded(Context* c) { context = c; }

// Only ever raises the flag. Lowering it is left to apply_all and pop_state, which have by then
// applied all three parts.
void RendererDeviceState::switch_entries() {
    if (depth_dirty || blend.dirty || rasterizer.dirty)
        apply_first = true;
}

void RendererDeviceState::depth_changed() {
    // The key is the enable bit plus ten times the write mask plus 3: depth off with writes on
    // gives 0 + 10 + 3 = 13, the initial depth_key_value, and depth on with writes on gives 14.
    // The smallest key is 3, so it never equals the initial applied key of 0 and the first change
    // always counts. The comparison function and stencil flag are not part of it, since no setter
    // changes them.
    std::uint32_t k = std::uint32_t(depth_desc.depth_enable) + 10 * depth_desc.depth_write_mask + 3;
    depth_key_value = k;
    // Going back to the applied key does not clear an earlier mark. Switching from 13 to 14 and
    // back before a draw costs one lookup and binds the same state again.
    if (k != depth_applied_key)
        depth_dirty = true;
    switch_entries();
}

void RendererDeviceState::apply_depth() {
    // When only blend or rasterizer changed, the bound depth state is left alone, including one
    // bound directly on the context.
    if (!depth_dirty)
        return;
    ++depth_lookups;
    auto found = depth_cache.find(depth_key_value);
    if (found == depth_cache.end()) {
        Ref<DepthStencilState> made;
        // Only successful creations enter the cache, so a description that failed is tried again
        // the next time it is applied.
        if (renderer.get_device()->create_depth_stencil_state(depth_desc, &made) == Result::ok)
            found = depth_cache.emplace(depth_key_value, made).first;
    }
    if (found != depth_cache.end())
        depth_current = found->second;  // a failed creation keeps the previous object
    // The key counts as applied even after a failed creation, so setting the same values again
    // does not retry at every draw.
    depth_applied_key = depth_key_value;
    depth_dirty = false;
    context->om_set_depth_stencil_state(depth_current.get(), 0);
}

void RendererDeviceState::apply_all() {
    apply_depth();
    blend.apply(renderer);
    rasterizer.apply(renderer);
    apply_first = false;
}

void RendererDeviceState::draw(std::uint32_t vertex_count, std::uint32_t start_vertex) {
    // Returning before the counters keeps draws without a context out of the statistics, and
    // leaves pending changes pending.
    if (!context)
        return;
    if (apply_first)
        apply_all();
    draw_calls += 1;
    vertices += static_cast<std::int32_t>(vertex_count);
    // A draw without indices counts each vertex as one index as well, so 6 vertices add 6 to both
    // counters.
    indices += static_cast<std::int32_t>(vertex_count);
    context->draw(vertex_count, start_vertex);
}

void RendererDeviceState::draw_indexed(std::uint32_t index_count, std::uint32_t start_index, std::int32_t base_vertex,
                                       std::uint32_t vertex_count) {
    if (!context)
        return;
    if (apply_first)
        apply_all();
    draw_calls += 1;
    indices += static_cast<std::int32_t>(index_count);
    // A vertex_count of zero means the caller does not know it, and the index count stands in: 36
    // indices with 0 vertices add 36 to both counters.
    vertices += static_cast<std::int32_t>(vertex_count ? vertex_count : index_count);
    context->draw_indexed(index_count, start_index, base_vertex);
}

void RendererDeviceState::set_topology(int kind) {
    if (!context)
        return;
    static const Topology table[] = {Topology::triangle_list, Topology::line_list, Topology::point_list,
                                     Topology::triangle_strip};
    Topology t = (kind >= 0 && kind < 4) ? table[kind] : static_cast<Topology>(kind);
    context->ia_set_primitive_topology(t);
    // Records what the context reports instead of the requested value, so the snapshot agrees with
    // the real binding even when the request was not taken.
    record_topology(context->ia_get_primitive_topology());
}

void RendererDeviceState::record_topology(Topology topology) { snapshots.back().topology = topology; }

void RendererDeviceState::record_resources(int first, ShaderResourceView* const* views, int count) {
    Snapshot& top = snapshots.back();
    for (int i = 0; i < count; ++i)
        if (first + i >= 0 && first + i < 8)
            top.resources[first + i] = Ref<ShaderResourceView>::share(views[i]);
}

void RendererDeviceState::record_targets(RenderTargetView* const* views, int count, DepthStencilView* depth) {
    Snapshot& top = snapshots.back();
    // Slots from count upward are set to null, so targets of an earlier, larger set do not come
    // back at a later pop_state.
    for (int i = 0; i < 8; ++i)
        top.targets[i] = Ref<RenderTargetView>::share(i < count ? views[i] : nullptr);
    top.depth_view = Ref<DepthStencilView>::share(depth);
}

// ---- setters ----

void RendererDeviceState::set_depth_mode(std::uint8_t mode) {
    depth_desc.depth_enable = mode != 0;
    depth_changed();
}

void RendererDeviceState::set_depth_write(bool on) {
    depth_desc.depth_write_mask = on ? 1 : 0;
    depth_changed();
}

void RendererDeviceState::set_cull_mode(int mode) {
    // The number is cast without a range check, so callers must pass a value of the GPU layer's
    // own enumeration.
    rasterizer.desc.cull_mode = static_cast<Cull>(mode);
    rasterizer.changed();
    switch_entries();
}

void RendererDeviceState::set_wireframe(bool on) {
    rasterizer.desc.fill_mode = on ? Fill::wireframe : Fill::solid;
    rasterizer.changed();
    switch_entries();
}

void RendererDeviceState::set_front_counter_clockwise(bool on) {
    rasterizer.desc.front_counter_clockwise = on;
    rasterizer.changed();
    switch_entries();
}

void RendererDeviceState::set_scissor_enable(bool on) {
    rasterizer.desc.scissor_enable = on;
    rasterizer.changed();
    switch_entries();
}

void RendererDeviceState::set_depth_bias(float bias) {
    // The fraction is lost, so 0.9 and 0 give the same state. The truncated value must fit 32
    // bits, as the conversion is undefined otherwise.
    rasterizer.desc.depth_bias = static_cast<std::int32_t>(bias);  // toward zero
    rasterizer.changed();
    switch_entries();
}

namespace {

// Changes the colour factors and operation of target 0 only; its alpha factors, write mask and
// enable flag stay as they are, and so do the other targets.
void set_factors(BlendDesc& d, int source, int destination, int operation) {
    d.render_target[0].src_blend = static_cast<Blend>(source);
    d.render_target[0].dest_blend = static_cast<Blend>(destination);
    d.render_target[0].blend_op = static_cast<BlendOp>(operation);
}

}  // namespace

void RendererDeviceState::set_blend_alpha() { set_factors(blend.desc, 5, 6, 1), blend.changed(), switch_entries(); }
// Destination factor 2 is one, as set_blend's off case uses it, so the target's colour is kept in
// full and the source is added to it.
void RendererDeviceState::set_blend_additive() { set_factors(blend.desc, 5, 2, 1), blend.changed(), switch_entries(); }
// Same factors as set_blend_alpha; only the operation differs.
void RendererDeviceState::set_blend_min() { set_factors(blend.desc, 5, 6, 4), blend.changed(), switch_entries(); }

void RendererDeviceState::set_blend(int source, int destination, int operation) {
    // Blending off keeps factors a device accepts (one, zero, add: the same
    // result); zero factors would make no state, and the draw would go on
    // with the blending before.
    if (source == 0)
        set_factors(blend.desc, 2, 1, 1);
    else
        set_factors(blend.desc, source, destination, operation);
    // Makes target 0's entry count for all targets again, which cancels the separate settings made
    // by set_target_blend. Those must therefore be set after this call.
    blend.desc.independent_blend_enable = false;
    if (source == 0)
        blend.desc.render_target[0].blend_enable = false;
    blend.changed();
    switch_entries();
}

void RendererDeviceState::set_target_blend(int index, int source, int destination, int operation,
                                           std::uint8_t write_mask) {
    if (index < 0 || index > 7)
        return;
    RenderTargetBlendDesc& t = blend.desc.render_target[index];
    t.blend_enable = true;
    t.src_blend = static_cast<Blend>(source);
    t.dest_blend = static_cast<Blend>(destination);
    t.blend_op = static_cast<BlendOp>(operation);
    t.render_target_write_mask = write_mask;
    // Entries above 0 are ignored by the device unless independent blending is on. Index 0 leaves
    // the flag alone, as its entry is used in both modes.
    if (index > 0)
        blend.desc.independent_blend_enable = true;
    blend.changed();
    switch_entries();
}

void RendererDeviceState::set_blend_alpha_channel(int source, int destination, int operation) {
    RenderTargetBlendDesc& t = blend.desc.render_target[0];
    t.src_blend_alpha = static_cast<Blend>(source);
    t.dest_blend_alpha = static_cast<Blend>(destination);
    t.blend_op_alpha = static_cast<BlendOp>(operation);
    blend.desc.independent_blend_enable = false;
    blend.changed();
    switch_entries();
}

// ---- the snapshot stack ----

void RendererDeviceState::capture(Snapshot& s) {
    blend.apply(renderer);
    context->vs_get_shader(&s.vertex_shader);
    context->gs_get_shader(&s.geometry_shader);
    context->ps_get_shader(&s.pixel_shader);
    context->ia_get_input_layout(&s.input_layout);
    s.topology = context->ia_get_primitive_topology();
    context->ia_get_vertex_buffers(0, 8, s.vertex_buffers, s.strides, s.offsets);
    context->vs_get_constant_buffers(0, 8, s.vertex_constants);
    context->ps_get_constant_buffers(0, 8, s.pixel_constants);
    context->ia_get_index_buffer(&s.index_buffer, &s.index_format, &s.index_offset);
    context->om_get_render_targets(8, s.targets, &s.depth_view);
    context->ps_get_shader_resources(0, 8, s.resources);
    s.depth = depth_desc;
    s.blend = blend.desc;
    s.rasterizer = rasterizer.desc;
}

void RendererDeviceState::push_state() {
    // Grow first, then capture into the former top, so growing never leaves
    // a stale reference.
    snapshots.push_back(snapshots.back());
    if (context)
        capture(snapshots[snapshots.size() - 2]);
    // The new top starts as a copy of the captured record, so a target or resource that nobody
    // records before the pop compares equal and is not bound again. On the first push, record 0 is
    // captured and record 1 becomes its copy.
    snapshots.back() = snapshots[snapshots.size() - 2];
}

void RendererDeviceState::pop_state() {
    if (snapshots.size() <= 1)
        return;  // only the base record: a caller error
    // Comes before the record is removed and anything is rebound, so that whatever the flush draws
    // still uses the inner state.
    renderer.flush_immediate();
    Snapshot popped = std::move(snapshots.back());
    snapshots.pop_back();
    if (!context)
        return;
    const Snapshot& t = snapshots.back();
    // From here popped stands for what is bound now. Shaders, layout and topology are read afresh,
    // since they may have changed without being recorded; targets and resources are compared by
    // what the record functions stored.
    context->vs_get_shader(&popped.vertex_shader);
    context->gs_get_shader(&popped.geometry_shader);
    context->ps_get_shader(&popped.pixel_shader);
    context->ia_get_input_layout(&popped.input_layout);
    popped.topology = context->ia_get_primitive_topology();
    context->ia_get_vertex_buffers(0, 8, popped.vertex_buffers, popped.strides, popped.offsets);

    if (!(popped.vertex_shader == t.vertex_shader))
        context->vs_set_shader(t.vertex_shader.get());
    if (!(popped.geometry_shader == t.geometry_shader))
        context->gs_set_shader(t.geometry_shader.get());
    if (!(popped.pixel_shader == t.pixel_shader))
        context->ps_set_shader(t.pixel_shader.get());
    if (!(popped.input_layout == t.input_layout))
        context->ia_set_input_layout(t.input_layout.get());
    Buffer* buffers[8];
    for (int i = 0; i < 8; ++i)
        buffers[i] = t.vertex_buffers[i].get();
    // Vertex and constant buffers are set without a comparison, so a change in any slot, stride or
    // offset is undone.
    context->ia_set_vertex_buffers(0, 8, buffers, t.strides, t.offsets);
    if (popped.topology != t.topology)
        context->ia_set_primitive_topology(t.topology);
    for (int i = 0; i < 8; ++i)
        buffers[i] = t.vertex_constants[i].get();
    context->vs_set_constant_buffers(0, 8, buffers);
    for (int i = 0; i < 8; ++i)
        buffers[i] = t.pixel_constants[i].get();
    context->ps_set_constant_buffers(0, 8, buffers);
    if (!(popped.index_buffer == t.index_buffer))
        context->ia_set_index_buffer(t.index_buffer.get(), t.index_format, t.index_offset);
    if (!(popped.targets[0] == t.targets[0]) || !(popped.depth_view == t.depth_view)) {
        RenderTargetView* views[8];
        std::uint32_t count = 0;
        for (int i = 0; i < 8; ++i) {
            views[i] = t.targets[i].get();
            // The count reaches to the last target in use, with gaps left null: targets in slots 0
            // and 2 give a count of 3.
            if (views[i])
                count = i + 1;
        }
        context->om_set_render_targets(count, views, t.depth_view.get());
    }
    if (!(popped.resources[0] == t.resources[0]) && t.resources[0]) {
        ShaderResourceView* views[8];
        for (int i = 0; i < 8; ++i)
            views[i] = t.resources[i].get();
        context->ps_set_shader_resources(0, 8, views);
    }

    depth_desc = t.depth;
    // Marked by hand instead of through depth_changed, which would skip a key equal to the applied
    // one. The restore must bind even then, as apply_depth returns early when nothing is dirty.
    depth_dirty = true;
    depth_key_value = std::uint32_t(depth_desc.depth_enable) + 10 * depth_desc.depth_write_mask + 3;
    apply_depth();
    blend.desc = t.blend;
    blend.dirty = true;
    // The whole description was replaced, so the key has to be computed again before apply uses it
    // to choose the state.
    blend.key = blend.compute_key();
    blend.apply(renderer);
    rasterizer.desc = t.rasterizer;
    rasterizer.dirty = true;
    rasterizer.key = rasterizer.compute_key();
    rasterizer.apply(renderer);
    apply_first = false;
}

}  // namespace OrvRenderer
