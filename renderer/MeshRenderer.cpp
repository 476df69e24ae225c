/*
 * Draws one mesh per call: the record's matrices, parameters and material are copied into three
 * constant buffers, which are bound along with the mesh and its textures, while topology and
 * winding go through the renderer's shared device state. load has to run first, since draw returns
 * at once while draw_block is null. The matrices array is kept between calls, so entries past the
 * current count still hold older values.
 */
#include "MeshRenderer.h"

#include "Mesh.h"
#include "OrvOs/Report.h"
#include "Renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace OrvRenderer {

using namespace OrvGpu;

void MeshRenderer::load() {
    vertex_shader = renderer.get_shader("mesh_normal.vs");
    pixel_shader = renderer.get_shader("mesh_normal.ps");
    if (!vertex_shader || !vertex_shader->has_code() || !pixel_shader || !pixel_shader->has_code())
        OrvOs::fatal("failed to load mesh_normal.vs or mesh_normal.ps", 1);  // nothing can be drawn without them
    draw_block = std::make_unique<ShaderBuffer>(renderer, 64);
    matrix_block = std::make_unique<ShaderBuffer>(renderer, sizeof matrices);
    material_block = std::make_unique<ShaderBuffer>(renderer, 128);
}

void MeshRenderer::push_state() { renderer.push_state(); }
void MeshRenderer::pop_state() { renderer.pop_state(); }

void MeshRenderer::draw(const MeshDrawRecord* record) {
    Context* context = renderer.get_context();
    if (!record || !(record->flags & MESH_DRAW_VISIBLE) || !record->mesh || !context || !draw_block ||
        !renderer.owns_mesh(record->mesh))
        return;
    auto* mesh = static_cast<Mesh*>(record->mesh);
    RendererDeviceState& state = renderer.get_device_state();
    // Bits 8 to 11 of flags carry the topology number: flags 0x0500 gives 5.
    state.set_topology(static_cast<int>((record->flags >> 8) & 0xF));

    // A count of 0 still uploads one matrix, and 60 is cut to 45, the size of the array.
    std::uint32_t count = std::clamp<std::uint32_t>(record->matrix_count, 1, kMaxMatrices);
    const OrvMath::Matrix* given = record->matrices ? record->matrices : &kIdentityMatrix;
    for (std::uint32_t i = 0; i < count; ++i) {
        OrvMath::Matrix t = OrvMath::transpose(given[i]);
        std::memcpy(matrices[i], t.m, sizeof matrices[i]);
    }

    std::uint8_t block[64] = {};
    std::int32_t multi = record->matrix_count > 1 ? 1 : 0;
    std::memcpy(block, &multi, 4);
    std::memcpy(block + 4, record->params, 16);
    // 4 + 16 + 44 bytes fill the block's 64 exactly, so just the first 11 floats of
    // default_material go in.
    std::memcpy(block + 20, default_material, 44);
    draw_block->update(block);
    matrix_block->update(matrices);
    std::uint8_t material[128] = {};
    // A given color must point to 64 bytes; the upper half of the block stays zero.
    std::memcpy(material, record->color ? record->color : default_material, 64);
    material_block->update(material);
    Buffer* b0 = draw_block->get();
    Buffer* b1 = matrix_block->get();
    Buffer* p1 = material_block->get();
    context->vs_set_constant_buffers(0, 1, &b0);
    context->vs_set_constant_buffers(1, 1, &b1);
    context->ps_set_constant_buffers(1, 1, &p1);

    // Clockwise front faces for a mirroring matrix.
    state.set_front_counter_clockwise(OrvMath::determinant(given[0]) >= 0.0f);

    mesh->bind();
    int next = 0;
    // bind_resource returns the slot for the next texture. If texture0 is not this renderer's,
    // texture1 takes slot 0.
    if (renderer.owns(record->texture0))
        next = static_cast<Texture*>(record->texture0)->bind_resource(0, 0);
    if (renderer.owns(record->texture1))
        static_cast<Texture*>(record->texture1)->bind_resource(next, 0);

    // Without indices, first_index serves as the first vertex.
    if (mesh->get_count() > 0 && mesh->has_index_buffer())
        state.draw_indexed(record->index_count, record->first_index, 0, record->vertex_count);
    else
        state.draw(record->vertex_count, record->first_index);
}

}  // namespace OrvRenderer
