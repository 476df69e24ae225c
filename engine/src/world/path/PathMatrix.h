// OrvEngine::PathMatrix: the tactical grid that scripts plan movement on.
//
// A rectangle of nodes (row by row, index y * width + x), each with a movement
// cost, an active flag, a cover value, the object standing on it with that
// object's faction, and a computed clearance (1..3: the side of the largest
// passable square whose lowest corner is the node). Every coordinate outside
// the rectangle addresses one shared outside node, for reading and writing.
//
// Queries run synchronously on the caller's thread and leave their result in
// one of the result lists (path, open nodes, edges, open edges, object nodes)
// until the next query of that kind. Object ids and factions are plain numbers
// the script supplies; the id 0xFFFFFFFF stands for any object.
//
// Files: PathMatrix.cpp (grid, clearance, objects, edges), PathFinding.cpp
// (path search and open-node floods), PathCover.cpp (lines, cover, sight,
// objects near a point). The search scratch (stamps, heap, queue) lives after
// the grid's own fields so that a search clears nothing grid-wide: a stamp
// equal to the current search number is what "in the set" means.
//
// Coordinates arrive as 32-bit ints from scripts; sums and differences are
// formed in 64 bits so no hostile coordinate overflows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace OrvEngine {

struct PathNode {
    int index = 0;
    int x = 0;
    int y = 0;
    int direction = -1;  // code of the step by which the latest search reached the node
    float cost = 0.0f;   // 1000 or more: solid
    bool active = true;
    bool outside = false;
    std::uint32_t object = 0;
    std::uint32_t faction = 0;
    float cover = 0.0f;  // 1.0 or more blocks movement and sight
    float total = 0.0f;
    float cost_so_far = 0.0f;
    float estimate = 0.0f;
    int clearance = 1;
    bool mark = false;
    PathNode* parent = nullptr;
};

struct PathStep {
    int x = 0;
    int y = 0;
    int direction = -1;
    int cost = 0;
    std::uint32_t object = 0;
};

struct OpenNodeRecord {
    int x = 0;
    int y = 0;
    int cost = 0;
    std::uint32_t object = 0;
    bool open = false;
    bool own = false;
};

struct EdgeRecord {
    int x = 0;
    int y = 0;
    int side = 0;  // 0 left, 1 up, 2 right, 3 down; 4..7 the corner after side - 4
};

struct ObjectNodeRecord {
    int x = 0;
    int y = 0;
    std::uint32_t object = 0;
    float cover = 0.0f;
    float coverage = 0.0f;
    float range = 0.0f;
};

// A cell's key in the sets and maps of cells the searches keep.
inline std::uint64_t path_cell_key(std::int64_t x, std::int64_t y) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32) | static_cast<std::uint32_t>(x);
}

// Wide enough for a line repeated past a target at the far end of the int range.
struct LineCell {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const LineCell&) const = default;
};

class PathMatrix {
public:
    static constexpr std::uint32_t any_object = 0xFFFFFFFFu;
    static constexpr float solid_cost = 1000.0f;
    // Entering a node costs (its cost + 100) per step length: this cost makes
    // the step free.
    static constexpr float lowest_cost = -100.0f;

    // A 4 x 4 grid; resize gives it its real size.
    PathMatrix();

    // width x height fresh nodes and a clearance update ignoring no object; the
    // result lists stay. False (and an empty grid) when the nodes cannot be
    // allocated or a size is negative.
    bool resize(int width, int height);
    // Frees the nodes and every result list; the grid is empty afterwards.
    void release();

    // The node at (x, y), or the outside node for any coordinate off the grid.
    PathNode& node_at(std::int64_t x, std::int64_t y);
    const PathNode& node_at(std::int64_t x, std::int64_t y) const;
    bool in_grid(std::int64_t x, std::int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }

    static bool free_for(const PathNode& node, std::uint32_t object) {
        return node.object == 0 || node.object == object || object == any_object;
    }
    static bool passable(const PathNode& node, std::uint32_t object) {
        return node.active && free_for(node, object) && node.cost < solid_cost && node.cover < 1.0f;
    }
    static bool solid(const PathNode& node) { return node.cost >= solid_cost; }

    // Every clearance as seen by the object (0 ignores none); only nodes that
    // the changes since the last update can have touched are computed again.
    void update_clearance(std::uint32_t ignored = 0);

    // Node setters; they leave clearance as it was. A cost below
    // lowest_cost (a step into the node would gain instead of cost, which no
    // search can order: two such neighbours make an endless loop) or not a
    // number is refused: false, and the node keeps its cost.
    bool set_node_cost(int x, int y, float cost);
    void set_node_active(int x, int y, bool active);
    void set_node_cover(int x, int y, float cover);
    bool is_node_solid(int x, int y) const { return solid(node_at(x, y)); }
    void put_object(std::uint32_t object, int x, int y, int size, int faction);
    // 0 frees every grid node; the outside node keeps what it holds.
    void discard_object(std::uint32_t object);

    void clear() {
        path.clear();
        open_nodes.clear();
    }
    void clear_path() { path.clear(); }
    void set_append_mode(bool on) { append_mode = on; }

    // Rebuild the edge lists (active area / open-node result).
    void compute_edges();
    void compute_open_edges();
    // Active, object-free, not solid, no full cover and clearance >= size.
    std::vector<PathNode*> available_nodes(int size);

    // Path finding (PathFinding.cpp).
    static int step_direction(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2);
    static float step_length(std::int64_t dx, std::int64_t dy, bool euclidean);
    static float turn_amount(int a, int b);
    bool can_step(std::int64_t x, std::int64_t y, int size, int dx, int dy, std::uint32_t object,
                  std::uint32_t faction) const;
    // False leaves the path as it was.
    bool find_path(int start_x, int start_y, int target_x, int target_y, int size, int mode);
    bool find_open_nodes(int x, int y, int size, float range, float unused, int mode);
    bool find_open_nodes_range(int x, int y, int size, float range, int mode);

    // Lines, cover and sight (PathCover.cpp).
    static std::vector<LineCell> trace_line(LineCell from, LineCell to, int extend);
    std::vector<PathNode> sample_line(LineCell from, LineCell to) const;
    float get_cover_between(int from_x, int from_y, int to_x, int to_y, int extend, bool all, int ends);
    bool get_los_between(int from_x, int from_y, int to_x, int to_y, int range) const;
    bool find_objects_radius(int x, int y, int size, float radius);
    bool find_adjacent_nodes(float radius);

    bool append_mode = false;
    int width = 0;
    int height = 0;
    std::vector<PathNode> nodes;
    PathNode outside_node;
    std::vector<PathStep> path;
    std::vector<OpenNodeRecord> open_nodes;
    std::vector<EdgeRecord> edges;
    std::vector<EdgeRecord> open_edges;
    std::vector<ObjectNodeRecord> object_nodes;

    // Expansions of the latest find_path (benchmarks compare search effort).
    std::uint64_t last_expansions = 0;

private:
    struct HeapEntry {
        float total;
        std::uint64_t order;  // insertion number: equal totals leave first-in first-out
        PathNode* node;
    };

    void compute_clearance(PathNode& node, std::uint32_t ignored);
    void update_clearance_around(std::uint32_t object, std::uint32_t ignored);
    void update_clearance_at(const PathNode& cell, std::uint32_t ignored);
    void update_clearance_of_border(std::uint32_t ignored);
    // The node at (x, y), noted as changed since the clearance was computed.
    PathNode& node_to_change(std::int64_t x, std::int64_t y);
    void mark_changed(const PathNode& node);
    // Objects move only with the clearance for no object: the cell lists of a
    // search's object are then still those the search's update used.
    void begin_object_change();
    bool footprint_fits(const PathNode& target, int size, std::uint32_t object) const;
    std::size_t index_of(const PathNode& node) const { return static_cast<std::size_t>(&node - nodes.data()); }
    void begin_search();
    void clear_marks();
    void write_open_nodes(const std::vector<PathNode*>& list, const PathNode& origin, std::uint32_t object, int mode);
    void add_footprints(std::vector<PathNode*>& list, std::size_t count, const PathNode& origin, int size);

    // Clearance cache: the object the clearance was computed for, and what
    // changed since. A changed grid cell changes only the clearance of the
    // nodes whose 3 x 3 block holds it; a changed outside node that of the
    // last two rows and columns; when more cells changed than a ninth of the
    // grid, everything is computed again.
    std::uint32_t clearance_ignored = 0;
    std::vector<std::uint32_t> changed_cells;
    bool border_changed = false;
    bool all_changed = true;
    // The grid cells of each object, for a search that changes only the
    // object the clearance ignores; current while cells_version is
    // objects_version.
    std::uint64_t objects_version = 1;
    std::uint64_t cells_version = 0;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> object_cells;

    // Search scratch.
    std::uint32_t search = 0;
    std::vector<std::uint32_t> closed_stamp;
    std::vector<std::uint32_t> open_stamp;  // also "visited" for the floods
    std::vector<std::uint64_t> open_order;  // the node's live heap entry
    std::vector<HeapEntry> heap;
    std::vector<PathNode*> marked;
    std::vector<PathNode*> queue;
};

}  // namespace OrvEngine
