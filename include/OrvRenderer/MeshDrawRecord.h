// What the mesh drawer draws: one mesh (or an index range of it) with its
// matrices, textures, material and flags. A plain record, copied whole.
#pragma once

#include "OrvMath/Matrix.h"

#include <cstdint>

namespace OrvRenderer {

class MeshConnector;
class TextureConnector;

// Flags: bit 0 draws; bits 8-11 the primitive.
constexpr std::uint32_t MESH_DRAW_VISIBLE = 0x1;
constexpr std::uint32_t MESH_DRAW_TRIANGLE_LIST = 0 << 8;
constexpr std::uint32_t MESH_DRAW_LINE_LIST = 1 << 8;
constexpr std::uint32_t MESH_DRAW_POINT_LIST = 2 << 8;
constexpr std::uint32_t MESH_DRAW_TRIANGLE_STRIP = 3 << 8;

// The matrix records point at until their owner gives them others.
inline const OrvMath::Matrix kIdentityMatrix = OrvMath::Matrix::identity();

struct MeshDrawRecord {
    TextureConnector* texture0 = nullptr;
    TextureConnector* texture1 = nullptr;
    MeshConnector* mesh = nullptr;
    // 16 floats: colour, fog, three reserved, UV scale, UV offset, mask colour;
    // null draws with the drawer's default block.
    const float* color = nullptr;
    // Row-major; matrix_count of them (0 counts as 1, more than 45 as 45).
    const OrvMath::Matrix* matrices = &kIdentityMatrix;
    const OrvMath::Matrix* owner_matrix = nullptr;  // not read by the drawer
    std::uint32_t matrix_count = 0;
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    std::uint32_t vertex_count = 0;
    std::uint32_t flags = MESH_DRAW_VISIBLE | MESH_DRAW_TRIANGLE_LIST;
    float params[4] = {0, 0, 0, 0};
};

}  // namespace OrvRenderer
