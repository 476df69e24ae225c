/*
 * Generates the vertices and triangles of a sphere, a plane and a sprite in code and stores them
 * in mesh models. Each builder collects positions, normals, texture coordinates and indices, and
 * fill passes them to the model in one call. build_builtin_models fetches the three models from
 * the factory by name and runs the builders with fixed sizes.
 */
#include "resource/BuiltinModels.h"

#include "resource/MeshModel.h"
#include "resource/ResourceFactory.h"

#include <cmath>
#include <vector>

namespace OrvEngine {

namespace {

// The sphere's constants are these literals, not pi and 2 pi: the built-in
// sphere's vertices are what they give.
constexpr float kHalfTurn = 3.1415f;
constexpr float kTurn = 6.283f;

// Only the positions and indices set a count, so normals must hold 3 floats and texcoords 2 for
// each vertex in positions.
void fill(MeshModel* model, const std::vector<float>& positions, const std::vector<float>& normals,
          const std::vector<float>& texcoords, const std::vector<std::uint32_t>& indices) {
    MeshModelData data;
    data.positions = positions.data();
    data.normals = normals.data();
    data.texture_coordinates = texcoords.data();
    data.indices = indices.data();
    data.vertex_count = static_cast<std::uint32_t>(positions.size() / 3);
    data.index_count = static_cast<std::uint32_t>(indices.size());
    model->set_mesh_data(data);
}

}  // namespace

// Lays n + 1 rings of n vertices from top to bottom, with radius 100. Detail 2 gives n = 16, so 17
// × 16 = 272 vertices and 6 × 16 × 16 = 1536 indices; detail 0 gives an empty mesh.
void build_sphere_model(MeshModel* model, std::uint32_t detail) {
    if (!model)
        return;
    const std::uint32_t n = 8 * detail;
    std::vector<float> positions, normals, texcoords;
    positions.reserve((n + 1) * n * 3);
    normals.reserve((n + 1) * n * 3);
    texcoords.reserve((n + 1) * n * 2);
    for (std::uint32_t r = 0; r <= n; ++r) {
        // Ring 0 is the top, where ct is 1 and st is 0. On the last ring the angle is 3.1415, just
        // short of pi, so st stays slightly above zero.
        const float ct = std::cos(static_cast<float>(r) * (kHalfTurn / static_cast<float>(n)));
        const float st = std::sin(static_cast<float>(r) * (kHalfTurn / static_cast<float>(n)));
        for (std::uint32_t k = 0; k < n; ++k) {
            const float phi = static_cast<float>(k) * (kTurn / static_cast<float>(n));
            const float x = st * std::cos(phi);
            const float z = st * std::sin(phi);
            positions.insert(positions.end(), {100.0f * x, 100.0f * ct, 100.0f * z});
            normals.insert(normals.end(), {x, ct, z});
            // At a pole x and z are both zero and the quotient has no value.
            const float u = x == 0.0f && z == 0.0f ? 0.5f : std::atan(x / z) / kTurn + 0.5f;
            // atan covers half a turn, so u stays between about 0.25 and 0.75 and opposite sides
            // of a ring share values. v falls from about 1 at the top to about 0 at the bottom.
            texcoords.insert(texcoords.end(), {u, std::asin(ct) / kHalfTurn + 0.5f});
        }
    }
    std::vector<std::uint32_t> indices;
    indices.reserve(6 * n * n);
    for (std::uint32_t r = 0; r < n; ++r) {
        for (std::uint32_t k = 0; k < n; ++k) {
            // The last column joins back to the first instead of repeating its vertices. With n =
            // 16, r = 0 and k = 15, next is 0 and the corners are a = 15, b = 0, g = 16, d = 31.
            const std::uint32_t next = (k + 1) % n;
            const std::uint32_t a = r * n + k, b = r * n + next, g = (r + 1) * n + next, d = (r + 1) * n + k;
            indices.insert(indices.end(), {a, b, g, g, d, a});
        }
    }
    fill(model, positions, normals, texcoords, indices);
}

// The rectangle is centred on the origin in the xz plane with normals along +y; a width of 100
// spans x from -50 to 50.
void build_plane_model(MeshModel* model, float width, float depth) {
    if (!model)
        return;
    const float h = width / 2, e = depth / 2;
    fill(model, {-h, 0, -e, h, 0, -e, h, 0, e, -h, 0, e}, {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0},
         {0, 0, 1, 0, 1, 1, 0, 1}, {0, 1, 2, 2, 3, 0});
}

// Unlike the plane, the sprite starts at the origin and extends to (width, height) in the xy
// plane, with normals along +z.
void build_sprite_model(MeshModel* model, float width, float height) {
    if (!model)
        return;
    const float w = width, t = height;
    fill(model, {0, 0, 0, w, 0, 0, w, t, 0, 0, t, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 1, 1, 0, 1},
         {0, 3, 1, 1, 3, 2});
}

// A model that the factory does not give, or gives as another type, is skipped, and the others are
// still built.
void build_builtin_models(ResourceFactory& factory) {
    const ResourceOptions persistent(ResourceMode::Persistent);
    if (auto* sphere = dynamic_cast<MeshModel*>(factory.get_resource("Sphere@Model", persistent)))
        build_sphere_model(sphere, 2);
    if (auto* plane = dynamic_cast<MeshModel*>(factory.get_resource("Plane@Model", persistent)))
        build_plane_model(plane, 100.0f, 100.0f);
    if (auto* sprite = dynamic_cast<MeshModel*>(factory.get_resource("Sprite@Model", persistent)))
        build_sprite_model(sprite, 1.0f, 1.0f);
}

}  // namespace OrvEngine
