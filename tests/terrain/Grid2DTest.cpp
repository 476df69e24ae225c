#include "TerrainTestUtil.h"
#include "terrain/Grid2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using OrvEngine::Grid2D;
using TerrainTest::channel;
using TerrainTest::checksum;

using Texels = Grid2D<std::uint32_t>;

TEST(Grid2D, OffGridPositionsShareTheOutsideCell) {
    Grid2D<float> grid(3, 2, 1.0f, -5.0f);
    EXPECT_EQ(grid.cells.size(), 6u);
    grid.at(2, 1) = 7.0f;
    EXPECT_EQ(grid.cells[5], 7.0f);  // row-major: y × width + x
    EXPECT_EQ(grid.get(-1, 0), -5.0f);
    EXPECT_EQ(grid.get(3, 0), -5.0f);
    EXPECT_EQ(grid.get(0, 2), -5.0f);
    grid.at(10, 10) = 3.0f;
    EXPECT_EQ(grid.get(-7, 99), 3.0f);
    EXPECT_EQ(grid.get(0, 0), 1.0f);
}

TEST(Grid2D, AssignmentCopiesCellsButNotTheOutsideValue) {
    Grid2D<float> a(2, 2, 4.0f, 9.0f);
    Grid2D<float> b(5, 5, 0.0f, 1.0f);
    b = a;
    EXPECT_EQ(b.width, 2);
    EXPECT_EQ(b.height, 2);
    EXPECT_EQ(b.get(1, 1), 4.0f);
    EXPECT_EQ(b.get(-1, 0), 1.0f);
}

TEST(Grid2D, CellsShorterThanTheSizeReadAsOutside) {
    Grid2D<float> grid(4, 4, 2.0f, -1.0f);
    grid.cells.resize(5);  // a caller that set the size but not the cells
    EXPECT_EQ(grid.get(0, 1), 2.0f);
    EXPECT_EQ(grid.get(1, 1), -1.0f);
    grid.at(3, 3) = 8.0f;
    EXPECT_EQ(grid.cells.size(), 5u);
}

TEST(ColorSpot, CentreValuesFollowThePowerRule) {
    struct Case {
        float strength;
        std::uint32_t centre;
    };
    // pow(0.4 × b, 1.5) × 255 at the centre, saturating at 255.
    const Case cases[] = {{0.4f, 64}, {0.8f, 182}, {1.2f, 255}, {0.0f, 0}, {1000.0f, 255}};
    for (const Case& c : cases) {
        Texels texels(32, 32);
        texels.add_color_spot(16, 16, 10, c.strength, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ(channel(texels.get(16, 16), 0), c.centre) << c.strength;
        EXPECT_EQ(channel(texels.get(16, 16), 1), 0u);
    }
}

TEST(ColorSpot, AddsToWhatIsThereAndStaysRound) {
    Texels texels(32, 32);
    texels.add_color_spot(10, 10, 4, 0.4f, 0.0f, 0.0f, 0.0f);
    texels.add_color_spot(10, 10, 4, 0.4f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(channel(texels.get(10, 10), 0), 128u);
    // Inside the radius but at d² = r² the falloff is 0; just outside nothing.
    EXPECT_EQ(texels.get(14, 10), 0u);
    EXPECT_EQ(texels.get(13, 13), 0u);  // d² = 18 > 16
    EXPECT_GT(channel(texels.get(13, 10), 0), 0u);
}

TEST(ColorSpot, HostileArgumentsChangeNothingOrStayInBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::int32_t cx, cy, r;
        float c0;
        bool changes;
    };
    const Case cases[] = {
        {"radius 0", 8, 8, 0, 1.0f, false},
        {"negative radius", 8, 8, -3, 1.0f, false},
        {"negative strength", 8, 8, 4, -1.0f, false},
        {"NaN strength", 8, 8, 4, nan, false},
        {"far off the grid", 1000000, -1000000, 5, 1.0f, false},
        {"centre at the int limits", std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
         1000, 1.0f, false},
        {"infinite strength", 8, 8, 4, inf, true},
        {"huge radius", 8, 8, std::numeric_limits<std::int32_t>::max(), 1.0f, true},
    };
    for (const Case& c : cases) {
        Texels texels(16, 16);
        texels.add_color_spot(c.cx, c.cy, c.r, c.c0, 0.0f, 0.0f, 0.0f);
        bool changed = false;
        for (std::uint32_t t : texels.cells)
            changed |= t != 0;
        EXPECT_EQ(changed, c.changes) << c.name;
        EXPECT_EQ(texels.outside, 0u) << c.name;
    }
}

TEST(ColorSpot, NaNStrengthLeavesOnlyThatChannelAlone) {
    Texels texels(16, 16, 0x05050505u);
    texels.add_color_spot(8, 8, 3, std::numeric_limits<float>::quiet_NaN(), 0.4f, 0.0f, 0.0f);
    EXPECT_EQ(channel(texels.get(8, 8), 0), 5u);
    EXPECT_EQ(channel(texels.get(8, 8), 1), 69u);
}

TEST(ColorSpot, SpotOverAnEdgeStopsAtTheEdge) {
    Texels texels(8, 8);
    texels.add_color_spot(0, 0, 3, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(texels.outside, 0u);
    EXPECT_EQ(texels.get(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(texels.get(3, 0), 0u);
}

TEST(ScaleChannels, ScalesEachByte) {
    Texels texels(2, 1);
    texels.cells = {0xFF804020u, 0x01020304u};
    texels.scale_channels(0.0f, 0.5f, 1.0f, 0.25f);
    EXPECT_EQ(texels.cells[0], 0x3F802000u);
    EXPECT_EQ(texels.cells[1], 0x00020100u);
    // Factors of 1 and 0 only (-0 as 0): the bytes kept whole or cleared.
    texels.cells = {0xFF804020u, 0x01020304u};
    texels.scale_channels(1.0f, -0.0f, 1.0f, 0.0f);
    EXPECT_EQ(texels.cells[0], 0x00800020u);
    EXPECT_EQ(texels.cells[1], 0x00020004u);
}

TEST(ColorSpot, GoldenTexels) {
    Texels texels(48, 40);
    texels.add_color_spot(12, 9, 7, 0.7f, 0.2f, 0.0f, 0.0f);
    texels.add_color_spot(30, 20, 10, 0.0f, 0.0f, 1.5f, 0.0f);
    texels.add_color_spot(44, 38, 6, 0.3f, 0.3f, 0.3f, 0.3f);
    texels.scale_channels(0.0f, 0.0f, 1.0f, 0.0f);
    texels.add_color_spot(31, 19, 3, 0.9f, 0.0f, 0.0f, 0.0f);
    // By hand (red in the lowest byte): the first spot's red and green are
    // scaled away; the second spot's centre saturates its blue (1.5^1.5 × 255)
    // and gets the last spot's red 255 × (0.9 × 7/9)^1.5 = 149; the last
    // spot's centre has red 255 × 0.9^1.5 = 217; the third spot keeps only its
    // blue 255 × 0.3^1.5 = 41; nine texels left of the second centre blue is
    // 255 × (0.19 × 1.5)^1.5 = 38, and ten off it (the rim) nothing.
    EXPECT_EQ(texels.get(12, 9), 0u);
    EXPECT_EQ(texels.get(30, 20), 0x00FF0095u);
    EXPECT_EQ(texels.get(31, 19), 0x00FF00D9u);
    EXPECT_EQ(texels.get(44, 38), 0x00290000u);
    EXPECT_EQ(texels.get(21, 20), 0x00260000u);
    EXPECT_EQ(texels.get(20, 20), 0u);
    EXPECT_EQ(checksum(texels), 501543619u);
}

TEST(FogSpot, FadesNearTheLeftAndRightEdges) {
    Grid2D<float> fog(128, 128);
    fog.clear_fog_spot(0, 64, 3, 1.0f);
    EXPECT_EQ(fog.get(0, 64), 0.0f);  // column 0 is never revealed
    EXPECT_GT(fog.get(1, 64), 0.0f);

    Grid2D<float> mid(128, 128);
    mid.clear_fog_spot(8, 64, 3, 1.0f);
    EXPECT_FLOAT_EQ(mid.get(8, 64), std::pow(0.5f, 1.5f));
    mid.clear_fog_spot(64, 64, 3, 1.0f);
    EXPECT_FLOAT_EQ(mid.get(64, 64), 1.0f);

    Grid2D<float> right(128, 128);
    right.clear_fog_spot(120, 64, 3, 1.0f);
    EXPECT_FLOAT_EQ(right.get(120, 64), std::pow(0.5f, 1.5f));
    EXPECT_EQ(right.outside, 0.0f);
}

TEST(FogSpot, ValuesOnlyGrow) {
    Grid2D<float> fog(128, 128);
    fog.clear_fog_spot(50, 50, 6, 1.0f);
    const auto before = fog.cells;
    fog.clear_fog_spot(50, 50, 6, 0.5f);
    EXPECT_EQ(fog.cells, before);
    fog.clear_fog_spot(50, 50, 6, -1.0f);
    fog.clear_fog_spot(50, 50, 6, std::numeric_limits<float>::quiet_NaN());
    fog.clear_fog_spot(50, 50, 0, 2.0f);
    EXPECT_EQ(fog.cells, before);
}

TEST(FogSpot, GoldenValues) {
    Grid2D<float> fog(128, 128);
    fog.clear_fog_spot(10, 10, 12, 1.0f);
    fog.clear_fog_spot(64, 100, 20, 0.8f);
    fog.clear_fog_spot(125, 3, 9, 2.0f);
    fog.clear_fog_spot(70, 95, 5, 1.5f);
    // By hand: each centre is strength^1.5, scaled near the left and right
    // edges by (1 - columns inside the 16-column band / 16); the larger of two
    // overlapping spots wins.
    EXPECT_FLOAT_EQ(fog.get(64, 100), std::pow(0.8f, 1.5f));
    EXPECT_FLOAT_EQ(fog.get(70, 95), std::pow(1.5f, 1.5f));
    EXPECT_FLOAT_EQ(fog.get(69, 95), 1.728f);                          // (1.5 × 0.96)^1.5
    EXPECT_FLOAT_EQ(fog.get(10, 10), std::pow(0.625f, 1.5f));          // 6 columns in
    EXPECT_FLOAT_EQ(fog.get(125, 3), std::pow(2.0f * 0.1875f, 1.5f));  // 13 columns in
    EXPECT_EQ(fog.get(64, 64), 0.0f);
    EXPECT_EQ(checksum(fog), 3111346774u);
}

}  // namespace
