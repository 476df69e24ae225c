// The canvas stack: pushes, pops and what a pop re-sends, the scaled canvas
// pairs, and the camera hand-over.
#include "render/MediaRenderer.h"

#include "core/Camera.h"
#include "core/CanvasSize.h"
#include "core/Holders.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include <algorithm>

namespace OrvEngine {

MediaRenderer::MediaRenderer(const EngineSystems& systems)
    : renderer(systems.renderer), resources(systems.resource_factory) {
    if (renderer && renderer->connector)
        immediate = renderer->connector->get_intermediate_renderer();
    // Room for more than max_canvases entries: clear keeps the storage and push stops at 127, so
    // pushes never move the canvases in memory.
    canvases.reserve(128);
    reset_canvas();
}

OrvRenderer::RendererConnector* MediaRenderer::device() const { return renderer ? renderer->connector : nullptr; }

// The stack is never left empty, which top() relies on.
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
    // The parent's whole transform moves into the child's base and its local starts at identity,
    // so the transform in force is the same before and after a push.
    child.base = parent.local * parent.base;
    child.local = Matrix::identity();
    child.texture_id = parent.texture_id;
    child.depth_offset = parent.depth_offset;
}

void MediaRenderer::push() {
    if (canvases.size() >= max_canvases)
        return;
    Canvas copy = canvases.back();
    // An inherited count would make this canvas's pop remove levels that belong to its parents.
    copy.extra_pops = 0;
    update_canvas(canvases.back(), copy);
    canvases.push_back(copy);
}

void MediaRenderer::pop() {
    if (canvases.size() < 2)
        return;
    // Copied before pop_back destroys it, because the restore and the loop below still need its
    // fields.
    const Canvas removed = canvases.back();
    canvases.pop_back();
    restore_canvas(removed, canvases.back());
    // Each extra level goes through a full pop, with its own restore, and the size check above
    // still protects the last canvas.
    for (int i = 0; i < removed.extra_pops; ++i)
        pop();
}

// The drawer keeps the state a canvas set until a pop re-sends the new top's.
void MediaRenderer::restore_canvas(const Canvas& removed, Canvas& t) {
    t.local = removed.parent_local;
    OrvRenderer::RendererConnector* connector = device();
    if (immediate)
        immediate->set_color(t.colour[0], t.colour[1], t.colour[2], t.colour[3] * t.blend_alpha);
    if (connector)
        connector->set_scissor_enable(t.scissor_enabled);
    if (immediate)
        immediate->set_scissor_rect(t.scissor[0], t.scissor[1], t.scissor[2], t.scissor[3]);
    if (connector)
        connector->set_depth_bias(t.depth_offset);
    if (immediate) {
        immediate->set_texture_scale(t.texture_scale[0], t.texture_scale[1]);
        immediate->set_texture_alpha(t.texture_alpha);
        immediate->set_alpha_solid(t.alpha_solid);
        // Binding sets the texture amount to 1: the canvas's alpha follows it.
        if (removed.texture_id != t.texture_id)
            rebind_texture();
    }
    apply_transform();
}

void MediaRenderer::rebind_texture() {
    if (!immediate)
        return;
    const Canvas& t = top();
    // The canvas keeps an id and not a pointer, so a texture that can no longer be found binds
    // none.
    Resource* resource = resources && t.texture_id != 0 ? resources->find_resource_by_id(t.texture_id) : nullptr;
    auto* texture = dynamic_cast<Texture*>(resource);
    immediate->set_texture(texture ? texture->texture : nullptr);
    immediate->set_texture_alpha(t.texture_alpha);
}

void MediaRenderer::apply_transform() {
    if (!immediate)
        return;
    const Matrix m = transform();
    immediate->set_transform(m.data());
}

OrvMath::Vector2 MediaRenderer::target_size() const {
    OrvRenderer::RendererConnector* connector = device();
    int w = connector ? connector->get_width() : 0;
    int h = connector ? connector->get_height() : 0;
    // The fallback also keeps scaled_ratio from dividing by a zero width or height.
    if (w <= 0 || h <= 0)
        return {static_cast<float>(canvas_width), static_cast<float>(canvas_height)};
    return {static_cast<float>(w), static_cast<float>(h)};
}

// Steps 1 to 4 of fitting the virtual screen to the back buffer; the scaled
// canvas damps above 1.4 by 0.4, the ratio query above 1.5 by 0.5.
OrvMath::Vector2 MediaRenderer::scaled_ratio(float damp_above, float damp_by) const {
    const OrvMath::Vector2 size = target_size();
    float sx = static_cast<float>(canvas_width) / size.x;
    float sy = static_cast<float>(canvas_height) / size.y;
    const float a = 1.7777778f / (size.x / size.y);
    if (a < 0.5f) {
        const float f = (a + 0.5f) * -2.0f + 1.0f;
        sx /= f;
        sy /= f;
    }
    const float m = std::max(sx, sy);
    // Each caller's pair differs by 1, so the divisor starts at 1 and the ratio does not jump at
    // the threshold. A 960 × 540 target gives 2 on both axes; with 1.4 and 0.4 that becomes 2 /
    // 1.6 = 1.25.
    if (m > damp_above) {
        sx /= (m - damp_by);
        sy /= (m - damp_by);
    }
    float rx = canvas_scale * sx, ry = canvas_scale * sy;
    const float n = std::min(rx, ry);
    // Dividing both by the smaller keeps their proportion: at canvas scale 1, a 2560 × 1080 target
    // gives 0.75 and 1, which become 1 and 1.333. The canvas scale is already included, so a scale
    // of 0.5 on a 1920 × 1080 target still ends at 1.
    if (n < 1.0f) {
        rx /= n;
        ry /= n;
    }
    return {rx, ry};
}

OrvMath::Vector2 MediaRenderer::push_scaled_canvas(float x, float y) {
    const OrvMath::Vector2 r = scaled_ratio(1.4f, 0.4f);
    // Tested for both levels at once: a single push that succeeded alone would leave extra_pops on
    // the wrong canvas.
    if (canvases.size() < max_canvases - 1) {
        push();
        // With row vectors the scaling applies first, so x and y are not multiplied by the ratio.
        // Hidden canvases are still pushed, only moved 10000 units along y, so the matching pop
        // stays balanced.
        canvases.back().local =
            OrvMath::scaling(r.x, r.y, 1.0f) * OrvMath::translation(x, y + (hidden ? 10000.0f : 0.0f), 0.0f);
        // The second level takes the scale and offset into its base, leaving an identity local for
        // whatever the script adds.
        push();
        canvases.back().extra_pops = 1;
        canvases.back().scaled_ratio[0] = r.x;
        canvases.back().scaled_ratio[1] = r.y;
        // push sends nothing, so the drawer would otherwise keep the old transform.
        apply_transform();
    }
    return r;
}

void MediaRenderer::set_camera(const OrvUtility::Camera& camera) {
    if (immediate)
        immediate->set_constant_buffer_0(&camera.shader_block);
    // Kept even without an immediate drawer, so the queries still have a camera to work with.
    eye = camera.position;
    camera_direction = camera.look;
    inverse_view_projection = camera.inverse_view_projection;
    view_projection = camera.view_projection;
    yaw = camera.rotation_around_y;
    yaw_matrix = OrvMath::rotation_y(yaw);
    // The yaw matrix has to be built first. From here on eye is the camera position turned by the
    // yaw, while camera_direction stays as the camera gave it.
    eye = OrvMath::transform_coord(eye, yaw_matrix);
}

}  // namespace OrvEngine
