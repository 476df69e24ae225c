// The immediate drawer's shapes: each only generates vertices and appends
// them to the triangle or line set of the queue mode. 2D shapes lie in z = 0
// with y downwards (the screen camera's space); 3D guides take y as up.
//
// Every angle loop runs in single precision exactly as its step says: the
// number of pieces a circle or pie gets depends on the float sums. Where a
// script's number sets how many pieces a shape has, the count is a whole
// number bounded by what can show on the target, and a size that is not
// finite draws nothing.
#include "IntermediateRenderer.h"
#include "Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace OrvRenderer {

using OrvMath::Vector3;

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

struct Rgba {
    float c[4];
};

Rgba colour_of(std::uint32_t word) {
    return {{static_cast<float>((word >> 24) & 0xFF) / 255.0f, static_cast<float>((word >> 16) & 0xFF) / 255.0f,
             static_cast<float>((word >> 8) & 0xFF) / 255.0f, static_cast<float>(word & 0xFF) / 255.0f}};
}

constexpr Rgba kWhite{{1, 1, 1, 1}};
// The most divisions a grid draws each way.
constexpr int kGridDivisionLimit = 65536;

// The pieces of a flat circle or a wall circle: step g = pi/10 up to radius
// 30, finer beyond, as many as the float sum of the steps stays below 2 pi;
// but no more than `limit`, which then share the turn evenly.
struct CirclePieces {
    std::int64_t count = 0;
    float step = 0;
    // Where piece i, starting at the summed angle theta, ends: the last one
    // reaches 2 pi at least, however far the sum fell short of it.
    float end(std::int64_t i, float theta) const {
        return i + 1 == count ? std::max(theta + step, kTwoPi) : theta + step;
    }
};

CirclePieces circle_pieces(float radius, std::int64_t limit) {
    if (!std::isfinite(radius))
        return {};
    const float g = kPi / (std::max(radius - 30.0f, 0.0f) * 0.2f + 10.0f);
    if (static_cast<double>(kTwoPi) / g > static_cast<double>(limit))
        return {limit, kTwoPi / static_cast<float>(limit)};
    CirclePieces pieces{0, g};
    for (float theta = 0; theta < kTwoPi; theta += g)
        ++pieces.count;
    return pieces;
}

}  // namespace

// The current target's size in pixels (the screen's before any target).
std::pair<double, double> IntermediateRenderer::target_pixels() const {
    const float* inverse = renderer.get_inverse_size();
    return {inverse[0] > 0 ? 1.0 / inverse[0] : 1920.0, inverse[1] > 0 ? 1.0 / inverse[1] : 1080.0};
}

// A convex outline on the target is no longer than the target's edge, so it
// cannot show more pieces than that edge has pixels.
std::int64_t IntermediateRenderer::outline_piece_limit() const {
    const auto [width, height] = target_pixels();
    return std::max<std::int64_t>(64, static_cast<std::int64_t>(2.0 * (width + height)));
}

// A vertex in the drawer's layout: position / texcoord / colour / normal.
#define ORV_VERTEX(px, py, pz, tu, tv, rgba, nx, ny, nz)                                                             \
    Vertex {                                                                                                         \
        {(px), (py), (pz)}, {(tu), (tv)}, {(rgba).c[0], (rgba).c[1], (rgba).c[2], (rgba).c[3]}, { (nx), (ny), (nz) } \
    }

// ---- rectangles and tiles ----

void IntermediateRenderer::draw_tile(float x, float y, float w, float h, float u0, float v0, float u1, float v1) {
    const Vertex v[6] = {
        ORV_VERTEX(x, y, 0, u0, v0, kWhite, 0, 0, 0),     ORV_VERTEX(x + w, y, 0, u1, v0, kWhite, 0, 0, 0),
        ORV_VERTEX(x, y + h, 0, u0, v1, kWhite, 0, 0, 0), ORV_VERTEX(x, y + h, 0, u0, v1, kWhite, 0, 0, 0),
        ORV_VERTEX(x + w, y, 0, u1, v0, kWhite, 0, 0, 0), ORV_VERTEX(x + w, y + h, 0, u1, v1, kWhite, 0, 0, 0)};
    append(false, v, 6);
}

void IntermediateRenderer::draw_texture(float x, float y, float w, float h) { draw_tile(x, y, w, h, 0, 0, 1, 1); }

void IntermediateRenderer::draw_rect(const QuadRecord* q) {
    if (!q)
        return;
    const float X = q->x, Y = q->y, W = q->width, H = q->height;
    const float u0 = q->tex_left, v0 = q->tex_top, u1 = q->tex_right, v1 = q->tex_bottom;
    const Rgba TL = colour_of(q->colors[0]), TR = colour_of(q->colors[1]), BR = colour_of(q->colors[2]),
               BL = colour_of(q->colors[3]);
    if (q->border == 0) {
        const Vertex v[6] = {
            ORV_VERTEX(X, Y, 0, u0, v0, TL, 0, 0, 0),     ORV_VERTEX(X + W, Y, 0, u1, v0, TR, 0, 0, 0),
            ORV_VERTEX(X, Y + H, 0, u0, v1, BL, 0, 0, 0), ORV_VERTEX(X, Y + H, 0, u0, v1, BL, 0, 0, 0),
            ORV_VERTEX(X + W, Y, 0, u1, v0, TR, 0, 0, 0), ORV_VERTEX(X + W, Y + H, 0, u1, v1, BR, 0, 0, 0)};
        append(false, v, 6);
        return;
    }
    const float b = static_cast<float>(q->border);
    struct Corner {
        float x, y;
        const Rgba* c;
    };
    // Four trapezoids along the edges, then the inner rectangle.
    const Corner pieces[30] = {{X + b, Y + b, &TL},         {X + 2 * b, Y, &TL},         {X + W - 2 * b, Y, &TR},
                               {X + b, Y + b, &TL},         {X + W - 2 * b, Y, &TR},     {X + W - b, Y + b, &TR},
                               {X + W - b, Y + b, &TR},     {X + W, Y + 2 * b, &TR},     {X + W, Y + H - 2 * b, &BR},
                               {X + W - b, Y + b, &TR},     {X + W, Y + H - 2 * b, &BR}, {X + W - b, Y + H - b, &BR},
                               {X + W - b, Y + H - b, &BR}, {X + W - 2 * b, Y + H, &BR}, {X + 2 * b, Y + H, &BL},
                               {X + W - b, Y + H - b, &BR}, {X + 2 * b, Y + H, &BL},     {X + b, Y + H - b, &BL},
                               {X + b, Y + H - b, &BL},     {X, Y + H - 2 * b, &BL},     {X, Y + 2 * b, &TL},
                               {X + b, Y + H - b, &BL},     {X, Y + 2 * b, &TL},         {X + b, Y + b, &TL},
                               {X + b, Y + b, &TL},         {X + W - b, Y + b, &TR},     {X + b, Y + H - b, &BL},
                               {X + b, Y + H - b, &BL},     {X + W - b, Y + b, &TR},     {X + W - b, Y + H - b, &BR}};
    Vertex v[30];
    for (int i = 0; i < 30; ++i) {
        const Corner& p = pieces[i];
        // The texture coordinates are the linear image of the position.
        float u = u0 + (p.x - X) / W * (u1 - u0);
        float t = v0 + (p.y - Y) / H * (v1 - v0);
        v[i] = ORV_VERTEX(p.x, p.y, 0, u, t, *p.c, 0, 0, 0);
    }
    append(false, v, 30);
}

void IntermediateRenderer::draw_rect_outline(const QuadRecord* q) {
    if (!q)
        return;
    const float X = q->x, Y = q->y, W = q->width, H = q->height;
    const Rgba TL = colour_of(q->colors[0]), TR = colour_of(q->colors[1]), BR = colour_of(q->colors[2]),
               BL = colour_of(q->colors[3]);
    if (q->border == 0) {
        const Vertex v[8] = {
            ORV_VERTEX(X, Y, 0, 0, 0, TL, 0, 0, 0),         ORV_VERTEX(X + W, Y, 0, 1, 0, TR, 0, 0, 0),
            ORV_VERTEX(X + W, Y, 0, 0, 0, TR, 0, 0, 0),     ORV_VERTEX(X + W, Y + H, 0, 1, 0, BR, 0, 0, 0),
            ORV_VERTEX(X + W, Y + H, 0, 0, 0, BR, 0, 0, 0), ORV_VERTEX(X, Y + H, 0, 1, 0, BL, 0, 0, 0),
            ORV_VERTEX(X, Y + H, 0, 0, 0, BL, 0, 0, 0),     ORV_VERTEX(X, Y, 0, 1, 0, TL, 0, 0, 0)};
        append(true, v, 8);
        return;
    }
    const float b = static_cast<float>(q->border);
    // The chamfered outline's twelve points in order; line i joins point i
    // and point i + 1 (the last back to the first).
    const float points[12][2] = {{X + b, Y + b},         {X + 2 * b, Y},         {X + W - 2 * b, Y},
                                 {X + W - b, Y + b},     {X + W, Y + 2 * b},     {X + W, Y + H - 2 * b},
                                 {X + W - b, Y + H - b}, {X + W - 2 * b, Y + H}, {X + 2 * b, Y + H},
                                 {X + b, Y + H - b},     {X, Y + H - 2 * b},     {X, Y + 2 * b}};
    // Colours in vertex order: three TL, six TR, six BR, six BL, three TL.
    const Rgba* colours[24];
    for (int i = 0; i < 24; ++i)
        colours[i] = i < 3 ? &TL : i < 9 ? &TR : i < 15 ? &BR : i < 21 ? &BL : &TL;
    Vertex v[24];
    for (int i = 0; i < 12; ++i) {
        const float* a = points[i];
        const float* e = points[(i + 1) % 12];
        v[2 * i] = ORV_VERTEX(a[0], a[1], 0, 0, 0, *colours[2 * i], 0, 0, 0);
        v[2 * i + 1] = ORV_VERTEX(e[0], e[1], 0, 1, 0, *colours[2 * i + 1], 0, 0, 0);
    }
    append(true, v, 24);
}

void IntermediateRenderer::draw_rect_plain(float x, float y, float w, float h) {
    const Vertex v[8] = {
        ORV_VERTEX(x, y, 0, 0, 0, kWhite, 0, 0, 0),         ORV_VERTEX(x + w, y, 0, 1, 0, kWhite, 0, 0, 0),
        ORV_VERTEX(x + w, y, 0, 0, 0, kWhite, 0, 0, 0),     ORV_VERTEX(x + w, y + h, 0, 1, 0, kWhite, 0, 0, 0),
        ORV_VERTEX(x + w, y + h, 0, 0, 0, kWhite, 0, 0, 0), ORV_VERTEX(x, y + h, 0, 1, 0, kWhite, 0, 0, 0),
        ORV_VERTEX(x, y + h, 0, 0, 0, kWhite, 0, 0, 0),     ORV_VERTEX(x, y, 0, 1, 0, kWhite, 0, 0, 0)};
    append(true, v, 8);
}

// ---- grid, pie, corner, line ----

void IntermediateRenderer::draw_grid(float size, int divisions) {
    if (!loaded || divisions < 1 || !std::isfinite(size))
        return;  // no spacing exists, or nothing to draw on
    // A runaway count is cut to the middle of the grid it asks for, at its
    // spacing, so what is drawn still lines up with the world; the bound is
    // memory (about 12 MB of vertices), far beyond any grid that shows.
    // In double: a line's index may be past float's whole numbers.
    const double s = static_cast<double>(size) / divisions, a = -static_cast<double>(size) / 2;
    const int first = divisions > kGridDivisionLimit ? (divisions - kGridDivisionLimit) / 2 : 0;
    const int count = std::min(divisions, kGridDivisionLimit);
    auto at = [&](int i) { return static_cast<float>(a + i * s); };
    const float from = at(first), to = at(first + count);
    std::vector<Vertex> v;
    v.reserve(static_cast<std::size_t>(count + 1) * 4);
    for (int i = first; i <= first + count; ++i) {
        const float z = at(i);
        v.push_back(ORV_VERTEX(from, 0, z, 0, 0, kWhite, 0, 0, 0));
        v.push_back(ORV_VERTEX(to, 0, z, 0, 0, kWhite, 0, 0, 0));
    }
    for (int i = first; i <= first + count; ++i) {
        const float x = at(i);
        v.push_back(ORV_VERTEX(x, 0, from, 0, 0, kWhite, 0, 0, 0));
        v.push_back(ORV_VERTEX(x, 0, to, 0, 0, kWhite, 0, 0, 0));
    }
    append(true, v.data(), v.size());
}

void IntermediateRenderer::draw_pie(float x, float y, float radius, float fraction, float fade) {
    if (!std::isfinite(radius) || std::isnan(fraction))
        return;
    float step = 0.15707964f;
    const float total = fraction * kTwoPi;
    float s = 0;
    const Rgba centre = kWhite, rim{{1, 1, 1, 1 - fade}}, edge{{1, 1, 1, 0}};
    auto at = [&](float t, const Rgba& c) {
        return ORV_VERTEX(x + radius * std::cos(t - kHalfPi), y + radius * std::sin(t - kHalfPi), 0, t / kTwoPi, 0, c,
                          0, 0, 0);
    };
    std::vector<Vertex> v;
    for (;;) {
        const bool last = total <= s + step;
        if (last)
            step = total - s;
        v.push_back(ORV_VERTEX(x, y, 0, 0, 0, centre, 0, 0, 0));
        v.push_back(at(s, rim));
        v.push_back(at(s + step, rim));
        if (last && fraction > 0.0001f) {
            // A soft leading edge 0.1 radian wide.
            const float e = s + step;
            v.push_back(ORV_VERTEX(x, y, 0, 0, 0, centre, 0, 0, 0));
            v.push_back(at(e, rim));
            v.push_back(at(e + 0.1f, edge));
        }
        s += step;
        if (last || !(s < kTwoPi))
            break;
    }
    append(false, v.data(), v.size());
}

void IntermediateRenderer::draw_corner(float x, float y, float z, float w, float d) {
    const float p[4][3] = {
        {x, y, z + d}, {x + 0.25f * w, y, z + 0.85f * d}, {x + 0.85f * w, y, z + 0.25f * d}, {x + w, y, z}};
    Vertex v[9];
    for (int i = 0; i < 3; ++i) {
        v[3 * i] = ORV_VERTEX(p[i][0], p[i][1], p[i][2], 0.5f, 0, kWhite, 0, 1, 0);
        v[3 * i + 1] = ORV_VERTEX(p[i + 1][0], p[i + 1][1], p[i + 1][2], 0.5f, 0, kWhite, 0, 1, 0);
        v[3 * i + 2] = ORV_VERTEX(x, y, z, 0.5f, 1, kWhite, 0, 1, 0);
    }
    append(false, v, 9);
}

void IntermediateRenderer::draw_line(float x1, float y1, float z1, float x2, float y2, float z2) {
    const Vertex v[2] = {ORV_VERTEX(x1, y1, z1, 0, 0, kWhite, 0, 0, 0), ORV_VERTEX(x2, y2, z2, 1, 0, kWhite, 0, 0, 0)};
    append(true, v, 2);
}

// ---- flat and curved lines ----

void IntermediateRenderer::flat_line(const Vector3& S, float w1, const Vector3& E, float w2, float inset1,
                                     float inset2) {
    if (S.x == E.x && S.z == E.z)
        return;  // vertical or a point: no side direction exists
    const Vector3 d = OrvMath::normalize(E - S);
    const Vector3 side = OrvMath::normalize(Vector3{-d.z, 0, d.x});
    const Vector3 s = S + d * inset1;
    const Vector3 e = E - d * inset2;
    auto vx = [](const Vector3& p, float u, float t) { return ORV_VERTEX(p.x, p.y, p.z, u, t, kWhite, 0, 0, 0); };
    if (std::fabs(w1 - w2) <= 0.001f || w1 + w2 <= 20.0f) {
        const Vector3 sp = s + side * (w1 / 2), sm = s - side * (w1 / 2);
        const Vector3 ep = e + side * (w2 / 2), em = e - side * (w2 / 2);
        const Vertex v[6] = {vx(sp, 0, 0), vx(ep, 1, 0), vx(sm, 0, 1), vx(sm, 0, 1), vx(ep, 1, 0), vx(em, 1, 1)};
        append(false, v, 6);
        return;
    }
    // The glow form: a centre band and two outer bands fading outwards.
    const Vector3 sip = s + side * (w1 / 4), sim = s - side * (w1 / 4);
    const Vector3 eip = e + side * (w2 / 4), eim = e - side * (w2 / 4);
    const Vector3 sop = s + side * (2 * w1), som = s - side * (2 * w1);
    const Vector3 eop = e + side * (2 * w2), eom = e - side * (2 * w2);
    const Vertex v[18] = {vx(sip, 0, 0.5f), vx(eip, 1, 0.5f), vx(sim, 0, 0.5f), vx(sim, 0, 0.5f), vx(eip, 1, 0.5f),
                          vx(eim, 1, 0.5f), vx(sop, 0, 1),    vx(eop, 1, 1),    vx(sip, 0, 0.5f), vx(sip, 0, 0.5f),
                          vx(eop, 1, 1),    vx(eip, 1, 0.5f), vx(som, 0, 1),    vx(eom, 1, 1),    vx(sim, 0, 0.5f),
                          vx(sim, 0, 0.5f), vx(eom, 1, 1),    vx(eim, 1, 0.5f)};
    append(false, v, 18);
}

void IntermediateRenderer::draw_line_flat(float x1, float y1, float z1, float w1, float x2, float y2, float z2,
                                          float w2, float inset1, float inset2) {
    flat_line({x1, y1, z1}, w1, {x2, y2, z2}, w2, inset1, inset2);
}

void IntermediateRenderer::draw_line_curved_flat(float x1, float y1, float z1, float w1, float x2, float y2, float z2,
                                                 float w2, float, float) {
    const Vector3 S{x1, y1, z1}, E{x2, y2, z2};
    if (S.x == E.x && S.z == E.z)
        return;  // no horizontal direction to arch along
    const float L = OrvMath::length(E - S);
    const Vector3 d = OrvMath::normalize(E - S);
    const float q = L * 0.0625f;
    const float k = (w2 - w1) * 0.0625f;
    constexpr float kAngle = 0.19634955f;
    float theta = 0, t = 0;
    for (int i = 0; theta < kPi; ++i) {
        const Vector3 a{S.x + d.x * t, 100.0f * std::sin(theta), S.z + d.z * t};
        const Vector3 b{S.x + d.x * (t + q), 100.0f * std::sin(theta + kAngle), S.z + d.z * (t + q)};
        flat_line(a, w1 + static_cast<float>(i) * k, b, w1 + static_cast<float>(i + 1) * k, 0, 0);
        theta += kAngle;
        t += q;
    }
}

// ---- circles ----

void IntermediateRenderer::draw_circle(float x, float y, float z, float radius) {
    if (!std::isfinite(radius))
        return;
    constexpr float kStep = 0.20943952f;
    std::vector<Vertex> v;
    for (float theta = 0; theta < kTwoPi; theta += kStep) {
        const float next = theta + kStep;
        v.push_back(ORV_VERTEX(x + radius * std::cos(theta), y, z + radius * std::sin(theta), theta / kTwoPi, 0, kWhite,
                               0, 0, 0));
        v.push_back(
            ORV_VERTEX(x + radius * std::cos(next), y, z + radius * std::sin(next), next / kTwoPi, 0, kWhite, 0, 0, 0));
    }
    append(true, v.data(), v.size());
}

void IntermediateRenderer::draw_circle_flat(float x, float y, float z, float radius, float width, float, float dashed) {
    if (!loaded || std::isnan(width) || std::isinf(width))
        return;
    const CirclePieces pieces = circle_pieces(radius, outline_piece_limit());
    const float g = pieces.step;
    const float tu = texture_scale[0], tv = texture_scale[1];
    if (width <= 0.001f) {
        // A filled disc; the last piece is not cut at 2 pi.
        float theta = 0;
        for (std::int64_t i = 0; i < pieces.count; ++i, theta += g) {
            const float next = pieces.end(i, theta);
            const Vertex v[3] = {
                ORV_VERTEX(x + radius * std::cos(theta), y, z + radius * std::sin(theta), 0, tv, kWhite, 0, 1, 0),
                ORV_VERTEX(x + radius * std::cos(next), y, z + radius * std::sin(next), tu, tv, kWhite, 0, 1, 0),
                ORV_VERTEX(x, y, z, 0, 0, kWhite, 0, 1, 0)};
            append(false, v, 3);
        }
        return;
    }
    const float inner = radius - width / 2, outer = radius + width / 2;
    float theta = 0;
    for (std::int64_t piece = 0; piece < pieces.count; theta += g, ++piece) {
        if (dashed > 0.01f && piece % 2 == 0)
            continue;  // dashed: every second piece, beginning with the second
        const float next = std::min(pieces.end(piece, theta), kTwoPi);
        auto at = [&](float r, float a, float u, float t) {
            return ORV_VERTEX(x + r * std::cos(a), y, z + r * std::sin(a), u, t, kWhite, 0, 0, 0);
        };
        const Vertex v[6] = {at(outer, theta, 0, 0), at(outer, next, 1, 0),  at(inner, next, 0, 1),
                             at(inner, next, 0, 1),  at(inner, theta, 1, 1), at(outer, theta, 0, 0)};
        append(false, v, 6);
    }
}

// ---- planes, walls and cubes ----

void IntermediateRenderer::draw_plane(float x, float y, float z, float w, float d) {
    const float tu = texture_scale[0], tv = texture_scale[1];
    const float l = x - w / 2, r = x + w / 2, n = z - d / 2, f = z + d / 2;
    const Vertex v[6] = {ORV_VERTEX(l, y, n, 0, tv, kWhite, 0, 1, 0),  ORV_VERTEX(r, y, n, tu, tv, kWhite, 0, 1, 0),
                         ORV_VERTEX(l, y, f, 0, 0, kWhite, 0, 1, 0),   ORV_VERTEX(l, y, f, 0, 0, kWhite, 0, 1, 0),
                         ORV_VERTEX(r, y, n, tu, tv, kWhite, 0, 1, 0), ORV_VERTEX(r, y, f, tu, 0, kWhite, 0, 1, 0)};
    append(false, v, 6);
}

void IntermediateRenderer::draw_plane_outline(float x, float y, float z, float w, float d) {
    const float l = x - w / 2, r = x + w / 2, n = z - d / 2, f = z + d / 2;
    // A-B, B-D, D-C, C-A.
    const Vertex v[8] = {ORV_VERTEX(l, y, n, 0, 0, kWhite, 0, 1, 0), ORV_VERTEX(r, y, n, 1, 0, kWhite, 0, 1, 0),
                         ORV_VERTEX(r, y, n, 1, 0, kWhite, 0, 1, 0), ORV_VERTEX(r, y, f, 1, 1, kWhite, 0, 1, 0),
                         ORV_VERTEX(r, y, f, 1, 1, kWhite, 0, 1, 0), ORV_VERTEX(l, y, f, 0, 1, kWhite, 0, 1, 0),
                         ORV_VERTEX(l, y, f, 0, 1, kWhite, 0, 1, 0), ORV_VERTEX(l, y, n, 0, 0, kWhite, 0, 1, 0)};
    append(true, v, 8);
}

void IntermediateRenderer::wall(const Vector3& p1, const Vector3& p2, float h1, float h2, float a1, float a2) {
    if (p1.x == p2.x && p1.z == p2.z)
        return;  // a vertical segment has no wall normal
    const Vector3 t1 = p1 + Vector3{0, h1, 0}, t2 = p2 + Vector3{0, h2, 0};
    const Vector3 n = OrvMath::normalize(Vector3{-(p2.z - p1.z), 0, p2.x - p1.x});
    const Rgba c1{{1, 1, 1, a1}}, c2{{1, 1, 1, a2}};
    const Vertex v[6] = {
        ORV_VERTEX(p1.x, p1.y, p1.z, 0, 1, c1, n.x, n.y, n.z), ORV_VERTEX(p2.x, p2.y, p2.z, 1, 1, c2, n.x, n.y, n.z),
        ORV_VERTEX(t1.x, t1.y, t1.z, 0, 0, c1, n.x, n.y, n.z), ORV_VERTEX(t1.x, t1.y, t1.z, 0, 0, c1, n.x, n.y, n.z),
        ORV_VERTEX(p2.x, p2.y, p2.z, 1, 1, c2, n.x, n.y, n.z), ORV_VERTEX(t2.x, t2.y, t2.z, 1, 0, c2, n.x, n.y, n.z)};
    append(false, v, 6);
}

void IntermediateRenderer::draw_wall(float x1, float y1, float z1, float x2, float y2, float z2, float height) {
    wall({x1, y1, z1}, {x2, y2, z2}, height, height, 1, 1);
}

void IntermediateRenderer::draw_wall_fade(float x1, float y1, float z1, float x2, float y2, float z2, float height1,
                                          float height2, float alpha1, float alpha2) {
    wall({x1, y1, z1}, {x2, y2, z2}, height1, height2, alpha1, alpha2);
}

void IntermediateRenderer::draw_wall_circle(float x, float y, float z, float radius, float height) {
    if (!loaded)
        return;
    const CirclePieces pieces = circle_pieces(radius, outline_piece_limit());
    const float g = pieces.step;
    float theta = 0;
    for (std::int64_t i = 0; i < pieces.count; ++i, theta += g) {
        const float next = pieces.end(i, theta);
        wall({x + radius * std::cos(theta), y, z + radius * std::sin(theta)},
             {x + radius * std::cos(next), y, z + radius * std::sin(next)}, height, height, 1, 1);
    }
}

void IntermediateRenderer::draw_cube(float x, float y, float z, float sx, float sy, float sz) {
    const float lo[3] = {x - sx / 2, y - sy / 2, z - sz / 2};
    const float hi[3] = {x + sx / 2, y + sy / 2, z + sz / 2};
    // Per face: its normal and six corners, each corner as three bits
    // (x, y, z high).
    struct Face {
        float n[3];
        int corners[6];
    };
    static const Face faces[6] = {{{0, -1, 0}, {0b000, 0b001, 0b100, 0b100, 0b001, 0b101}},  // bottom
                                  {{0, 1, 0}, {0b010, 0b110, 0b011, 0b011, 0b110, 0b111}},   // top
                                  {{-1, 0, 0}, {0b000, 0b010, 0b001, 0b001, 0b010, 0b011}},  // left
                                  {{1, 0, 0}, {0b100, 0b101, 0b110, 0b110, 0b101, 0b111}},   // right
                                  {{0, 0, -1}, {0b000, 0b100, 0b010, 0b010, 0b100, 0b110}},  // back
                                  {{0, 0, 1}, {0b001, 0b011, 0b101, 0b101, 0b011, 0b111}}};  // front
    static const float uv[6][2] = {{0, 1}, {1, 1}, {0, 0}, {0, 0}, {1, 1}, {1, 0}};
    Vertex v[36];
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < 6; ++i) {
            const int c = faces[f].corners[i];
            v[f * 6 + i] = ORV_VERTEX((c & 4) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 1) ? hi[2] : lo[2],
                                      uv[i][0], uv[i][1], kWhite, faces[f].n[0], faces[f].n[1], faces[f].n[2]);
        }
    append(false, v, 36);
}

// ---- vertex lists and blocks ----

void IntermediateRenderer::draw_vertex_list(const TriangleRecord* triangles, int count) {
    if (!triangles || count <= 0)
        return;
    std::vector<Vertex> v;
    v.reserve(static_cast<std::size_t>(count) * 6);
    for (int i = 0; i < count; ++i) {
        const float* p = triangles[i].points;
        for (int e = 0; e < 3; ++e) {
            const float* a = p + e * 3;
            const float* b = p + ((e + 1) % 3) * 3;
            v.push_back(ORV_VERTEX(a[0], a[1], a[2], 1, 1, kWhite, 0, 0, 0));
            v.push_back(ORV_VERTEX(b[0], b[1], b[2], 1, 1, kWhite, 0, 0, 0));
        }
    }
    append(true, v.data(), v.size());
}

void IntermediateRenderer::draw_vertex_block(const VertexBlock* block) {
    if (!block || !block->positions || block->count <= 0)
        return;
    std::vector<Vertex> v(static_cast<std::size_t>(block->count));
    for (std::size_t i = 0; i < v.size(); ++i) {
        Vertex& o = v[i];
        std::copy_n(block->positions + i * 3, 3, o.p);
        if (block->texcoords)
            std::copy_n(block->texcoords + i * 2, 2, o.t);
        if (block->colors)
            std::copy_n(block->colors + i * 4, 4, o.c);
        else
            o.c[0] = o.c[1] = o.c[2] = o.c[3] = 1.0f;
        if (block->normals)
            std::copy_n(block->normals + i * 3, 3, o.n);
    }
    append(false, v.data(), v.size());
}

#undef ORV_VERTEX

}  // namespace OrvRenderer
