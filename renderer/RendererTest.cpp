/*
 * Creates a fixed set of GPU states and binds all but the blend state straight on the context,
 * without going through RendererDeviceState. The device and context must exist, as neither is
 * checked. The objects are kept in members, which hold them for as long as this object lives.
 */
#include "RendererTest.h"

#include "Renderer.h"

namespace OrvRenderer {

using namespace OrvGpu;

void RendererTest::apply_default_state() {
    Device* device = renderer.get_device();
    Context* context = renderer.get_context();
    BlendDesc bd;
    bd.render_target[0] = {true,
                           Blend::src_alpha,
                           Blend::inv_src_alpha,
                           BlendOp::add,
                           Blend::src_alpha,
                           Blend::inv_src_alpha,
                           BlendOp::add,
                           15};
    // Created but not bound, so the context keeps whatever blend state it has.
    device->create_blend_state(bd, &blend_state);

    struct Row {
        Filter filter;
        Address address;
        std::uint32_t anisotropy;
        Comparison comparison;
        float max_lod;
    };
    const Row rows[4] = {{Filters::min_mag_mip_linear, Address::wrap, 4, Comparison::never, 200.0f},
                         {Filters::comparison_min_mag_point_mip_linear, Address::wrap, 4, Comparison::less, 2000.0f},
                         {Filters::min_mag_mip_point, Address::wrap, 1, Comparison::never, 200.0f},
                         {Filters::min_mag_mip_linear, Address::clamp, 4, Comparison::never, 200.0f}};
    SamplerState* bound[4] = {};
    for (int i = 0; i < 4; ++i) {
        SamplerDesc sd;
        sd.filter = rows[i].filter;
        sd.address_u = sd.address_v = sd.address_w = rows[i].address;
        sd.max_anisotropy = rows[i].anisotropy;
        sd.comparison_func = rows[i].comparison;
        sd.mip_lod_bias = 0.0f;
        for (float& c : sd.border_color)
            c = 0.0f;
        sd.min_lod = 0.0f;
        sd.max_lod = rows[i].max_lod;
        device->create_sampler_state(sd, &samplers[i]);
        // The array holds plain pointers for the single bind call below; ownership stays with
        // samplers.
        bound[i] = samplers[i].get();
    }
    context->ps_set_samplers(0, 4, bound);

    DepthStencilDesc dd;
    dd.depth_enable = false;
    dd.depth_write_mask = 1;
    dd.depth_func = Comparison::less;
    device->create_depth_stencil_state(dd, &depth_state);
    context->om_set_depth_stencil_state(depth_state.get(), 0);

    RasterizerDesc rd;
    rd.fill_mode = Fill::solid;
    rd.cull_mode = Cull::none;
    // The opposite of the winding that DeviceRasterizerState starts with. Culling is off in both,
    // so no faces are dropped either way.
    rd.front_counter_clockwise = false;
    rd.depth_clip_enable = false;
    device->create_rasterizer_state(rd, &rasterizer_state);
    context->rs_set_state(rasterizer_state.get());
}

}  // namespace OrvRenderer
