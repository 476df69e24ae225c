// Vector and quaternion records of the engine's math module, with the vector
// operations that need no matrix.
//
// Conventions shared by the whole module (see Math.h): row vectors, a
// left-handed frame, and the published D3DX10 formulas, so that code written
// against those functions computes the same numbers here. Records are plain
// values: trivially copyable, standard layout, zero after default
// construction (a default quaternion is (0, 0, 0, 0), not the identity).
// `Vector3` and `Matrix` are also visible in the global namespace, where the
// rest of the engine names them.
#pragma once

#include <cmath>
#include <type_traits>

namespace OrvMath {

// The nearest float is slightly above the true value, so std::sin(pi) gives about -8.7e-8 rather
// than 0; compare such results with a tolerance.
inline constexpr float pi = 3.141592654f;

struct Vector2 {
    float x = 0.0f, y = 0.0f;

    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    // Each component is read before it is written, so adding a vector to itself is well defined.
    constexpr Vector2& operator+=(const Vector2& o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    constexpr Vector2& operator-=(const Vector2& o) {
        x -= o.x;
        y -= o.y;
        return *this;
    }
    constexpr Vector2& operator*=(float s) {
        x *= s;
        y *= s;
        return *this;
    }
    // s is not checked: a zero gives infinities or NaN at run time, and is rejected in a constant
    // expression.
    constexpr Vector2& operator/=(float s) {
        x /= s;
        y /= s;
        return *this;
    }
    constexpr Vector2 operator-() const { return {-x, -y}; }
    // The left operand is taken by value, so the compound operator changes a copy and the caller's
    // vector stays as it was. The other records build their binary operators the same way.
    friend constexpr Vector2 operator+(Vector2 a, const Vector2& b) { return a += b; }
    friend constexpr Vector2 operator-(Vector2 a, const Vector2& b) { return a -= b; }
    friend constexpr Vector2 operator*(Vector2 a, float s) { return a *= s; }
    friend constexpr Vector2 operator*(float s, Vector2 a) { return a *= s; }
    friend constexpr Vector2 operator/(Vector2 a, float s) { return a /= s; }
    // Exact comparison without tolerance: 0 equals -0, and a vector holding a NaN is not even
    // equal to itself.
    friend constexpr bool operator==(const Vector2&, const Vector2&) = default;
};

struct Vector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    constexpr Vector3& operator+=(const Vector3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    constexpr Vector3& operator-=(const Vector3& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    constexpr Vector3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    constexpr Vector3& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    constexpr Vector3 operator-() const { return {-x, -y, -z}; }
    friend constexpr Vector3 operator+(Vector3 a, const Vector3& b) { return a += b; }
    friend constexpr Vector3 operator-(Vector3 a, const Vector3& b) { return a -= b; }
    friend constexpr Vector3 operator*(Vector3 a, float s) { return a *= s; }
    friend constexpr Vector3 operator*(float s, Vector3 a) { return a *= s; }
    friend constexpr Vector3 operator/(Vector3 a, float s) { return a /= s; }
    friend constexpr bool operator==(const Vector3&, const Vector3&) = default;
};

struct Vector4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr Vector4(const Vector3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    constexpr Vector4& operator+=(const Vector4& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        w += o.w;
        return *this;
    }
    constexpr Vector4& operator-=(const Vector4& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        w -= o.w;
        return *this;
    }
    constexpr Vector4& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
        return *this;
    }
    constexpr Vector4& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        w /= s;
        return *this;
    }
    constexpr Vector4 operator-() const { return {-x, -y, -z, -w}; }
    friend constexpr Vector4 operator+(Vector4 a, const Vector4& b) { return a += b; }
    friend constexpr Vector4 operator-(Vector4 a, const Vector4& b) { return a -= b; }
    friend constexpr Vector4 operator*(Vector4 a, float s) { return a *= s; }
    friend constexpr Vector4 operator*(float s, Vector4 a) { return a *= s; }
    friend constexpr Vector4 operator/(Vector4 a, float s) { return a /= s; }
    friend constexpr bool operator==(const Vector4&, const Vector4&) = default;
};

// (x, y, z) is the vector part, w the scalar part.
struct Quaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    // The neutral element of multiply: with it on either side, the other operand comes back
    // unchanged.
    static constexpr Quaternion identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    // Adds components, as blending needs; this does not combine two rotations, and the sum of two
    // unit quaternions is in general not of unit length.
    constexpr Quaternion& operator+=(const Quaternion& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        w += o.w;
        return *this;
    }
    constexpr Quaternion& operator-=(const Quaternion& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        w -= o.w;
        return *this;
    }
    constexpr Quaternion& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
        return *this;
    }
    // Negating all four components gives the same rotation, not the inverse; conjugate is the one
    // that reverses a unit quaternion.
    constexpr Quaternion operator-() const { return {-x, -y, -z, -w}; }
    friend constexpr Quaternion operator+(Quaternion a, const Quaternion& b) { return a += b; }
    friend constexpr Quaternion operator-(Quaternion a, const Quaternion& b) { return a -= b; }
    friend constexpr Quaternion operator*(Quaternion a, float s) { return a *= s; }
    friend constexpr Quaternion operator*(float s, Quaternion a) { return a *= s; }
    // Compares components, not rotations: q and -q turn a vector alike, yet are unequal here
    // unless all components are zero.
    friend constexpr bool operator==(const Quaternion&, const Quaternion&) = default;
};

// The sizes are exactly 2, 3 and 4 floats, so arrays of these records are tightly packed; an added
// member or a virtual function breaks the build here.
static_assert(sizeof(Vector2) == 8 && sizeof(Vector3) == 12 && sizeof(Vector4) == 16 && sizeof(Quaternion) == 16);
// The default member initialisers make the default constructor non-trivial, but leave the type
// trivially copyable, so copying its bytes remains valid.
static_assert(std::is_trivially_copyable_v<Vector3> && std::is_standard_layout_v<Vector3>);
static_assert(std::is_trivially_copyable_v<Quaternion> && std::is_standard_layout_v<Quaternion>);

// ---- Vector2 ----------------------------------------------------------------

constexpr float dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
inline float length(const Vector2& v) { return std::sqrt(v.x * v.x + v.y * v.y); }
// Skips the square root, which is enough for comparing distances: test against the squared radius,
// for example 25 for a radius of 5.
constexpr float length_sq(const Vector2& v) { return v.x * v.x + v.y * v.y; }
// A zero vector stays zero (never NaN).
inline Vector2 normalize(const Vector2& v) {
    const float n = length(v);
    // Besides the exact zero vector, this catches ones so short that their squares underflow to 0,
    // such as components near 1e-23; they come back as zero too.
    if (n == 0.0f)
        return {};
    return {v.x / n, v.y / n};
}
// s is not clamped: from 2 to 6, s = 0.25 gives 3 and s = 1.5 runs on to 8. At s = 1 rounding can
// leave the result slightly off b.
constexpr Vector2 lerp(const Vector2& a, const Vector2& b, float s) {
    return {a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)};
}

// ---- Vector3 ----------------------------------------------------------------

constexpr float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Order matters, since swapping the operands flips the sign: x (1, 0, 0) with y (0, 1, 0) gives z
// (0, 0, 1). Parallel or zero inputs give the zero vector, so check before normalising the result
// as a direction.
constexpr Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float length(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
constexpr float length_sq(const Vector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// D3DXVec3Normalize: divides by the length; a zero vector stays zero.
inline Vector3 normalize(const Vector3& v) {
    const float n = length(v);
    // The test keeps 0 / 0 out of the division. Callers that need a unit vector must handle the
    // zero result themselves.
    if (n == 0.0f)
        return {};
    return {v.x / n, v.y / n, v.z / n};
}

constexpr Vector3 lerp(const Vector3& a, const Vector3& b, float s) {
    return {a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)};
}

// Component-wise product, minimum and maximum.
constexpr Vector3 modulate(const Vector3& a, const Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
// Picks per axis, so the result can mix both inputs: (1, 5, 3) and (2, 4, 3) give (1, 4, 3). A
// comparison with NaN is false, so b's component is taken whenever either one is NaN.
constexpr Vector3 minimize(const Vector3& a, const Vector3& b) {
    return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}
constexpr Vector3 maximize(const Vector3& a, const Vector3& b) {
    return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}

// D3DXVec3CatmullRom: the point between p1 (s = 0) and p2 (s = 1).
constexpr float catmull_rom(float p0, float p1, float p2, float p3, float s) {
    // At s = 0 only 2·p1 remains, and at s = 1 the terms add up to 2·p2; the factor 0.5 turns
    // these into p1 and p2. The slope at p1 is (p2 - p0) / 2. For 0, 0, 1, 0 and s = 0.5 the sum
    // is 0.5 + 1 - 0.375 = 1.125, giving 0.5625.
    return 0.5f * (2.0f * p1 + (p2 - p0) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s * s +
                   (p3 - 3.0f * p2 + 3.0f * p1 - p0) * s * s * s);
}
// Runs the scalar curve on each axis separately. Moving the four points along by one gives the
// next segment, which starts with the slope this one ended with, so the path has no kinks.
constexpr Vector3 catmull_rom(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3, float s) {
    return {catmull_rom(p0.x, p1.x, p2.x, p3.x, s), catmull_rom(p0.y, p1.y, p2.y, p3.y, s),
            catmull_rom(p0.z, p1.z, p2.z, p3.z, s)};
}

// ---- Vector4 ----------------------------------------------------------------

constexpr float dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float length(const Vector4& v) { return std::sqrt(dot(v, v)); }
inline Vector4 normalize(const Vector4& v) {
    const float n = length(v);
    if (n == 0.0f)
        return {};
    return {v.x / n, v.y / n, v.z / n, v.w / n};
}
// The same unclamped formula as the smaller vectors, written with the operators; w is blended like
// the other components.
constexpr Vector4 lerp(const Vector4& a, const Vector4& b, float s) { return a + (b - a) * s; }

// ---- Quaternion -------------------------------------------------------------

constexpr float dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// A quaternion stands for a pure rotation when this is 1; normalize restores that after sums or
// long chains of products.
inline float length(const Quaternion& q) { return std::sqrt(dot(q, q)); }

// D3DXQuaternionNormalize; a zero quaternion stays zero.
inline Quaternion normalize(const Quaternion& q) {
    const float n = length(q);
    if (n == 0.0f)
        return {};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// The inverse rotation for a unit quaternion. For other lengths, multiplying q by its conjugate
// gives (0, 0, 0, dot(q, q)) instead of the identity.
constexpr Quaternion conjugate(const Quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

// D3DXQuaternionMultiply: the rotation of a followed by the rotation of b (in
// Hamilton's notation b·a), matching the order of matrix products.
constexpr Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    // The signs of the cross terms fix the order: a = (1, 0, 0, 0) and b = (0, 1, 0, 0) give (0,
    // 0, -1, 0), while swapping them gives (0, 0, 1, 0). The result is built from unchanged
    // inputs, so it may be assigned back to either operand.
    return {b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y, b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
            b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w, b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z};
}
// A chain reads from left to right: a * b * c turns by a first, then b, then c.
constexpr Quaternion operator*(const Quaternion& a, const Quaternion& b) { return multiply(a, b); }

// D3DXQuaternionRotationAxis: the axis is normalised first.
inline Quaternion quaternion_rotation_axis(const Vector3& axis, float angle) {
    // A zero axis stays zero here, so the result is then (0, 0, 0, cos(angle / 2)), which is
    // generally not a unit quaternion.
    const Vector3 n = normalize(axis);
    // The angle is in radians and is halved because a quaternion acts on a vector from both sides.
    // Half a turn about y gives about (0, 1, 0, 0).
    const float s = std::sin(angle * 0.5f);
    return {n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f)};
}

// D3DXQuaternionRotationYawPitchRoll: roll about z, then pitch about x, then
// yaw about y (the same rotation as rotation_yaw_pitch_roll's matrix).
inline Quaternion quaternion_rotation_yaw_pitch_roll(float yaw, float pitch, float roll) {
    const float sy = std::sin(yaw * 0.5f), cy = std::cos(yaw * 0.5f);
    const float sp = std::sin(pitch * 0.5f), cp = std::cos(pitch * 0.5f);
    const float sr = std::sin(roll * 0.5f), cr = std::cos(roll * 0.5f);
    // This is multiply(multiply(roll, pitch), yaw) written out for the three single-axis
    // quaternions. With pitch and roll 0 it reduces to (0, sy, 0, cy), the plain turn about y.
    return {sy * cp * sr + cy * sp * cr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
            cy * cp * cr + sy * sp * sr};
}

// D3DXQuaternionSlerp: takes the shorter arc and falls back to a plain linear
// blend when the two are within 0.001 of each other (no division by ~0).
inline Quaternion slerp(const Quaternion& a, const Quaternion& b, float t) {
    float sign = 1.0f;
    // These linear weights are also the fallback: they stay as they are when the branch below is
    // skipped.
    float wa = 1.0f - t;
    float wb = t;
    // For unit inputs this is the cosine of the angle between the two quaternions; slerp does not
    // normalise them, so callers must pass unit ones.
    float d = dot(a, b);
    // b and -b are the same rotation, so a negative d means -b is nearer: -0.5 becomes 0.5, an
    // angle of 60 instead of 120 degrees. With the sign flipped, t = 1 returns -b.
    if (d < 0.0f) {
        sign = -1.0f;
        d = -d;
    }
    // A d that rounding has pushed just above 1 also skips this branch, which keeps acos within
    // its domain.
    if (1.0f - d > 0.001f) {
        const float theta = std::acos(d);
        const float st = std::sin(theta);
        // wa still holds 1 - t on the right-hand side and is then replaced. At 90 degrees and t =
        // 0.5, both weights become about 0.707, which keeps the result at unit length.
        wa = std::sin(theta * wa) / st;
        wb = std::sin(theta * wb) / st;
    }
    // The sum is not normalised, so after the linear fallback its length can be slightly below 1.
    return {wa * a.x + sign * wb * b.x, wa * a.y + sign * wb * b.y, wa * a.z + sign * wb * b.z,
            wa * a.w + sign * wb * b.w};
}

}  // namespace OrvMath

using OrvMath::Vector3;
