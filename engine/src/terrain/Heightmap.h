// The terrain of a scene: a regular grid of height samples turned into a
// plain triangle list (six vertices per cell quad, quads in row-major order)
// that scripts draw, recolour cell by cell, query for heights and normals,
// hit with rays and raise locally.
//
// The grid comes from the scene's saved heightmap table or from downward
// rays at the scene's objects; both end in `build`, which recomputes every
// vertex list. `raise_y` moves vertices up and down only, so the quads keep
// their place on the x/z grid. The ray queries lean on that: a vertical ray
// can only meet the quads around its cell, and any other ray visits blocks
// of 8 × 8 quads nearest first, each bounded by a box, so a query costs a few
// blocks instead of every triangle. Both answer exactly what a walk over
// every triangle would: the nearest hit, and of equally near hits the one
// first in list order.
//
// The same code runs in Client and Server; the server never draws terrain.
// Main thread only.
#pragma once

#include "OrvMath/Geometry.h"
#include "OrvMath/Vector.h"
#include "OrvRenderer/IntermediateRendererConnector.h"
#include "terrain/Grid2D.h"

#include <cstdint>
#include <vector>

namespace OrvLua {
class Object;
}
namespace OrvRenderer {
class TextureConnector;
}

namespace OrvEngine {

// The look of one terrain quad as its cell in a script's table asks for it:
// a colour and a material triple that travels to the terrain shader in the
// normal stream.
struct HeightmapCellStyle {
    OrvMath::Vector4 color;
    Vector3 material;
};

class Heightmap {
public:
    std::vector<Vector3> positions;
    std::vector<Vector3> normals;
    std::vector<OrvMath::Vector4> colors;
    std::vector<OrvMath::Vector2> tile_coords;
    std::vector<OrvMath::Vector2> map_coords;
    std::vector<Vector3> sample_normals;
    float cell_size_x = 200.0f;
    float height_scale = 1.0f;
    float cell_size_z = 200.0f;
    Vector3 offset;
    Grid2D<float> heights;

    // 20 × 20 samples of 10.0 (outside 0.0) and no mesh: queries miss and
    // drawing draws nothing until the first build.
    Heightmap();

    // Replaces samples and mesh; the grid is centred on (offset_x, offset_z),
    // samples 32 units apart, the mesh lifted 2.0 above the samples.
    void build(const Grid2D<float>& samples, float offset_x, float offset_z);

    // Nearest triangle hit by the ray (t >= 0, both faces); false and `point`
    // untouched on a miss.
    bool intersect(const OrvMath::Ray& ray, Vector3& point) const;
    // The same query with the distance (in units of the ray's direction) and
    // the hit triangle's unit normal, facing up; either may be null.
    bool intersect(const OrvMath::Ray& ray, float* distance, Vector3* normal) const;

    // Height under (x, z) by a ray down from y = 1000; 0.0 on a miss, when
    // `normal` keeps its value. On a hit `normal` (when given) receives the hit
    // triangle's unit normal.
    float get_height(float x, float z, Vector3* normal) const;

    // Sample normal at index width × y + x taken as unsigned; (0, 1, 0) when
    // that index lies beyond the list.
    Vector3 get_normal(std::int32_t x, std::int32_t y) const;

    // Raises (or lowers, never below 0) the vertices within `radius` of (x, z)
    // and writes their heights back into the samples under them; normals are
    // not recomputed. A radius of 0 or less, or a non-finite amount, changes
    // nothing; samples that would lie off the grid are not written.
    void raise_y(float x, float z, float amount, float radius);

    // Recolours quads from a Lua array of cells (one per quad, from index 1);
    // a missing cell leaves its quad alone; an invalid table does nothing.
    void render(const OrvLua::Object& cells);

    // The style rule of `render` for one cell's first eight numbers.
    static HeightmapCellStyle cell_style(const float c[8]);
    // Gives the six vertices of a quad the style; quads beyond the mesh are ignored.
    void apply_cell_style(std::size_t quad, const HeightmapCellStyle& style);

    // Repaints the burning (red) and ice (green) texels of `pixels` from a Lua
    // table of {x, y, burning, ice} entries and clears alpha; impacts (blue)
    // stay. Uploads the texels when `texture` is given. Reads no heightmap field.
    void update_ground_effects(const OrvLua::Object& cells, Grid2D<std::uint32_t>& pixels,
                               OrvRenderer::TextureConnector* texture) const;

    // The red and green spots of one ground-effect cell: a main spot and three
    // satellites whose placement is drawn from a private generator seeded from
    // the cell, so a cell looks the same on every update.
    static void paint_ground_effect_cell(Grid2D<std::uint32_t>& pixels, std::int32_t x, std::int32_t y, float burning,
                                         float ice);

    // Paints an impact (blue) at a fraction (fx, fy) of the layer, radius in
    // texels, and uploads the layer when `texture` is given. Non-finite or
    // out-of-range numbers paint nothing.
    static void add_impact_effect(Grid2D<std::uint32_t>& pixels, OrvRenderer::TextureConnector* texture, float fx,
                                  float fy, float radius, float strength);

    // Reveals a round spot of the fog (fog texels) and uploads it; nothing
    // while the fog has no texture (it was never restored).
    static void remove_fog(Grid2D<float>& fog, OrvRenderer::TextureConnector* texture, std::int32_t x, std::int32_t y,
                           std::int32_t radius, float strength);

    // Hands `bytes` of cells to the texture's pixel upload, which reads
    // width × height × 4 bytes of the texture's size; false (nothing uploaded)
    // without a texture or when the cells are fewer than that.
    static bool upload_layer(OrvRenderer::TextureConnector* texture, const void* cells, std::size_t bytes);
    template <typename T>
    static bool upload_layer(OrvRenderer::TextureConnector* texture, const Grid2D<T>& grid) {
        static_assert(sizeof(T) == 4, "a layer texel is four bytes");
        return upload_layer(texture, grid.cells.data(), grid.cells.size() * sizeof(T));
    }

    // The vertex block for the immediate renderer: with the tile coordinates
    // (the terrain itself) or the map coordinates (the ground-effect layer).
    OrvRenderer::VertexBlock tile_vertex_block() const { return vertex_block(tile_coords); }
    OrvRenderer::VertexBlock map_vertex_block() const { return vertex_block(map_coords); }

    std::uint32_t vertex_count() const { return static_cast<std::uint32_t>(positions.size()); }
    std::int32_t quad_count() const;

    // Number of quads along x and z of the current mesh.
    std::int32_t quads_x() const { return heights.width > 1 ? heights.width - 1 : 0; }
    std::int32_t quads_z() const { return heights.height > 1 ? heights.height - 1 : 0; }

private:
    OrvRenderer::VertexBlock vertex_block(const std::vector<OrvMath::Vector2>& coords) const;

    struct Block {
        float min_y = 0.0f;
        float max_y = 0.0f;
    };
    static constexpr std::int32_t block_quads = 8;

    float origin_x() const;
    float origin_z() const;
    bool mesh_is_grid() const;
    void refresh_blocks();
    bool nearest_hit_brute(const OrvMath::Ray& ray, float& distance, std::size_t& triangle) const;
    bool nearest_hit_vertical(const OrvMath::Ray& ray, float& distance, std::size_t& triangle) const;
    bool nearest_hit_blocks(const OrvMath::Ray& ray, float& distance, std::size_t& triangle) const;
    bool nearest_hit(const OrvMath::Ray& ray, float& distance, std::size_t& triangle) const;
    // Tests the two triangles of a quad, keeping the nearer (earlier on ties).
    void test_quad(std::size_t quad, const OrvMath::Ray& ray, float& best, std::size_t& triangle, bool& found) const;

    std::vector<Block> blocks_;
    std::int32_t blocks_x_ = 0;
    std::int32_t blocks_z_ = 0;
};

// The brute-force reference of the ray queries: every triangle in list order,
// nearest hit, earlier on ties. For tests and benchmarks.
bool heightmap_intersect_every_triangle(const Heightmap& heightmap, const OrvMath::Ray& ray, float& distance);

}  // namespace OrvEngine
