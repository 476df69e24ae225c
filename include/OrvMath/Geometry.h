// Geometric records and tests: planes, spheres, rays, axis-aligned boxes, the
// result of a ray test, the shortest-arc quaternion and the D3DX-style
// ray-triangle and plane functions.
//
// Ray distances are measured in units of the ray's direction, which need not
// be unit length: the hit point is always origin + direction × distance.
#pragma once

#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace OrvMath {

// The points p with dot(normal, p) + d = 0.
struct Plane {
    Vector3 normal;
    float d = 0.0f;

    constexpr Plane() = default;
    constexpr Plane(const Vector3& normal_, float d_) : normal(normal_), d(d_) {}
};

struct Sphere {
    Vector3 center;
    float radius = 0.0f;

    constexpr Sphere() = default;
    constexpr Sphere(const Vector3& center_, float radius_) : center(center_), radius(radius_) {}
};

// What a ray test reports. Every field starts at 0; `u` and `v` are the
// barycentric coordinates of a triangle hit, `spare` is written by no test.
struct IntersectResult {
    float distance = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    std::uint32_t spare = 0;
    Vector3 normal;
};

// The box spans position + min to position + max; `spare` is not read here.
struct AxisAlignedBox {
    Vector3 min;
    Vector3 max;
    Vector3 position;
    Vector3 spare;

    constexpr AxisAlignedBox() = default;
    constexpr AxisAlignedBox(const Vector3& min_, const Vector3& max_, const Vector3& position_ = {})
        : min(min_), max(max_), position(position_) {}

    // A box of the given size centred on position.
    static constexpr AxisAlignedBox from_center_size(const Vector3& position, const Vector3& size) {
        return AxisAlignedBox(size * -0.5f, size * 0.5f, position);
    }
};

struct Ray {
    Vector3 origin;
    Vector3 direction;

    constexpr Ray() = default;
    constexpr Ray(const Vector3& origin_, const Vector3& direction_) : origin(origin_), direction(direction_) {}

    constexpr Vector3 point_at(float distance) const { return origin + direction * distance; }

    // False for a ray parallel to the plane or one that meets it behind the
    // origin; a ray starting on the plane hits at 0. The normal reported is the
    // plane's.
    bool intersect_plane(const Plane& plane, IntersectResult* result = nullptr) const {
        const float denom = dot(direction, plane.normal);
        if (denom == 0.0f)
            return false;
        const float t = -(dot(origin, plane.normal) + plane.d) / denom;
        if (t < 0.0f)
            return false;
        if (result) {
            result->distance = t;
            result->normal = plane.normal;
        }
        return true;
    }

    // The first crossing further than 0.1 along the ray (so a ray starting
    // inside, or just on the surface, reports the far side). The normal is the
    // hit point minus the centre, not normalised. False for a zero direction.
    bool intersect_sphere(const Sphere& sphere, IntersectResult* result = nullptr) const {
        // Roots of |origin + t·direction − centre|² = r², kept in units of the
        // direction so that a direction of any length gives the true distance.
        const Vector3 l = sphere.center - origin;
        const float a = dot(direction, direction);
        if (a == 0.0f)
            return false;
        const float b = dot(direction, l);
        const float disc = b * b - a * (dot(l, l) - sphere.radius * sphere.radius);
        if (disc < 0.0f)
            return false;
        const float s = std::sqrt(disc);
        const float t0 = (b - s) / a;
        const float t1 = (b + s) / a;
        float t;
        if (t0 > 0.1f && t1 > t0)
            t = t0;
        else if (t1 > 0.1f)
            t = t1;
        else
            return false;
        if (result) {
            result->distance = t;
            result->normal = point_at(t) - sphere.center;
        }
        return true;
    }

    // Slab test. True with the entry distance (negative when the origin is
    // inside); false with the exit distance. A ray running inside one of a
    // slab's face planes counts as within that slab.
    bool intersect_box(const AxisAlignedBox& box, float& distance) const {
        const float o[3] = {origin.x, origin.y, origin.z};
        const float d[3] = {direction.x, direction.y, direction.z};
        const float lo[3] = {box.position.x + box.min.x, box.position.y + box.min.y, box.position.z + box.min.z};
        const float hi[3] = {box.position.x + box.max.x, box.position.y + box.max.y, box.position.z + box.max.z};
        float tmin = -std::numeric_limits<float>::infinity();
        float tmax = std::numeric_limits<float>::infinity();
        for (int i = 0; i < 3; ++i) {
            const float inv = 1.0f / d[i];
            const float t1 = (lo[i] - o[i]) * inv;
            const float t2 = (hi[i] - o[i]) * inv;
            // 0 × ∞: parallel to the slab and exactly on a face plane.
            if (std::isnan(t1) || std::isnan(t2))
                continue;
            tmin = std::max(tmin, std::min(t1, t2));
            tmax = std::min(tmax, std::max(t1, t2));
        }
        if (tmax < 0.0f || tmin > tmax) {
            distance = tmax;
            return false;
        }
        distance = tmin;
        return true;
    }
};

// The quaternion turning direction a into direction b along the shortest arc.
// Directions (nearly) opposite get a half turn about the axis their small
// cross product gives, or about any axis perpendicular to a when there is
// none, so the turn stays continuous as b passes through −a.
inline Quaternion rotation_between(const Vector3& from, const Vector3& to) {
    const Vector3 a = normalize(from);
    const Vector3 b = normalize(to);
    const float d = dot(a, b);
    if (d < -0.999f) {
        // The cross product is too short here for the formula below to keep
        // its precision; the half angle's cosine and sine come from the
        // lengths of a + b and a − b, which stay exact where d cannot.
        Vector3 axis = cross(a, b);
        if (!(length(axis) > 1e-6f)) {
            // Perpendicular to a: crossed with the unit axis a leans on least.
            const Vector3 least = std::fabs(a.x) <= std::fabs(a.y) && std::fabs(a.x) <= std::fabs(a.z)
                                      ? Vector3(1, 0, 0)
                                      : (std::fabs(a.y) <= std::fabs(a.z) ? Vector3(0, 1, 0) : Vector3(0, 0, 1));
            axis = cross(a, least);
        }
        axis = normalize(axis);
        const float sine = length(a - b) * 0.5f, cosine = length(a + b) * 0.5f;
        return {axis.x * sine, axis.y * sine, axis.z * sine, cosine};
    }
    const float s = std::sqrt((1.0f + d) * 2.0f);
    const Vector3 c = cross(a, b);
    return {c.x / s, c.y / s, c.z / s, s * 0.5f};
}

// matrix = matrix × the rotation about axis by angle radians.
inline void rotate_axis(Matrix& matrix, const Vector3& axis, float angle) {
    matrix = matrix * rotation_axis(axis, angle);
}

// D3DXIntersectTri: the ray hits when origin + t·direction = p0 + u·(p1 − p0)
// + v·(p2 − p0) with u ≥ 0, v ≥ 0, u + v ≤ 1 and t ≥ 0 (edges, corners and a
// start on the triangle count). False for a ray parallel to the triangle's
// plane or a degenerate triangle. Outputs may be null and are written on a
// hit only.
inline bool intersect_triangle(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& origin,
                               const Vector3& direction, float* u, float* v, float* distance) {
    // Cramer's rule on the 3x3 system [e1 e2 −direction]·(u, v, t) = origin − p0.
    const Vector3 e1 = p1 - p0;
    const Vector3 e2 = p2 - p0;
    const Vector3 md = -direction;
    const Vector3 s = origin - p0;
    const Vector3 e2xmd = cross(e2, md);
    const float det = dot(e1, e2xmd);
    if (det == 0.0f)
        return false;
    const float bu = dot(s, e2xmd) / det;
    const float bv = dot(e1, cross(s, md)) / det;
    const float t = dot(e1, cross(e2, s)) / det;
    if (bu >= 0.0f && bv >= 0.0f && bu + bv <= 1.0f && t >= 0.0f) {
        if (u)
            *u = bu;
        if (v)
            *v = bv;
        if (distance)
            *distance = std::fabs(t);
        return true;
    }
    return false;
}

// The same test for a ray; on a hit fills distance, u and v of the result.
inline bool intersect_triangle(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Ray& ray,
                               IntersectResult* result = nullptr) {
    float u = 0.0f, v = 0.0f, t = 0.0f;
    if (!intersect_triangle(p0, p1, p2, ray.origin, ray.direction, &u, &v, &t))
        return false;
    if (result) {
        result->distance = t;
        result->u = u;
        result->v = v;
    }
    return true;
}

// ---- planes (D3DXPlane...) --------------------------------------------------

// The plane through point with the given normal (used as given).
constexpr Plane plane_from_point_normal(const Vector3& point, const Vector3& normal) {
    return {normal, -dot(point, normal)};
}

// The plane through a, b and c; its normal is normalize(cross(b − a, c − a)),
// zero for collinear points.
inline Plane plane_from_points(const Vector3& a, const Vector3& b, const Vector3& c) {
    return plane_from_point_normal(a, normalize(cross(b - a, c - a)));
}

// dot(normal, point) + d: the signed distance for a unit normal.
constexpr float plane_dot_coord(const Plane& plane, const Vector3& point) { return dot(plane.normal, point) + plane.d; }
constexpr float plane_dot_normal(const Plane& plane, const Vector3& v) { return dot(plane.normal, v); }

// Scales the plane to a unit normal; a zero normal gives the zero plane.
inline Plane plane_normalize(const Plane& plane) {
    const float n = length(plane.normal);
    if (n == 0.0f)
        return {};
    return {plane.normal / n, plane.d / n};
}

// D3DXPlaneIntersectLine: where the line through p1 and p2 (not only the
// segment) meets the plane. False, `out` untouched, when the line is parallel.
inline bool plane_intersect_line(const Plane& plane, const Vector3& p1, const Vector3& p2, Vector3& out) {
    const Vector3 direction = p2 - p1;
    const float denom = dot(plane.normal, direction);
    if (denom == 0.0f)
        return false;
    const float t = (plane.d + dot(plane.normal, p1)) / denom;
    out = p1 - direction * t;
    return true;
}

}  // namespace OrvMath
