// The quad colouring that scripts drive: one cell of a Lua array per quad.
#include "terrain/Heightmap.h"

#include "OrvLua/Object.h"

#include <algorithm>
#include <cstdint>

namespace OrvEngine {

void Heightmap::render(const OrvLua::Object& cells) {
    if (!cells.is_valid()) {
        return;
    }
    // The product is taken in 64 bits so that large grids cannot overflow. The number of coloured
    // quads caps it: 20 × 20 samples make 400, but their mesh has 19 × 19 = 361 quads, so entries
    // past 361 are not read. Entry k colours quad k - 1 in the row-major order of quads, not of
    // samples.
    const std::int64_t samples = std::int64_t{heights.width} * std::int64_t{heights.height};
    const std::int64_t count = std::min<std::int64_t>(samples, static_cast<std::int64_t>(colors.size() / 6));
    for (std::int64_t k = 1; k <= count; ++k) {
        OrvLua::Object cell = cells.get_at(static_cast<int>(k));
        if (!cell.is_valid()) {
            continue;
        }
        float c[8] = {};
        cell.connector->get_floats(&cell, 8, c);
        apply_cell_style(static_cast<std::size_t>(k - 1), cell_style(c));
    }
}

// ---- cell styles ---------------------------------------------------------------

HeightmapCellStyle Heightmap::cell_style(const float c[8]) {
    const float c1 = c[0], c2 = c[1], c3 = c[2], c4 = c[3], c5 = c[4], c6 = c[5], c7 = c[6], c8 = c[7];
    OrvMath::Vector4 color(0.5f, 0.5f, 0.5f, 0.3f);
    Vector3 t(0.0f, 0.0f, 1.0f);
    // The tests run from weakest to strongest and later ones overwrite earlier ones, so their
    // order is the priority. With c6 = 2 and c7 = 1 the colour is set four times and ends as (0.4,
    // 0.3, 0.0, 0.6), with t.y = 0.3.
    if (c4 >= 1.0f) {
        t.y = 0.1f;
    } else if (c4 >= 0.05f) {
        t.x = 0.5f;
    }
    if (c8 >= 0.5f && c8 < 0.75f) {
        t.x = 0.6f;
    } else if (c8 >= 0.75f) {
        t.x = 0.7f;
    }
    if (c6 > 0.5f) {
        color = {0.05f, 0.2f, 0.0f, 0.3f};
        t.y = 0.2f;
        t.z = 0.6f;
    }
    if (c6 > 1.5f) {
        color = {0.3f, 0.3f, 0.0f, 0.2f};
        t.y = 0.2f;
        t.z = 0.6f;
    }
    if (c7 > 0.5f) {
        color = {0.3f, 0.05f, 0.0f, 0.3f};
        t.y = 0.4f;
        t.z = 0.6f;
    }
    if (c6 > 0.5f && c7 > 0.5f) {
        color = {0.4f, 0.3f, 0.0f, 0.6f};
        t.y = 0.3f;
        t.z = 0.6f;
    }
    if (c5 > 0.5f) {
        color = {1.0f, 0.0f, 0.0f, 1.0f};
        t.z = 0.3f;
    }
    // This replaces the colour but keeps the material. A cell of eight zeros ends here as white
    // with alpha 0 and material (0, 0, 1).
    if (c1 < 0.1f) {
        color = {1.0f, 1.0f, 1.0f, 0.0f};
    }
    if (c2 != 0.0f) {
        color = {0.0f, 0.2f, 0.8f, 0.75f};
        t.z = 0.3f;
    }
    if (c3 > 0.5f) {
        t.x = 0.1f;
    }
    return {color, t};
}

void Heightmap::apply_cell_style(std::size_t quad, const HeightmapCellStyle& style) {
    const std::size_t first = quad * 6;
    if (first + 6 > colors.size() || first + 6 > normals.size()) {
        return;
    }
    std::fill(colors.begin() + first, colors.begin() + first + 6, style.color);
    std::fill(normals.begin() + first, normals.begin() + first + 6, style.material);
}

}  // namespace OrvEngine
