// Lines, cover, line of sight and objects near a point.
#include "PathSuite.h"

#include "world/path/PathLine.h"

#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

namespace PathTest {
namespace {

using OrvEngine::LineCell;
using OrvEngine::ObjectNodeRecord;
using OrvEngine::PathLine;

// Widens cells to plain pairs so that expected lines can be written as nested braces and compared
// whole, order included.
std::vector<std::pair<long long, long long>> cells_of(const std::vector<LineCell>& cells) {
    std::vector<std::pair<long long, long long>> out;
    for (const LineCell& c : cells)
        out.emplace_back(c.x, c.y);
    return out;
}

// On the way to (4, 2) the ideal y is 0.5 at x = 1 and 1.5 at x = 3; both ties go to the larger y.
// The reversed line settles them the same way, so it visits the same cells backwards.
TEST(PATH_SUITE(PathCoverLines), BresenhamTiesAndReversal) {
    using Cells = std::vector<std::pair<long long, long long>>;
    EXPECT_EQ(cells_of(PathMatrix::trace_line({0, 0}, {4, 2}, -1)), (Cells{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
    EXPECT_EQ(cells_of(PathMatrix::trace_line({4, 2}, {0, 0}, -1)), (Cells{{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}}));
    // Steep lines step on a strict error, so their ties fall the other way.
    EXPECT_EQ(cells_of(PathMatrix::trace_line({0, 0}, {2, 4}, -1)), (Cells{{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}));
    // Extend 0 would repeat a longer line, but one without length has no step to repeat and stays
    // a single cell.
    EXPECT_EQ(cells_of(PathMatrix::trace_line({3, 3}, {3, 3}, 0)), (Cells{{3, 3}}));
}

TEST(PATH_SUITE(PathCoverLines), EveryOctantRunsFromStartToEndOneStepAtATime) {
    const std::pair<int, int> ends[] = {{7, 3},  {3, 7},  {-3, 7}, {-7, 3}, {-7, -3}, {-3, -7},
                                        {3, -7}, {7, -3}, {5, 5},  {-5, 5}, {0, 6},   {-6, 0}};
    for (auto [dx, dy] : ends) {
        const auto cells = PathMatrix::trace_line({10, 10}, {10 + dx, 10 + dy}, -1);
        // One cell per step of the longer axis plus the start: (7, 3) gives 8. Asserted first
        // because front() and back() need a cell.
        ASSERT_EQ(cells.size(), static_cast<std::size_t>(std::max(std::abs(dx), std::abs(dy)) + 1)) << dx << "," << dy;
        EXPECT_EQ(cells.front(), (LineCell{10, 10}));
        EXPECT_EQ(cells.back(), (LineCell{10 + dx, 10 + dy}));
        // Given that count, steps of at most 1 force the longer axis to advance each time, so no
        // cell is repeated or skipped.
        for (std::size_t i = 1; i < cells.size(); ++i) {
            EXPECT_LE(std::abs(cells[i].x - cells[i - 1].x), 1);
            EXPECT_LE(std::abs(cells[i].y - cells[i - 1].y), 1);
        }
    }
}

// With extend 0 the pattern of (2, 1) is laid end to end: cell 3 is cell 1, (1, 1), moved on by
// (2, 1). Twenty steps plus the start make 21 cells. Extend -1 stops at the target, and a line of
// 30 steps is past twenty already, so it keeps its own 31 cells.
TEST(PATH_SUITE(PathCoverLines), ExtensionRepeatsTheLineToTwentyCells) {
    const auto cells = PathMatrix::trace_line({0, 0}, {2, 1}, 0);
    ASSERT_EQ(cells.size(), 21u);
    EXPECT_EQ(cells[3], (LineCell{3, 2}));
    EXPECT_EQ(cells[4], (LineCell{4, 2}));
    EXPECT_EQ(cells.back(), (LineCell{20, 10}));
    EXPECT_EQ(PathMatrix::trace_line({0, 0}, {2, 1}, -1).size(), 3u);
    EXPECT_EQ(PathMatrix::trace_line({0, 0}, {30, 1}, 5).size(), 31u);
}

// The indexed line gives exactly the listed one, in every direction and length.
TEST(PATH_SUITE(PathCoverLines), IndexedLineMatchesTheTracedOne) {
    // The fixed seed makes a failure repeatable, and the braces below fix the order in which the
    // two coordinates are drawn.
    std::mt19937 random(77);
    for (int k = 0; k < 3000; ++k) {
        const int span = k < 2000 ? 12 : 300;
        const LineCell from{static_cast<int>(random() % 41) - 20, static_cast<int>(random() % 41) - 20};
        const LineCell to{from.x + static_cast<int>(random() % (2 * span + 1)) - span,
                          from.y + static_cast<int>(random() % (2 * span + 1)) - span};
        // The cast comes before the subtraction because the generator's results are unsigned: 0 -
        // 1 would wrap instead of giving -1.
        const int extend = static_cast<int>(random() % 3) - 1;
        const auto traced = PathMatrix::trace_line(from, to, extend);
        const PathLine line(from, to, extend);
        ASSERT_EQ(line.count(), static_cast<std::int64_t>(traced.size()));
        for (std::size_t i = 0; i < traced.size(); ++i)
            ASSERT_EQ(line.cell(static_cast<std::int64_t>(i)), traced[i])
                << from.x << "," << from.y << " -> " << to.x << "," << to.y << " extend " << extend << " cell " << i;
    }
    // Far ends: only the cells asked for are formed.
    const PathLine far({0, 0}, {INT_MAX, INT_MIN}, 0);
    // From 0 down to INT_MIN is INT_MAX + 1 steps, and the start adds one more cell, so counts and
    // indexes need 64 bits.
    EXPECT_EQ(far.count(), std::int64_t{INT_MAX} + 2);
    EXPECT_EQ(far.cell(far.count() - 1), (LineCell{INT_MAX, INT_MIN}));
    EXPECT_EQ(far.cell(1), (LineCell{1, -1}));
}

// Cover of 1.0 blocks sight from (0, 1) to (6, 1) on the start cell, in between and on the target
// cell, but not at x = 7 behind it; 0.99 lets sight through. A cover_x of -1 leaves the grid bare.
TEST(PATH_SUITE(PathCoverSight), FullCoverOnTheSampledLineBlocksSight) {
    struct Case {
        int cover_x;
        float cover;
        bool sees;
    };
    const Case cases[] = {{-1, 0.0f, true}, {3, 1.0f, false}, {6, 1.0f, false}, {0, 1.0f, false},
                          {3, 0.99f, true}, {6, 0.99f, true}, {7, 1.0f, true}};
    for (const Case& c : cases) {
        PathMatrix m = make_grid(10, 3);
        if (c.cover_x >= 0)
            m.set_node_cover(c.cover_x, 1, c.cover);
        EXPECT_EQ(m.get_los_between(0, 1, 6, 1, 10), c.sees) << c.cover_x << " " << c.cover;
    }
    PathMatrix m = make_grid(10, 10);
    EXPECT_TRUE(m.get_los_between(0, 0, 5, 3, 10));
    // The last argument is a distance limit that includes its end: 7 cells are seen with 7 but not
    // with 5.
    EXPECT_FALSE(m.get_los_between(0, 0, 7, 0, 5));
    EXPECT_TRUE(m.get_los_between(0, 0, 7, 0, 7));
    // Endpoints are clamped into the grid.
    EXPECT_TRUE(m.get_los_between(-50, 0, 400, 0, 9));
    EXPECT_FALSE(m.get_los_between(INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN));
    // An empty grid has no cell to clamp to, so the answer must come without looking one up.
    PathMatrix empty = make_grid(0, 0);
    EXPECT_FALSE(empty.get_los_between(0, 0, 3, 3, 10));
}

struct CoverCase {
    const char* what;
    std::vector<std::tuple<int, float>> cover;  // x on row 1, cover
    int to_x;
    int extend;
    bool all;
    int ends;
    float total;
};

TEST(PATH_SUITE(PathCoverWalk), CoverInFrontOfTheLastCellExamined) {
    const CoverCase cases[] = {
        {"full cover halfway", {{3, 1.0f}}, 6, 0, false, 0, 1.001f},
        {"extend -1 stops at the target too", {{3, 1.0f}}, 6, -1, false, 0, 1.001f},
        {"target's own cover, extend -1", {{4, 1.0f}, {5, 1.0f}}, 4, -1, false, 0, 0.0f},
        {"target's own cover, extend 0", {{4, 1.0f}, {5, 1.0f}}, 4, 0, false, 0, 0.0f},
        {"target's own cover, extend 1", {{4, 1.0f}, {5, 1.0f}}, 4, 1, false, 0, 1.001f},
        {"target's own cover, extend 2", {{4, 1.0f}, {5, 1.0f}}, 4, 2, false, 0, 2.002f},
        {"0.3 on the start cell", {{0, 0.3f}}, 8, 0, false, 0, 0.25025f},
        {"0.3 on the second cell", {{1, 0.3f}}, 8, 0, false, 0, 0.25025f},
        {"0.3 on the third cell", {{2, 0.3f}}, 8, 0, false, 0, 0.5005f},
        {"0.3 on the fourth cell", {{3, 0.3f}}, 8, 0, false, 0, 0.5005f},
        {"faint cover rounds away", {{3, 0.05f}}, 8, 0, false, 0, 0.0f},
        {"ends 2 counts nothing", {{3, 1.0f}}, 6, 0, false, 2, 0.0f},
        {"all runs past the target to the border", {{3, 1.0f}, {8, 1.0f}, {9, 1.0f}}, 6, 0, true, 0, 3.003f},
    };
    for (const CoverCase& c : cases) {
        PathMatrix m = make_grid(10, 3);
        for (auto [x, cover] : c.cover)
            m.set_node_cover(x, 1, cover);
        EXPECT_NEAR(m.get_cover_between(0, 1, c.to_x, 1, c.extend, c.all, c.ends), c.total, 1e-5) << c.what;
    }
}

// An object one cell from the start in cover 1.0 adds nothing to the total, yet its node is still
// recorded.
TEST(PATH_SUITE(PathCoverWalk), HeavyCoverHeldNextToTheShooterCountsNothing) {
    PathMatrix m = make_grid(10, 3);
    m.set_node_cover(1, 1, 1.0f);
    m.put_object(5, 1, 1, 1, 2);
    EXPECT_EQ(m.get_cover_between(0, 1, 6, 1, 0, false, 0), 0.0f);
    ASSERT_EQ(m.object_nodes.size(), 1u);
    EXPECT_EQ(std::make_tuple(m.object_nodes[0].x, m.object_nodes[0].y, m.object_nodes[0].object),
              std::make_tuple(1, 1, 5u));
    // Two cells out it counts again.
    PathMatrix far = make_grid(10, 3);
    far.set_node_cover(2, 1, 1.0f);
    far.put_object(5, 2, 1, 1, 2);
    EXPECT_NEAR(far.get_cover_between(0, 1, 6, 1, 0, false, 0), 1.001f, 1e-5);
}

// With ends -1 a line of six covered cells leaves two records: the start with cover 0, and the
// target with the 0.25025 that is also the total. With ends 2 the total is 0 and the list is
// emptied, not left over from the earlier call.
TEST(PATH_SUITE(PathCoverWalk), EndsRecordsComeFromTheFirstAndLastCells) {
    PathMatrix m = make_grid(10, 3);
    for (int x = 0; x <= 5; ++x)
        m.set_node_cover(x, 1, 0.3f);
    EXPECT_NEAR(m.get_cover_between(0, 1, 5, 1, -1, false, -1), 0.25025f, 1e-6);
    ASSERT_EQ(m.object_nodes.size(), 2u);
    const ObjectNodeRecord &first = m.object_nodes[0], &last = m.object_nodes[1];
    EXPECT_EQ(std::make_tuple(first.x, first.y, first.cover, first.coverage), std::make_tuple(0, 1, 0.0f, 1.0f));
    EXPECT_EQ(std::make_tuple(last.x, last.y), std::make_tuple(5, 1));
    EXPECT_NEAR(last.cover, 0.25025f, 1e-6);
    EXPECT_EQ(m.get_cover_between(0, 1, 5, 1, -1, false, 2), 0.0f);
    EXPECT_TRUE(m.object_nodes.empty());
}

TEST(PATH_SUITE(PathCoverWalk), HostileLinesStayFiniteAndShort) {
    PathMatrix m = make_grid(16, 16);
    m.set_node_cover(5, 5, 0.5f);
    m.set_node_cover(6, 5, -3.0f);
    m.set_node_cover(7, 5, NAN);
    m.put_object(4, 5, 5, 1, 1);
    struct Case {
        int fx, fy, tx, ty, extend, ends;
        bool all;
    };
    const Case cases[] = {
        {5, 5, 5, 5, 0, 0, false},  // a single-cell line
        {5, 5, 5, 5, 3, 0, true},
        {0, 5, 1000000000, 5, 0, 0, false},  // the walk leaves the grid after 16 cells
        {0, 5, 1000000000, 5, INT_MAX, 0, true},
        {0, 0, INT_MAX, INT_MAX, INT_MAX, INT_MIN, true},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MAX, false},
        {15, 15, INT_MIN, INT_MIN, INT_MAX, -1, true},
        {2, 5, 9, 5, 0, 0, true},  // negative and NaN cover on the way
    };
    for (const Case& c : cases) {
        const float total = m.get_cover_between(c.fx, c.fy, c.tx, c.ty, c.extend, c.all, c.ends);
        EXPECT_TRUE(std::isfinite(total)) << c.fx << "," << c.fy << " -> " << c.tx << "," << c.ty;
        EXPECT_LE(m.object_nodes.size(), 17u);
        for (const ObjectNodeRecord& r : m.object_nodes)
            EXPECT_TRUE(std::isfinite(r.cover) && std::isfinite(r.coverage));
    }
    // Start and target share the cell of object 4: its cover adds nothing, but the one record
    // shows it with full coverage.
    EXPECT_NEAR(m.get_cover_between(5, 5, 5, 5, 0, false, 0), 0.0f, 1e-6);
    ASSERT_EQ(m.object_nodes.size(), 1u);
    EXPECT_EQ(m.object_nodes[0].coverage, 1.0f);
}

// Objects 2 and 3 lie 4 and 5 cells from (2, 2), and a radius includes its end, so 3, 4 and 5 find
// one, two and three objects. For size 2 a radius of 3.6 already reaches object 2, so the
// footprint's size enters the distance. A negative radius finds nothing but still returns true.
TEST(PATH_SUITE(PathCoverObjects), ObjectsWithinARadiusOfAFootprint) {
    PathMatrix m = make_grid(10, 10);
    m.put_object(1, 2, 2, 1, 0);
    m.put_object(2, 6, 2, 1, 0);
    m.put_object(3, 2, 7, 1, 0);
    struct Case {
        int size;
        float radius;
        std::vector<unsigned> objects;
    };
    const Case cases[] = {{1, 3.0f, {1}}, {1, 4.0f, {1, 2}}, {1, 5.0f, {1, 2, 3}}, {1, -1.0f, {}}, {2, 3.6f, {1, 2}}};
    for (const Case& c : cases) {
        EXPECT_TRUE(m.find_objects_radius(2, 2, c.size, c.radius));
        std::vector<unsigned> found;
        for (const ObjectNodeRecord& r : m.object_nodes) {
            found.push_back(r.object);
            EXPECT_EQ(r.cover, 0.0f);
        }
        EXPECT_EQ(found, c.objects) << c.size << " " << c.radius;
    }
}

// The range value falls in a straight line from 1 at the object to 0 at the radius: with radius 4,
// (5, 7) is 2 away and gets 1 - 2 / 4 = 0.5. (9, 5) lies on the edge, and (9, 6), about 4.12 away,
// is outside.
TEST(PATH_SUITE(PathCoverObjects), AdjacentNodesFallOffWithDistance) {
    PathMatrix m = make_grid(11, 11);
    m.put_object(6, 5, 5, 1, 0);
    m.set_node_cover(5, 7, 0.4f);
    EXPECT_TRUE(m.find_adjacent_nodes(4.0f));
    std::map<std::pair<int, int>, ObjectNodeRecord> by_cell;
    for (const ObjectNodeRecord& r : m.object_nodes)
        by_cell[std::pair(r.x, r.y)] = r;
    EXPECT_FLOAT_EQ(by_cell[std::pair(5, 5)].range, 1.0f);
    EXPECT_EQ(by_cell[std::pair(5, 5)].object, 6u);
    EXPECT_FLOAT_EQ(by_cell[std::pair(5, 7)].range, 0.5f);
    EXPECT_FLOAT_EQ(by_cell[std::pair(5, 7)].cover, 0.4f);
    EXPECT_FLOAT_EQ(by_cell[std::pair(9, 5)].range, 0.0f);
    EXPECT_EQ(by_cell.count(std::pair(9, 6)), 0u);
    // A radius of 0 reaches the object's node alone; a negative one nothing.
    EXPECT_TRUE(m.find_adjacent_nodes(0.0f));
    ASSERT_EQ(m.object_nodes.size(), 1u);
    // Distance over radius would be 0 / 0 here, so a radius of 0 needs its own answer of exactly
    // 1.
    EXPECT_EQ(m.object_nodes[0].range, 1.0f);
    EXPECT_TRUE(m.find_adjacent_nodes(-1.0f));
    EXPECT_TRUE(m.object_nodes.empty());
}

}  // namespace
}  // namespace PathTest
