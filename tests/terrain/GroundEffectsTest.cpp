/*
 * Checks how burning, ice and impacts are painted into a texel layer, how layers and fog reach a
 * texture, and what vertex data a built map hands to drawing. Burning shows in channel 0, ice in
 * channel 1 and impacts in channel 2, so the tests read or sum single channels. Painting goes
 * through static Heightmap calls on a grid the test owns; the last test alone builds a mesh.
 * FakeTexture keeps the upload count and the bytes for inspection.
 */
#include "TerrainTestUtil.h"
#include "os/Random.h"
#include "terrain/Heightmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using OrvEngine::Grid2D;
using OrvEngine::Heightmap;
using TerrainTest::channel;
using TerrainTest::checksum;
using TerrainTest::FakeTexture;

using Texels = Grid2D<std::uint32_t>;

// A layer for a heightmap of 10 × 8 samples.
Texels layer() { return Texels(120, 96); }

// A sum of 0 proves that no texel has anything in the channel, satellites included. The largest
// sum, 120 × 96 × 255 = 2937600, fits 32 bits.
std::uint32_t channel_sum(const Texels& texels, int k) {
    std::uint32_t sum = 0;
    for (std::uint32_t t : texels.cells)
        sum += channel(t, k);
    return sum;
}

TEST(GroundEffects, WhichEntriesPaintWhichChannels) {
    struct Case {
        const char* name;
        float burning, ice;
        bool red, green;
    };
    // A cell qualifies when one of its values is above 0.1; exactly 0.1 is too little. Once it
    // qualifies, burning is rounded up, so 0.05 counts as ceil(0.05) = 1 and paints with strength
    // 1 × 0.4. A negative or NaN value leaves its own channel dark without stopping the other.
    const Case cases[] = {
        {"ice only", 0.0f, 0.5f, false, true},
        {"slight burning rounds up once ice qualifies", 0.05f, 0.5f, true, true},
        {"burning only", 2.0f, 0.0f, true, false},
        {"both at the threshold", 0.1f, 0.1f, false, false},
        {"negative burning with ice", -3.0f, 0.5f, false, true},
        {"NaN burning with ice", std::numeric_limits<float>::quiet_NaN(), 0.5f, false, true},
        {"NaN ice", 0.0f, std::numeric_limits<float>::quiet_NaN(), false, false},
    };
    for (const Case& c : cases) {
        Texels texels = layer();
        Heightmap::paint_ground_effect_cell(texels, 3, 2, c.burning, c.ice);
        EXPECT_EQ(channel_sum(texels, 0) > 0, c.red) << c.name;
        EXPECT_EQ(channel_sum(texels, 1) > 0, c.green) << c.name;
        EXPECT_EQ(channel_sum(texels, 2), 0u) << c.name;
        EXPECT_EQ(channel_sum(texels, 3), 0u) << c.name;
    }
}

TEST(GroundEffects, CellSpotIsCentredOnItsTexel) {
    Texels texels = layer();
    Heightmap::paint_ground_effect_cell(texels, 3, 2, 3.0f, 0.0f);
    EXPECT_EQ(channel(texels.get(3 * 12 + 4, 2 * 12 + 4), 0), 255u);  // b = 3 saturates
    EXPECT_EQ(texels.get(3 * 12 + 4 + 16, 2 * 12 + 4), 0u);           // beyond main spot and satellites
}

TEST(GroundEffects, SatellitesNeitherUseNorDisturbTheEngineGenerator) {
    OrvOs::srand(99);
    const int first = OrvOs::rand();
    OrvOs::srand(99);
    Texels a = layer();
    Heightmap::paint_ground_effect_cell(a, 5, 4, 1.0f, 1.0f);
    // The same number as drawn straight after seeding shows that painting took none from the
    // shared sequence.
    EXPECT_EQ(OrvOs::rand(), first);

    OrvOs::srand(12345);
    Texels b = layer();
    Heightmap::paint_ground_effect_cell(b, 5, 4, 1.0f, 1.0f);
    EXPECT_EQ(a.cells, b.cells);
}

TEST(GroundEffects, CellsFarOffTheLayerPaintNothing) {
    Texels texels = layer();
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    // Twelve texels per cell make big × 12 overflow 32 bits; a wrapped product could land back on
    // the layer.
    Heightmap::paint_ground_effect_cell(texels, big, big, 5.0f, 5.0f);
    Heightmap::paint_ground_effect_cell(texels, -big, 3, 5.0f, 5.0f);
    Heightmap::paint_ground_effect_cell(texels, 11, 9, 5.0f, 5.0f);  // a spot just past the corner
    EXPECT_EQ(channel_sum(texels, 0) + channel_sum(texels, 1), 0u);
    // Writes past the edge would collect in the shared outside cell, which the channel sums do not
    // see.
    EXPECT_EQ(texels.outside, 0u);
}

TEST(GroundEffects, ImpactsSurviveTheRepaintAndTheLayerIsGolden) {
    Texels texels = layer();
    Heightmap::add_impact_effect(texels, nullptr, 0.5f, 0.25f, 6.0f, 1.0f);
    const std::uint32_t blue = channel_sum(texels, 2);
    // With no blue here, the equality check in the loop would hold even for an impact that was
    // never painted.
    ASSERT_GT(blue, 0u);
    // The repaint of a script update: fade, then the cells.
    for (int pass = 0; pass < 2; ++pass) {
        // Spots add to what is there, so red and green must be cleared before each repaint or they
        // would grow from pass to pass; the factor 1 keeps blue.
        texels.scale_channels(0.0f, 0.0f, 1.0f, 0.0f);
        Heightmap::paint_ground_effect_cell(texels, 5, 2, 1.0f, 0.0f);
        Heightmap::paint_ground_effect_cell(texels, 1, 6, 0.0f, 0.8f);
        Heightmap::paint_ground_effect_cell(texels, 9, 7, 2.5f, 0.3f);
        EXPECT_EQ(channel_sum(texels, 2), blue);
        // By hand, where no satellite reaches: the impact's centre (60, 24)
        // is full blue, three texels off it 255 × 0.75^1.5; nine texels right
        // of cell (5, 2)'s centre (64, 28) red is 255 × (0.19 × 0.4)^1.5, nine
        // right of cell (1, 6)'s centre (16, 76) green is 255 × (0.19 × 0.32)^1.5;
        // cell (9, 7) burns at ceil(2.5) × 0.4 and saturates its centre's red.
        EXPECT_EQ(channel(texels.get(60, 24), 2), 255u) << pass;
        EXPECT_EQ(channel(texels.get(63, 24), 2), 165u) << pass;
        EXPECT_EQ(texels.get(73, 28), 0x00000005u) << pass;
        EXPECT_EQ(texels.get(25, 76), 0x00000300u) << pass;
        EXPECT_EQ(channel(texels.get(112, 88), 0), 255u) << pass;
        EXPECT_EQ(checksum(texels), 3747242343u) << pass;
    }
}

TEST(GroundEffects, ImpactPlacementAndHostileNumbers) {
    Texels texels(120, 60);
    Heightmap::add_impact_effect(texels, nullptr, 0.5f, 0.25f, 3.0f, 1.0f);
    EXPECT_EQ(channel(texels.get(60, 15), 2), 255u);
    EXPECT_GT(channel(texels.get(62, 15), 2), 0u);
    // At three texels d² = r² = 9 and the falloff reaches 0; at two it is 1 - 4/9, so blue is
    // still there.
    EXPECT_EQ(texels.get(63, 15), 0u);
    EXPECT_EQ(texels.get(60, 18), 0u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Texels quiet(120, 60);
    Heightmap::add_impact_effect(quiet, nullptr, nan, 0.5f, 3.0f, 1.0f);
    Heightmap::add_impact_effect(quiet, nullptr, 0.5f, inf, 3.0f, 1.0f);
    Heightmap::add_impact_effect(quiet, nullptr, 0.5f, 0.5f, nan, 1.0f);
    Heightmap::add_impact_effect(quiet, nullptr, 0.5f, 0.5f, 0.9f, 1.0f);
    Heightmap::add_impact_effect(quiet, nullptr, 0.5f, 0.5f, 3.0f, -4.0f);
    Heightmap::add_impact_effect(quiet, nullptr, 0.5f, 0.5f, 3.0f, nan);
    Heightmap::add_impact_effect(quiet, nullptr, 1e30f, 0.5f, 3.0f, 1.0f);
    EXPECT_EQ(checksum(quiet), checksum(Texels(120, 60)));
}

TEST(GroundEffects, UploadsGoToTheTextureWhole) {
    Texels texels(24, 12);
    FakeTexture texture(24, 12);
    Heightmap::add_impact_effect(texels, &texture, 0.5f, 0.5f, 2.0f, 1.0f);
    ASSERT_EQ(texture.uploads, 1);
    EXPECT_EQ(texture.pixels.size(), 24u * 12u * 4u);
    EXPECT_EQ(texture.pixels[(6 * 24 + 12) * 4 + 2], 255);  // blue byte of texel (12, 6)

    // A texture larger than the cells would be read past their end: refused.
    FakeTexture larger(48, 12);
    EXPECT_FALSE(Heightmap::upload_layer(&larger, texels));
    EXPECT_EQ(larger.uploads, 0);
}

TEST(Fog, RemoveFogNeedsTheTexture) {
    Grid2D<float> fog(128, 128);
    // Unlike add_impact_effect, which paints with a null texture too, remove_fog leaves the grid
    // alone without one.
    Heightmap::remove_fog(fog, nullptr, 64, 64, 5, 1.0f);
    EXPECT_EQ(checksum(fog), checksum(Grid2D<float>(128, 128)));

    FakeTexture texture(128, 128);
    Heightmap::remove_fog(fog, &texture, 64, 64, 5, 1.0f);
    EXPECT_EQ(texture.uploads, 1);
    EXPECT_EQ(fog.get(64, 64), 1.0f);
    float uploaded = 0.0f;
    std::memcpy(&uploaded, &texture.pixels[(64 * 128 + 64) * 4], 4);
    EXPECT_EQ(uploaded, 1.0f);
}

TEST(HeightmapDrawing, VertexBlocksCarryEveryStream) {
    Heightmap map;
    EXPECT_EQ(map.tile_vertex_block().count, 0);
    EXPECT_EQ(map.tile_vertex_block().positions, nullptr);
    map.build(Grid2D<float>(3, 4), 0, 0);
    // The blocks point straight into the map's vectors, so a later build may leave them dangling.
    // The two differ in their texture coordinates: per tile or across the whole map.
    const auto tile = map.tile_vertex_block();
    const auto mapped = map.map_vertex_block();
    EXPECT_EQ(tile.count, 36);
    EXPECT_EQ(tile.positions, &map.positions[0].x);
    EXPECT_EQ(tile.texcoords, &map.tile_coords[0].x);
    EXPECT_EQ(mapped.texcoords, &map.map_coords[0].x);
    EXPECT_EQ(tile.normals, &map.normals[0].x);
    EXPECT_EQ(tile.colors, &map.colors[0].x);
    // Positions are packed as three floats per vertex, so float 3 × 35 + 2 = 107 is the z of the
    // last of the 36 vertices.
    EXPECT_EQ(tile.positions[3 * 35 + 2], map.positions[35].z);
}

}  // namespace
