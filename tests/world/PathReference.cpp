/*
 * Computes clearance, paths and reachable nodes on an engine grid by plain, slow means, with
 * standard containers and full passes over the nodes, to give results that the engine's own can be
 * held against. Each search first updates the clearance for the object on its start node, since
 * the later tests of room read it. Results go into the grid's own nodes and lists: find_path
 * follows parent links back from the target, while both open node searches fill a list that
 * write_output filters into records. A comparison therefore needs a second grid with the same
 * contents, because running on the engine's grid would overwrite what it is compared with.
 */
#include "PathReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>

namespace PathReference {

using OrvEngine::OpenNodeRecord;
using OrvEngine::PathMatrix;
using OrvEngine::PathNode;
using OrvEngine::PathStep;

namespace {

// Passed as the searching object, it makes free_for accept every occupant.
constexpr std::uint32_t any = 0xFFFFFFFFu;

// Never fails: a place off the grid gives the shared outside node, so callers test for that node's
// address where leaving the grid matters. The wide type lets callers pass sums without wrapping.
PathNode& at(PathMatrix& m, long long x, long long y) {
    if (x < 0 || y < 0 || x >= m.width || y >= m.height)
        return m.outside_node;
    return m.nodes[static_cast<std::size_t>(y * m.width + x)];
}

// With object 0 the first two tests are the same, so only empty nodes are free.
bool free_for(const PathNode& n, std::uint32_t object) { return n.object == 0 || n.object == object || object == any; }

// Both limits belong to the blocked side: a cost of exactly 1000 or a cover of exactly 1.0 stops
// passage. The outside node goes through the same test, so it blocks just as long as its own
// fields say so.
bool passable(const PathNode& n, std::uint32_t object) {
    return n.active && free_for(n, object) && n.cost < 1000.0f && n.cover < 1.0f;
}

// Directions are numbered in eighths of a turn from +x towards +y, so odd numbers are diagonals;
// the searches rely on that with dir % 2. Clamping reduces any distance to its sign, and two equal
// places give -1.
int direction(long long x1, long long y1, long long x2, long long y2) {
    const long long dx = std::clamp(x2 - x1, -1LL, 1LL);
    const long long dy = std::clamp(y2 - y1, -1LL, 1LL);
    if (dx == 1 && dy == 0)
        return 0;
    if (dx == 1 && dy == 1)
        return 1;
    if (dx == 0 && dy == 1)
        return 2;
    if (dx == -1 && dy == 1)
        return 3;
    if (dx == -1 && dy == 0)
        return 4;
    if (dx == -1 && dy == -1)
        return 5;
    if (dx == 0 && dy == -1)
        return 6;
    if (dx == 1 && dy == -1)
        return 7;
    return -1;
}

// A diagonal step gives about 1.41 or 2, both above 1, which is how find_path recognises it.
float length(int dx, int dy, bool euclidean) {
    if (euclidean)
        return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    return static_cast<float>(std::abs(dx) + std::abs(dy));
}

// Numbers 5 to 7 become -3 to -1, so 0 and 7 differ by one eighth and give 0.5. Two different
// directions give at least 0.5, and callers merely ask whether the result is above 0.01, that is,
// whether the way bends at all.
float turn(int a, int b) {
    if (b == -1)
        return 0.0f;
    if (a > 4)
        a -= 8;
    if (b > 4)
        b -= 8;
    return static_cast<float>(std::abs(a - b)) * 0.5f;
}

// Tells whether a step may be taken. A diagonal one is refused when both cells beside it block, so
// one open side is enough to slip past. A cell held by an object of the searcher's faction does
// not count as blocking here, even if it cannot be entered. Larger sizes skip the test.
bool corner(PathMatrix& m, int x, int y, int size, int dx, int dy, std::uint32_t object, std::uint32_t faction) {
    if (dx == 0 || dy == 0 || size > 1)
        return true;
    auto blocks = [&](const PathNode& n) { return !passable(n, object) && (n.object == 0 || n.faction != faction); };
    return !(blocks(at(m, x, y + dy)) && blocks(at(m, x + dx, y)));
}

// Marks left by an earlier search would otherwise appear as open nodes in the next records.
void clear_marks(PathMatrix& m) {
    for (PathNode& n : m.nodes)
        n.mark = false;
}

void write_output(PathMatrix& m, const std::vector<PathNode*>& list, const PathNode& origin, std::uint32_t object,
                  int mode) {
    if (!m.append_mode)
        m.open_nodes.clear();
    for (const PathNode* n : list) {
        // Chooses whose occupancy is overlooked: normally the searcher's own, in mode 5 anyone's.
        // On the origin itself it is nobody's, so an occupied origin is left out and an empty one
        // can be listed.
        std::uint32_t t = object;
        if (mode == 5)
            t = any;
        else if (n->x == origin.x && n->y == origin.y)
            t = 0;
        if (!(n->active && free_for(*n, t) && n->cost < 1000.0f && n->cover < 1.0f))
            continue;
        // When appending, the first record of a place wins and keeps its cost, even if the new
        // search came cheaper.
        if (m.append_mode) {
            bool present = false;
            for (const OpenNodeRecord& r : m.open_nodes)
                present = present || (r.x == n->x && r.y == n->y);
            if (present)
                continue;
        }
        // The cost is cut, not rounded: 141.42 becomes 141. The mark is true for nodes the search
        // reached and false for those that just lie under a footprint. The last field tells
        // whether the node has the searcher's occupant; for an empty origin that is true of every
        // empty node.
        m.open_nodes.push_back({n->x, n->y, static_cast<int>(n->cost_so_far), n->object, n->mark, n->object == object});
    }
}

}  // namespace

void update_clearance(PathMatrix& m, std::uint32_t ignored) {
    for (PathNode& n : m.nodes) {
        // A blocked node keeps 1 as well, so a clearance of 1 does not mean that the node can be
        // entered.
        n.clearance = 1;
        if (!n.active || (n.object != 0 && n.object != ignored && ignored != any) || n.cost >= 1000.0f ||
            n.cover >= 1.0f)
            continue;
        int mask = 0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if ((r || c) && !passable(at(m, n.x + c, n.y + r), ignored))
                    mask |= 1 << (r * 3 + c);
        // Bit r * 3 + c stands for the cell c to the right and r down. 0x1A holds bits 1, 3 and 4,
        // the rest of the 2 x 2 square; 0x1E4 holds bits 2, 5, 6, 7 and 8, the rest of the 3 x 3
        // one. For (2, 0) on an empty 4 x 4 grid, column 4 is missing, which sets bits 2, 5 and 8
        // and gives 2.
        n.clearance = (mask & 0x1A) ? 1 : (mask & 0x1E4) ? 2 : 3;
    }
}

// On failure the previous path stays in place, since it is cleared after the last test; the node
// fields used by the search may have changed all the same.
bool find_path(PathMatrix& m, int sx, int sy, int tx, int ty, int size, int mode) {
    PathNode& s = at(m, sx, sy);
    if (&s == &m.outside_node || !s.active)
        return false;
    std::uint32_t object = s.object;
    // Must come before an empty start is turned into any. The clearance then still treats occupied
    // nodes as blocked, with value 1, although the search may enter them: size 1 passes through
    // objects, size 2 does not.
    update_clearance(m, object);
    if (object == 0)
        object = any;
    const std::uint32_t faction = s.faction;
    s.parent = nullptr;
    PathNode& t = at(m, tx, ty);
    if (&t == &m.outside_node)
        return false;
    if (mode != -1 && !passable(t, object))
        return false;
    if (mode == 10) {
        t.parent = &s;
        // The order matters when start and target are the same node: clearing the parent last
        // undoes the link to itself, which the walk back along the parents would follow without
        // end.
        s.parent = nullptr;
        s.cost_so_far = 0.0f;
        t.cost_so_far = 0.0f;
    } else {
        // Ordered by total, and among equal totals by time of insertion. The entry map remembers
        // where each node stands, so a node can be taken out when its total changes.
        std::multimap<float, PathNode*> open;
        std::map<PathNode*, std::multimap<float, PathNode*>::iterator> entry;
        std::set<int> closed;
        entry[&s] = open.insert({0.0f, &s});
        s.cost_so_far = 0.0f;
        int expansions = 0;
        bool reached = false;
        while (!open.empty()) {
            ++expansions;
            PathNode* current = open.begin()->second;
            open.erase(open.begin());
            entry.erase(current);
            closed.insert(current->index);
            // The target counts as reached when it is taken out, not when it is first seen, so a
            // cheaper way found in between is still used.
            if (current == &t) {
                reached = true;
                break;
            }
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    const int nx = current->x + dx, ny = current->y + dy;
                    if (nx < 0 || ny < 0 || nx >= m.width || ny >= m.height)
                        continue;
                    PathNode& n = at(m, nx, ny);
                    if (!corner(m, current->x, current->y, size, dx, dy, object, faction))
                        continue;
                    const int dir = direction(current->x, current->y, nx, ny);
                    // The start may carry a direction from an earlier search. It does no harm,
                    // because the start is expanded first and once, and the rules on turning apply
                    // from the second expansion on.
                    const float tu = current->direction == -1 ? 0.0f : turn(current->direction, dir);
                    const float weight = n.cost + 100.0f;
                    float len = length(dx, dy, mode == 4);
                    const bool diagonal = len > 1.0f;
                    // Lengths here are 1 for a straight step and 2 for a diagonal one, which
                    // become 2 and 1, so this mode favours diagonals. The diagonal flag has to be
                    // taken before the change.
                    if (mode == 3)
                        len = 3.0f - std::floor(len);
                    const float g = len * weight + current->cost_so_far;
                    // The estimate counts cells while a plain step costs 100, so it mostly decides
                    // between nodes of nearly equal cost: three cells away adds 3.
                    const float h = static_cast<float>(std::abs(tx - n.x) + std::abs(ty - n.y));
                    if (!passable(n, (mode == 5 || mode == -1) ? any : object))
                        continue;
                    if (closed.count(n.index))
                        continue;
                    if (current == &s) {
                        if ((mode == 2 || mode == 5) && dir % 2 == 1)
                            continue;
                    } else if (mode == 2 && dir != current->direction) {
                        continue;
                    }
                    // Except in mode 4, a way may not bend after its first step. From (0, 0) the
                    // target (3, 3) can be reached along the diagonal, but (3, 1) cannot.
                    if (mode != 4 && expansions >= 2 && tu > 0.01f)
                        continue;
                    auto found = entry.find(&n);
                    if (found != entry.end()) {
                        // At equal cost a diagonal arrival replaces the earlier one, which settles
                        // the shape of the path between ways of the same cost.
                        if (n.cost_so_far > g || (n.cost_so_far == g && diagonal)) {
                            n.parent = current;
                            n.cost_so_far = g;
                            n.total = n.estimate + g;
                            n.direction = direction(current->x, current->y, n.x, n.y);
                            // A key in the map cannot be changed in place, so the node is taken
                            // out and put back under its new total.
                            open.erase(found->second);
                            found->second = open.insert({n.total, &n});
                        }
                    } else {
                        const bool admit = (mode == 5 || mode == -1) || n.clearance >= size;
                        if (admit) {
                            n.estimate = h;
                            n.total = h + g;
                            n.parent = current;
                            n.cost_so_far = g;
                            n.direction = dir;
                            entry[&n] = open.insert({n.total, &n});
                        }
                    }
                }
        }
        if (!reached)
            return false;
    }
    // Tests the whole footprint at the target, for this object. Mode 10 has made no search, and
    // modes 5 and -1 have ignored clearance and occupants, so for them this is where the room is
    // checked. Cells off the grid are read from the outside node.
    if (size > 1)
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) {
                const PathNode& f = at(m, t.x + c, t.y + r);
                if (!(f.active && free_for(f, object) && f.cost < 1000.0f && f.cover < 1.0f))
                    return false;
            }
    m.path.clear();
    for (PathNode* n = &t; n; n = n->parent)
        m.path.push_back({n->x, n->y, -1, static_cast<int>(n->cost_so_far), n->object});
    std::reverse(m.path.begin(), m.path.end());
    // Each node points to the next one and the last repeats the step before it; a path of a single
    // node keeps -1.
    for (std::size_t i = 0; i + 1 < m.path.size(); ++i)
        m.path[i].direction = direction(m.path[i].x, m.path[i].y, m.path[i + 1].x, m.path[i + 1].y);
    if (m.path.size() > 1)
        m.path.back().direction =
            direction(m.path[m.path.size() - 2].x, m.path[m.path.size() - 2].y, m.path.back().x, m.path.back().y);
    return true;
}

bool find_open_nodes(PathMatrix& m, int x, int y, int size, float range, int mode) {
    if (mode == 10)
        return find_open_nodes_range(m, x, y, size, range, 1);
    PathNode& o = at(m, x, y);
    const std::uint32_t object = o.object, faction = o.faction;
    clear_marks(m);
    // Unlike in find_path, an empty origin stays 0 here, so occupied nodes block the flood.
    const std::uint32_t as = mode == 5 ? any : object;
    update_clearance(m, as);
    o.cost_so_far = 0.0f;
    o.direction = -1;
    // An origin off the grid is a success with no nodes. When appending, the earlier records
    // remain.
    if (&o == &m.outside_node) {
        if (!m.append_mode)
            m.open_nodes.clear();
        return true;
    }
    std::deque<PathNode*> queue{&o};
    // The origin is not entered here, so in mode 4 a flood can come back to it at the cost of
    // going out and back, for example 200; write_output then decides whether it is listed.
    std::set<int> visited;
    int expansions = 0;
    while (!queue.empty()) {
        PathNode* current = queue.front();
        queue.pop_front();
        ++expansions;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0)
                    continue;
                const int nx = current->x + dx, ny = current->y + dy;
                if (nx < 0 || ny < 0 || nx >= m.width || ny >= m.height)
                    continue;
                PathNode& n = at(m, nx, ny);
                if (mode != 5 && !corner(m, current->x, current->y, size, dx, dy, object, faction))
                    continue;
                if (!passable(n, as) || n.clearance < size)
                    continue;
                const float weight = n.cost + 100.0f;
                float len = mode == 4 ? static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)))
                                      : static_cast<float>(std::abs(dx) + std::abs(dy));
                if (mode == 3)
                    len = 3.0f - std::floor(len);
                const int dir = direction(current->x, current->y, n.x, n.y);
                const float tu = (current->direction != -1 && dir != -1) ? turn(current->direction, dir) : 0.0f;
                const float g = len * weight + current->cost_so_far;
                if (current == &o) {
                    if ((mode == 2 || mode == 5) && dir % 2 == 1)
                        continue;
                } else if ((mode == 2 || mode == 5) && dir != current->direction) {
                    continue;
                }
                if (mode != 4 && expansions >= 2 && tu > 0.01f)
                    continue;
                if (g > range)
                    continue;
                n.mark = true;
                if (!visited.count(n.index)) {
                    visited.insert(n.index);
                    queue.push_back(&n);
                    n.cost_so_far = g;
                    n.direction = dir;
                } else if (n.cost_so_far > g) {
                    n.cost_so_far = g;
                    n.direction = dir;
                    queue.push_back(&n);
                }
            }
    }
    if (size >= 2) {
        // The copy holds the nodes reached by the flood while visited grows with footprint cells
        // below. Those take the cost of the first node, in index order, that covers them, and stay
        // unmarked.
        const std::set<int> reached = visited;
        for (int index : reached) {
            PathNode& n = m.nodes[static_cast<std::size_t>(index)];
            if (!n.mark)
                continue;
            for (int r = 0; r < size; ++r)
                for (int c = 0; c < size; ++c) {
                    if (r == 0 && c == 0)
                        continue;
                    const int fx = n.x + c, fy = n.y + r;
                    if (fx < 0 || fy < 0 || fx >= m.width || fy >= m.height || (fx == o.x && fy == o.y))
                        continue;
                    PathNode& f = at(m, fx, fy);
                    if (f.mark || visited.count(f.index))
                        continue;
                    visited.insert(f.index);
                    f.cost_so_far = n.cost_so_far;
                }
        }
    }
    // The set is ordered, so the records come out row by row and not in the order of the flood.
    std::vector<PathNode*> list;
    for (int index : visited)
        list.push_back(&m.nodes[static_cast<std::size_t>(index)]);
    write_output(m, list, o, object, mode);
    return true;
}

bool find_open_nodes_range(PathMatrix& m, int x, int y, int size, float range, int mode) {
    PathNode& o = at(m, x, y);
    const std::uint32_t object = o.object;
    clear_marks(m);
    update_clearance(m, object);
    o.cost_so_far = 0.0f;
    o.direction = -1;
    std::vector<PathNode*> list;
    for (PathNode& n : m.nodes) {
        // Widened before subtracting, because the origin may lie as far off as INT_MIN.
        const long long dx = std::llabs(static_cast<long long>(n.x) - x);
        const long long dy = std::llabs(static_cast<long long>(n.y) - y);
        // This is distance alone, with no way searched, so walls in between do not matter. A
        // diagonal neighbour without cost weighs 100 in mode 4 and 200 otherwise. The whole
        // distance is multiplied by the cost of the node itself, not by those passed on the way.
        const long long dist = mode == 4 ? std::max(dx, dy) : dx + dy;
        const float weighted = static_cast<float>(dist) * (n.cost + 100.0f);
        if (passable(n, object) && range >= weighted && n.clearance >= size) {
            n.mark = true;
            n.cost_so_far = weighted;
            list.push_back(&n);
        }
    }
    if (size >= 2) {
        // The count is fixed first because the list grows inside the loop, and added footprint
        // cells must not spread further. The reference n stays valid through that growth, as it
        // refers to the node and not to its place in the list.
        const std::size_t count = list.size();
        for (std::size_t k = 0; k < count; ++k) {
            PathNode& n = *list[k];
            for (int r = 0; r < size; ++r)
                for (int c = 0; c < size; ++c) {
                    if (r == 0 && c == 0)
                        continue;
                    const int fx = n.x + c, fy = n.y + r;
                    if (fx < 0 || fy < 0 || fx >= m.width || fy >= m.height || (fx == o.x && fy == o.y))
                        continue;
                    PathNode& f = at(m, fx, fy);
                    if (f.mark || std::find(list.begin(), list.end(), &f) != list.end())
                        continue;
                    f.cost_so_far = n.cost_so_far;
                    list.push_back(&f);
                }
        }
    }
    write_output(m, list, o, object, mode);
    return true;
}

}  // namespace PathReference
