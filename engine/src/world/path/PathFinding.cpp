// Path search and the open-node floods of the path matrix.
//
// The open set is a binary heap keyed by (total, insertion number) with lazy
// deletion: an improved node is pushed again with a new number and its old
// entry is dropped when it surfaces. That takes nodes in exactly the order of
// an ordered multimap where equal totals leave first-in first-out. Closed and
// visited sets are per-node stamps of the current search number.
#include "world/path/PathLine.h"
#include "world/path/PathMatrix.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace OrvEngine {
namespace {

// The standard heap keeps the greatest element in front, so answering "comes later" brings up the
// smallest total. Of two entries with total 300, numbers 4 and 7, number 4 surfaces first.
bool heap_after(const auto& a, const auto& b) {
    if (a.total != b.total)
        return a.total > b.total;
    return a.order > b.order;
}

// Modes whose searches never turn after the first step use rays; 2 and 5 also
// start orthogonally.
bool orthogonal_start(int mode) { return mode == 2 || mode == 5; }

}  // namespace

int PathMatrix::step_direction(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    // Row is dy, column is dx: 0 is +x, 2 is +y, 4 is -x, 6 is -y. Diagonals are the odd codes,
    // which the searches test with dir & 1, and the same cell gives -1. Longer distances are cut
    // to their signs first.
    static constexpr int codes[3][3] = {{5, 6, 7}, {4, -1, 0}, {3, 2, 1}};
    const std::int64_t dx = std::clamp<std::int64_t>(x2 - x1, -1, 1);
    const std::int64_t dy = std::clamp<std::int64_t>(y2 - y1, -1, 1);
    return codes[dy + 1][dx + 1];
}

float PathMatrix::step_length(std::int64_t dx, std::int64_t dy, bool euclidean) {
    if (euclidean)
        return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    return static_cast<float>(PathLine::magnitude(dx) + PathLine::magnitude(dy));
}

// Both searches only compare the result with 0.01, so what matters to them is whether the
// directions differ: equal codes give 0, different ones at least 0.5.
float PathMatrix::turn_amount(int a, int b) {
    if (b == -1)
        return 0.0f;
    const int fa = a > 4 ? a - 8 : a;
    const int fb = b > 4 ? b - 8 : b;
    return static_cast<float>(std::abs(fa - fb)) * 0.5f;
}

// Only a diagonal step of a size 1 mover can be refused, and only when both cells beside it block;
// one open side is enough. A cell held by an object of the mover's own faction does not count as
// blocking.
bool PathMatrix::can_step(std::int64_t x, std::int64_t y, int size, int dx, int dy, std::uint32_t object,
                          std::uint32_t faction) const {
    if (dx == 0 || dy == 0 || size > 1)
        return true;
    auto blocks = [&](const PathNode& node) {
        return !passable(node, object) && (node.object == 0 || node.faction != faction);
    };
    return !(blocks(node_at(x, y + dy)) && blocks(node_at(x + dx, y)));
}

// Raising the number makes all stamps of earlier searches stale at once, without touching the
// arrays. When it wraps to 0 the arrays are cleared and numbering restarts at 1, or old stamps
// would match new searches.
void PathMatrix::begin_search() {
    if (++search == 0) {
        std::fill(closed_stamp.begin(), closed_stamp.end(), 0u);
        std::fill(open_stamp.begin(), open_stamp.end(), 0u);
        search = 1;
    }
}

// Resets only the nodes listed in marked, so code that sets a node's mark must also add the node
// to that list.
void PathMatrix::clear_marks() {
    for (PathNode* node : marked)
        node->mark = false;
    marked.clear();
}

// The footprint grows from the target towards +x and +y: size 2 at (4,4) covers (4,4) to (5,5).
// The ends are 64-bit so that a large size cannot overflow them.
bool PathMatrix::footprint_fits(const PathNode& target, int size, std::uint32_t object) const {
    auto fits = [&](const PathNode& node) {
        return node.active && free_for(node, object) && node.cost < solid_cost && node.cover < 1.0f;
    };
    // The part of the footprint off the grid is the outside node, tested once.
    const std::int64_t x_end = std::int64_t{target.x} + size;
    const std::int64_t y_end = std::int64_t{target.y} + size;
    if ((x_end > width || y_end > height) && !fits(outside_node))
        return false;
    for (std::int64_t y = target.y; y < std::min<std::int64_t>(y_end, height); ++y)
        for (std::int64_t x = target.x; x < std::min<std::int64_t>(x_end, width); ++x)
            if (!fits(node_at(x, y)))
                return false;
    return true;
}

// Searches from the start by steps to the eight neighbours and leaves the cells from start to
// target in path. The object being moved is the one on the start node. Except in mode 4, nodes
// after the start keep their direction, so a target at an offset of (3,1) can be reached only by
// mode 4, or by mode 10, which does not search.
bool PathMatrix::find_path(int start_x, int start_y, int target_x, int target_y, int size, int mode) {
    PathNode& start = node_at(start_x, start_y);
    if (&start == &outside_node || !start.active)
        return false;
    std::uint32_t object = start.object;
    update_clearance(object);
    if (object == 0)
        object = any_object;
    const std::uint32_t faction = start.faction;
    // The path is read back along the parents until a null one. A parent left on the start by an
    // earlier search would carry that walk past it.
    start.parent = nullptr;

    PathNode& target = node_at(target_x, target_y);
    if (&target == &outside_node)
        return false;
    if (mode != -1 && !passable(target, object))
        return false;

    // These modes enter cells as any_object and skip the clearance test on opening a node.
    // can_step still gets the real object, so the corner rule holds for them too.
    const bool ignores_objects = mode == 5 || mode == -1;
    const std::uint32_t enter_as = ignores_objects ? any_object : object;
    last_expansions = 0;
    if (mode == 10) {
        target.parent = &start;
        // Must come after the line above: when start and target are the same node, this breaks the
        // loop that line makes and the path is one cell long.
        start.parent = nullptr;
        start.cost_so_far = 0.0f;
        target.cost_so_far = 0.0f;
    } else {
        begin_search();
        heap.clear();
        std::uint64_t order = 0;
        // The entry keeps its own copy of the key, so changing a node's total later does not
        // disturb the heap. Storing the newest number in open_order is what marks the node's
        // earlier entries as replaced.
        auto push = [&](PathNode& node, float key) {
            const std::size_t index = index_of(node);
            open_stamp[index] = search;
            open_order[index] = order;
            heap.push_back({key, order, &node});
            ++order;
            std::push_heap(heap.begin(), heap.end(),
                           [](const HeapEntry& a, const HeapEntry& b) { return heap_after(a, b); });
        };
        push(start, 0.0f);
        start.cost_so_far = 0.0f;
        bool reached = false;
        std::uint64_t expansions = 0;
        const bool euclidean = mode == 4;
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(),
                          [](const HeapEntry& a, const HeapEntry& b) { return heap_after(a, b); });
            const HeapEntry entry = heap.back();
            heap.pop_back();
            const std::size_t current_index = index_of(*entry.node);
            if (closed_stamp[current_index] == search || open_order[current_index] != entry.order)
                continue;  // an entry replaced by a cheaper one
            PathNode& current = *entry.node;
            ++expansions;
            closed_stamp[current_index] = search;
            // The target is accepted when it is taken from the heap, not when first seen, so a
            // cheaper way in can still replace its parent while it is open.
            if (&current == &target) {
                reached = true;
                break;
            }
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    const std::int64_t nx = std::int64_t{current.x} + dx;
                    const std::int64_t ny = std::int64_t{current.y} + dy;
                    if (!in_grid(nx, ny))
                        continue;
                    if (!can_step(current.x, current.y, size, dx, dy, object, faction))
                        continue;
                    PathNode& next = node_at(nx, ny);
                    const int dir = step_direction(current.x, current.y, nx, ny);
                    const float turn = current.direction == -1 ? 0.0f : turn_amount(current.direction, dir);
                    const float weight = next.cost + 100.0f;
                    float len = step_length(dx, dy, euclidean);
                    // Has to be read before mode 3 changes len, since there a diagonal becomes 1
                    // and a straight step 2. On a node of cost 0, mode 3 makes a straight step
                    // cost 200 and a diagonal 100; mode 4 makes them 100 and about 141, other
                    // modes 100 and 200.
                    const bool diagonal = len > 1.0f;
                    if (mode == 3)
                        len = 3.0f - std::floor(len);
                    const float g = len * weight + current.cost_so_far;
                    // Counts cells, not cost: one per cell, against 100 for a straight step onto a
                    // node of cost 0. It mainly orders nodes whose costs are close.
                    const float h = static_cast<float>(PathLine::magnitude(std::int64_t{target_x} - nx) +
                                                       PathLine::magnitude(std::int64_t{target_y} - ny));
                    if (!passable(next, enter_as))
                        continue;
                    const std::size_t next_index = index_of(next);
                    if (closed_stamp[next_index] == search)
                        continue;
                    if (&current == &start) {
                        if (orthogonal_start(mode) && (dir & 1))
                            continue;
                    } else if (mode == 2 && dir != current.direction) {
                        continue;
                    }
                    // The start is the first expansion, so it may go any way its mode allows, and
                    // a direction left on it by an earlier search has no effect. From the second
                    // expansion on, a change of direction is refused.
                    if (mode != 4 && expansions >= 2 && turn > 0.01f)
                        continue;
                    if (open_stamp[next_index] == search) {
                        // At equal cost a diagonal step replaces the parent found before. The
                        // estimate is kept, as it depends only on the node and the target.
                        if (next.cost_so_far > g || (next.cost_so_far == g && diagonal)) {
                            next.parent = &current;
                            next.cost_so_far = g;
                            next.total = next.estimate + g;
                            next.direction = dir;
                            push(next, next.total);
                        }
                    } else if (ignores_objects || next.clearance >= size) {
                        // A node is opened only with enough clearance for the size, or in a mode
                        // that ignores objects. One that fails is not stamped and is tested again
                        // from its other neighbours.
                        next.estimate = h;
                        next.total = h + g;
                        next.parent = &current;
                        next.cost_so_far = g;
                        next.direction = dir;
                        push(next, next.total);
                    }
                }
        }
        last_expansions = expansions;
        if (!reached)
            return false;
    }

    if (size > 1 && !footprint_fits(target, size, object))
        return false;

    // Cleared only once everything has succeeded: after a false result, path still holds what an
    // earlier call left there.
    path.clear();
    for (const PathNode* node = &target; node; node = node->parent)
        path.push_back({node->x, node->y, -1, static_cast<int>(node->cost_so_far), node->object});
    std::reverse(path.begin(), path.end());
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
        path[i].direction = step_direction(path[i].x, path[i].y, path[i + 1].x, path[i + 1].y);
    // The last cell has no next one and takes over the direction before it. A path of one cell
    // keeps -1.
    if (path.size() >= 2)
        path.back().direction = path[path.size() - 2].direction;
    return true;
}

// Adds the cells that a mover of this size would cover from each marked node: size 2 at (4,4)
// brings in (5,4), (4,5) and (5,5). New cells are stamped but not marked, which keeps them apart
// from nodes the search reached.
void PathMatrix::add_footprints(std::vector<PathNode*>& list, std::size_t count, const PathNode& origin, int size) {
    if (size < 2)
        return;
    // count holds the length from before the call, so cells appended during the loop do not spread
    // footprints of their own.
    for (std::size_t k = 0; k < count; ++k) {
        const PathNode& node = *list[k];
        if (!node.mark)
            continue;
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) {
                if (r == 0 && c == 0)
                    continue;
                const std::int64_t x = std::int64_t{node.x} + c;
                const std::int64_t y = std::int64_t{node.y} + r;
                if (!in_grid(x, y) || (x == origin.x && y == origin.y))
                    continue;
                PathNode& cell = node_at(x, y);
                const std::size_t index = index_of(cell);
                if (cell.mark || open_stamp[index] == search)
                    continue;
                open_stamp[index] = search;
                // Reported with the cost of the node whose footprint brought it in.
                cell.cost_so_far = node.cost_so_far;
                list.push_back(&cell);
            }
    }
}

// Tests each node again, because footprint cells were listed without a look at their cost, cover
// or occupant. The mark in a record is true for a node the search reached and false for a cell
// only covered from one.
void PathMatrix::write_open_nodes(const std::vector<PathNode*>& list, const PathNode& origin, std::uint32_t object,
                                  int mode) {
    std::unordered_set<std::uint64_t> present;
    if (append_mode) {
        for (const OpenNodeRecord& record : open_nodes)
            present.insert(path_cell_key(record.x, record.y));
    } else {
        open_nodes.clear();
    }
    for (const PathNode* node : list) {
        const bool at_origin = node->x == origin.x && node->y == origin.y;
        const std::uint32_t as = mode == 5 ? any_object : (at_origin ? 0u : object);
        if (!(node->active && free_for(*node, as) && node->cost < solid_cost && node->cover < 1.0f))
            continue;
        // When appending, the record already present for a cell stays, even if this search reached
        // the cell at a lower cost.
        if (append_mode && !present.insert(path_cell_key(node->x, node->y)).second)
            continue;
        open_nodes.push_back(
            {node->x, node->y, static_cast<int>(node->cost_so_far), node->object, node->mark, node->object == object});
    }
}

// Floods outwards from the origin with a plain queue. The range is in cost, not cells: on nodes of
// cost 0, a range of 300 allows three straight steps but one diagonal, or two diagonals in mode 4.
bool PathMatrix::find_open_nodes(int x, int y, int size, float range, float, int mode) {
    if (mode == 10)
        return find_open_nodes_range(x, y, size, range, 1);
    PathNode& origin = node_at(x, y);
    const std::uint32_t object = origin.object;
    const std::uint32_t faction = origin.faction;
    clear_marks();
    const std::uint32_t enter_as = mode == 5 ? any_object : object;
    update_clearance(enter_as);
    origin.cost_so_far = 0.0f;
    origin.direction = -1;
    if (&origin == &outside_node) {
        // Nothing on the grid is reachable from off the grid.
        if (!append_mode)
            open_nodes.clear();
        return true;
    }

    begin_search();
    std::vector<PathNode*> visited;
    queue.clear();
    queue.push_back(&origin);
    std::uint64_t expansions = 0;
    // Goes by index because the queue grows, and may move in memory, inside the loop; current
    // refers to the node itself and stays valid.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        PathNode& current = *queue[head];
        ++expansions;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0)
                    continue;
                const std::int64_t nx = std::int64_t{current.x} + dx;
                const std::int64_t ny = std::int64_t{current.y} + dy;
                if (!in_grid(nx, ny))
                    continue;
                if (mode != 5 && !can_step(current.x, current.y, size, dx, dy, object, faction))
                    continue;
                PathNode& next = node_at(nx, ny);
                if (!passable(next, enter_as) || next.clearance < size)
                    continue;
                const float weight = next.cost + 100.0f;
                float len = step_length(dx, dy, mode == 4);
                if (mode == 3)
                    len = 3.0f - std::floor(len);
                const int dir = step_direction(current.x, current.y, nx, ny);
                const float turn = current.direction != -1 ? turn_amount(current.direction, dir) : 0.0f;
                const float g = len * weight + current.cost_so_far;
                if (&current == &origin) {
                    if (orthogonal_start(mode) && (dir & 1))
                        continue;
                } else if (orthogonal_start(mode) && dir != current.direction) {
                    continue;
                }
                if (mode != 4 && expansions >= 2 && turn > 0.01f)
                    continue;
                if (g > range)
                    continue;
                if (!next.mark) {
                    next.mark = true;
                    marked.push_back(&next);
                }
                const std::size_t index = index_of(next);
                if (open_stamp[index] != search) {
                    open_stamp[index] = search;
                    visited.push_back(&next);
                    queue.push_back(&next);
                    next.cost_so_far = g;
                    next.direction = dir;
                } else if (next.cost_so_far > g) {
                    // The queue is not ordered by cost, so a node can be reached dearly first.
                    // Queueing it again passes the lower cost on to its neighbours, and as only a
                    // strictly lower cost does so, equal ways round do not circle.
                    next.cost_so_far = g;
                    next.direction = dir;
                    queue.push_back(&next);
                }
            }
    }
    queue.clear();
    auto by_index = [](const PathNode* a, const PathNode* b) { return a->index < b->index; };
    // Puts the nodes in grid order, so the records do not depend on the order of the flood.
    // Footprint cells are appended at the end, hence the second sort when there were some.
    std::sort(visited.begin(), visited.end(), by_index);
    const std::size_t reached = visited.size();
    add_footprints(visited, reached, origin, size);
    if (visited.size() != reached)
        std::sort(visited.begin(), visited.end(), by_index);
    write_open_nodes(visited, origin, object, mode);
    return true;
}

// Takes nodes by distance alone, without looking for a way to them. Only the node's own cost
// weighs in: at offset (3,1) with cost 20, mode 4 gives 3 * 120 = 360 and other modes 4 * 120 =
// 480.
bool PathMatrix::find_open_nodes_range(int x, int y, int size, float range, int mode) {
    PathNode& origin = node_at(x, y);
    const std::uint32_t object = origin.object;
    clear_marks();
    update_clearance(object);
    origin.cost_so_far = 0.0f;
    origin.direction = -1;

    begin_search();
    std::vector<PathNode*> list;
    for (PathNode& node : nodes) {
        if (!passable(node, object) || node.clearance < size)
            continue;
        const std::int64_t dx = PathLine::magnitude(std::int64_t{node.x} - x);
        const std::int64_t dy = PathLine::magnitude(std::int64_t{node.y} - y);
        const std::int64_t dist = mode == 4 ? std::max(dx, dy) : dx + dy;
        const float weighted = static_cast<float>(dist) * (node.cost + 100.0f);
        // Written as a negated comparison so that a NaN cost or range leaves the node out.
        if (!(range >= weighted))
            continue;
        node.mark = true;
        marked.push_back(&node);
        node.cost_so_far = weighted;
        // The stamp tells add_footprints that the node is already listed, which is why a new
        // search number was taken above although nothing is searched.
        open_stamp[index_of(node)] = search;
        list.push_back(&node);
    }
    add_footprints(list, list.size(), origin, size);
    write_open_nodes(list, origin, object, mode);
    return true;
}

}  // namespace OrvEngine
