// Path search on a 512 x 512 grid against the Boost Graph Library's A*.
//
// The grid comes from a fixed seed: 20 % inactive nodes, costs 0 to 50 on
// 30 %, units on 1 % (each its own faction, so they block corners as walls
// do). The Boost graph is built once, outside the timing, with the engine's
// directed edge weights (step length x (cost + 100)), passability and corner
// rule, and the same heuristic (Manhattan distance in cells). Prints the time
// ratios engine / Boost for one corner-to-corner search ("long") and for
// 1,000 searches between nodes at most 10 cells apart, each for a unit
// standing on its start node ("short"), then the search effort, then how the
// time of building the grid node by node (as a level script does, units
// placed among the node changes) grows from 256 x 256 to 512 x 512 and
// 1024 x 1024: four times per doubling of the side is linear. Exits with a
// failure when a path cost differs from Boost's by more than 0.01 %.
//
// The reference is Boost's own A* (its visitor, its 4-ary indirect heap and
// breadth_first_visit) run as an engineer would run it for many searches on
// one graph: the distance, cost, predecessor, colour and heap-index maps are
// made once and kept, and after each search only the vertices it discovered
// are set back. The named-parameter astar_search instead allocates its maps
// and initialises all 262,144 vertices on every call, and astar_search_no_init
// still grows a fresh heap-index map to the highest vertex it touches; the
// engine keeps its per-node state across searches too (search stamps), so
// only this form compares the searches themselves.
#include "BenchQuick.h"

#include "world/path/PathMatrix.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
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

// A fresh grid built as a level script builds it: node by node, each unit
// placed among the node changes. Returns the next unit id.
std::uint32_t build_grid(PathMatrix& grid, std::mt19937& random) {
    const int grid_side = grid.width;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uint32_t next_unit = 1;
    for (int y = 0; y < grid_side; ++y)
        for (int x = 0; x < grid_side; ++x) {
            const bool corner = (x == 0 && y == 0) || (x == grid_side - 1 && y == grid_side - 1);
            if (!corner && unit(random) < 0.20) {
                grid.set_node_active(x, y, false);
                continue;
            }
            if (unit(random) < 0.30)
                grid.set_node_cost(x, y, static_cast<float>(random() % 51));
            if (!corner && unit(random) < 0.01) {
                grid.put_object(next_unit, x, y, 1, static_cast<int>(next_unit));
                ++next_unit;
            }
        }
    return next_unit;
}

World& world() {
    static World w = [] {
        World w;
        std::mt19937 random(20240611u);
        w.grid.resize(side, side);
        std::uint32_t next_unit = build_grid(w.grid, random);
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
    GoalVisitor(Vertex goal_, std::size_t* examined_, std::vector<Vertex>* touched_)
        : goal(goal_), examined(examined_), touched(touched_) {}
    void discover_vertex(Vertex u, const Graph&) { touched->push_back(u); }
    void examine_vertex(Vertex u, const Graph&) {
        ++*examined;
        if (u == goal)
            throw Found{};
    }
    Vertex goal;
    std::size_t* examined;
    std::vector<Vertex>* touched;
};

class Manhattan : public boost::astar_heuristic<Graph, double> {
public:
    explicit Manhattan(Vertex goal_) : gx(static_cast<int>(goal_ % side)), gy(static_cast<int>(goal_ / side)) {}
    double operator()(Vertex v) const {
        return std::abs(gx - static_cast<int>(v % side)) + std::abs(gy - static_cast<int>(v / side));
    }
    int gx, gy;
};

// Boost's A* with its maps kept across searches. A vertex no search has
// discovered holds the start state (white, infinite distance and cost, its
// own predecessor); a search writes only vertices it discovers, and those go
// back to the start state before the next one. The heap-index map needs no
// reset: the heap writes an entry when it pushes a vertex and reads it only
// for vertices it holds.
class BoostSearch {
public:
    explicit BoostSearch(const Graph& graph_)
        : graph(graph_),
          distance(num_vertices(graph_), kInf),
          cost(num_vertices(graph_), kInf),
          predecessor(num_vertices(graph_)),
          color(num_vertices(graph_), boost::white_color),
          heap_index(num_vertices(graph_)) {
        for (Vertex v = 0; v < predecessor.size(); ++v)
            predecessor[v] = v;
        touched.reserve(predecessor.size());
    }

    // The cost of the path from q's start to its target; negative when none.
    double search(const Query& q, std::size_t& examined) {
        const Vertex start = static_cast<Vertex>(q.sy * side + q.sx);
        const Vertex goal = static_cast<Vertex>(q.ty * side + q.tx);
        const auto index = get(boost::vertex_index, graph);
        auto distance_map = boost::make_iterator_property_map(distance.begin(), index);
        auto cost_map = boost::make_iterator_property_map(cost.begin(), index);
        auto predecessor_map = boost::make_iterator_property_map(predecessor.begin(), index);
        auto color_map = boost::make_iterator_property_map(color.begin(), index);
        auto heap_index_map = boost::make_iterator_property_map(heap_index.begin(), index);
        using Queue =
            boost::d_ary_heap_indirect<Vertex, 4, decltype(heap_index_map), decltype(cost_map), std::less<double>>;
        Queue queue(cost_map, heap_index_map);
        const Manhattan heuristic(goal);
        boost::detail::astar_bfs_visitor<Manhattan, GoalVisitor, Queue, decltype(predecessor_map), decltype(cost_map),
                                         decltype(distance_map), decltype(get(boost::edge_weight, graph)),
                                         decltype(color_map), std::plus<double>, std::less<double>>
            visitor(heuristic, GoalVisitor(goal, &examined, &touched), queue, predecessor_map, cost_map, distance_map,
                    get(boost::edge_weight, graph), color_map, std::plus<double>(), std::less<double>(), 0.0);
        distance[start] = 0.0;
        cost[start] = heuristic(start);
        double result = -1.0;
        try {
            boost::breadth_first_visit(graph, start, queue, visitor, color_map);
        } catch (const Found&) {
            result = distance[goal];
        }
        reset();
        return result;
    }

private:
    static constexpr double kInf = std::numeric_limits<double>::infinity();

    void reset() {
        for (const Vertex v : touched) {
            distance[v] = kInf;
            cost[v] = kInf;
            predecessor[v] = v;
            color[v] = boost::white_color;
        }
        touched.clear();
    }

    const Graph& graph;
    std::vector<double> distance;
    std::vector<double> cost;
    std::vector<Vertex> predecessor;
    std::vector<boost::default_color_type> color;
    std::vector<std::size_t> heap_index;
    std::vector<Vertex> touched;
};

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

// The best time of building each side's grid afresh. Making the grid is
// left out: its time is the kernel's for the first touch of the nodes'
// pages, which on a busy virtual machine varies tenfold from run to run.
std::vector<double> build_seconds(const std::vector<int>& sides, int repeats) {
    std::vector<double> best(sides.size(), 1e30);
    // The sides interleaved, so a busy moment of the machine spreads over all.
    for (int r = 0; r < repeats; ++r)
        for (std::size_t i = 0; i < sides.size(); ++i) {
            PathMatrix grid;
            grid.resize(sides[i], sides[i]);
            std::mt19937 random(20240611u);
            const auto begin = std::chrono::steady_clock::now();
            build_grid(grid, random);
            const auto end = std::chrono::steady_clock::now();
            best[i] = std::min(best[i], std::chrono::duration<double>(end - begin).count());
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
    BoostSearch boost_search(w.graph);
    bool ok = true;
    volatile double sink = 0;

    // Long: corner to corner.
    std::size_t examined = 0;
    const double boost_long = boost_search.search(w.longest, examined);
    const double engine_long = engine_search(w.longest);
    const std::uint64_t expansions = w.grid.last_expansions;
    if (!same_cost(engine_long, boost_long)) {
        std::printf("long: cost %.3f, Boost %.3f\n", engine_long, boost_long);
        ok = false;
    }
    const double t_engine_long = best_seconds(7, [&] { sink = sink + engine_search(w.longest); });
    const double t_boost_long = best_seconds(7, [&] {
        std::size_t n = 0;
        sink = sink + boost_search.search(w.longest, n);
    });

    // Short: every search for another unit, the one on its start node.
    int mismatches = 0;
    for (const Query& q : w.shorts) {
        std::size_t n = 0;
        if (!same_cost(engine_search(q), boost_search.search(q, n)))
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
            sink = sink + boost_search.search(q, n);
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

    // Building the grid: each doubling of the side has four times the nodes,
    // so a build that grows linearly takes four times as long.
    const std::vector<int> build_sides = {256, 512, 1024};
    const std::vector<double> built = build_seconds(build_sides, OrvBench::rounds(5, 1));
    std::printf("  grid build:");
    for (std::size_t i = 0; i < build_sides.size(); ++i)
        std::printf(" %d x %d %.1f ms%s", build_sides[i], build_sides[i], built[i] * 1e3,
                    i + 1 < build_sides.size() ? "," : "\n");
    for (std::size_t i = 1; i < build_sides.size(); ++i)
        std::printf("grid build %d / %d: %.2fx (target 4x, linear, within 1.3x of it)\n", build_sides[i],
                    build_sides[i - 1], built[i] / built[i - 1]);
    if (!ok)
        std::printf("path_finding_bench: FAILED, path costs differ from Boost's\n");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
