// Path search on a 512 x 512 grid against the Boost Graph Library's A*.
//
// The grid comes from a fixed seed: 20 % inactive nodes, costs 0 to 50 on
// 30 %, units on 1 % (each its own faction, so they block corners as walls
// do). The Boost graph is built once, outside the timing, with the engine's
// directed edge weights (step length x (cost + 100)), passability and corner
// rule, and the same heuristic (Manhattan distance in cells). Prints the time
// ratios engine / Boost for one corner-to-corner search ("long") and for
// 1,000 searches between nodes at most 10 cells apart, each for a unit
// standing on its start node ("short"), then the search effort. Exits with a
// failure when a path cost differs from Boost's by more than 0.01 %.
#include "world/path/PathMatrix.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using OrvEngine::PathMatrix;

constexpr int side = 512;
constexpr int short_queries = 1000;

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, double>>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

struct Query {
    int sx, sy, tx, ty;
};

struct World {
    PathMatrix grid;
    Graph graph{static_cast<std::size_t>(side) * side};
    std::vector<Query> shorts;
    Query longest{};
};

bool open_for_units(const OrvEngine::PathNode& n) {
    return n.active && n.object == 0 && n.cost < 1000.0f && n.cover < 1.0f;
}

World& world() {
    static World w = [] {
        World w;
        w.grid.resize(side, side);
        std::mt19937 random(20240611u);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uint32_t next_unit = 1;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const bool corner = (x == 0 && y == 0) || (x == side - 1 && y == side - 1);
                if (!corner && unit(random) < 0.20) {
                    w.grid.set_node_active(x, y, false);
                    continue;
                }
                if (unit(random) < 0.30)
                    w.grid.set_node_cost(x, y, static_cast<float>(random() % 51));
                if (!corner && unit(random) < 0.01) {
                    w.grid.put_object(next_unit, x, y, 1, static_cast<int>(next_unit));
                    ++next_unit;
                }
            }
        // The searchers: one unit on each start node.
        w.longest = {0, 0, side - 1, side - 1};
        w.grid.put_object(next_unit, 0, 0, 1, static_cast<int>(next_unit));
        ++next_unit;
        while (w.shorts.size() < static_cast<std::size_t>(short_queries)) {
            const int sx = static_cast<int>(random() % side), sy = static_cast<int>(random() % side);
            const int tx = std::clamp(sx + static_cast<int>(random() % 21) - 10, 0, side - 1);
            const int ty = std::clamp(sy + static_cast<int>(random() % 21) - 10, 0, side - 1);
            if (!open_for_units(w.grid.node_at(sx, sy)) || !open_for_units(w.grid.node_at(tx, ty)) ||
                (sx == tx && sy == ty))
                continue;
            w.grid.put_object(next_unit, sx, sy, 1, static_cast<int>(next_unit));
            ++next_unit;
            w.shorts.push_back({sx, sy, tx, ty});
        }
        // Edges into every node a unit may enter; start nodes are never
        // re-entered, and corners at a searcher's own node never shorten a path.
        auto weight = get(boost::edge_weight, w.graph);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= side || ny >= side)
                            continue;
                        const auto& n = w.grid.node_at(nx, ny);
                        if (!open_for_units(n))
                            continue;
                        if (dx != 0 && dy != 0 && !open_for_units(w.grid.node_at(x, y + dy)) &&
                            !open_for_units(w.grid.node_at(x + dx, y)))
                            continue;
                        const float len = PathMatrix::step_length(dx, dy, true);
                        auto edge =
                            add_edge(static_cast<Vertex>(y * side + x), static_cast<Vertex>(ny * side + nx), w.graph)
                                .first;
                        weight[edge] = static_cast<double>(len * (n.cost + 100.0f));
                    }
        return w;
    }();
    return w;
}

struct Found {};

class GoalVisitor : public boost::default_astar_visitor {
public:
    GoalVisitor(Vertex goal_, std::size_t* examined_) : goal(goal_), examined(examined_) {}
    void examine_vertex(Vertex u, const Graph&) {
        ++*examined;
        if (u == goal)
            throw Found{};
    }
    Vertex goal;
    std::size_t* examined;
};

class Manhattan : public boost::astar_heuristic<Graph, double> {
public:
    explicit Manhattan(Vertex goal_) : gx(static_cast<int>(goal_ % side)), gy(static_cast<int>(goal_ / side)) {}
    double operator()(Vertex v) const {
        return std::abs(gx - static_cast<int>(v % side)) + std::abs(gy - static_cast<int>(v / side));
    }
    int gx, gy;
};

// The cost of the path from q's start to its target; negative when none.
double boost_search(const Query& q, std::size_t& examined, std::vector<double>& distance,
                    std::vector<Vertex>& predecessor) {
    World& w = world();
    const Vertex start = static_cast<Vertex>(q.sy * side + q.sx);
    const Vertex goal = static_cast<Vertex>(q.ty * side + q.tx);
    try {
        boost::astar_search(
            w.graph, start, Manhattan(goal),
            boost::visitor(GoalVisitor(goal, &examined))
                .distance_map(boost::make_iterator_property_map(distance.begin(), get(boost::vertex_index, w.graph)))
                .predecessor_map(
                    boost::make_iterator_property_map(predecessor.begin(), get(boost::vertex_index, w.graph))));
    } catch (const Found&) {
        return distance[goal];
    }
    return -1.0;
}

double engine_search(const Query& q) {
    PathMatrix& grid = world().grid;
    if (!grid.find_path(q.sx, q.sy, q.tx, q.ty, 1, 4))
        return -1.0;
    return grid.nodes[static_cast<std::size_t>(q.ty * side + q.tx)].cost_so_far;
}

template <class F>
double best_seconds(int repeats, F&& f) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto begin = std::chrono::steady_clock::now();
        f();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(end - begin).count());
    }
    return best;
}

bool same_cost(double engine, double boost) {
    if (engine < 0 || boost < 0)
        return engine < 0 && boost < 0;
    return std::fabs(engine - boost) <= 1e-4 * boost;
}

}  // namespace

int main() {
    World& w = world();
    const std::size_t vertices = num_vertices(w.graph);
    std::vector<double> distance(vertices);
    std::vector<Vertex> predecessor(vertices);
    bool ok = true;
    volatile double sink = 0;

    // Long: corner to corner.
    std::size_t examined = 0;
    const double boost_long = boost_search(w.longest, examined, distance, predecessor);
    const double engine_long = engine_search(w.longest);
    const std::uint64_t expansions = w.grid.last_expansions;
    if (!same_cost(engine_long, boost_long)) {
        std::printf("long: cost %.3f, Boost %.3f\n", engine_long, boost_long);
        ok = false;
    }
    const double t_engine_long = best_seconds(7, [&] { sink = sink + engine_search(w.longest); });
    const double t_boost_long = best_seconds(7, [&] {
        std::size_t n = 0;
        sink = sink + boost_search(w.longest, n, distance, predecessor);
    });

    // Short: every search for another unit, the one on its start node.
    int mismatches = 0;
    for (const Query& q : w.shorts) {
        std::size_t n = 0;
        if (!same_cost(engine_search(q), boost_search(q, n, distance, predecessor)))
            ++mismatches;
    }
    if (mismatches) {
        std::printf("short: %d of %d costs differ\n", mismatches, short_queries);
        ok = false;
    }
    const double t_engine_short = best_seconds(3, [&] {
        for (const Query& q : w.shorts)
            sink = sink + engine_search(q);
    });
    const double t_boost_short = best_seconds(3, [&] {
        for (const Query& q : w.shorts) {
            std::size_t n = 0;
            sink = sink + boost_search(q, n, distance, predecessor);
        }
    });

    std::printf("path_finding_bench: %d x %d grid, long path cost %.1f\n", side, side, engine_long);
    std::printf("  long:  engine %.2f ms, Boost %.2f ms\n", t_engine_long * 1e3, t_boost_long * 1e3);
    std::printf("  short: engine %.2f ms, Boost %.2f ms for %d searches\n", t_engine_short * 1e3, t_boost_short * 1e3,
                short_queries);
    std::printf("long: %.2fx\n", t_engine_long / t_boost_long);
    std::printf("short: %.2fx\n", t_engine_short / t_boost_short);
    std::printf("expanded: %.3fx\n", static_cast<double>(expansions) / static_cast<double>(examined));
    std::printf("expanded: of grid %.3fx\n", static_cast<double>(expansions) / static_cast<double>(side * side));
    if (!ok)
        std::printf("path_finding_bench: FAILED, path costs differ from Boost's\n");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
