// The top canvas's transform and drawing state, and the position queries.
#include "render/MediaRenderer.h"

#include "core/CanvasSize.h"
#include "core/Holders.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/Video.h"

#include "OrvRenderer/TextureConnector.h"

#include <algorithm>
#include <cmath>

namespace OrvEngine {

// Gives identity when the inversion fails or when the first element of its result is infinite or
// NaN. Only that one element is tested, so callers get a usable matrix without checking for
// failure themselves.
Matrix MediaRenderer::inverse_or_identity(const Matrix& m) {
    Matrix out;
    if (!OrvMath::inverse(out, m) || !std::isfinite(out.m[0][0]))
        return Matrix::identity();
    return out;
}

// ---- transforms ----

void MediaRenderer::set_identity() {
    top().local = Matrix::identity();
    apply_transform();
}

void MediaRenderer::add_translation(float x, float y, float z) { add_transformation(OrvMath::translation(x, y, z)); }

void MediaRenderer::add_scaling(float x, float y, float z) { add_transformation(OrvMath::scaling(x, y, z)); }

void MediaRenderer::add_rotation_x(float angle) { add_transformation(OrvMath::rotation_x(angle)); }

void MediaRenderer::add_rotation_y(float angle) { add_transformation(OrvMath::rotation_y(angle)); }

void MediaRenderer::add_rotation_z(float angle) { add_transformation(OrvMath::rotation_z(angle)); }

// The other add_ methods all end here. The new matrix goes on the right of the local one, so the
// order of calls matters: a translation then a scaling is not the same as a scaling then a
// translation.
void MediaRenderer::add_transformation(const Matrix& matrix) {
    top().local = top().local * matrix;
    apply_transform();
}

// The point is subtracted from the eye as given, without the canvas's transform, so both must be
// in the same space. The look matrix is built at the origin and so carries no translation; its
// inverse turns the canvas without moving it.
void MediaRenderer::add_rotation_towards_viewport(float x, float y, float z) {
    const Vector3 d = OrvMath::normalize(eye - Vector3{x, y, z});
    const Matrix look = OrvMath::look_at_lh(Vector3{0, 0, 0}, d, Vector3{0, 1, 0});
    // A point at the eye, or straight above or below it, gives no look
    // frame with an inverse: the canvas then keeps its orientation.
    add_transformation(inverse_or_identity(look));
}

void MediaRenderer::add_rotation_normal(float x, float y, float z) {
    const Vector3 n{x, y, z};
    // The up vector follows the normal's z. A normal of (0, 1, 0) gives up (0, 0, 1), where a
    // fixed Y up would be parallel to the normal and leave no look frame.
    const Vector3 up = OrvMath::normalize(Vector3{0, n.z, 1});
    const Matrix look = OrvMath::look_at_lh(Vector3{0, 0, 0}, n, up) * OrvMath::rotation_x(-1.5707964f);
    add_transformation(look);
}

// ---- state ----

void MediaRenderer::set_scissor_rect(float x, float y, float w, float h) {
    Canvas& t = top();
    // Both sides must be under 1 to switch the scissor off: a width of 0 with a height of 5 still
    // enables it. The stored rectangle stays as it was.
    if (w < 1 && h < 1) {
        t.scissor_enabled = false;
    } else {
        const Matrix m = transform();
        const Vector3 a = OrvMath::transform_coord(Vector3{x, y, 0}, m);
        const Vector3 b = OrvMath::transform_coord(Vector3{x + w, y + h, 0}, m);
        const OrvMath::Vector2 size = target_size();
        // Canvas units become target pixels: with a canvas 1000 wide on a target 2000 wide, kx is
        // 2 and an x of 100 is stored as 200. The four values are two opposite corners, not a
        // corner and a size.
        const float kx = size.x / canvas_width, ky = size.y / canvas_height;
        t.scissor[0] = a.x * kx;
        t.scissor[1] = a.y * ky;
        t.scissor[2] = b.x * kx;
        t.scissor[3] = b.y * ky;
        if (immediate)
            immediate->set_scissor_rect(t.scissor[0], t.scissor[1], t.scissor[2], t.scissor[3]);
        t.scissor_enabled = true;
    }
    if (OrvRenderer::RendererConnector* connector = device())
        connector->set_scissor_enable(t.scissor_enabled);
}

// The texture must not be null, as it is read at once; its connector may be, and the size is then
// 0. Alpha and scale return to 1 here, so set them after the texture.
void MediaRenderer::bind_texture(Texture* texture) {
    Canvas& t = top();
    if (immediate)
        immediate->set_texture(texture->texture);
    t.texture_id = texture->id;
    t.texture_alpha = 1.0f;
    t.texture_scale[0] = t.texture_scale[1] = 1.0f;  // in the canvas only
    OrvRenderer::TextureConnector* c = texture->texture;
    // A negative size is raised to 0 before the cast, since -1 would become 4294967295.
    t.texture_width = c ? static_cast<std::uint32_t>(std::max(c->get_width(), 0)) : 0;
    t.texture_height = c ? static_cast<std::uint32_t>(std::max(c->get_height(), 0)) : 0;
}

void MediaRenderer::set_texture_resource(Texture* texture) {
    if (!texture) {
        if (immediate)
            immediate->set_texture(nullptr);
        // Only the id is cleared; the canvas keeps the last texture's size, alpha and scale.
        top().texture_id = 0;
        return;
    }
    bind_texture(texture);
}

void MediaRenderer::set_texture_id(std::uint32_t id) {
    // An id that finds nothing, or finds neither a video nor a texture, leaves the current texture
    // in place.
    Resource* resource = resources ? resources->find_resource_by_id(id) : nullptr;
    // A video advances to its clock, then shows its current frame.
    if (auto* video = dynamic_cast<Video*>(resource)) {
        video->update();
        set_texture_resource(video->current_texture());
        return;
    }
    if (auto* texture = dynamic_cast<Texture*>(resource))
        bind_texture(texture);
}

void MediaRenderer::set_texture_key(const std::string& key) {
    if (auto* texture = dynamic_cast<Texture*>(resources ? resources->get_resource(key) : nullptr))
        bind_texture(texture);
}

void MediaRenderer::set_texture_scale(float u, float v) {
    top().texture_scale[0] = u;
    top().texture_scale[1] = v;
    if (immediate)
        immediate->set_texture_scale(u, v);
}

void MediaRenderer::set_texture_alpha(float alpha) {
    top().texture_alpha = alpha;
    if (immediate)
        immediate->set_texture_alpha(alpha);
}

void MediaRenderer::set_alpha_solid(float value) {
    top().alpha_solid = value;
    if (immediate)
        immediate->set_alpha_solid(value);
}

void MediaRenderer::set_depth_offset(float offset) {
    top().depth_offset = offset;
    if (OrvRenderer::RendererConnector* connector = device())
        connector->set_depth_bias(offset);
}

void MediaRenderer::set_blend_color(float r, float g, float b, float a) {
    Canvas& t = top();
    t.colour[0] = r;
    t.colour[1] = g;
    t.colour[2] = b;
    t.colour[3] = a;
    if (immediate)
        immediate->set_color(t.colour[0], t.colour[1], t.colour[2], t.blend_alpha * t.colour[3]);
}

void MediaRenderer::set_blend_alpha(float alpha) {
    Canvas& t = top();
    if (immediate)
        immediate->set_color(t.colour[0], t.colour[1], t.colour[2], alpha);
    t.blend_alpha = alpha;
    t.colour[3] = alpha;
}

void MediaRenderer::set_blend_vertex(int a1, int a2, int a3, int a4) {
    Canvas& t = top();
    const int alphas[4] = {a1, a2, a3, a4};
    for (int i = 0; i < 4; ++i) {
        // Clamped to 0..1 first: a negative value must not reach the
        // colour word's other bytes.
        const auto alpha = static_cast<std::uint32_t>(static_cast<float>(std::clamp(alphas[i], 0, 1)) * 255.0f);
        // Alpha is the low byte: 1 gives 0xFFFFFFFF and 0 gives 0xFFFFFF00.
        t.vertex_colours[i] = 0xFFFFFF00u | alpha;
    }
}

void MediaRenderer::set_draw_align(float x, float y) {
    top().draw_align[0] = x;
    top().draw_align[1] = y;
}

// A negative mode toggles, 0 shows and a positive one hides.
void MediaRenderer::hide_canvas_elements(int mode) { hidden = mode < 0 ? !hidden : mode > 0; }

// ---- queries ----

OrvMath::Vector2 MediaRenderer::absolute_position(float x, float y) const {
    const Vector3 p = OrvMath::transform_coord(Vector3{x, y, 0}, transform());
    return {p.x, p.y};
}

OrvMath::Vector2 MediaRenderer::relative_position(float x, float y) const {
    // When the transform has no inverse, the position comes back unchanged.
    const Vector3 p = OrvMath::transform_coord(Vector3{x, y, 0}, inverse_or_identity(transform()));
    return {p.x, p.y};
}

}  // namespace OrvEngine
