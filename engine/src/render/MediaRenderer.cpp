#include "render/MediaRenderer.h"

#include "engine/Holders.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "scene/Camera.h"

namespace OrvEngine {

MediaRenderer::MediaRenderer(const EngineSystems& systems)
    : renderer(systems.renderer), resources(systems.resource_factory), lua(systems.lua) {
    if (renderer && renderer->connector)
        immediate = renderer->connector->get_intermediate_renderer();
    canvases.reserve(128);
    reset_canvas();
}

void MediaRenderer::reset_canvas() {
    canvases.clear();
    canvases.emplace_back();
}

void MediaRenderer::begin() {
    if (immediate)
        immediate->begin();
    push();
}

void MediaRenderer::update_canvas(const Canvas& parent, Canvas& child) {
    child.parent_local = parent.local;
    child.base = parent.local * parent.base;
    child.local = Matrix::identity();
    child.texture_id = parent.texture_id;
    child.depth_offset = parent.depth_offset;
}

void MediaRenderer::push() {
    if (canvases.size() >= max_canvases)
        return;
    Canvas copy = canvases.back();
    copy.extra_pops = 0;
    update_canvas(canvases.back(), copy);
    canvases.push_back(copy);
}

void MediaRenderer::pop() {
    if (canvases.size() < 2)
        return;
    const Canvas removed = canvases.back();
    canvases.pop_back();
    restore_canvas(removed, canvases.back());
    for (int i = 0; i < removed.extra_pops; ++i)
        pop();
}

// The drawer keeps the state a canvas set until a pop re-sends the new top's.
void MediaRenderer::restore_canvas(const Canvas& removed, Canvas& t) {
    t.local = removed.parent_local;
    OrvRenderer::RendererConnector* device = renderer ? renderer->connector : nullptr;
    if (immediate)
        immediate->set_color(t.colour[0], t.colour[1], t.colour[2], t.colour[3] * t.blend_alpha);
    if (device)
        device->set_scissor_enable(t.scissor_enabled);
    if (immediate)
        immediate->set_scissor_rect(t.scissor[0], t.scissor[1], t.scissor[2], t.scissor[3]);
    if (device)
        device->set_depth_bias(t.depth_offset);
    if (immediate) {
        immediate->set_texture_scale(t.texture_scale[0], t.texture_scale[1]);
        immediate->set_texture_alpha(t.texture_alpha);
        immediate->set_alpha_solid(t.alpha_solid);
        if (removed.texture_id != t.texture_id) {
            Resource* resource = resources ? resources->find_resource_by_id(t.texture_id) : nullptr;
            auto* texture = dynamic_cast<Texture*>(resource);
            immediate->set_texture(texture ? texture->texture : nullptr);
        }
    }
    apply_transform();
}

void MediaRenderer::apply_transform() {
    if (!immediate)
        return;
    const Matrix m = top().local * top().base;
    immediate->set_transform(m.data());
}

void MediaRenderer::set_camera(const OrvUtility::Camera& camera) {
    if (immediate)
        immediate->set_constant_buffer_0(&camera.shader_block);
    eye = camera.position;
    camera_direction = camera.look;
    inverse_view_projection = camera.inverse_view_projection;
    view_projection = camera.view_projection;
    yaw = camera.rotation_around_y;
    yaw_matrix = OrvMath::rotation_y(yaw);
    eye = OrvMath::transform_coord(eye, yaw_matrix);
}

}  // namespace OrvEngine
