// The script-driven parts of the terrain against a real Lua state.
#include "TerrainTestUtil.h"
#include "terrain/Heightmap.h"

#include "OrvLua/StateInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using OrvEngine::Grid2D;
using OrvEngine::Heightmap;
using TerrainTest::channel;
using TerrainTest::checksum;
using TerrainTest::FakeTexture;

// gtest creates a new fixture for each test, so the Lua state and its count of live references
// start afresh. Objects local to a test body are destroyed before the state they came from.
class HeightmapLua : public ::testing::Test {
protected:
    OrvLua::StateInterface lua;

    // Loading the text with a leading return makes the expression's value the result: { {1} } is
    // run as return { {1} }.
    OrvLua::Object eval(const std::string& expression) {
        const std::string chunk = "return " + expression;
        return lua.load_buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()), "test");
    }
};

TEST_F(HeightmapLua, RenderStylesTheQuadsItsTableCovers) {
    Heightmap map;
    map.build(Grid2D<float>(4, 3), 0, 0);  // 6 quads
    // Lua entry n styles quad n - 1. The nil at entry 2 and the absent entry 6 leave quads 1 and 5
    // as built, while the number 5 at entry 4 gets the same style as the nearly empty cell {0.05}.
    OrvLua::Object cells = eval("{ {1}, nil, {1, 0, 0, 0, 1}, 5, {0.05} }");
    ASSERT_TRUE(cells.is_valid());
    map.render(cells);
    const OrvMath::Vector4 white(1, 1, 1, 1);
    const OrvMath::Vector4 expected_colors[6] = {
        {0.5f, 0.5f, 0.5f, 0.3f}, white, {1, 0, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 0}, white};
    const Vector3 expected_triples[6] = {{0, 0, 1}, {0, 1, 0}, {0, 0, 0.3f}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}};
    for (int q = 0; q < 6; ++q) {
        for (int v = 0; v < 6; ++v) {
            EXPECT_EQ(map.colors[q * 6 + v], expected_colors[q]) << "quad " << q;
            EXPECT_EQ(map.normals[q * 6 + v], expected_triples[q]) << "quad " << q;
        }
    }
    // Styles stay until the next render or build.
    map.render(OrvLua::Object());
    EXPECT_EQ(map.colors[12], OrvMath::Vector4(1, 0, 0, 1));
    map.build(Grid2D<float>(4, 3), 0, 0);
    EXPECT_EQ(map.colors[12], white);
    // The entries that render read from the table must have given back their references by now.
    EXPECT_EQ(lua.connector->live_references(), 1);  // only `cells`
}

TEST_F(HeightmapLua, RenderIgnoresEntriesBeyondTheMesh) {
    Heightmap map;
    map.build(Grid2D<float>(2, 2), 0, 0);
    // Four samples make one quad of six vertices; entries 2 and 3 would write colours 6 to 17,
    // past the end.
    map.render(eval("{ {1}, {0, 1}, {0, 1} }"));
    EXPECT_EQ(map.colors[0], OrvMath::Vector4(0.5f, 0.5f, 0.5f, 0.3f));
    EXPECT_EQ(map.colors.size(), 6u);
    Heightmap empty;
    empty.render(eval("{ {1} }"));  // no mesh: nothing to colour
    EXPECT_TRUE(empty.colors.empty());
}

TEST_F(HeightmapLua, GroundEffectUpdatesRepeatAndKeepImpacts) {
    Heightmap map;
    Grid2D<std::uint32_t> pixels(120, 96);
    FakeTexture texture(120, 96);
    // The centre lies at (0.3 × 120, 0.3 × 96) = (36, 28.8), which becomes texel (36, 28), and its
    // blue is 255 × 0.8^1.5 = 182.
    Heightmap::add_impact_effect(pixels, nullptr, 0.3f, 0.3f, 8.0f, 0.8f);
    pixels.cells[0] = 0xFF000000u;  // alpha is cleared by every update
    OrvLua::Object cells = eval(
        "{ {x = 3, y = 2, burning = 0, ice = 0.5}, {x = 5, y = 5, burning = 2}, {x = 8.7, y = 1, burning = 0.05, ice = "
        "0.5},"
        "  {x = 1, y = 1, burning = 0.1, ice = 0.1}, 'not a cell', {y = 7, ice = 3} }");
    map.update_ground_effects(cells, pixels, &texture);
    const std::uint32_t first = checksum(pixels);
    ASSERT_EQ(texture.uploads, 1);
    EXPECT_EQ(std::memcmp(texture.pixels.data(), pixels.cells.data(), texture.pixels.size()), 0);
    EXPECT_EQ(channel(pixels.cells[0], 3), 0u);
    EXPECT_EQ(channel(pixels.get(3 * 12 + 4, 2 * 12 + 4), 0), 0u);  // ice only: no red
    EXPECT_GT(channel(pixels.get(3 * 12 + 4, 2 * 12 + 4), 1), 0u);
    EXPECT_GT(channel(pixels.get(8 * 12 + 4, 1 * 12 + 4), 0), 0u);  // x read as 8; ceil(0.05) = 1
    EXPECT_EQ(pixels.get(1 * 12 + 4, 1 * 12 + 4), 0u);              // both at the threshold
    EXPECT_GT(channel(pixels.get(0 * 12 + 4, 7 * 12 + 4), 1), 0u);  // missing x reads 0
    EXPECT_EQ(channel(pixels.get(36, 28), 2), 182u);                // the impact

    // A second update gives the same layer because red, green and alpha are cleared before the
    // cells are painted; added onto the old spots they would grow brighter.
    map.update_ground_effects(cells, pixels, &texture);
    EXPECT_EQ(checksum(pixels), first);
    EXPECT_EQ(first, 3431860327u);

    // An empty list clears red and green but keeps blue.
    map.update_ground_effects(eval("{}"), pixels, nullptr);
    // The null texture of the last call receives nothing, so the count stays at 2.
    EXPECT_EQ(texture.uploads, 2);
    EXPECT_EQ(channel(pixels.get(36, 28), 2), 182u);
    for (std::uint32_t t : pixels.cells)
        ASSERT_EQ(t & 0xFF00FFFFu, 0u);
}

}  // namespace
