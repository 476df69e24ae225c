// The renderer's pipeline state: the depth, blend and rasterizer
// descriptions that the connector's setters change field by field, applied
// from caches just before the next draw; the draw counters; and the stack of
// snapshots behind push_state / pop_state.
//
// Setters do no GPU work: they mark a description pending and switch the
// draw entries to apply-then-draw, so draws with nothing pending make no
// state lookup. Main thread only.
#pragma once

#include "DeviceState.h"

#include <cstdint>
#include <map>
#include <vector>

namespace OrvRenderer {

class Renderer;

struct Snapshot {
    OrvGpu::Topology topology = OrvGpu::Topology::triangle_list;
    OrvGpu::Ref<OrvGpu::VertexShader> vertex_shader;
    OrvGpu::Ref<OrvGpu::GeometryShader> geometry_shader;
    OrvGpu::Ref<OrvGpu::PixelShader> pixel_shader;
    OrvGpu::Ref<OrvGpu::InputLayout> input_layout;
    OrvGpu::Ref<OrvGpu::Buffer> vertex_buffers[8];
    std::uint32_t strides[8] = {};
    std::uint32_t offsets[8] = {};
    OrvGpu::Ref<OrvGpu::Buffer> vertex_constants[8];
    OrvGpu::Ref<OrvGpu::Buffer> pixel_constants[8];
    OrvGpu::Ref<OrvGpu::Buffer> index_buffer;
    OrvGpu::Format index_format = OrvGpu::Formats::r16_uint;
    std::uint32_t index_offset = 0;
    OrvGpu::Ref<OrvGpu::RenderTargetView> targets[8];
    OrvGpu::Ref<OrvGpu::DepthStencilView> depth_view;
    OrvGpu::Ref<OrvGpu::ShaderResourceView> resources[8];
    OrvGpu::DepthStencilDesc depth{};
    OrvGpu::BlendDesc blend{};
    OrvGpu::RasterizerDesc rasterizer{};
};

class RendererDeviceState {
public:
    explicit RendererDeviceState(Renderer& renderer);

    // The device's context, given once the device exists.
    void on_device_loaded(OrvGpu::Context* context);

    // The draw entries of every renderer draw.
    void draw(std::uint32_t vertex_count, std::uint32_t start_vertex);
    void draw_indexed(std::uint32_t index_count, std::uint32_t start_index, std::int32_t base_vertex,
                      std::uint32_t vertex_count);
    // 0 triangle list, 1 line list, 2 point list, 3 triangle strip; other
    // values go to the GPU layer, which refuses what it does not know.
    void set_topology(int kind);

    void set_depth_mode(std::uint8_t mode);
    void set_depth_write(bool on);
    void set_cull_mode(int mode);
    void set_wireframe(bool on);
    // Which winding faces front (the mesh drawer's mirrored matrices).
    void set_front_counter_clockwise(bool on);
    void set_scissor_enable(bool on);
    void set_depth_bias(float bias);
    void set_blend_alpha();
    void set_blend_additive();
    void set_blend_min();
    void set_blend(int source, int destination, int operation);
    void set_target_blend(int index, int source, int destination, int operation, std::uint8_t write_mask);
    void set_blend_alpha_channel(int source, int destination, int operation);

    void push_state();
    void pop_state();

    // What bindings that must survive pop_state write into the top snapshot.
    void record_resources(int first, OrvGpu::ShaderResourceView* const* views, int count);
    void record_targets(OrvGpu::RenderTargetView* const* views, int count, OrvGpu::DepthStencilView* depth);
    void record_topology(OrvGpu::Topology topology);

    void zero_counters() { draw_calls = vertices = indices = 0; }
    std::uint32_t depth_key() const { return depth_key_value; }
    bool pending() const { return apply_first; }
    int state_lookups() const { return depth_lookups + blend.lookups + rasterizer.lookups; }
    const std::vector<Snapshot>& get_snapshots() const { return snapshots; }

    // The depth part, written out.
    bool depth_dirty = false;
    std::uint32_t depth_key_value = 13;
    OrvGpu::DepthStencilDesc depth_desc{};
    OrvGpu::Ref<OrvGpu::DepthStencilState> depth_current;
    std::uint32_t depth_applied_key = 0;
    std::map<std::uint32_t, OrvGpu::Ref<OrvGpu::DepthStencilState>> depth_cache;
    int depth_lookups = 0;

    DeviceBlendState blend;
    DeviceRasterizerState rasterizer;

    std::int32_t draw_calls = 0;
    std::int32_t vertices = 0;
    std::int32_t indices = 0;

private:
    void depth_changed();
    void apply_depth();
    void apply_all();
    void switch_entries();
    void capture(Snapshot& s);

    Renderer& renderer;
    OrvGpu::Context* context = nullptr;
    std::vector<Snapshot> snapshots;
    bool apply_first = false;  // the draw entries' apply-then-draw form
};

}  // namespace OrvRenderer
