// Path search and the open-node floods: hand-worked cases, then the engine
// against the literal reference on random grids.
#include "PathReference.h"
#include "PathSuite.h"

#include <climits>
#include <limits>
#include <map>
#include <random>
#include <tuple>

namespace PathTest {
namespace {

using OrvEngine::OpenNodeRecord;
using OrvEngine::PathStep;

std::vector<std::tuple<int, int, int, int>> steps(const PathMatrix& m) {
    std::vector<std::tuple<int, int, int, int>> out;
    for (const PathStep& s : m.path)
        out.emplace_back(s.x, s.y, s.direction, s.cost);
    return out;
}

// Keyed by position, so list order and repeated positions are lost; tests that depend on them look
// at open_nodes itself.
std::map<std::pair<int, int>, int> open_costs(const PathMatrix& m) {
    std::map<std::pair<int, int>, int> out;
    for (const OpenNodeRecord& r : m.open_nodes)
        out[{r.x, r.y}] = r.cost;
    return out;
}

// Directions are numbered 0 to 7 in 45-degree steps from +x towards +y, with -1 for no movement.
// The signs of the differences decide, so (9, -4) gives 7 like (1, -1). Between INT_MIN and
// INT_MAX the difference itself does not fit an int.
TEST(PATH_SUITE(PathFindingShared), DirectionsLengthsAndTurns) {
    const std::tuple<int, int, int> directions[] = {{1, 0, 0},   {1, 1, 1},  {0, 1, 2},  {-1, 1, 3}, {-1, 0, 4},
                                                    {-1, -1, 5}, {0, -1, 6}, {1, -1, 7}, {0, 0, -1}, {9, -4, 7}};
    for (auto [dx, dy, code] : directions)
        EXPECT_EQ(PathMatrix::step_direction(10, 10, 10 + dx, 10 + dy), code) << dx << "," << dy;
    EXPECT_EQ(PathMatrix::step_direction(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 1);
    EXPECT_FLOAT_EQ(PathMatrix::step_length(1, 1, true), 1.41421356f);
    // With the flag off, a diagonal counts as one step along each axis: 1 + 1 = 2.
    EXPECT_EQ(PathMatrix::step_length(1, -1, false), 2.0f);
    EXPECT_EQ(PathMatrix::turn_amount(3, -1), 0.0f);
    EXPECT_EQ(PathMatrix::turn_amount(7, 7), 0.0f);
    // Turns are measured round the circle: 0 to 7 is one step of 45 degrees, not seven, and gives
    // 0.5, while the two steps from 3 to 5 give 3.
    EXPECT_EQ(PathMatrix::turn_amount(0, 7), 0.5f);
    EXPECT_EQ(PathMatrix::turn_amount(3, 5), 3.0f);
}

// An entry's direction is the one in which the path leaves it, and the last entry repeats the one
// before; cost is the running total. In mode 4 a diagonal adds 141, so (3, 2) costs 100 + 141 +
// 141 = 382. Modes 0 and -1 charge 200 for a diagonal, mode 3 charges 100 for it but 200 for a
// straight step, and mode 10 joins start and target directly at no cost.
TEST(PATH_SUITE(PathFindingSearch), RaysAndStepCostsPerMode) {
    struct Case {
        int tx, ty, mode;
        bool found;
        std::vector<std::tuple<int, int, int, int>> path;
    };
    const Case cases[] = {
        {0, 0, 0, true, {{0, 0, -1, 0}}},
        {0, 0, 4, true, {{0, 0, -1, 0}}},
        {3, 3, 0, true, {{0, 0, 1, 0}, {1, 1, 1, 200}, {2, 2, 1, 400}, {3, 3, 1, 600}}},
        {3, 2, 0, false, {}},
        {3, 2, 4, true, {{0, 0, 0, 0}, {1, 0, 1, 100}, {2, 1, 1, 241}, {3, 2, 1, 382}}},
        {3, 3, 2, false, {}},
        {3, 0, 2, true, {{0, 0, 0, 0}, {1, 0, 0, 100}, {2, 0, 0, 200}, {3, 0, 0, 300}}},
        {2, 2, 3, true, {{0, 0, 1, 0}, {1, 1, 1, 100}, {2, 2, 1, 200}}},
        {0, 3, 3, true, {{0, 0, 2, 0}, {0, 1, 2, 200}, {0, 2, 2, 400}, {0, 3, 2, 600}}},
        {3, 3, 5, false, {}},
        {0, 2, 5, true, {{0, 0, 2, 0}, {0, 1, 2, 100}, {0, 2, 2, 200}}},
        {5, 3, 10, true, {{0, 0, 1, 0}, {5, 3, 1, 0}}},
        {2, 2, -1, true, {{0, 0, 1, 0}, {1, 1, 1, 200}, {2, 2, 1, 400}}},
    };
    for (const Case& c : cases) {
        // Each case needs a new grid: a failed search keeps the old path, so the empty path
        // expected here holds only where no search has succeeded before.
        PathMatrix m = make_grid(8, 8);
        EXPECT_EQ(m.find_path(0, 0, c.tx, c.ty, 1, c.mode), c.found) << c.tx << "," << c.ty << " mode " << c.mode;
        EXPECT_EQ(steps(m), c.path) << c.tx << "," << c.ty << " mode " << c.mode;
    }
}

// The path from one successful search must survive each failing one. The grid changes made after
// it do not alter that path either; they set up an inactive node at (6, 6) and a solid one at (5,
// 5).
TEST(PATH_SUITE(PathFindingSearch), FailedSearchesKeepThePreviousPath) {
    PathMatrix m = make_grid(8, 8);
    ASSERT_TRUE(m.find_path(0, 0, 3, 3, 1, 0));
    const auto before = steps(m);
    m.set_node_active(6, 6, false);
    m.set_node_cost(5, 5, 1000.0f);
    const std::tuple<int, int, int, int, int, int> failing[] = {
        {0, 0, 3, 2, 1, 0},   // no ray
        {-1, 0, 3, 3, 1, 4},  // start off the grid
        {6, 6, 3, 3, 1, 4},   // start inactive
        {0, 0, 8, 0, 1, 4},   // target off the grid
        {0, 0, 5, 5, 1, 4},   // target solid
        {0, 0, 5, 5, 1, 10},  // even without a search
        {0, 0, 6, 6, 1, -1},  // passable target not needed, but it cannot be entered
        {0, 0, 7, 7, 4, 4},   // no clearance of 4
        {0, 0, 0, 7, 2, 5},   // footprint does not fit at the border
    };
    for (auto [sx, sy, tx, ty, size, mode] : failing) {
        EXPECT_FALSE(m.find_path(sx, sy, tx, ty, size, mode)) << tx << "," << ty << " mode " << mode;
        EXPECT_EQ(steps(m), before);
    }
}

// A diagonal step between two blocked neighbours is refused for size 1 but allowed for size 2.
// Units of the mover's own faction do not block it, so size 1 passes between them; those of
// another faction do.
TEST(PATH_SUITE(PathFindingSearch), CornerRuleForSmallUnitsAndFriends) {
    struct Case {
        const char* what;
        int size;
        int wall_faction;  // 0: inactive walls; else units of this faction
        bool found;
    };
    const Case cases[] = {
        {"walls, size 1", 1, 0, false},
        {"walls, size 2", 2, 0, true},
        {"friends, size 1", 1, 3, true},
        {"strangers, size 1", 1, 4, false},
    };
    for (const Case& c : cases) {
        PathMatrix m = make_grid(5, 5);
        if (c.wall_faction == 0) {
            m.set_node_active(1, 0, false);
            m.set_node_active(0, 1, false);
        } else {
            m.put_object(11, 1, 0, 1, c.wall_faction);
            m.put_object(12, 0, 1, 1, c.wall_faction);
        }
        // Object 10 on the start cell gives the search its faction, 3, against which the friend
        // and stranger cases are judged.
        m.put_object(10, 0, 0, 1, 3);
        EXPECT_EQ(m.find_path(0, 0, 1, 1, c.size, 4), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(steps(m), (std::vector<std::tuple<int, int, int, int>>{{0, 0, 1, 0}, {1, 1, 1, 141}})) << c.what;
        }
    }
}

// A 4 by 4 footprint fits at the queried cells, so it is not the border that stops these searches
// but the clearance asked for. The floods still return true with an empty list: their result does
// not tell whether anything was found.
TEST(PATH_SUITE(PathFindingSearch), UnitsTooLargeForAnyClearance) {
    PathMatrix m = make_grid(12, 12);
    EXPECT_TRUE(m.find_path(2, 2, 2, 2, 4, 4));  // its own node, with room for the footprint
    EXPECT_FALSE(m.find_path(2, 2, 3, 2, 4, 4));
    EXPECT_TRUE(m.find_path(2, 2, 4, 2, 4, 5));  // modes 5 and -1 ignore clearance
    EXPECT_TRUE(m.find_open_nodes(5, 5, 4, 1000.0f, 0.0f, 4));
    EXPECT_TRUE(m.open_nodes.empty());
    EXPECT_TRUE(m.find_open_nodes_range(5, 5, 4, 1000.0f, 4));
    EXPECT_TRUE(m.open_nodes.empty());
}

// Mode 0 charges 100 for a straight step and 200 for a diagonal, so a budget of 250 reaches the
// cells with |dx| + |dy| of 1 or 2: 4 + 8 = 12.
TEST(PATH_SUITE(PathFindingOpenNodes), FloodWithinABudgetLeavesTheOriginOut) {
    PathMatrix m = make_grid(9, 9);
    ASSERT_TRUE(m.find_open_nodes(4, 4, 1, 250.0f, 0.0f, 0));
    EXPECT_EQ(open_costs(m), (std::map<std::pair<int, int>, int>{{{4, 2}, 200},
                                                                 {{3, 3}, 200},
                                                                 {{4, 3}, 100},
                                                                 {{5, 3}, 200},
                                                                 {{2, 4}, 200},
                                                                 {{3, 4}, 100},
                                                                 {{5, 4}, 100},
                                                                 {{6, 4}, 200},
                                                                 {{3, 5}, 200},
                                                                 {{4, 5}, 100},
                                                                 {{5, 5}, 200},
                                                                 {{4, 6}, 200}}));
    // The map would hide duplicates, so the list itself is counted. The strictly rising row order
    // checked below rules them out too; 9 is the grid's width.
    ASSERT_EQ(m.open_nodes.size(), 12u);
    for (std::size_t i = 1; i < m.open_nodes.size(); ++i)
        EXPECT_LT(m.open_nodes[i - 1].y * 9 + m.open_nodes[i - 1].x, m.open_nodes[i].y * 9 + m.open_nodes[i].x);
    for (const OpenNodeRecord& r : m.open_nodes)
        EXPECT_TRUE(r.open && r.own && r.object == 0u);
}

// A unit of size 2 covers its node and the neighbours at +1 in x, in y and in both. A budget of
// 100 pays for one straight step, which gives four open nodes; the rest are merely covered from
// there. The step to (2, 1), for instance, brings (3, 1), (2, 2) and (3, 2) at its cost of 100.
// The origin stays out although units at (1, 0) and (0, 1) cover it.
TEST(PATH_SUITE(PathFindingOpenNodes), FootprintNodesCarryTheirBringersCost) {
    PathMatrix m = make_grid(6, 6);
    ASSERT_TRUE(m.find_open_nodes(1, 1, 2, 100.0f, 0.0f, 4));
    std::map<std::pair<int, int>, std::pair<int, bool>> found;
    for (const OpenNodeRecord& r : m.open_nodes)
        found[{r.x, r.y}] = {r.cost, r.open};
    EXPECT_EQ(found, (std::map<std::pair<int, int>, std::pair<int, bool>>{{{1, 0}, {100, true}},
                                                                          {{2, 0}, {100, false}},
                                                                          {{0, 1}, {100, true}},
                                                                          {{2, 1}, {100, true}},
                                                                          {{3, 1}, {100, false}},
                                                                          {{0, 2}, {100, false}},
                                                                          {{1, 2}, {100, true}},
                                                                          {{2, 2}, {100, false}},
                                                                          {{3, 2}, {100, false}},
                                                                          {{1, 3}, {100, false}},
                                                                          {{2, 3}, {100, false}}}));
}

// The cost here is a distance from the origin, not that of a path: in mode 4 a diagonal neighbour
// gets 100 where the flood charges 141. A range of 250 thus takes a 5 by 5 square of 25 nodes in
// mode 4, and the 13 nodes with |dx| + |dy| up to 2 in mode 0. These counts include the origin at
// cost 0; an object standing there makes it one fewer.
TEST(PATH_SUITE(PathFindingOpenNodes), RangeSearchReportsTheWeightedDistance) {
    struct Case {
        bool origin_holds_object;
        int mode;
        std::size_t count;
    };
    for (const Case& c : {Case{false, 4, 25}, Case{true, 4, 24}, Case{false, 0, 13}}) {
        PathMatrix m = make_grid(9, 9);
        if (c.origin_holds_object)
            m.put_object(3, 4, 4, 1, 1);
        ASSERT_TRUE(m.find_open_nodes_range(4, 4, 1, 250.0f, c.mode));
        EXPECT_EQ(m.open_nodes.size(), c.count) << c.mode;
        for (const OpenNodeRecord& r : m.open_nodes) {
            const int dx = std::abs(r.x - 4), dy = std::abs(r.y - 4);
            EXPECT_EQ(r.cost, (c.mode == 4 ? std::max(dx, dy) : dx + dy) * 100) << r.x << "," << r.y;
            EXPECT_TRUE(r.open);
        }
    }
}

// A cost that would make a step into its node gain is refused, so no search
// meets a loop that keeps lowering its costs (two such neighbours made the
// flood of mode 4 run without end); the lowest cost, a free step, is kept.
TEST(PATH_SUITE(PathFindingOpenNodes), CostsThatWouldMakeAStepGainAreRefused) {
    PathMatrix m = make_grid(4, 4);
    // A node's cost is added to the base of 100 before the step's length is applied, so -100 makes
    // even a diagonal free: (100 - 100) * 1.414 = 0. Anything lower is refused, as is NaN, which a
    // plain "less than" test would let through. A refusal leaves the stored cost at 0.
    for (float cost :
         {-200.0f, -100.5f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_FALSE(m.set_node_cost(1, 1, cost)) << cost;
        EXPECT_FALSE(m.set_node_cost(2, 1, cost)) << cost;
        EXPECT_EQ(m.node_at(1, 1).cost, 0.0f) << cost;
    }
    ASSERT_TRUE(m.set_node_cost(1, 1, -100.0f));
    ASSERT_TRUE(m.set_node_cost(2, 1, -100.0f));
    for (int mode : {4, 0, 3}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(m.find_open_nodes(0, 0, 1, 1000.0f, 0.0f, mode));
        const std::map<std::pair<int, int>, int> costs = open_costs(m);
        EXPECT_EQ(costs.at({1, 1}), 0) << "a free diagonal step";
        // The origin is entered again from (1, 1) by a plain diagonal, 0 + 141, so the list holds
        // all 4 * 4 = 16 nodes.
        if (mode == 4) {
            EXPECT_EQ(costs.at({2, 1}), 0) << "and a free step on from there";
            EXPECT_EQ(costs.at({3, 1}), 100);
            EXPECT_EQ(costs.at({0, 0}), 141) << "the origin reached back over the free node";
            EXPECT_EQ(costs.size(), 16u);
        }
    }
    ASSERT_TRUE(m.find_path(0, 0, 3, 1, 1, 4));
    EXPECT_EQ(m.path.back().cost, 100);
}

// Append mode adds to the list of earlier calls and does not repeat a position, even when the
// other kind of search finds it. The origins are neighbours, so with a budget of 150 the eight
// cells around one overlap those around the other.
TEST(PATH_SUITE(PathFindingOpenNodes), AppendModeListsEachPositionOnce) {
    PathMatrix m = make_grid(9, 9);
    m.set_append_mode(true);
    m.find_open_nodes(3, 4, 1, 150.0f, 0.0f, 4);
    const std::size_t first = m.open_nodes.size();
    m.find_open_nodes(4, 4, 1, 150.0f, 0.0f, 4);
    m.find_open_nodes_range(4, 4, 1, 150.0f, 4);
    std::map<std::pair<int, int>, int> seen;
    for (const OpenNodeRecord& r : m.open_nodes)
        ++seen[{r.x, r.y}];
    EXPECT_GT(m.open_nodes.size(), first);
    for (const auto& [cell, count] : seen)
        EXPECT_EQ(count, 1) << cell.first << "," << cell.second;
    // Off the grid: nothing reachable, the kept result unchanged.
    const std::size_t kept = m.open_nodes.size();
    // Returns true although nothing was found. With append mode on the list stays; with it off, as
    // below, the same kind of call empties it.
    EXPECT_TRUE(m.find_open_nodes(-3, 2, 1, 1000.0f, 0.0f, 4));
    EXPECT_EQ(m.open_nodes.size(), kept);
    m.set_append_mode(false);
    EXPECT_TRUE(m.find_open_nodes(INT_MAX, INT_MIN, 1, 1000.0f, 0.0f, 4));
    EXPECT_TRUE(m.open_nodes.empty());
    m.find_open_nodes(4, 4, 1, 150.0f, 0.0f, 4);
    m.clear();
    EXPECT_TRUE(m.open_nodes.empty());
}

// ---------------------------------------------------------------------------
// The engine against the reference

struct Setup {
    int width, height;
    std::mt19937 random;
};

// Builds the same random grid in both.
void populate(PathMatrix& a, PathMatrix& b, std::mt19937& random) {
    const int width = static_cast<int>(16 + random() % 49);
    const int height = static_cast<int>(16 + random() % 49);
    a.resize(width, height);
    b.resize(width, height);
    // Random values are drawn before op is called, because op runs twice: a draw inside it would
    // give the two grids different data.
    auto both = [&](auto&& op) {
        op(a);
        op(b);
    };
    const int cells = width * height;
    // Cells are drawn with repetition, so at most a tenth of them turn inactive, and later rounds
    // may hit the same cells again.
    for (int k = 0; k < cells / 10; ++k) {
        const int x = static_cast<int>(random() % width), y = static_cast<int>(random() % height);
        both([&](PathMatrix& m) { m.set_node_active(x, y, false); });
    }
    for (int k = 0; k < cells / 5; ++k) {
        const int x = static_cast<int>(random() % width), y = static_cast<int>(random() % height);
        // About one cost in thirty is 1000, which makes the node solid; the others lie between 0
        // and 50.
        const float cost = random() % 30 == 0 ? 1000.0f : static_cast<float>(random() % 51);
        both([&](PathMatrix& m) { m.set_node_cost(x, y, cost); });
    }
    for (int k = 0; k < cells / 20; ++k) {
        const int x = static_cast<int>(random() % width), y = static_cast<int>(random() % height);
        const float cover = static_cast<float>(random() % 13) * 0.1f;
        both([&](PathMatrix& m) { m.set_node_cover(x, y, cover); });
    }
    for (int k = 0; k < cells / 40; ++k) {
        // Ids start at 1 because 0 on a node means no object. With 12 ids a larger grid puts the
        // same object down repeatedly: 64 by 64 cells make 102 puts.
        const unsigned object = 1 + random() % 12;
        const int x = static_cast<int>(random() % width), y = static_cast<int>(random() % height);
        const int size = 1 + static_cast<int>(random() % 2);
        const int faction = static_cast<int>(random() % 3);
        both([&](PathMatrix& m) { m.put_object(object, x, y, size, faction); });
    }
}

// A failed ASSERT leaves just this helper, so the calling test goes on with its next query. Sizes
// are asserted first because the engine's size bounds the index into both lists.
void expect_same_grid_state(const PathMatrix& engine, const PathMatrix& reference, const std::string& where) {
    ASSERT_EQ(engine.path.size(), reference.path.size()) << where;
    for (std::size_t i = 0; i < engine.path.size(); ++i) {
        const PathStep &e = engine.path[i], &r = reference.path[i];
        ASSERT_EQ(std::make_tuple(e.x, e.y, e.direction, e.cost, e.object),
                  std::make_tuple(r.x, r.y, r.direction, r.cost, r.object))
            << where << " path entry " << i;
    }
    ASSERT_EQ(engine.open_nodes.size(), reference.open_nodes.size()) << where;
    for (std::size_t i = 0; i < engine.open_nodes.size(); ++i) {
        const OpenNodeRecord &e = engine.open_nodes[i], &r = reference.open_nodes[i];
        ASSERT_EQ(std::make_tuple(e.x, e.y, e.cost, e.object, e.open, e.own),
                  std::make_tuple(r.x, r.y, r.cost, r.object, r.open, r.own))
            << where << " open node " << i;
    }
    // Clearance is not a search result, but comparing it shows a stale value even when no result
    // has depended on it yet. The index fits both grids because populate resizes them alike.
    for (std::size_t i = 0; i < engine.nodes.size(); ++i)
        ASSERT_EQ(engine.nodes[i].clearance, reference.nodes[i].clearance) << where << " clearance at " << i;
}

// Runs 12 queries on each grid and compares both sides after every one. State carries over between
// them: a failed search must leave the same old path in both, and on every fourth grid append mode
// must build up the same list.
TEST(PATH_SUITE(PathFindingDifferential), EngineMatchesTheLiteralReference) {
    constexpr int grids = 200;
    const int modes[] = {4, 3, 2, 5, -1, 10, 0, 7};
    int found_paths = 0;
    for (int g = 0; g < grids; ++g) {
        // Each grid has its own generator, seeded from its number, so the grid named in a failure
        // can be rebuilt without running those before it.
        std::mt19937 random(1000u + static_cast<unsigned>(g));
        PathMatrix engine, reference;
        populate(engine, reference, random);
        engine.set_append_mode(g % 4 == 0);
        reference.set_append_mode(g % 4 == 0);
        const int width = engine.width, height = engine.height;
        // Starts mostly on objects' nodes, so the searcher's own object matters.
        std::vector<std::pair<int, int>> object_cells;
        for (const auto& node : engine.nodes)
            if (node.object != 0)
                object_cells.emplace_back(node.x, node.y);
        auto pick_start = [&]() {
            if (!object_cells.empty() && random() % 3 != 0)
                return object_cells[random() % object_cells.size()];
            // The pair type is spelled out because both return statements of a lambda with a
            // deduced result must have the same type.
            return std::pair<int, int>(static_cast<int>(random() % width), static_cast<int>(random() % height));
        };
        for (int q = 0; q < 12; ++q) {
            const auto [sx, sy] = pick_start();
            const int mode = modes[random() % std::size(modes)];
            const int size = 1 + static_cast<int>(random() % 3);
            const std::string where = "grid " + std::to_string(g) + " query " + std::to_string(q) + " mode " +
                                      std::to_string(mode) + " size " + std::to_string(size);
            switch (q % 3) {
                case 0: {
                    const int tx = static_cast<int>(random() % width), ty = static_cast<int>(random() % height);
                    const bool e = engine.find_path(sx, sy, tx, ty, size, mode);
                    ASSERT_EQ(e, PathReference::find_path(reference, sx, sy, tx, ty, size, mode)) << where;
                    found_paths += e;
                    break;
                }
                case 1: {
                    const float range = static_cast<float>(random() % 1200);
                    ASSERT_EQ(engine.find_open_nodes(sx, sy, size, range, 0.0f, mode),
                              PathReference::find_open_nodes(reference, sx, sy, size, range, mode))
                        << where;
                    break;
                }
                default: {
                    const float range = static_cast<float>(random() % 900);
                    ASSERT_EQ(engine.find_open_nodes_range(sx, sy, size, range, mode),
                              PathReference::find_open_nodes_range(reference, sx, sy, size, range, mode))
                        << where;
                    break;
                }
            }
            expect_same_grid_state(engine, reference, where);
            if (random() % 4 == 0) {
                // A change between queries: the clearance cache must notice.
                const int x = static_cast<int>(random() % width), y = static_cast<int>(random() % height);
                const unsigned object = 1 + random() % 12;
                const int size = 1 + static_cast<int>(random() % 2);
                if (random() % 5 == 0) {
                    engine.discard_object(object);
                    reference.discard_object(object);
                } else {
                    engine.put_object(object, x, y, size, 1);
                    reference.put_object(object, x, y, size, 1);
                }
                // The reference is told to recompute, while the engine's values must already be
                // right after the object change. Comparing before the next query keeps a search
                // from refreshing them first.
                PathReference::update_clearance(reference, 0);
                for (std::size_t i = 0; i < engine.nodes.size(); ++i)
                    ASSERT_EQ(engine.nodes[i].clearance, reference.nodes[i].clearance)
                        << where << " after an object change, clearance at " << i;
            }
        }
    }
    // Of the 800 path searches more than 66 must succeed; two sides that both found nothing would
    // agree without showing much.
    EXPECT_GT(found_paths, grids / 3);  // enough found paths to compare
}

}  // namespace
}  // namespace PathTest
