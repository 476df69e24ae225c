/*
 * Turns a grid of height samples into a triangle mesh centred on an offset, and answers ray,
 * height and normal queries against it. build fills the vertex streams, six vertices per quad in
 * row-major order, and ends with refresh_blocks, which records the height range of each square
 * block of quads. Ray queries go through nearest_hit, which picks a vertical, block or full scan;
 * the first two rely on that vertex order, and the block scan also on up-to-date ranges. raise_y
 * edits vertices in place, copies raised ones back into the samples and refreshes the blocks, as
 * any other code that moves vertices must.
 */
#include "terrain/Heightmap.h"

#include "os/DebugReport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace OrvEngine {

namespace {

// The mesh spacing that build uses, and the constant in its normal rule.
constexpr float grid_spacing = 32.0f;
// The mesh floats this far above the stored samples.
constexpr float mesh_lift = 2.0f;

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Truncation towards zero that reports values outside the int32 range.
bool truncate_to_int(float value, std::int32_t& out) {
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // The check must come before the cast, because converting an out-of-range float to an integer
    // is undefined.
    if (!(value > -2147483648.0f && value < 2147483648.0f)) {
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

}  // namespace

// Starts with 20 × 20 samples of height 10, and 0 for reads off the grid. This sets up samples
// only; the triangles come from build.
Heightmap::Heightmap() : heights(20, 20, 10.0f, 0.0f) {}

// Centres the mesh on the offset: 20 samples at spacing 32 span 19 × 32 = 608 units, so the first
// column lies at -304 plus the offset.
float Heightmap::origin_x() const { return static_cast<float>(heights.width - 1) * cell_size_x * -0.5f + offset.x; }

float Heightmap::origin_z() const { return static_cast<float>(heights.height - 1) * cell_size_z * -0.5f + offset.z; }

std::int32_t Heightmap::quad_count() const { return quads_x() * quads_z(); }

void Heightmap::build(const Grid2D<float>& samples, float offset_x, float offset_z) {
    // The assignment copies cells and size but keeps this grid's own outside value. It also guards
    // against self-assignment, so a caller may pass this object's own heights.
    heights = samples;
    const std::int32_t w = heights.width;
    const std::int32_t h = heights.height;

    // Spacing and offset must be set before origin_x and origin_z are called below, since both
    // read them together with the new sample counts.
    cell_size_x = grid_spacing;
    height_scale = 1.0f;
    cell_size_z = grid_spacing;
    offset = Vector3(offset_x, 0.0f, offset_z);

    positions.clear();
    normals.clear();
    colors.clear();
    tile_coords.clear();
    map_coords.clear();
    sample_normals.clear();

    // An empty grid leaves every stream empty; the blocks are still refreshed so that ranges of
    // the previous mesh do not survive.
    if (w < 1 || h < 1) {
        refresh_blocks();
        return;
    }

    const std::size_t quads = static_cast<std::size_t>(quads_x()) * static_cast<std::size_t>(quads_z());
    positions.reserve(quads * 6);
    normals.reserve(quads * 6);
    colors.reserve(quads * 6);
    tile_coords.reserve(quads * 6);
    map_coords.reserve(quads * 6);
    sample_normals.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));

    const float x0 = origin_x();
    const float z0 = origin_z();
    const float y0 = 0.0f;
    const Vector3 up(0.0f, 1.0f, 0.0f);
    const OrvMath::Vector4 white(1.0f, 1.0f, 1.0f, 1.0f);
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);

    // Position of sample (a, b) in the mesh; the height passed in already includes mesh_lift.
    auto P = [&](std::int32_t a, std::int32_t b, float height) {
        return Vector3(x0 + static_cast<float>(a) * cell_size_x, y0 + height * height_scale,
                       z0 + static_cast<float>(b) * cell_size_z);
    };
    // Divides by the sample count, not by the quad count, so the last sample stays below 1: with
    // 20 samples, column 19 maps to 19 / 20 = 0.95.
    auto M = [&](std::int32_t a, std::int32_t b) {
        return OrvMath::Vector2(static_cast<float>(a) / fw, static_cast<float>(b) / fh);
    };

    for (std::int32_t j = 0; j + 1 < h; ++j) {
        for (std::int32_t i = 0; i + 1 < w; ++i) {
            const float h00 = heights.get(i, j) + mesh_lift;
            const float h10 = heights.get(i + 1, j) + mesh_lift;
            const float h11 = heights.get(i + 1, j + 1) + mesh_lift;
            const float h01 = heights.get(i, j + 1) + mesh_lift;

            // Slope normal from the height steps towards the next column and the next row. The y
            // part is 1.25 × 32 × 32 = 1280, so a rise of 40 along x gives (-1280, 1280, 0), a 45
            // degree tilt. The factor 1.25 makes it lean less than the true surface, whose y part
            // would be 1024.
            const Vector3 n = OrvMath::normalize(
                Vector3(-grid_spacing * (h10 - h00), 1.25f * grid_spacing * grid_spacing, -grid_spacing * (h01 - h00)));
            sample_normals.push_back(n);

            // Two triangles sharing the diagonal from (i, j) to (i + 1, j + 1). test_quad,
            // refresh_blocks and the normal computed in intersect depend on this order and
            // winding.
            positions.push_back(P(i, j, h00));
            positions.push_back(P(i + 1, j, h10));
            positions.push_back(P(i + 1, j + 1, h11));
            positions.push_back(P(i + 1, j + 1, h11));
            positions.push_back(P(i, j + 1, h01));
            positions.push_back(P(i, j, h00));

            tile_coords.insert(tile_coords.end(),
                               {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}});
            map_coords.insert(map_coords.end(),
                              {M(i, j), M(i + 1, j), M(i + 1, j + 1), M(i + 1, j + 1), M(i, j + 1), M(i, j)});
            colors.insert(colors.end(), 6, white);
            // All six vertices share one normal, so neighbouring quads do not blend their normals.
            normals.insert(normals.end(), 6, n);
        }
        // The last column has no quad to its right and gets an upright normal. With the full row
        // of upright normals added after the loop, this makes exactly w × h entries, which the
        // row-major index in get_normal needs.
        sample_normals.push_back(up);
    }
    sample_normals.insert(sample_normals.end(), static_cast<std::size_t>(w), up);

    refresh_blocks();
}

// ---- ray queries -------------------------------------------------------------

bool Heightmap::mesh_is_grid() const {
    // True when the vertex count matches the sample grid and the blocks are filled, so that quad
    // (i, j) can be found at index j × quads per row + i. Otherwise nearest_hit falls back to the
    // full scan.
    return !blocks_.empty() && positions.size() == static_cast<std::size_t>(quad_count()) * 6 &&
           blocks_.size() == static_cast<std::size_t>(blocks_x_) * static_cast<std::size_t>(blocks_z_);
}

// Recomputes each block's lowest and highest vertex from the positions. If the mesh does not match
// the grid, the blocks are emptied, which makes mesh_is_grid false.
void Heightmap::refresh_blocks() {
    const std::int32_t qx = quads_x();
    const std::int32_t qz = quads_z();
    if (qx == 0 || qz == 0 || positions.size() != static_cast<std::size_t>(qx) * qz * 6) {
        blocks_.clear();
        blocks_x_ = blocks_z_ = 0;
        return;
    }
    // Rounds up so that a partial block at the far edge counts: if block_quads were 8, 19 quads
    // would need (19 + 7) / 8 = 3 blocks.
    blocks_x_ = (qx + block_quads - 1) / block_quads;
    blocks_z_ = (qz + block_quads - 1) / block_quads;
    // The inverted infinite range lets the first vertex of a block set both limits.
    blocks_.assign(static_cast<std::size_t>(blocks_x_) * blocks_z_,
                   Block{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
    for (std::int32_t j = 0; j < qz; ++j) {
        for (std::int32_t i = 0; i < qx; ++i) {
            Block& block = blocks_[static_cast<std::size_t>(j / block_quads) * blocks_x_ + i / block_quads];
            const std::size_t first = (static_cast<std::size_t>(j) * qx + i) * 6;
            for (std::size_t k = first; k < first + 6; ++k) {
                block.min_y = std::min(block.min_y, positions[k].y);
                block.max_y = std::max(block.max_y, positions[k].y);
            }
        }
    }
}

// Tests both triangles of a quad and keeps the nearest hit so far in best, triangle and found.
// best is read only once found is true, so its starting value does not matter.
void Heightmap::test_quad(std::size_t quad, const OrvMath::Ray& ray, float& best, std::size_t& triangle,
                          bool& found) const {
    for (std::size_t t = quad * 2; t < quad * 2 + 2; ++t) {
        float distance = 0.0f;
        if (!OrvMath::intersect_triangle(positions[t * 3], positions[t * 3 + 1], positions[t * 3 + 2], ray.origin,
                                         ray.direction, nullptr, nullptr, &distance)) {
            continue;
        }
        // On equal distances the lower triangle index wins. A ray through a shared edge therefore
        // gives the same triangle whatever order the quads are visited in.
        if (!found || distance < best || (distance == best && t < triangle)) {
            best = distance;
            triangle = t;
            found = true;
        }
    }
}

// Tests every whole quad without using the grid layout or the blocks, so it also works when those
// do not match the mesh.
bool Heightmap::nearest_hit_brute(const OrvMath::Ray& ray, float& distance, std::size_t& triangle) const {
    bool found = false;
    for (std::size_t quad = 0; quad < positions.size() / 6; ++quad) {
        test_quad(quad, ray, distance, triangle, found);
    }
    return found;
}

bool Heightmap::nearest_hit_vertical(const OrvMath::Ray& ray, float& distance, std::size_t& triangle) const {
    // A vertical ray meets only the quads whose footprint holds its x and z;
    // the ring of neighbours absorbs rounding at cell borders.
    const std::int32_t qx = quads_x();
    const std::int32_t qz = quads_z();
    // Grid column under the ray, kept as a double until the range check below has made the
    // conversion to int32 safe. With the origin at -304 and spacing 32, x = 100 gives floor(404 /
    // 32) = 12, so columns 11 to 13 are tested.
    const double cx = std::floor((static_cast<double>(ray.origin.x) - origin_x()) / cell_size_x);
    const double cz = std::floor((static_cast<double>(ray.origin.z) - origin_z()) / cell_size_z);
    if (cx < -2.0 || cz < -2.0 || cx > qx + 1.0 || cz > qz + 1.0) {
        return false;
    }
    // Clamping to the grid can leave an empty range: column -2 gives 0 to -1, and the loops then
    // test nothing.
    const std::int32_t i0 = std::max(static_cast<std::int32_t>(cx) - 1, 0);
    const std::int32_t i1 = std::min(static_cast<std::int32_t>(cx) + 1, qx - 1);
    const std::int32_t j0 = std::max(static_cast<std::int32_t>(cz) - 1, 0);
    const std::int32_t j1 = std::min(static_cast<std::int32_t>(cz) + 1, qz - 1);
    bool found = false;
    for (std::int32_t j = j0; j <= j1; ++j) {
        for (std::int32_t i = i0; i <= i1; ++i) {
            test_quad(static_cast<std::size_t>(j) * qx + i, ray, distance, triangle, found);
        }
    }
    return found;
}

// Collects the blocks whose bounding box the ray meets, sorts them by where the ray enters, and
// tests their quads from near to far until no later block can hold a closer hit.
bool Heightmap::nearest_hit_blocks(const OrvMath::Ray& ray, float& distance, std::size_t& triangle) const {
    const std::int32_t qx = quads_x();
    const std::int32_t qz = quads_z();
    const double x0 = origin_x();
    const double z0 = origin_z();
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};

    struct Candidate {
        double entry;
        std::int32_t block;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(64);
    for (std::int32_t bz = 0; bz < blocks_z_; ++bz) {
        for (std::int32_t bx = 0; bx < blocks_x_; ++bx) {
            const Block& block = blocks_[static_cast<std::size_t>(bz) * blocks_x_ + bx];
            // Block bounds in mesh space; the far side is cut at the last quad because edge blocks
            // may be partial.
            double lo[3] = {x0 + static_cast<double>(bx * block_quads) * cell_size_x, block.min_y,
                            z0 + static_cast<double>(bz * block_quads) * cell_size_z};
            double hi[3] = {x0 + static_cast<double>(std::min((bx + 1) * block_quads, qx)) * cell_size_x, block.max_y,
                            z0 + static_cast<double>(std::min((bz + 1) * block_quads, qz)) * cell_size_z};
            double entry = -std::numeric_limits<double>::infinity();
            double exit = std::numeric_limits<double>::infinity();
            bool miss = false;
            for (int axis = 0; axis < 3 && !miss; ++axis) {
                // The padding covers the rounding of the float vertex positions
                // and of the triangle test, so a box never loses a hit.
                const double pad = 0.01 + 1e-5 * std::max(std::fabs(lo[axis]), std::fabs(hi[axis]));
                lo[axis] -= pad;
                hi[axis] += pad;
                // A ray parallel to this pair of planes would divide by zero. It either lies
                // between them for its whole length or misses the box.
                if (d[axis] == 0.0) {
                    miss = o[axis] < lo[axis] || o[axis] > hi[axis];
                    continue;
                }
                double t1 = (lo[axis] - o[axis]) / d[axis];
                double t2 = (hi[axis] - o[axis]) / d[axis];
                if (t1 > t2)
                    std::swap(t1, t2);
                // Narrows the stretch of the ray that lies inside all slabs so far. The box is
                // missed when that stretch is empty or ends behind the origin; an origin inside
                // the box gives a negative entry.
                entry = std::max(entry, t1);
                exit = std::min(exit, t2);
                miss = exit < 0.0 || entry > exit;
            }
            if (!miss) {
                candidates.push_back({entry, bz * blocks_x_ + bx});
            }
        }
    }
    // The block index breaks ties so that the order is fully determined.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.entry < b.entry || (a.entry == b.entry && a.block < b.block);
    });

    bool found = false;
    for (const Candidate& candidate : candidates) {
        // The comparison is strict so that a block entered at exactly the best distance is still
        // searched; it may hold an equally near triangle with a lower index. Entry and hit
        // distance are both counted in lengths of the direction vector.
        if (found && candidate.entry > distance) {
            break;  // every later block starts beyond the best hit
        }
        // Undoes the index bz × blocks_x_ + bx stored with the candidate.
        const std::int32_t bx = candidate.block % blocks_x_;
        const std::int32_t bz = candidate.block / blocks_x_;
        const std::int32_t j1 = std::min((bz + 1) * block_quads, qz);
        const std::int32_t i1 = std::min((bx + 1) * block_quads, qx);
        for (std::int32_t j = bz * block_quads; j < j1; ++j) {
            for (std::int32_t i = bx * block_quads; i < i1; ++i) {
                test_quad(static_cast<std::size_t>(j) * qx + i, ray, distance, triangle, found);
            }
        }
    }
    return found;
}

bool Heightmap::nearest_hit(const OrvMath::Ray& ray, float& distance, std::size_t& triangle) const {
    if (positions.empty()) {
        return false;
    }
    // Non-finite rays go to the full scan, since the other two searches do grid arithmetic and
    // integer conversions on the ray's values.
    if (!mesh_is_grid() || !finite(ray.origin) || !finite(ray.direction)) {
        return nearest_hit_brute(ray, distance, triangle);
    }
    // The comparison with zero is exact: a nearly vertical ray can cross several columns and must
    // take the block search.
    if (ray.direction.x == 0.0f && ray.direction.z == 0.0f) {
        if (ray.direction.y == 0.0f) {
            return false;
        }
        return nearest_hit_vertical(ray, distance, triangle);
    }
    return nearest_hit_blocks(ray, distance, triangle);
}

// Either output may be null, and both are left unwritten on a miss. The normal is taken from the
// hit triangle's current positions, so it follows edits by raise_y, unlike a lookup in the stored
// normals.
bool Heightmap::intersect(const OrvMath::Ray& ray, float* distance, Vector3* normal) const {
    float best = 0.0f;
    std::size_t triangle = 0;
    if (!nearest_hit(ray, best, triangle)) {
        return false;
    }
    if (distance) {
        *distance = best;
    }
    if (normal) {
        const Vector3& p0 = positions[triangle * 3];
        const Vector3& p1 = positions[triangle * 3 + 1];
        const Vector3& p2 = positions[triangle * 3 + 2];
        // Both triangles of a quad wind so that this product points up.
        *normal = OrvMath::normalize(OrvMath::cross(p2 - p0, p1 - p0));
    }
    return true;
}

bool Heightmap::intersect(const OrvMath::Ray& ray, Vector3& point) const {
    float distance = 0.0f;
    if (!intersect(ray, &distance, nullptr)) {
        return false;
    }
    point = ray.origin + ray.direction * distance;
    return true;
}

// Casts a ray straight down from y = 1000. Its direction has length 1, so a hit at distance 988
// means a height of 12. The result is the mesh surface, including mesh_lift; a miss gives 0 and
// leaves the normal unwritten.
float Heightmap::get_height(float x, float z, Vector3* normal) const {
    const OrvMath::Ray ray(Vector3(x, 1000.0f, z), Vector3(0.0f, -1.0f, 0.0f));
    float distance = 0.0f;
    if (!intersect(ray, &distance, normal)) {
        return 0.0f;
    }
    return 1000.0f - distance;
}

// Plain scan over the positions that uses neither grid nor blocks. Ties keep the earlier triangle,
// the same rule as in test_quad, so its distances can be compared with those of intersect.
bool heightmap_intersect_every_triangle(const Heightmap& heightmap, const OrvMath::Ray& ray, float& distance) {
    bool found = false;
    const auto& p = heightmap.positions;
    for (std::size_t k = 0; k + 2 < p.size(); k += 3) {
        float t = 0.0f;
        if (OrvMath::intersect_triangle(p[k], p[k + 1], p[k + 2], ray.origin, ray.direction, nullptr, nullptr, &t) &&
            (!found || t < distance)) {
            distance = t;
            found = true;
        }
    }
    return found;
}

Vector3 Heightmap::get_normal(std::int32_t x, std::int32_t y) const {
    // Computed as the unsigned index it always was: a column of -1 reads the
    // last sample of the row before.
    const std::uint32_t index =
        static_cast<std::uint32_t>(heights.width) * static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(x);
    // With 20 columns, (-1, 1) becomes index 19, while (-1, 0) wraps to the largest uint32 and
    // falls through to the upright normal, as does every lookup before the first build.
    if (index < sample_normals.size()) {
        return sample_normals[index];
    }
    return Vector3(0.0f, 1.0f, 0.0f);
}

OrvRenderer::VertexBlock Heightmap::vertex_block(const std::vector<OrvMath::Vector2>& coords) const {
    static_assert(sizeof(Vector3) == 3 * sizeof(float) && sizeof(OrvMath::Vector2) == 2 * sizeof(float) &&
                      sizeof(OrvMath::Vector4) == 4 * sizeof(float),
                  "the streams go to the renderer as plain float arrays");
    OrvRenderer::VertexBlock block;
    // Every stream must cover every vertex, or the renderer would read past one.
    const std::size_t n = positions.size();
    if (n == 0 || normals.size() != n || colors.size() != n || coords.size() != n) {
        return block;
    }
    // The block points into this object's vectors and the caller's coords and owns nothing; a
    // later build can reallocate the streams and leave these pointers dangling.
    block.positions = &positions.front().x;
    block.texcoords = &coords.front().x;
    block.normals = &normals.front().x;
    block.colors = &colors.front().x;
    block.count = static_cast<std::int32_t>(n);
    return block;
}

// ---- edits -------------------------------------------------------------------

void Heightmap::raise_y(float x, float z, float amount, float radius) {
    // The negated test also rejects a NaN radius.
    if (!(radius > 0.0f) || !std::isfinite(amount) || positions.empty()) {
        return;
    }
    const float x0 = origin_x();
    const float z0 = origin_z();
    for (Vector3& v : positions) {
        const float dx = v.x - x;
        const float dz = v.z - z;
        const float d = std::sqrt(dx * dx + dz * dz);
        // The lift is full within half the radius and fades to zero at the radius. With radius 64,
        // a vertex at distance 48 gets f = 1.33, g = 0.33 and s = 0.33; from 32 inwards f is
        // capped at 2 and s is sin(1) = 0.84. A vertex at the centre divides by zero, and the cap
        // turns that infinity into 2.
        const float f = std::min(radius / d, 2.0f);
        const float g = std::max(f - 1.0f, 0.0f);
        const float s = std::sin(g);
        // A negative amount lowers the ground. The floor of 0 applies to every vertex, even those
        // outside the radius. Vertices sharing a position and height move alike, so adjoining
        // quads stay joined.
        v.y = std::max(v.y + s * amount, 0.0f);
        if (s > 0.01f) {
            std::int32_t ix = 0;
            std::int32_t iz = 0;
            if (!truncate_to_int((v.x - x0) / cell_size_x, ix) || !truncate_to_int((v.z - z0) / cell_size_z, iz)) {
                continue;
            }
            OrvOs::report_debug_format("surface %d %d\n", ix, iz);
            // A vertex beyond the samples must not move the grid's outside value.
            if (heights.contains(ix, iz)) {
                heights.at(ix, iz) = v.y;
            }
        }
    }
    // The vertices have moved, and stale height ranges would make the block search skip quads that
    // the ray hits.
    refresh_blocks();
}

}  // namespace OrvEngine
