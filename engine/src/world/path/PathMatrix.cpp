// The grid itself: nodes, the outside node, clearance, objects and edges.
#include "world/path/PathMatrix.h"

#include <algorithm>
#include <new>
#include <unordered_set>

namespace OrvEngine {
namespace {

// Inactive and at full cover, so passable() refuses it twice over and a clearance block that
// reaches past the border is cut short there. Setters given off-grid coordinates write to this
// same node, so these starting values can change.
PathNode make_outside_node() {
    PathNode node;
    node.active = false;
    node.outside = true;
    node.cover = 1.0f;
    return node;
}

// Neighbours in side order: left, up, right, down.
constexpr int side_dx[4] = {-1, 0, 1, 0};
// The sides run in a ring, so side i and side (i + 1) % 4 meet at a corner; both edge builders
// rely on that order.
constexpr int side_dy[4] = {0, -1, 0, 1};

}  // namespace

// The outside node is built before the body runs, because resize computes clearance and the border
// nodes read it.
PathMatrix::PathMatrix() : outside_node(make_outside_node()) { resize(4, 4); }

// The size stays 0 x 0 until every allocation has succeeded, so after a failure in_grid rejects
// each coordinate and node_at gives the outside node. The outside node itself keeps what was
// written to it.
bool PathMatrix::resize(int new_width, int new_height) {
    marked.clear();
    nodes.clear();
    width = 0;
    height = 0;
    changed_cells.clear();
    all_changed = true;
    ++objects_version;
    if (new_width < 0 || new_height < 0)
        return false;
    // Multiplied as std::size_t because the product can exceed int: 70000 x 70000 is 4,900,000,000
    // nodes.
    const std::size_t count = static_cast<std::size_t>(new_width) * static_cast<std::size_t>(new_height);
    try {
        nodes.assign(count, PathNode{});
        closed_stamp.assign(count, 0);
        open_stamp.assign(count, 0);
        open_order.assign(count, 0);
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    width = new_width;
    height = new_height;
    search = 0;
    // Row by row: with width 5, index 13 becomes x = 3, y = 2. A zero width gives count 0, so the
    // division is never reached.
    for (std::size_t i = 0; i < count; ++i) {
        PathNode& node = nodes[i];
        node.index = static_cast<int>(i);
        node.x = static_cast<int>(i % static_cast<std::size_t>(width));
        node.y = static_cast<int>(i / static_cast<std::size_t>(width));
    }
    update_clearance(0);
    return true;
}

// Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
// resize also calls this after a failed allocation, to drop the vectors that had already grown.
void PathMatrix::release() {
    std::vector<PathNode>().swap(nodes);
    std::vector<PathStep>().swap(path);
    std::vector<OpenNodeRecord>().swap(open_nodes);
    std::vector<EdgeRecord>().swap(edges);
    std::vector<EdgeRecord>().swap(open_edges);
    std::vector<ObjectNodeRecord>().swap(object_nodes);
    std::vector<std::uint32_t>().swap(closed_stamp);
    std::vector<std::uint32_t>().swap(open_stamp);
    std::vector<std::uint64_t>().swap(open_order);
    std::vector<HeapEntry>().swap(heap);
    std::vector<PathNode*>().swap(marked);
    std::vector<PathNode*>().swap(queue);
    decltype(object_cells)().swap(object_cells);
    std::vector<std::uint32_t>().swap(changed_cells);
    width = 0;
    height = 0;
    all_changed = true;
    ++objects_version;
}

// The reference points into nodes, so it dies with the next resize or release. A write through it
// isn't recorded for the clearance update; node_to_change does that.
PathNode& PathMatrix::node_at(std::int64_t x, std::int64_t y) {
    if (!in_grid(x, y))
        return outside_node;
    return nodes[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

const PathNode& PathMatrix::node_at(std::int64_t x, std::int64_t y) const {
    return const_cast<PathMatrix*>(this)->node_at(x, y);
}

// ---------------------------------------------------------------------------
// Clearance

void PathMatrix::compute_clearance(PathNode& node, std::uint32_t ignored) {
    node.clearance = 1;
    if (!node.active || solid(node) || node.cover >= 1.0f)
        return;
    if (node.object != 0 && node.object != ignored && ignored != any_object)
        return;
    // Bit r * 3 + c is set when the cell c to the right and r down is impassable. The node's own
    // cell, bit 0, was tested above.
    unsigned mask = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            if (r == 0 && c == 0)
                continue;
            if (!passable(node_at(std::int64_t{node.x} + c, std::int64_t{node.y} + r), ignored))
                mask |= 1u << (r * 3 + c);
        }
    // 0x1A is bits 1, 3 and 4, the other cells of the 2 x 2 square; 0x1E4 is bits 2, 5, 6, 7 and
    // 8, the rest of the 3 x 3 block. A blocked cell two to the right sets bit 2 alone, which
    // leaves clearance 2.
    if (mask & 0x1Au)
        node.clearance = 1;
    else if (mask & 0x1E4u)
        node.clearance = 2;
    else
        node.clearance = 3;
}

void PathMatrix::update_clearance(std::uint32_t ignored) {
    const std::uint32_t previous = clearance_ignored;
    if (previous == ignored && !all_changed && !border_changed && changed_cells.empty())
        return;
    // Ignoring any object frees every occupied cell at once.
    if (previous != ignored && (previous == any_object || ignored == any_object))
        all_changed = true;
    if (all_changed) {
        for (PathNode& node : nodes)
            compute_clearance(node, ignored);
    } else {
        if (previous != ignored) {
            // Only nodes whose block holds a node of the old or the new object
            // see the change of object; an outside node holding either
            // changes the border's blocks.
            if (outside_node.object != 0 && (outside_node.object == previous || outside_node.object == ignored))
                border_changed = true;
            // The cell lists are built only when the ignored object changes, and again only after
            // objects have moved since.
            if (cells_version != objects_version) {
                object_cells.clear();
                for (const PathNode& node : nodes)
                    if (node.object != 0)
                        object_cells[node.object].push_back(static_cast<std::uint32_t>(node.index));
                cells_version = objects_version;
            }
            // The old object's cells block again and the new one's open up, so the nodes around
            // both need computing.
            update_clearance_around(previous, ignored);
            update_clearance_around(ignored, ignored);
        }
        for (std::uint32_t index : changed_cells)
            update_clearance_at(nodes[index], ignored);
        if (border_changed)
            update_clearance_of_border(ignored);
    }
    changed_cells.clear();
    border_changed = false;
    all_changed = false;
    clearance_ignored = ignored;
}

void PathMatrix::update_clearance_around(std::uint32_t object, std::uint32_t ignored) {
    if (object == 0)
        return;
    // An object that stands only on the outside node has no list; the border flag covers that
    // case.
    auto found = object_cells.find(object);
    if (found == object_cells.end())
        return;
    for (std::uint32_t index : found->second)
        update_clearance_at(nodes[index], ignored);
}

// Every node whose 3 x 3 block holds the cell.
void PathMatrix::update_clearance_at(const PathNode& cell, std::uint32_t ignored) {
    // Blocks extend towards higher x and y, so the nodes affected lie at lower ones: cell (5, 5)
    // touches nodes 3..5 in both directions.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (in_grid(std::int64_t{cell.x} - c, std::int64_t{cell.y} - r))
                compute_clearance(node_at(std::int64_t{cell.x} - c, std::int64_t{cell.y} - r), ignored);
}

// Every node whose 3 x 3 block reaches off the grid.
void PathMatrix::update_clearance_of_border(std::uint32_t ignored) {
    // With a 6 x 5 grid, rows 0 to 2 visit only x = 4 and 5, while rows 3 and 4 are visited whole.
    // The max keeps a grid narrower than two cells from starting at a negative index.
    const int inner_width = std::max(width - 2, 0);
    const int inner_height = std::max(height - 2, 0);
    for (int y = 0; y < height; ++y)
        for (int x = y < inner_height ? inner_width : 0; x < width; ++x)
            compute_clearance(node_at(x, y), ignored);
}

PathNode& PathMatrix::node_to_change(std::int64_t x, std::int64_t y) {
    PathNode& node = node_at(x, y);
    mark_changed(node);
    return node;
}

void PathMatrix::mark_changed(const PathNode& node) {
    if (&node == &outside_node) {
        border_changed = true;
        return;
    }
    if (all_changed)
        return;
    // Past a ninth of the grid, listing the cells costs more than computing
    // every node again (each cell is nine nodes).
    if (changed_cells.size() >= nodes.size() / 9) {
        all_changed = true;
        changed_cells.clear();
        return;
    }
    changed_cells.push_back(static_cast<std::uint32_t>(index_of(node)));
}

// ---------------------------------------------------------------------------
// Setters and objects

bool PathMatrix::set_node_cost(int x, int y, float cost) {
    // Written as a negated >= so that NaN, which fails every comparison, is refused too.
    if (!(cost >= lowest_cost))
        return false;
    node_to_change(x, y).cost = cost;
    return true;
}

void PathMatrix::set_node_active(int x, int y, bool active) { node_to_change(x, y).active = active; }

void PathMatrix::set_node_cover(int x, int y, float cover) { node_to_change(x, y).cover = cover; }

void PathMatrix::put_object(std::uint32_t object, int x, int y, int size, int faction) {
    begin_object_change();
    if (size >= 1) {
        // Only the footprint's grid cells are visited; the part off the grid
        // all addresses the outside node, which is set once.
        const std::int64_t x0 = std::max<std::int64_t>(x, 0);
        const std::int64_t y0 = std::max<std::int64_t>(y, 0);
        // Clipped in 64 bits: x = -1 with size 3 visits columns 0 and 1, and the missing column
        // goes to the outside node below.
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + size, width);
        const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + size, height);
        for (std::int64_t j = y0; j < y1; ++j)
            for (std::int64_t i = x0; i < x1; ++i) {
                PathNode& node = node_to_change(i, j);
                node.object = object;
                node.faction = static_cast<std::uint32_t>(faction);
            }
        if (x < 0 || y < 0 || std::int64_t{x} + size > width || std::int64_t{y} + size > height) {
            mark_changed(outside_node);
            outside_node.object = object;
            outside_node.faction = static_cast<std::uint32_t>(faction);
        }
    }
    update_clearance(0);
}

void PathMatrix::discard_object(std::uint32_t object) {
    begin_object_change();
    for (PathNode& node : nodes)
        if (node.object != 0 && (object == 0 || node.object == object)) {
            mark_changed(node);
            node.object = 0;
        }
    update_clearance(0);
}

// The update must come before the version step. It may rebuild the cell lists and stamp them with
// the current version; stamped with the new one, they would pass as current after the object had
// moved.
void PathMatrix::begin_object_change() {
    if (clearance_ignored != 0)
        update_clearance(0);
    ++objects_version;
}

// Clearance is read as last computed, so pending setter changes don't show in it. It never exceeds
// 3, so a larger size finds nothing. The pointers last until the grid is resized or released.
std::vector<PathNode*> PathMatrix::available_nodes(int size) {
    std::vector<PathNode*> result;
    for (PathNode& node : nodes)
        if (node.active && node.object == 0 && node.cost < solid_cost && node.cover < 1.0f && node.clearance >= size)
            result.push_back(&node);
    return result;
}

// ---------------------------------------------------------------------------
// Edges

void PathMatrix::compute_edges() {
    edges.clear();
    for (const PathNode& node : nodes) {
        if (!node.active)
            continue;
        bool inactive[4];
        // Off-grid neighbours read the outside node's flag, so while that is inactive the grid's
        // border yields edges as well.
        for (int i = 0; i < 4; ++i)
            inactive[i] = !node_at(std::int64_t{node.x} + side_dx[i], std::int64_t{node.y} + side_dy[i]).active;
        for (int i = 0; i < 4; ++i) {
            if (!inactive[i])
                continue;
            edges.push_back({node.x, node.y, i});
            // The corner is recorded with the first of its two sides: node (0, 0) with only left
            // and up inactive gives 0, 4, 1. Side 3 wraps round to side 0.
            if (inactive[(i + 1) % 4])
                edges.push_back({node.x, node.y, i + 4});
        }
    }
}

void PathMatrix::compute_open_edges() {
    open_edges.clear();
    // Own cells are left out of the set, so an open cell beside one gets an edge there. The set
    // makes each neighbour test a single lookup instead of a scan of the records.
    std::unordered_set<std::uint64_t> open;
    for (const OpenNodeRecord& record : open_nodes)
        if (!record.own)
            open.insert(path_cell_key(record.x, record.y));
    for (const OpenNodeRecord& record : open_nodes) {
        if (record.own)
            continue;
        bool closed[4];
        for (int i = 0; i < 4; ++i) {
            const std::int64_t x = std::int64_t{record.x} + side_dx[i];
            const std::int64_t y = std::int64_t{record.y} + side_dy[i];
            closed[i] = !(in_grid(x, y) && open.count(path_cell_key(x, y)));
        }
        for (int i = 0; i < 4; ++i) {
            if (!closed[i])
                continue;
            open_edges.push_back({record.x, record.y, i});
            if (closed[(i + 1) % 4])
                open_edges.push_back({record.x, record.y, i + 4});
        }
    }
}

}  // namespace OrvEngine
