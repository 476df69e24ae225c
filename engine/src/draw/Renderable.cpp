/*
 * Prepares a mesh draw record and the callback that submits it. The record's mesh has to be set
 * before set_index_range, which derives the vertex count from that mesh's index data. bind_render
 * installs a callback leading to render, which hands the record to the pass's drawer.
 */
#include "draw/Renderable.h"

#include "core/IdentityMatrix.h"

#include "OrvRenderer/MeshConnector.h"
#include "OrvRenderer/MeshRendererConnector.h"

#include <algorithm>
#include <vector>

namespace OrvEngine {

MaterialRecord& MaterialRecord::init() {
    set_color(0, 0, 0, 0);
    fog = 0;
    reserved[0] = reserved[1] = reserved[2] = 0;
    uv_scale[0] = uv_scale[1] = 1;
    uv_offset[0] = uv_offset[1] = 0;
    mask_color[0] = mask_color[1] = mask_color[2] = mask_color[3] = 0;
    return *this;
}

Renderable::Renderable() { draw.matrices = shared_identity_matrix(); }

void Renderable::set_render_callback(RenderCallback callback) {
    immediate = true;
    render_callback = std::move(callback);
}

void Renderable::set_index_range(std::uint32_t first, std::uint32_t count) {
    draw.first_index = first;
    draw.index_count = count;
    OrvRenderer::MeshConnector* mesh = draw.mesh;
    if (!mesh)
        return;
    const void* data = mesh->get_index_data();
    if (!data)
        return;
    const auto total = static_cast<std::uint32_t>(std::max(mesh->get_count(), 0));
    const std::uint32_t begin = std::min(first, total);
    // Capped by what is left after begin, so the sum cannot wrap: first 90, count 50 of 100
    // indices gives 90 to 100.
    const std::uint32_t end = begin + std::min(count, total - begin);
    std::vector<std::uint32_t> values;
    values.reserve(end - begin);
    if (mesh->get_index_width() == 16) {
        const auto* indices = static_cast<const std::uint16_t*>(data);
        values.assign(indices + begin, indices + end);
    } else {
        const auto* indices = static_cast<const std::uint32_t*>(data);
        values.assign(indices + begin, indices + end);
    }
    // unique drops only equal neighbours, hence the sort: 0 1 2 2 1 3 leaves 4 vertices.
    std::sort(values.begin(), values.end());
    draw.vertex_count = static_cast<std::uint32_t>(std::unique(values.begin(), values.end()) - values.begin());
}

void Renderable::render(DrawPass* pass) const {
    OrvRenderer::MeshRendererConnector* drawer = pass ? pass->get_mesh_renderer() : nullptr;
    if (drawer)
        drawer->draw(&draw);
}

void Renderable::bind_render() {
    // Captured by address, so this object must stay in place while the callback or a copy of it
    // can be called.
    const Renderable* self = this;
    render_callback = [self](DrawPass* pass) { self->render(pass); };
}

}  // namespace OrvEngine
