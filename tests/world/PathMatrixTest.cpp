// The grid: the outside node, clearance, objects, setters and edges.
#include "PathReference.h"
#include "PathSuite.h"

#include <climits>
#include <random>
#include <tuple>

namespace PathTest {
namespace {

using OrvEngine::EdgeRecord;

TEST(PATH_SUITE(PathMatrixGrid), NewGridHasFreshNodesAndTheOutsideNode) {
    PathMatrix m = make_grid(5, 3);
    ASSERT_EQ(m.nodes.size(), 15u);
    // Nodes are stored row by row, so the index of (3, 2) on a grid 5 wide is 2 * 5 + 3 = 13. A
    // direction of -1 means none has been set.
    const OrvEngine::PathNode& n = m.node_at(3, 2);
    EXPECT_EQ(std::make_tuple(n.index, n.x, n.y, n.direction, n.active, n.outside, n.object, n.cover),
              std::make_tuple(13, 3, 2, -1, true, false, 0u, 0.0f));
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {5, 0}, {0, 3}, {INT_MIN, INT_MAX}}) {
        const OrvEngine::PathNode& o = m.node_at(x, y);
        // The address is compared because all coordinates off the grid share one node. Its x and y
        // are 0, the same as those of the first cell, so code must tell it apart by its address or
        // its outside flag and not by its position.
        EXPECT_EQ(&o, &m.outside_node);
        EXPECT_EQ(std::make_tuple(o.x, o.y, o.active, o.outside, o.cover, o.clearance),
                  std::make_tuple(0, 0, false, true, 1.0f, 1));
    }
    PathMatrix empty = make_grid(0, 7);
    EXPECT_TRUE(empty.nodes.empty());
    EXPECT_EQ(&empty.node_at(0, 0), &empty.outside_node);
    // A refused resize leaves the grid as it was, here with width 0.
    EXPECT_FALSE(empty.resize(-1, 4));
    EXPECT_EQ(empty.width, 0);
}

TEST(PATH_SUITE(PathMatrixGrid), OutsideNodeIsSolidOnlyAfterAnOffGridCost) {
    PathMatrix m = make_grid(4, 4);
    EXPECT_FALSE(m.is_node_solid(-3, 9));
    // There is one outside node, so a cost written at (10, 10) is read back at every other place
    // off the grid. Before that the node is inactive and fully covered and still not solid, which
    // shows that is_node_solid does not go by those two fields.
    m.set_node_cost(10, 10, 1000.0f);
    EXPECT_TRUE(m.is_node_solid(-3, 9));
    EXPECT_TRUE(m.is_node_solid(4, 0));
    EXPECT_FALSE(m.is_node_solid(0, 0));
}

TEST(PATH_SUITE(PathMatrixGrid), ClearanceOfAnEmptyGridShrinksTowardsTheFarBorders) {
    PathMatrix m = make_grid(4, 4);
    // A clearance is the side of the largest free square, up to 3, that has the node as its corner
    // with the lowest x and y. From x = 2 a square of 3 would need column 4, which is off the
    // grid, so the value there is 2; from x = 3 even a square of 2 does not fit, which gives 1.
    EXPECT_EQ(clearance_rows(m), (std::vector<std::string>{"3321", "3321", "2221", "1111"}));
    // Uncovering the outside node leaves it inactive, so borders stay 1.
    m.set_node_cover(-1, 0, 0.0f);
    EXPECT_EQ(m.outside_node.cover, 0.0f);
    m.update_clearance();
    EXPECT_EQ(clearance_rows(m), (std::vector<std::string>{"3321", "3321", "2221", "1111"}));
}

TEST(PATH_SUITE(PathMatrixGrid), SettersLeaveClearanceUntilAnUpdate) {
    struct Case {
        const char* what;
        void (*set)(PathMatrix&);
        std::vector<std::string> after;
    };
    // With (1, 1) blocked, every square of side 2 that holds it fails, so (0, 0), (1, 0) and (0,
    // 1) fall to 1, while (2, 0) keeps its 2. Cover blocks from 1.0 upwards, so 0.99 changes
    // nothing. Blocking (2, 2) leaves (0, 0) a free square of side 2, hence 2 there and not 1.
    const Case cases[] = {
        {"cost", [](PathMatrix& m) { m.set_node_cost(1, 1, 1000.0f); }, {"1121", "1121", "2221", "1111"}},
        {"active", [](PathMatrix& m) { m.set_node_active(1, 1, false); }, {"1121", "1121", "2221", "1111"}},
        {"cover", [](PathMatrix& m) { m.set_node_cover(1, 1, 1.0f); }, {"1121", "1121", "2221", "1111"}},
        {"partial cover", [](PathMatrix& m) { m.set_node_cover(1, 1, 0.99f); }, {"3321", "3321", "2221", "1111"}},
        {"far cell", [](PathMatrix& m) { m.set_node_cost(2, 2, 5000.0f); }, {"2221", "2111", "2111", "1111"}},
    };
    for (const Case& c : cases) {
        PathMatrix m = make_grid(4, 4);
        c.set(m);
        // The rows must still be the old ones here: a caller can make many edits and pay for one
        // update, but reads stale values until then.
        EXPECT_EQ(clearance_rows(m), (std::vector<std::string>{"3321", "3321", "2221", "1111"})) << c.what;
        m.update_clearance();
        EXPECT_EQ(clearance_rows(m), c.after) << c.what;
    }
}

// The clearance is kept up to date by computing again only what a change can
// reach; after every operation it must equal what a full computation at the
// same update points gives (the mirror grid gets the same changes and the
// literal computation at each point where the engine updates).
TEST(PATH_SUITE(PathMatrixGrid), ClearanceKeptUpToDateEqualsAFullComputationOverRandomEdits) {
    const std::uint32_t ignored_choices[] = {0u, 1u, 2u, 3u, 7u, PathMatrix::any_object};
    for (int g = 0; g < 60; ++g) {
        // Each grid has its own seed, so the grid number in a failure message names the run of
        // edits that led to it. Plain remainders are used because the standard fixes the output of
        // mt19937 but not that of its distributions.
        std::mt19937 random(500u + static_cast<unsigned>(g));
        // Sides run from 0 to 23, so empty grids are part of the test.
        const int width = static_cast<int>(random() % 24), height = static_cast<int>(random() % 24);
        PathMatrix engine = make_grid(width, height), mirror = make_grid(width, height);
        // Gives -2 to side + 1, up to two cells past either border. Such edits land on the outside
        // node, and switching that node active or clearing its cover can change whether the
        // borders block, which touches the clearance of many nodes at once.
        auto coordinate = [&](int side) { return static_cast<int>(random() % (side + 4)) - 2; };
        for (int step = 0; step < 400; ++step) {
            const int x = coordinate(width), y = coordinate(height);
            const int op = static_cast<int>(random() % 10);
            std::uint32_t update = 0;  // the object the engine's update ignores; none for a setter
            // The defaults suit put_object and discard_object, which update the clearance
            // themselves and ignore no object. Setters switch updates off; the explicit update and
            // the search choose another object to ignore.
            bool updates = true;
            switch (op) {
                case 0:
                case 1: {
                    const float cost = random() % 4 == 0 ? 1000.0f : static_cast<float>(random() % 20);
                    engine.set_node_cost(x, y, cost);
                    mirror.set_node_cost(x, y, cost);
                    updates = false;
                    break;
                }
                case 2: {
                    const bool active = random() % 3 != 0;
                    engine.set_node_active(x, y, active);
                    mirror.set_node_active(x, y, active);
                    updates = false;
                    break;
                }
                case 3: {
                    // Covers run from 0 to about 1.1, so the two highest of the twelve values
                    // block the node and the others do not.
                    const float cover = static_cast<float>(random() % 12) * 0.1f;
                    engine.set_node_cover(x, y, cover);
                    mirror.set_node_cover(x, y, cover);
                    updates = false;
                    break;
                }
                case 4:
                case 5: {
                    const std::uint32_t object = 1 + random() % 7;
                    // A size of 0 places nothing, yet the call still counts as an update: changes
                    // left waiting by earlier setters must show in the clearance afterwards.
                    const int size = static_cast<int>(random() % 4);
                    engine.put_object(object, x, y, size, 1);
                    mirror.put_object(object, x, y, size, 1);
                    break;
                }
                case 6: {
                    const std::uint32_t object = random() % 4 == 0 ? 0u : 1 + random() % 7;
                    engine.discard_object(object);
                    mirror.discard_object(object);
                    break;
                }
                case 7:
                    update = ignored_choices[random() % std::size(ignored_choices)];
                    engine.update_clearance(update);
                    break;
                case 8: {
                    // A search updates for the object on its start node.
                    const OrvEngine::PathNode& start = engine.node_at(x, y);
                    // A search that starts off the grid or on an inactive node gives up before it
                    // updates, so the mirror must not be updated either. The target plays no part,
                    // because it is looked at after the update. The mirror does not run the search
                    // itself, since a search changes none of the fields that clearance depends on.
                    updates = &start != &engine.outside_node && start.active;
                    update = start.object;
                    engine.find_path(x, y, coordinate(width), coordinate(height), 1, 4);
                    break;
                }
                default: {
                    // A stretch of changes wider than the list of changed cells.
                    const float cost = static_cast<float>(random() % 1001);
                    // The number of edits grows with the grid: 23 x 23 gives 529 / 6 + 1 = 89. The
                    // added 1 makes even an empty grid receive one edit, on its outside node.
                    for (int k = 0; k < width * height / 6 + 1; ++k) {
                        const int cx = coordinate(width), cy = coordinate(height);
                        engine.set_node_cost(cx, cy, cost);
                        mirror.set_node_cost(cx, cy, cost);
                    }
                    updates = false;
                    break;
                }
            }
            // The mirror is computed in full at just these points. After a setter both grids are
            // compared with their old clearance, so an engine that updated too early would fail as
            // well.
            if (updates)
                PathReference::update_clearance(mirror, update);
            for (std::size_t i = 0; i < engine.nodes.size(); ++i)
                ASSERT_EQ(engine.nodes[i].clearance, mirror.nodes[i].clearance)
                    << "grid " << g << " (" << width << " x " << height << ") step " << step << " operation " << op
                    << ", node " << i;
        }
    }
}

TEST(PATH_SUITE(PathMatrixObjects), PutObjectMarksItsFootprintAndUpdatesClearance) {
    PathMatrix m = make_grid(4, 4);
    m.put_object(7, 0, 0, 2, 1);
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        EXPECT_EQ(m.node_at(x, y).object, 7u);
        EXPECT_EQ(m.node_at(x, y).faction, 1u);
    }
    EXPECT_EQ(m.node_at(2, 0).object, 0u);
    // The object fills the four cells up to (1, 1), which gives the same rows as a single blocked
    // cell at (1, 1): no square starting in that corner can avoid it.
    EXPECT_EQ(clearance_rows(m), (std::vector<std::string>{"1121", "1121", "2221", "1111"}));
    // The grid as seen by the object itself.
    m.update_clearance(7);
    EXPECT_EQ(clearance_rows(m), (std::vector<std::string>{"3321", "3321", "2221", "1111"}));
    // This value stands for any object, so every occupant is ignored. Ignoring 8 below frees
    // nothing, because no cell belongs to it, and 7 is in the way again.
    m.update_clearance(0xFFFFFFFFu);
    EXPECT_EQ(clearance_rows(m), (std::vector<std::string>{"3321", "3321", "2221", "1111"}));
    m.update_clearance(8);
    EXPECT_EQ(clearance_rows(m), (std::vector<std::string>{"1121", "1121", "2221", "1111"}));
    // A size below 1 changes no node.
    m.put_object(9, 2, 2, 0, 3);
    EXPECT_EQ(m.node_at(2, 2).object, 0u);
}

TEST(PATH_SUITE(PathMatrixObjects), FootprintsOffTheGridReachTheOutsideNodeOnce) {
    struct Case {
        int x, y, size;
        int grid_cells;  // footprint cells on the 4 x 4 grid
        bool outside;
    };
    // A start of 1 plus INT_MAX does not fit an int, so the far end of a footprint has to be
    // worked out in a wider type or cut to the grid first. From INT_MIN the same size ends at -2,
    // just short of the grid, and so covers no cell. In the first case one cell of four is on the
    // grid and the other three all fall on the outside node.
    const Case cases[] = {
        {3, 3, 2, 1, true},
        {1, 1, 3, 9, false},
        {1, 1, INT_MAX, 9, true},  // would loop 2^62 times cell by cell
        {-2, -2, INT_MAX, 16, true},
        {INT_MIN, INT_MIN, INT_MAX, 0, true},
        {INT_MAX, 0, INT_MAX, 0, true},
        {-5, 0, 3, 0, true},
    };
    for (const Case& c : cases) {
        PathMatrix m = make_grid(4, 4);
        m.put_object(9, c.x, c.y, c.size, 4);
        int cells = 0;
        for (const auto& node : m.nodes)
            cells += node.object == 9u && node.faction == 4u;
        EXPECT_EQ(cells, c.grid_cells) << c.x << "," << c.y << " size " << c.size;
        EXPECT_EQ(m.outside_node.object, c.outside ? 9u : 0u) << c.x << "," << c.y << " size " << c.size;
        EXPECT_EQ(m.outside_node.faction, c.outside ? 4u : 0u);
        // Discarding frees the grid nodes only.
        m.discard_object(9);
        for (const auto& node : m.nodes)
            EXPECT_EQ(node.object, 0u);
        // discard_object leaves the outside node alone, so a footprint that once reached over the
        // border keeps its number there.
        EXPECT_EQ(m.outside_node.object, c.outside ? 9u : 0u);
    }
}

TEST(PATH_SUITE(PathMatrixObjects), DiscardObjectFreesOneObjectOrAll) {
    PathMatrix m = make_grid(4, 4);
    m.put_object(1, 0, 0, 1, 2);
    m.put_object(2, 2, 2, 2, 3);
    m.discard_object(1);
    EXPECT_EQ(m.node_at(0, 0).object, 0u);
    // A faction therefore means something only while the node also holds an object; code must look
    // at the object first.
    EXPECT_EQ(m.node_at(0, 0).faction, 2u);  // the faction stays
    EXPECT_EQ(m.node_at(3, 3).object, 2u);
    m.put_object(1, 0, 0, 1, 2);
    m.discard_object(0);
    for (const auto& node : m.nodes)
        EXPECT_EQ(node.object, 0u);
    // No update is asked for here: discarding brings the clearance up to date itself, and 0 stands
    // for every object.
    EXPECT_EQ(clearance_rows(m), (std::vector<std::string>{"3321", "3321", "2221", "1111"}));
}

TEST(PATH_SUITE(PathMatrixObjects), AvailableNodesNeedRoomAndNothingInTheWay) {
    PathMatrix m = make_grid(4, 4);
    m.put_object(3, 0, 0, 1, 1);
    m.set_node_cover(2, 0, 0.5f);
    // Needed because set_node_cover does not update the clearance, as put_object does.
    m.update_clearance();
    std::vector<std::pair<int, int>> found;
    for (const auto* node : m.available_nodes(2))
        found.emplace_back(node->x, node->y);
    // (0, 0) holds the object; partial cover does not stand in the way.
    EXPECT_EQ(found,
              (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(m.available_nodes(1).size(), 15u);
    EXPECT_TRUE(m.available_nodes(4).empty());
}

// Tuples can be compared and printed by the test library as they are. The order is kept, so the
// tests below also fix the order in which edges are written.
std::vector<std::tuple<int, int, int>> as_tuples(const std::vector<EdgeRecord>& edges) {
    std::vector<std::tuple<int, int, int>> out;
    for (const EdgeRecord& e : edges)
        out.emplace_back(e.x, e.y, e.side);
    return out;
}

TEST(PATH_SUITE(PathMatrixEdges), EdgesOfAnLShapedAreaWithCorners) {
    PathMatrix m = make_grid(3, 3);
    for (const auto& node : std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}})
        m.set_node_active(node.first, node.second, false);
    m.compute_edges();
    // Sides 0 to 3 face left, up, right and down in a grid whose y grows downwards; they are not
    // the direction numbers of a path. A corner 4 + s follows side s when the next side round, (s
    // + 1) % 4, is an edge too. So (0, 0), open to the left, up and right, gives 0, 4, 1, 5, 2,
    // and (0, 1), with left and down, gives 0, 3, 7. Grid borders count as edges just like
    // inactive neighbours.
    EXPECT_EQ(as_tuples(m.edges), (std::vector<std::tuple<int, int, int>>{{0, 0, 0},
                                                                          {0, 0, 4},
                                                                          {0, 0, 1},
                                                                          {0, 0, 5},
                                                                          {0, 0, 2},
                                                                          {0, 1, 0},
                                                                          {0, 1, 3},
                                                                          {0, 1, 7},
                                                                          {1, 1, 1},
                                                                          {1, 1, 5},
                                                                          {1, 1, 2},
                                                                          {1, 1, 6},
                                                                          {1, 1, 3}}));
}

TEST(PATH_SUITE(PathMatrixEdges), OpenEdgesOutlineTheReachableRing) {
    PathMatrix m = make_grid(5, 5);
    m.put_object(5, 2, 2, 1, 1);
    // A diagonal step costs about 141.42, so a range of 141.5 takes in the eight neighbours and
    // nothing further, as two steps cost at least 200. The ring is outlined on both faces: (2, 1)
    // has side 1 outwards and side 3 towards the object.
    ASSERT_TRUE(m.find_open_nodes(2, 2, 1, 141.5f, 0.0f, 4));
    ASSERT_EQ(m.open_nodes.size(), 8u);
    m.compute_open_edges();
    EXPECT_EQ(as_tuples(m.open_edges), (std::vector<std::tuple<int, int, int>>{
                                           {1, 1, 0}, {1, 1, 4}, {1, 1, 1}, {2, 1, 1}, {2, 1, 3}, {3, 1, 1}, {3, 1, 5},
                                           {3, 1, 2}, {1, 2, 0}, {1, 2, 2}, {3, 2, 0}, {3, 2, 2}, {1, 3, 0}, {1, 3, 3},
                                           {1, 3, 7}, {2, 3, 1}, {2, 3, 3}, {3, 3, 2}, {3, 3, 6}, {3, 3, 3}}));
    // Records of the searcher's own kind (here: empty nodes for an empty
    // origin) are not outlined.
    PathMatrix free_grid = make_grid(5, 5);
    free_grid.find_open_nodes(2, 2, 1, 141.5f, 0.0f, 4);
    free_grid.compute_open_edges();
    EXPECT_TRUE(free_grid.open_edges.empty());
}

TEST(PATH_SUITE(PathMatrixGrid), HostileCoordinatesAddressTheOutsideNode) {
    PathMatrix m = make_grid(4, 4);
    m.set_node_cost(INT_MAX, INT_MIN, 3.0f);
    m.set_node_active(INT_MIN, 0, true);
    m.set_node_cover(0, INT_MAX, 0.25f);
    EXPECT_EQ(m.outside_node.cost, 3.0f);
    EXPECT_TRUE(m.outside_node.active);
    EXPECT_EQ(m.outside_node.cover, 0.25f);
    for (const auto& node : m.nodes)
        EXPECT_EQ(std::make_tuple(node.cost, node.active, node.cover), std::make_tuple(0.0f, true, 0.0f));
    // The outside node was made active above, so the refusal must come from the place being off
    // the grid and not from the active flag.
    EXPECT_FALSE(m.find_path(INT_MAX, INT_MAX, 0, 0, 1, 4));
    EXPECT_FALSE(m.find_path(0, 0, INT_MIN, INT_MIN, 1, 4));
    EXPECT_TRUE(m.find_objects_radius(INT_MAX, INT_MIN, INT_MAX, 1e30f));
    // The distance from INT_MIN to a cell does not fit an int, so this also checks that the scan
    // works it out in a wider type. Unlike find_path, an origin off the grid is no failure here.
    EXPECT_TRUE(m.find_open_nodes_range(INT_MIN, INT_MAX, 1, 1e30f, 4));
}

}  // namespace
}  // namespace PathTest
