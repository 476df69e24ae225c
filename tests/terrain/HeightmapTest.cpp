/*
 * Checks the terrain mesh built from a grid of samples: its layout, normals, ray hits, heights,
 * local edits and cell styles. build turns each square of four neighbouring samples into two
 * triangles, centres the mesh on the given offset and lifts it by 2; the queries then run on that
 * mesh, and before a build there is nothing to hit. raise_y moves mesh vertices and writes their
 * heights back into the samples, so mesh and grid are checked together. The quick queries are
 * compared bit for bit with a walk over every triangle.
 */
#include "ReportCapture.h"
#include "TerrainTestUtil.h"
#include "os/DebugReport.h"
#include "os/Random.h"
#include "terrain/Heightmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace {

using OrvEngine::Grid2D;
using OrvEngine::Heightmap;
using OrvMath::Ray;

Grid2D<float> flat(std::int32_t w, std::int32_t h, float value = 0.0f) { return Grid2D<float>(w, h, value); }

// Rolling samples with a ridge, so rays can meet the terrain more than once.
Grid2D<float> hills(std::int32_t w, std::int32_t h) {
    // The waves stay between 10 and 70 and the ridge in column w / 2 adds 60, so samples lie
    // between 10 and 130, about the heights at which the grazing rays start.
    Grid2D<float> grid(w, h);
    for (std::int32_t j = 0; j < h; ++j)
        for (std::int32_t i = 0; i < w; ++i)
            grid.at(i, j) = 40.0f + 30.0f * std::sin(i * 0.7f) * std::cos(j * 0.45f) + (i == w / 2 ? 60.0f : 0.0f);
    return grid;
}

// Silences the diagnostic lines of raise_y for one test.
using QuietStdout = OrvTestSupport::ReportCapture;

void quiet_raise(Heightmap& map, float x, float z, float amount, float radius) {
    QuietStdout quiet;
    map.raise_y(x, z, amount, radius);
}

// Rays of three kinds (vertical, steep, grazing) against the map: the fast
// paths must answer what the walk over every triangle answers, to the bit.
void check_rays(const Heightmap& map, std::uint32_t seed, int rays, int& hits) {
    // A fixed seed repeats the rays of a failing run. The hit count goes out by reference because
    // the ASSERT macros need a function that returns void.
    OrvOs::Random random(seed);
    auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * random.next() / 32767.0f; };
    hits = 0;
    for (int k = 0; k < rays; ++k) {
        Ray ray;
        if (k % 3 == 0) {
            // hills(37, 29) around (13, -7) spans x from -563 to 589 and z from -455 to 441, so
            // this range also gives rays that miss beside the map.
            ray = Ray({uniform(-650, 650), 1000.0f, uniform(-500, 500)}, {0, -1, 0});
        } else if (k % 3 == 1) {
            ray = Ray({uniform(-900, 900), uniform(150, 900), uniform(-900, 900)},
                      {uniform(-1, 1), uniform(-1, 0.1f), uniform(-1, 1)});
        } else {
            // Starting left of the map and moving towards +x, these rays can cross many cells and
            // pass over one slope to meet another.
            ray = Ray({uniform(-800, -600), uniform(20, 140), uniform(-400, 400)},
                      {1, uniform(-0.05f, 0.05f), uniform(-0.3f, 0.3f)});
        }
        float reference = 0.0f;
        const bool expected = OrvEngine::heightmap_intersect_every_triangle(map, ray, reference);
        float distance = -1.0f;
        ASSERT_EQ(map.intersect(ray, &distance, nullptr), expected) << k;
        if (expected) {
            ++hits;
            ASSERT_EQ(distance, reference) << k;
        }
    }
}

TEST(Heightmap, DefaultsHaveSamplesButNoMesh) {
    Heightmap map;
    EXPECT_EQ(map.heights.width, 20);
    EXPECT_EQ(map.heights.height, 20);
    EXPECT_EQ(map.heights.get(19, 19), 10.0f);
    EXPECT_EQ(map.heights.get(20, 0), 0.0f);
    EXPECT_EQ(map.cell_size_x, 200.0f);
    EXPECT_EQ(map.cell_size_z, 200.0f);
    EXPECT_EQ(map.vertex_count(), 0u);
    // The values 7, 7, 7 and 1, 2, 3 are markers: a query without a result returns 0 or false and
    // must leave its output argument alone.
    Vector3 normal(7, 7, 7);
    EXPECT_EQ(map.get_height(0, 0, &normal), 0.0f);
    EXPECT_EQ(normal, Vector3(7, 7, 7));
    Vector3 point(1, 2, 3);
    EXPECT_FALSE(map.intersect(Ray({0, 100, 0}, {0, -1, 0}), point));
    EXPECT_EQ(point, Vector3(1, 2, 3));
}

TEST(Heightmap, BuildSizes) {
    struct Case {
        std::int32_t w, h;
        std::size_t vertices;
    };
    // Each square of samples gives six vertices, (w - 1) × (h - 1) × 6 in all, for example 6 × 8 ×
    // 6 = 288 for 7 × 9. A single row or column has no squares, yet its sample normals exist and
    // point straight up.
    const Case cases[] = {{1, 5, 0}, {5, 1, 0}, {2, 2, 6}, {4, 3, 36}, {7, 9, 288}};
    for (const Case& c : cases) {
        Heightmap map;
        map.build(flat(c.w, c.h), 0, 0);
        EXPECT_EQ(map.positions.size(), c.vertices) << c.w << "x" << c.h;
        EXPECT_EQ(map.normals.size(), c.vertices);
        EXPECT_EQ(map.colors.size(), c.vertices);
        EXPECT_EQ(map.tile_coords.size(), c.vertices);
        EXPECT_EQ(map.map_coords.size(), c.vertices);
        EXPECT_EQ(map.sample_normals.size(), static_cast<std::size_t>(c.w * c.h));
        if (c.vertices == 0) {
            for (const Vector3& n : map.sample_normals)
                EXPECT_EQ(n, Vector3(0, 1, 0));
        }
    }
}

TEST(Heightmap, BuildLaysTheQuadsOutRowByRow) {
    Grid2D<float> samples(4, 4);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            samples.at(i, j) = static_cast<float>(i * 10 + j);
    Heightmap map;
    map.build(samples, 100.0f, 50.0f);
    EXPECT_EQ(map.offset, Vector3(100, 0, 50));
    EXPECT_EQ(map.cell_size_x, 32.0f);

    float min_x = 1e9f, max_x = -1e9f, min_z = 1e9f, max_z = -1e9f;
    for (const Vector3& p : map.positions) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_z = std::min(min_z, p.z);
        max_z = std::max(max_z, p.z);
    }
    EXPECT_EQ(min_x, 52.0f);
    EXPECT_EQ(max_x, 148.0f);
    EXPECT_EQ(min_z, 2.0f);
    EXPECT_EQ(max_z, 98.0f);

    // Quad of cell (1, 2) is number 2 × 3 + 1 = 7; corners (1,2) (2,2) (2,3) (2,3) (1,3) (1,2), lifted by 2.
    const Vector3* q = &map.positions[7 * 6];
    EXPECT_EQ(q[0], Vector3(84, 12 + 2, 66));
    EXPECT_EQ(q[1], Vector3(116, 22 + 2, 66));
    EXPECT_EQ(q[2], Vector3(116, 23 + 2, 98));
    EXPECT_EQ(q[3], q[2]);
    EXPECT_EQ(q[4], Vector3(84, 13 + 2, 98));
    EXPECT_EQ(q[5], q[0]);
    EXPECT_EQ(map.tile_coords[7 * 6 + 2], OrvMath::Vector2(1, 1));
    // Tile coordinates run from 0 to 1 over one quad; map coordinates are the sample index over
    // the sample count, here 2 / 4 and 3 / 4 for corner (2, 3).
    EXPECT_EQ(map.map_coords[7 * 6 + 2], OrvMath::Vector2(2.0f / 4, 3.0f / 4));
    EXPECT_EQ(map.colors[7 * 6], OrvMath::Vector4(1, 1, 1, 1));

    // Flat normal rule: normalise(-32·(h10 - h00), 1.25·32·32, -32·(h01 - h00)).
    const Vector3 n = OrvMath::normalize(Vector3(-32.0f * 10, 1280.0f, -32.0f * 1));
    // Vertex 4 lies on sample (1, 3), whose own normal points up, but it carries the normal of the
    // quad's first sample (1, 2).
    EXPECT_EQ(map.normals[7 * 6 + 4], n);
    EXPECT_EQ(map.get_normal(1, 2), n);
    EXPECT_EQ(map.get_normal(3, 2), Vector3(0, 1, 0));  // last column
    EXPECT_EQ(map.get_normal(1, 3), Vector3(0, 1, 0));  // last row
}

TEST(Heightmap, FlatTerrainHeightsAndNormals) {
    Heightmap map;
    map.build(flat(6, 5), 0, 0);
    for (float x : {-79.0f, 0.0f, 13.5f, 79.9f}) {
        Vector3 normal;
        EXPECT_FLOAT_EQ(map.get_height(x, 10.0f, &normal), 2.0f);
        EXPECT_EQ(normal, Vector3(0, 1, 0));
    }
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(map.get_normal(x, y), Vector3(0, 1, 0));
    Vector3 normal(0, 0, 9);
    EXPECT_EQ(map.get_height(81.0f, 0.0f, &normal), 0.0f);  // beyond x = 80
    EXPECT_EQ(normal, Vector3(0, 0, 9));
    EXPECT_EQ(map.get_height(0.0f, 0.0f, nullptr), 2.0f);
}

TEST(Heightmap, GetNormalReadsTheUnsignedIndex) {
    Grid2D<float> samples(5, 3);
    samples.at(1, 0) = 20.0f;  // tilts the quad of sample (0, 0) and (1, 0)
    Heightmap map;
    map.build(samples, 0, 0);
    const Vector3 n40 = map.get_normal(4, 0);
    EXPECT_EQ(map.get_normal(-1, 1), n40);  // index 5·1 − 1 = 4
    EXPECT_EQ(map.get_normal(-5, 1), map.get_normal(0, 0));
    EXPECT_EQ(map.get_normal(0, 3), Vector3(0, 1, 0));   // index 15: beyond the list
    EXPECT_EQ(map.get_normal(-1, 0), Vector3(0, 1, 0));  // wraps to a huge index
    // Sample (0, 0) has to be tilted, or the match with get_normal(-5, 1) would hold for the
    // upward fallback too.
    EXPECT_NE(map.get_normal(0, 0), Vector3(0, 1, 0));
}

TEST(Heightmap, RayCases) {
    Heightmap map;
    map.build(flat(5, 5), 0, 0);  // spans -64..64 in x and z at y = 2
    struct Case {
        const char* name;
        Ray ray;
        bool hit;
        Vector3 point;
    };
    // Hits count from both sides, and edges belong to the mesh. The slanted ray drops 50 at one
    // unit per step, so t = 50 and x = -100 + 2 × 50 = 0. A ray within the terrain's own plane
    // counts as a miss.
    const Case cases[] = {
        {"straight down", {{10, 50, 10}, {0, -1, 0}}, true, {10, 2, 10}},
        {"direction not unit length", {{10, 50, 10}, {0, -4, 0}}, true, {10, 2, 10}},
        {"on a shared diagonal", {{16, 50, 16}, {0, -1, 0}}, true, {16, 2, 16}},
        {"on a quad edge", {{32, 50, 5}, {0, -1, 0}}, true, {32, 2, 5}},
        {"on the outer corner", {{64, 50, 64}, {0, -1, 0}}, true, {64, 2, 64}},
        {"just outside the corner", {{64.01f, 50, 64}, {0, -1, 0}}, false, {}},
        {"back face from below", {{0, -20, 0}, {0, 1, 0}}, true, {0, 2, 0}},
        {"pointing away: t < 0", {{0, 50, 0}, {0, 1, 0}}, false, {}},
        {"below, pointing down", {{0, -20, 0}, {0, -1, 0}}, false, {}},
        {"slanted", {{-100, 52, 0}, {2, -1, 0}}, true, {-0, 2, 0}},
        {"parallel to the terrain", {{-100, 2, 0}, {1, 0, 0}}, false, {}},
        {"zero direction", {{0, 2, 0}, {0, 0, 0}}, false, {}},
        {"NaN origin", {{std::numeric_limits<float>::quiet_NaN(), 50, 0}, {0, -1, 0}}, false, {}},
    };
    for (const Case& c : cases) {
        Vector3 point(-1, -1, -1);
        EXPECT_EQ(map.intersect(c.ray, point), c.hit) << c.name;
        if (c.hit) {
            EXPECT_NEAR(point.x, c.point.x, 1e-4) << c.name;
            EXPECT_NEAR(point.y, c.point.y, 1e-4) << c.name;
            EXPECT_NEAR(point.z, c.point.z, 1e-4) << c.name;
        } else {
            EXPECT_EQ(point, Vector3(-1, -1, -1)) << c.name;
        }
    }
}

TEST(Heightmap, RayGivesTheNearestHitNotTheFirstInListOrder) {
    // A wall at the last column; a ray from beyond it travelling towards -x
    // meets the wall (late in the list) before the ground near x = -64.
    Grid2D<float> samples(5, 3, 0.0f);
    for (int j = 0; j < 3; ++j)
        samples.at(4, j) = 100.0f;
    Heightmap map;
    map.build(samples, 0, 0);
    const Ray ray({200, 60, 0}, {-1, -0.2f, 0});
    Vector3 point;
    ASSERT_TRUE(map.intersect(ray, point));
    // The last column of quads rises from 2 to 102 between x = 32 and 64, and the ray's height is
    // 20 + 0.2x, so they meet near x = 40.3.
    EXPECT_GT(point.x, 32.0f);
    float reference = 0.0f;
    ASSERT_TRUE(OrvEngine::heightmap_intersect_every_triangle(map, ray, reference));
    EXPECT_FLOAT_EQ(point.x, 200.0f - reference);
}

// The fast paths against the walk over every triangle, on the same rays,
// before and after local edits, down to the last bit of the distance.
TEST(Heightmap, QueriesMatchTheWalkOverEveryTriangle) {
    Heightmap map;
    map.build(hills(37, 29), 13.0f, -7.0f);
    int hits = 0;
    check_rays(map, 2024, 3000, hits);
    // Enough hits are needed, since rays that all miss would agree without testing any distance.
    EXPECT_GT(hits, 1000);
    // These edits change heights after the build; if the quick queries kept outdated data, the
    // next batch could differ from the walk.
    quiet_raise(map, 100.0f, 20.0f, 300.0f, 150.0f);
    quiet_raise(map, -200.0f, -100.0f, -500.0f, 90.0f);
    check_rays(map, 77, 3000, hits);
    EXPECT_GT(hits, 1000);
}

TEST(Heightmap, HeightOnACellBorderMatchesTheReference) {
    Heightmap map;
    map.build(hills(9, 9), 0, 0);
    // The mesh spans -128 to 128 in cells of 32, so steps of 16 fall on cell borders, on the outer
    // edge and on quad centres, where the diagonal runs. Points there can belong to more than one
    // triangle, and rounding must not open a gap between them.
    for (float x = -128.0f; x <= 128.0f; x += 16.0f) {
        for (float z = -128.0f; z <= 128.0f; z += 16.0f) {
            float reference = 0.0f;
            const bool hit =
                OrvEngine::heightmap_intersect_every_triangle(map, Ray({x, 1000.0f, z}, {0, -1, 0}), reference);
            ASSERT_TRUE(hit) << x << "," << z;
            EXPECT_EQ(map.get_height(x, z, nullptr), 1000.0f - reference) << x << "," << z;
        }
    }
}

TEST(Heightmap, HeightNormalIsTheHitTrianglesUnitNormal) {
    Grid2D<float> samples(2, 2);
    samples.at(1, 0) = 32.0f;
    samples.at(1, 1) = 32.0f;  // a 45° slope rising along x
    Heightmap map;
    map.build(samples, 0, 0);
    Vector3 normal;
    // The middle of the slope is 16 high plus the lift of 2. The normal comes from the triangle
    // itself: the stored sample normal, with its factor 1.25 on y, would be about (-0.62, 0.78,
    // 0).
    EXPECT_NEAR(map.get_height(0.0f, 0.0f, &normal), 18.0f, 1e-4);
    EXPECT_NEAR(normal.x, -std::sqrt(0.5f), 1e-5);
    EXPECT_NEAR(normal.y, std::sqrt(0.5f), 1e-5);
    EXPECT_NEAR(normal.z, 0.0f, 1e-5);
}

TEST(Heightmap, RaiseLowersButNeverBelowZero) {
    Heightmap map;
    map.build(flat(5, 5, 10.0f), 0, 0);
    quiet_raise(map, 0.0f, 0.0f, -1000.0f, 40.0f);
    // The result is 0 and not 2: the limit applies to the lifted vertex height.
    EXPECT_FLOAT_EQ(map.get_height(0.0f, 0.0f, nullptr), 0.0f);
    EXPECT_EQ(map.heights.get(2, 2), 0.0f);
    EXPECT_FLOAT_EQ(map.get_height(64.0f, 64.0f, nullptr), 12.0f);  // beyond the radius
    EXPECT_EQ(map.heights.get(4, 4), 10.0f);
}

TEST(Heightmap, RaiseWritesTheVertexHeightIntoTheSample) {
    Heightmap map;
    map.build(flat(5, 5, 0.0f), 0, 0);
    quiet_raise(map, 0.0f, 0.0f, 10.0f, 20.0f);  // only the centre vertex is within the radius
    // At distance 0 the weight is sin(1), about 0.84, so the vertex goes from 2 to about 10.41.
    // The nearest neighbours are 32 away, outside the radius of 20.
    const float lifted = 2.0f + std::sin(1.0f) * 10.0f;
    EXPECT_FLOAT_EQ(map.heights.get(2, 2), lifted);  // includes the mesh lift
    EXPECT_NEAR(map.get_height(0.0f, 0.0f, nullptr), lifted, 1e-4);
    EXPECT_EQ(map.heights.get(1, 2), 0.0f);
    const auto before = map.positions;
    quiet_raise(map, 0.0f, 0.0f, 10.0f, 0.0f);
    quiet_raise(map, 0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 20.0f);
    quiet_raise(map, 0.0f, 0.0f, 10.0f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(map.positions, before);
}

// Each changed sample is a debug line ("surface ix iz"): shown only while
// debug reports are on ("-verbose"), never by default.
TEST(Heightmap, RaiseNamesEachChangedSampleOnlyAsADebugLine) {
    Heightmap map;
    map.build(flat(5, 5, 0.0f), 0, 0);
    OrvTestSupport::ReportCapture reports;
    map.raise_y(0.0f, 0.0f, 10.0f, 20.0f);
    EXPECT_EQ(reports.take(), "");
    OrvOs::set_debug_reports(true);
    map.raise_y(0.0f, 0.0f, 10.0f, 20.0f);
    // The switch is global, so it goes back off before the ASSERT below, which would leave the
    // function on failure.
    OrvOs::set_debug_reports(false);
    // Only the centre vertices are within the radius: each names sample 2 2.
    const std::string shown = reports.take();
    ASSERT_FALSE(shown.empty());
    // One line is 12 characters with its line break. Six mesh vertices share sample (2, 2), so the
    // loop accepts any number of equal lines.
    for (std::size_t at = 0; at < shown.size(); at += 12)
        EXPECT_EQ(shown.substr(at, 12), "surface 2 2\n") << shown;
}

TEST(Heightmap, RaiseNeverMovesTheOutsideValue) {
    Heightmap map;
    map.build(flat(5, 5, 0.0f), 0, 0);
    map.cell_size_x = 8.0f;  // vertices now map to samples beyond the grid
    // At 8 units per cell, x = 64 is 8 cells from the centre, past the two the grid has on that
    // side. A write there would change the shared outside value that off-grid reads return.
    quiet_raise(map, 64.0f, 0.0f, 50.0f, 200.0f);
    EXPECT_EQ(map.heights.get(-1, -1), 0.0f);
    EXPECT_EQ(map.heights.outside, 0.0f);
}

TEST(HeightmapStyle, RuleTable) {
    struct Case {
        float c[8];
        OrvMath::Vector4 color;
        Vector3 triple;
    };
    const OrvMath::Vector4 plain(0.5f, 0.5f, 0.5f, 0.3f);
    // c[0] = 0.1 is enough for the plain colour, while 0.05 gives alpha 0. In the rows that
    // combine them, c[4] turns the colour red in spite of c[5] and c[6], and a c[1] of -1
    // overrides the colour c[5] would give.
    const Case cases[] = {
        {{1, 0, 0, 0, 0, 0, 0, 0}, plain, {0, 0, 1}},
        {{0.1f, 0, 0, 0, 0, 0, 0, 0}, plain, {0, 0, 1}},
        {{0.05f, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 1}},
        {{1, 0, 0, 1, 0, 0, 0, 0}, plain, {0, 0.1f, 1}},
        {{1, 0, 0, 0.05f, 0, 0, 0, 0}, plain, {0.5f, 0, 1}},
        {{1, 0, 0, 0.04f, 0, 0, 0, 0}, plain, {0, 0, 1}},
        {{1, 0, 0, 0, 0, 0, 0, 0.5f}, plain, {0.6f, 0, 1}},
        {{1, 0, 0, 0, 0, 0, 0, 0.75f}, plain, {0.7f, 0, 1}},
        {{1, 0, 0, 0.5f, 0, 0, 0, 0.8f}, plain, {0.7f, 0, 1}},
        {{1, 0, 0, 0, 0, 0.6f, 0, 0}, {0.05f, 0.2f, 0, 0.3f}, {0, 0.2f, 0.6f}},
        {{1, 0, 0, 0, 0, 1.6f, 0, 0}, {0.3f, 0.3f, 0, 0.2f}, {0, 0.2f, 0.6f}},
        {{1, 0, 0, 0, 0, 0, 0.6f, 0}, {0.3f, 0.05f, 0, 0.3f}, {0, 0.4f, 0.6f}},
        {{1, 0, 0, 0, 0, 2, 0.6f, 0}, {0.4f, 0.3f, 0, 0.6f}, {0, 0.3f, 0.6f}},
        {{1, 0, 0, 0, 0.6f, 2, 0.6f, 0}, {1, 0, 0, 1}, {0, 0.3f, 0.3f}},
        {{0, 0, 0, 0, 0.6f, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 0.3f}},
        {{1, -1, 0, 0, 0, 0.6f, 0, 0}, {0, 0.2f, 0.8f, 0.75f}, {0, 0.2f, 0.3f}},
        {{0, 1, 0, 0, 0, 0, 0, 0}, {0, 0.2f, 0.8f, 0.75f}, {0, 0, 0.3f}},
        {{1, 0, 0.6f, 1, 0, 0, 0, 0.9f}, plain, {0.1f, 0.1f, 1}},
    };
    int row = 0;
    for (const Case& c : cases) {
        const auto style = Heightmap::cell_style(c.c);
        EXPECT_EQ(style.color, c.color) << "row " << row;
        EXPECT_EQ(style.material, c.triple) << "row " << row;
        ++row;
    }
}

TEST(HeightmapStyle, ApplyColoursTheSixVerticesOfOneQuad) {
    Heightmap map;
    map.build(flat(3, 3), 0, 0);
    const float c[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    // Four quads are numbered 0 to 3, so 2 covers vertices 12 to 17 and 4 is the first number past
    // the mesh. The style's material triple replaces the normals, so a styled quad's normals no
    // longer hold a direction.
    map.apply_cell_style(2, Heightmap::cell_style(c));
    map.apply_cell_style(4, Heightmap::cell_style(c));  // beyond the mesh: ignored
    for (std::size_t k = 0; k < map.colors.size(); ++k) {
        const bool styled = k / 6 == 2;
        EXPECT_EQ(map.colors[k], styled ? OrvMath::Vector4(1, 0, 0, 1) : OrvMath::Vector4(1, 1, 1, 1)) << k;
        EXPECT_EQ(map.normals[k], styled ? Vector3(0, 0, 0.3f) : Vector3(0, 1, 0)) << k;
    }
}

}  // namespace
