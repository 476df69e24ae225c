/*
 * Pushes one layer's stored render state to the connector, so what is drawn next uses it, until
 * another state is set or popped.
 */
#include "render/RenderLayer.h"

#include "core/Holders.h"

namespace OrvEngine {

void RenderLayer::apply() const {
    OrvRenderer::RendererConnector* gpu = renderer ? renderer->connector : nullptr;
    if (!gpu)
        return;
    gpu->set_depth_write(depth_write);
    gpu->set_depth_mode(depth_mode);
    gpu->set_wireframe(wireframe);
    gpu->set_depth_bias(depth_bias);
    gpu->set_cull_mode(static_cast<int>(cull_mode));
    gpu->set_blend(blend.source, blend.destination, blend.operation);
    gpu->set_blend_alpha_channel(alpha_blend.source, alpha_blend.destination, alpha_blend.operation);
    // Other ids stop here, so 99 and 120 get only the shared blend, while 100 and 119 go on.
    if (id < first_particle_id || id >= particle_id_end)
        return;
    // Target 0 is written whole, the others in green only.
    for (int target = 0; target < target_count; ++target)
        gpu->set_target_blend(target, blend.source, blend.destination, blend.operation, target == 0 ? 15 : 2);
}

}  // namespace OrvEngine
