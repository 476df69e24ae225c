// The unit every drawing component hands to the render pipeline: up to four
// layer ids, the callback the pipeline calls when such a layer is drawn, and
// the mesh draw record the mesh drawer reads. The renderable owns only its
// callback; mesh, textures, material and matrices belong to its owner (a
// model, a model instance, a component). Copies copy every field, the
// callback included. The pipeline keeps renderables by address, so one handed
// to it must stay in place and unchanged until the frame walk ends. The
// callback gets the pass that draws it (the pipeline, through DrawPass).
#pragma once

#include "draw/DrawPass.h"
#include "draw/MaterialRecord.h"

#include "OrvRenderer/MeshDrawRecord.h"

#include <cstdint>
#include <functional>

namespace OrvEngine {

using RenderCallback = std::function<void(DrawPass*)>;

class Renderable {
public:
    // Matrices at the process's shared identity matrix, visible, triangle list.
    Renderable();

    // A callback that draws through the immediate renderer: sets immediate.
    void set_render_callback(RenderCallback callback);
    // Stores the range and counts the distinct vertices its indices name.
    // Without a mesh or index data the vertex count stays; a range reaching
    // past the mesh's index list is cut to it.
    void set_index_range(std::uint32_t first, std::uint32_t count);
    // The plain mesh draw of this renderable's record; nothing without a
    // pass or when the pass has no mesh drawer.
    void render(DrawPass* pass) const;
    // render_callback := render of this renderable (immediate stays false).
    // A copy made later still calls its source's render until bound again.
    void bind_render();

    void set_primitive(std::uint32_t primitive_bits) {
        draw.flags = (draw.flags & ~0xF00u) | (primitive_bits & 0xF00u);
    }
    void set_material(const MaterialRecord* material) { draw.color = material ? material->data() : nullptr; }

    std::uint32_t layers[4] = {0, 0, 0, 0};  // 0 marks an empty slot
    bool immediate = false;
    std::uint8_t material_index = 0;  // position in the model's material list, low 8 bits
    void* owner = nullptr;            // the pipeline groups a layer's meshes by it
    RenderCallback render_callback;
    OrvRenderer::MeshDrawRecord draw;
};

}  // namespace OrvEngine
