// OrvEngine::PathLine: the cells of PathMatrix::trace_line by index, without
// building the list (the cover walk stops at the grid's border, however far
// the line's end lies).
#pragma once

#include <algorithm>
#include <cstdint>

#include "world/path/PathMatrix.h"

namespace OrvEngine {

// Cell k of a Bresenham run has the minor offset k * minor / major rounded
// half up (shallow lines, whose error test is "< 0") or half down (steep
// lines, "<= 0"); products are formed in 128 bits.
class PathLine {
public:
    // +1 when dx and dy have the same sign: the minor axis's step.
    static std::int64_t minor_sign(std::int64_t dx, std::int64_t dy) {
        return (dx > 0 && dy > 0) || (dx < 0 && dy < 0) ? 1 : -1;
    }
    static std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

    PathLine(LineCell from, LineCell to, int extend) : f(from), t(to) {
        dx = to.x - from.x;
        dy = to.y - from.y;
        ax = magnitude(dx);
        ay = magnitude(dy);
        s = minor_sign(dx, dy);
        shallow = ay <= ax;
        from_start = shallow ? dx >= 0 : dy >= 0;
        base = std::max(ax, ay) + 1;
        count_ = base;
        if (extend >= 0 && base >= 2)
            while (count_ < 20)
                count_ += base - 1;
    }

    std::int64_t count() const { return count_; }

    LineCell cell(std::int64_t i) const {
        if (i == 0)
            return f;
        const std::int64_t repeat = (i - 1) / (base - 1);
        const std::int64_t m = (i - 1) % (base - 1) + 1;
        LineCell c = base_cell(m);
        c.x += repeat * dx;
        c.y += repeat * dy;
        return c;
    }

private:
    using wide = __int128;

    // Cell m of the line from F to T (m in 0 .. base - 1).
    LineCell base_cell(std::int64_t m) const {
        const std::int64_t k = from_start ? m : base - 1 - m;
        const LineCell origin = from_start ? f : t;
        if (shallow) {
            const std::int64_t minor = static_cast<std::int64_t>((wide{2} * ay * k + ax) / (wide{2} * ax));
            return {origin.x + k, origin.y + s * minor};
        }
        const std::int64_t minor = static_cast<std::int64_t>((wide{2} * ax * k + ay - 1) / (wide{2} * ay));
        return {origin.x + s * minor, origin.y + k};
    }

    LineCell f, t;
    std::int64_t dx = 0, dy = 0, ax = 0, ay = 0, s = 1;
    bool shallow = true;
    bool from_start = true;
    std::int64_t base = 1;
    std::int64_t count_ = 1;
};

}  // namespace OrvEngine
