// The mesh drawer: one mesh at a time with up to 45 matrices, two textures,
// four parameters and a material block. The winding follows the sign of the
// first matrix's determinant, so mirrored models stay visible. Main thread
// only; without a device it draws nothing.
#pragma once

#include "OrvRenderer/MeshDrawRecord.h"
#include "OrvRenderer/MeshRendererConnector.h"
#include "Shader.h"
#include "ShaderBuffer.h"

#include <memory>

namespace OrvRenderer {

class Renderer;

class MeshRenderer final : public MeshRendererConnector {
public:
    static constexpr int kMaxMatrices = 45;
    explicit MeshRenderer(Renderer& renderer) : renderer(renderer) {}
    void draw(const MeshDrawRecord* record) override;
    void push_state() override;
    void pop_state() override;
    // Its shaders ("mesh_normal.vs", "mesh_normal.ps": the process ends with
    // code 1 when either has no code) and constant buffers.
    void load();

private:
    Renderer& renderer;
    std::shared_ptr<Shader> vertex_shader;
    std::shared_ptr<Shader> pixel_shader;
    float matrices[kMaxMatrices][16] = {};
    float default_material[16] = {1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    std::unique_ptr<ShaderBuffer> draw_block;      // vertex b0, 64 bytes
    std::unique_ptr<ShaderBuffer> matrix_block;    // vertex b1, 2880 bytes
    std::unique_ptr<ShaderBuffer> material_block;  // pixel b1, 128 bytes
};

}  // namespace OrvRenderer
