// Lines, cover, line of sight and objects near a point on the path matrix.
//
// The cover walk does not rasterise its line first: PathLine answers any cell
// of the (possibly repeated) Bresenham line by index, so a walk that leaves
// the grid after a few cells costs a few cells, however far the target lies.
#include "world/path/PathLine.h"
#include "world/path/PathMatrix.h"

#include <algorithm>
#include <cmath>

#include "OrvMath/Vector.h"

namespace OrvEngine {
// Walks the longer axis upwards whichever way the line was asked for, so A to B and B to A both
// start from the same end; the list is turned round afterwards if it does not begin at from. Here
// extend is only a flag: zero or more repeats the line, a negative value leaves it as it is.
std::vector<LineCell> PathMatrix::trace_line(LineCell from, LineCell to, int extend) {
    std::vector<LineCell> cells;
    const std::int64_t dx = to.x - from.x;
    const std::int64_t dy = to.y - from.y;
    const std::int64_t ax = PathLine::magnitude(dx);
    const std::int64_t ay = PathLine::magnitude(dy);
    const std::int64_t s = PathLine::minor_sign(dx, dy);
    if (ay <= ax) {
        LineCell c = dx >= 0 ? from : to;
        const std::int64_t end_x = dx >= 0 ? to.x : from.x;
        std::int64_t err = 2 * ay - ax;
        cells.push_back(c);
        while (c.x < end_x) {
            ++c.x;
            // A tie (err of 0) takes the sideways step here but not in the y walk below: (0,0) to
            // (2,1) gives (0,0), (1,1), (2,1), while (0,0) to (1,2) gives (0,0), (0,1), (1,2).
            if (err < 0) {
                err += 2 * ay;
            } else {
                c.y += s;
                err += 2 * (ay - ax);
            }
            cells.push_back(c);
        }
    } else {
        LineCell c = dy >= 0 ? from : to;
        const std::int64_t end_y = dy >= 0 ? to.y : from.y;
        std::int64_t err = 2 * ax - ay;
        cells.push_back(c);
        while (c.y < end_y) {
            ++c.y;
            if (err <= 0) {
                err += 2 * ax;
            } else {
                c.x += s;
                err += 2 * (ax - ay);
            }
            cells.push_back(c);
        }
    }
    if (!(cells.front() == from))
        std::reverse(cells.begin(), cells.end());
    if (extend >= 0) {
        const std::size_t n0 = cells.size();
        // Each pass adds a whole copy of the line without its first cell, so the result can pass
        // 20: 8 cells grow to 15 and then 22. A single cell has nothing to copy, and without the
        // n0 test the loop would not end.
        while (cells.size() < 20 && n0 >= 2) {
            const LineCell last = cells.back();
            for (std::size_t i = 1; i < n0; ++i)
                cells.push_back({cells[i].x + last.x - from.x, cells[i].y + last.y - from.y});
        }
    }
    return cells;
}

// A cell's cover waits in pending and joins total only when the walk enters the next cell. With
// extend at 0 and all false, the target's own cover therefore stays out of the result, and each
// record in object_nodes holds the cover in front of its cell.
float PathMatrix::get_cover_between(int from_x, int from_y, int to_x, int to_y, int extend, bool all, int ends) {
    object_nodes.clear();
    const LineCell from{from_x, from_y};
    const LineCell to{to_x, to_y};
    const PathLine line(from, to, extend);
    const std::int64_t n = line.count();
    // The advance of the ideal line per cell; a single-cell line stands still.
    float step_x = 0.0f;
    float step_y = 0.0f;
    if (n > 1) {
        const LineCell last = line.cell(n - 1);
        step_x = static_cast<float>(last.x - from.x) / static_cast<float>(n - 1);
        step_y = static_cast<float>(last.y - from.y) / static_cast<float>(n - 1);
    }
    const std::uint32_t faction = node_at(from.x, from.y).faction;
    float total = 0.0f;
    float pending = 0.0f;
    float t = 0.0f;
    bool reached = false;
    std::int64_t remaining = extend;
    const double last_index = static_cast<double>(n - 1);
    for (std::int64_t i = 0; i < n; ++i) {
        const LineCell c = line.cell(i);
        if (reached && --remaining < 0)
            break;
        total += pending;
        pending = 0.0f;
        const PathNode& node = node_at(c.x, c.y);
        // The pending cover was added just above, so the last cell on the grid still counts when
        // the line runs off it.
        if (&node == &outside_node)
            break;
        const float px = static_cast<float>(from.x) + 0.5f + t * step_x;
        const float py = static_cast<float>(from.y) + 0.5f + t * step_y;
        const float offset_x = px - (static_cast<float>(c.x) + 0.5f);
        const float offset_y = py - (static_cast<float>(c.y) + 0.5f);
        float mc = node.cover;
        std::uint32_t mo = node.object;
        const std::uint32_t mt = node.faction;

        float ratio;
        float spread;
        const PathNode* flank;
        if (std::fabs(step_y) > std::fabs(step_x)) {
            ratio = std::fabs(step_x) / std::fabs(step_y);
            // 0 when the ideal line passes through the cell's centre, 1 when it reaches the edge;
            // an offset of 0.25 gives 0.5. The flank is the neighbour on the side the line leans
            // to, and its cover is mixed in by this share.
            spread = std::min(2.0f * std::fabs(offset_x), 1.0f);
            flank = &node_at(offset_x > 0.0f ? c.x + 1 : c.x - 1, c.y);
        } else {
            ratio = step_x == 0.0f ? 0.0f : std::fabs(step_y) / std::fabs(step_x);
            spread = std::min(2.0f * std::fabs(offset_y), 1.0f);
            flank = &node_at(c.x, offset_y > 0.0f ? c.y + 1 : c.y - 1);
        }
        // 1.75 for a line along an axis, 1.1875 at half slope, 1 for an exact diagonal.
        const float weight = 0.75f * (1.0f - ratio) * (1.0f - ratio) + 1.0f;
        float sc = flank == &outside_node ? 0.0f : flank->cover;
        std::uint32_t so = flank->object;
        const std::uint32_t st = flank->faction;

        // Next to the shooter, a friend's or a unit's own heavy cover does not count.
        if (t < 2.0f) {
            // Faction does not decide the cover: any object above 0.85 loses it here. It decides
            // only whether the object's id is dropped as well.
            if (mo != 0 && mc > 0.85f) {
                mc = 0.0f;
                if (mt == faction)
                    mo = 0;
            }
            if (so != 0 && sc > 0.85f) {
                sc = 0.0f;
                if (st == faction)
                    so = 0;
            }
        }
        const float raw = weight * mc * (1.0f - spread) + ratio * mc * spread + ratio * sc * spread;
        // Negative or NaN cover (a script's value) gives no cover rather than NaN.
        float value =
            raw > 0.0f ? static_cast<float>(std::pow(static_cast<double>(raw) * 1.1, static_cast<double>(0.9f))) : 0.0f;
        // Straight line, cover 0.25, spread 0: raw is 1.75 * 0.25 = 0.4375 and value about 0.518.
        // From t = 2 on, q rounds that to 0.5 (times 1.001); before that it is halved to 0.259 and
        // rounds to 0.25.
        if (value < 0.1f)
            value = 0.0f;
        if (value > 0.75f)
            value = 1.0f;
        else if (t < 2.0f && value < 0.7f)
            value *= 0.5f;
        const float centre = std::max(1.0f - spread, 0.0f);

        if (!node.active && !all)
            continue;
        const float q = std::round(value * 4.0f) * 0.25f * 1.001f;
        // A negative ends counts that many cells at either end: with -2 and ten cells, t of 0, 1,
        // 8 and 9. A positive value counts none, so total stays 0.
        const bool counts = ends == 0 || (ends < 0 && (static_cast<double>(t) > last_index + ends ||
                                                       static_cast<double>(t) < -static_cast<double>(ends)));
        if (counts) {
            pending = q;
            // Tests node.cover rather than mc, so a cell whose cover was dropped near the shooter
            // is still recorded.
            if (mo != 0 || node.cover > 0.0f || all)
                object_nodes.push_back({static_cast<int>(c.x), static_cast<int>(c.y),
                                        centre < 0.075f && so != 0 ? so : mo, total, centre, 0.0f});
        }
        if (c == to && !all)
            reached = true;
        t += 1.0f;
    }
    return total;
}

// Clamps both ends to the grid and copies the node under a point moved one unit at a time. On a
// slant a cell can come up twice: (0,0) to (3,3) samples the diagonal cells 0, 1, 1, 2, 3.
std::vector<PathNode> PathMatrix::sample_line(LineCell from, LineCell to) const {
    auto clamp_x = [&](std::int64_t v) { return std::max<std::int64_t>(0, std::min<std::int64_t>(v, width - 1)); };
    auto clamp_y = [&](std::int64_t v) { return std::max<std::int64_t>(0, std::min<std::int64_t>(v, height - 1)); };
    const Vector3 a(static_cast<float>(clamp_x(from.x)) + 0.5f, static_cast<float>(clamp_y(from.y)) + 0.5f, 0.0f);
    const Vector3 b(static_cast<float>(clamp_x(to.x)) + 0.5f, static_cast<float>(clamp_y(to.y)) + 0.5f, 0.0f);
    const Vector3 delta(b.x - a.x, b.y - a.y, 0.0f);
    const float length = OrvMath::length(delta) + 0.5f;
    const Vector3 direction = OrvMath::normalize(delta);
    std::vector<PathNode> samples;
    Vector3 p = a;
    // The added 0.5 lets rounding fall short without losing the last cell. Equal ends give a
    // length of 0.5 and one sample, taken before the direction is used.
    for (float s = 0.0f; s <= length; s += 1.0f) {
        samples.push_back(node_at(static_cast<std::int64_t>(p.x), static_cast<std::int64_t>(p.y)));
        p.x += direction.x;
        p.y += direction.y;
    }
    return samples;
}

bool PathMatrix::get_los_between(int from_x, int from_y, int to_x, int to_y, int range) const {
    const std::vector<PathNode> samples = sample_line({from_x, from_y}, {to_x, to_y});
    const std::int64_t fx = std::max<std::int64_t>(0, std::min<std::int64_t>(from_x, width - 1));
    const std::int64_t fy = std::max<std::int64_t>(0, std::min<std::int64_t>(from_y, height - 1));
    for (const PathNode& node : samples) {
        // The first and last samples are tested too, so full cover on either end's own cell blocks
        // the sight.
        if (node.cover >= 1.0f)
            return false;
        const float ddx = static_cast<float>(fx - node.x);
        const float ddy = static_cast<float>(fy - node.y);
        // The distance is cut to a whole number first: an offset of (3,5) is 5.83 long and still
        // passes a range of 5.
        if (static_cast<std::int64_t>(std::sqrt(ddx * ddx + ddy * ddy)) > range)
            return false;
    }
    return true;
}

// Measures from the middle of a size by size square whose lowest cell is (x, y) to the middle of
// each node. The result is true even when object_nodes ends up empty.
bool PathMatrix::find_objects_radius(int x, int y, int size, float radius) {
    object_nodes.clear();
    const float centre_x = static_cast<float>(x) + static_cast<float>(size) * 0.5f;
    const float centre_y = static_cast<float>(y) + static_cast<float>(size) * 0.5f;
    for (const PathNode& node : nodes) {
        if (node.object == 0)
            continue;
        const float ddy = static_cast<float>(node.y) + 0.5f - centre_y;
        const float ddx = static_cast<float>(node.x) + 0.5f - centre_x;
        if (radius >= std::sqrt(ddy * ddy + ddx * ddx))
            object_nodes.push_back({node.x, node.y, node.object, 0.0f, 0.0f, 0.0f});
    }
    return true;
}

// Records the nodes with an object node in reach, with their mean closeness: at radius 2, objects
// at distances 0 and 1 give 1 and 0.5, so 0.75. An object that holds several nodes counts once for
// each, and an object's node counts itself.
bool PathMatrix::find_adjacent_nodes(float radius) {
    object_nodes.clear();
    std::vector<LineCell> objects;
    for (const PathNode& node : nodes)
        if (node.object != 0)
            objects.push_back({node.x, node.y});
    for (const PathNode& node : nodes) {
        int count = 0;
        float sum = 0.0f;
        for (const LineCell& o : objects) {
            const std::int64_t ddx = o.x - node.x;
            const std::int64_t ddy = o.y - node.y;
            const float d = static_cast<float>(std::sqrt(static_cast<double>(ddx * ddx + ddy * ddy)));
            if (radius >= d) {
                ++count;
                // A radius of 0 reaches only the object's own node, fully close.
                sum += radius == 0.0f ? 1.0f : 1.0f - d / radius;
            }
        }
        if (count > 0)
            object_nodes.push_back({node.x, node.y, node.object, node.cover, 0.0f, sum / static_cast<float>(count)});
    }
    return true;
}

}  // namespace OrvEngine
