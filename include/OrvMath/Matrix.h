// The 4x4 matrix record and the D3DX10-style matrix functions.
//
// Row-major storage, row vectors: a point p is transformed as p · M, so in a
// product A · B the transform A applies first, and a translation lives in the
// fourth row (m[3][0..2]). Builders follow the left-handed D3DX forms
// (D3DXMatrixLookAtLH, ...PerspectiveFovLH, ...OrthoOffCenterLH, ...); results
// are bit-for-bit what those published formulas compute in float, up to the
// order of a few additions.
#pragma once

#include "OrvMath/Vector.h"

#include <cmath>
#include <type_traits>

namespace OrvMath {

struct Matrix {
    float m[4][4] = {};

    constexpr Matrix() = default;
    constexpr Matrix(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24, float m31,
                     float m32, float m33, float m34, float m41, float m42, float m43, float m44)
        : m{{m11, m12, m13, m14}, {m21, m22, m23, m24}, {m31, m32, m33, m34}, {m41, m42, m43, m44}} {}

    static constexpr Matrix identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

    constexpr float& operator()(int row, int column) { return m[row][column]; }
    constexpr float operator()(int row, int column) const { return m[row][column]; }
    float* data() { return &m[0][0]; }
    const float* data() const { return &m[0][0]; }

    friend constexpr bool operator==(const Matrix& a, const Matrix& b) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (a.m[r][c] != b.m[r][c])
                    return false;
        return true;
    }
};

static_assert(sizeof(Matrix) == 64);
static_assert(std::is_trivially_copyable_v<Matrix> && std::is_standard_layout_v<Matrix>);

inline void set_identity(Matrix& matrix) { matrix = Matrix::identity(); }

// D3DXMatrixMultiply: a · b (a applies first).
constexpr Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + a.m[r][3] * b.m[3][c];
    return out;
}
constexpr Matrix operator*(const Matrix& a, const Matrix& b) { return multiply(a, b); }
constexpr Matrix& operator*=(Matrix& a, const Matrix& b) { return a = multiply(a, b); }

constexpr Matrix transpose(const Matrix& a) {
    Matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = a.m[c][r];
    return out;
}

namespace detail {
// The twelve 2x2 minors of the top and bottom row pairs; both the determinant
// and the inverse are built from them.
struct Minors {
    float s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;
    constexpr explicit Minors(const Matrix& x) {
        const auto& a = x.m;
        s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
        s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
        s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
        s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
        s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
        s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
        c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
        c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
        c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
        c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
        c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
        c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    }
    constexpr float determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};
}  // namespace detail

// D3DXMatrixDeterminant.
constexpr float determinant(const Matrix& a) { return detail::Minors(a).determinant(); }

// D3DXMatrixInverse: false (and `out` untouched) when the determinant is
// exactly 0. `out` may alias `a`. The determinant is reported when asked for.
constexpr bool inverse(Matrix& out, const Matrix& a, float* determinant_out = nullptr) {
    const detail::Minors n(a);
    const float det = n.determinant();
    if (determinant_out)
        *determinant_out = det;
    if (det == 0.0f)
        return false;
    const float k = 1.0f / det;
    const auto& x = a.m;
    Matrix b;
    b.m[0][0] = (x[1][1] * n.c5 - x[1][2] * n.c4 + x[1][3] * n.c3) * k;
    b.m[0][1] = (-x[0][1] * n.c5 + x[0][2] * n.c4 - x[0][3] * n.c3) * k;
    b.m[0][2] = (x[3][1] * n.s5 - x[3][2] * n.s4 + x[3][3] * n.s3) * k;
    b.m[0][3] = (-x[2][1] * n.s5 + x[2][2] * n.s4 - x[2][3] * n.s3) * k;
    b.m[1][0] = (-x[1][0] * n.c5 + x[1][2] * n.c2 - x[1][3] * n.c1) * k;
    b.m[1][1] = (x[0][0] * n.c5 - x[0][2] * n.c2 + x[0][3] * n.c1) * k;
    b.m[1][2] = (-x[3][0] * n.s5 + x[3][2] * n.s2 - x[3][3] * n.s1) * k;
    b.m[1][3] = (x[2][0] * n.s5 - x[2][2] * n.s2 + x[2][3] * n.s1) * k;
    b.m[2][0] = (x[1][0] * n.c4 - x[1][1] * n.c2 + x[1][3] * n.c0) * k;
    b.m[2][1] = (-x[0][0] * n.c4 + x[0][1] * n.c2 - x[0][3] * n.c0) * k;
    b.m[2][2] = (x[3][0] * n.s4 - x[3][1] * n.s2 + x[3][3] * n.s0) * k;
    b.m[2][3] = (-x[2][0] * n.s4 + x[2][1] * n.s2 - x[2][3] * n.s0) * k;
    b.m[3][0] = (-x[1][0] * n.c3 + x[1][1] * n.c1 - x[1][2] * n.c0) * k;
    b.m[3][1] = (x[0][0] * n.c3 - x[0][1] * n.c1 + x[0][2] * n.c0) * k;
    b.m[3][2] = (-x[3][0] * n.s3 + x[3][1] * n.s1 - x[3][2] * n.s0) * k;
    b.m[3][3] = (x[2][0] * n.s3 - x[2][1] * n.s1 + x[2][2] * n.s0) * k;
    out = b;
    return true;
}

// The inverse, or the identity for a singular matrix.
constexpr Matrix inverse(const Matrix& a) {
    Matrix out = Matrix::identity();
    inverse(out, a);
    return out;
}

// ---- builders ---------------------------------------------------------------

constexpr Matrix translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }
constexpr Matrix translation(const Vector3& t) { return translation(t.x, t.y, t.z); }

constexpr Matrix scaling(float x, float y, float z) { return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}; }
constexpr Matrix scaling(const Vector3& s) { return scaling(s.x, s.y, s.z); }

// Rotations by `angle` radians, clockwise when looking down the axis towards
// the origin (the left-handed D3DX sense).
inline Matrix rotation_x(float angle) {
    const float s = std::sin(angle), c = std::cos(angle);
    return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}
inline Matrix rotation_y(float angle) {
    const float s = std::sin(angle), c = std::cos(angle);
    return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}
inline Matrix rotation_z(float angle) {
    const float s = std::sin(angle), c = std::cos(angle);
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// D3DXMatrixRotationAxis: the axis is normalised first (a zero axis gives a
// matrix of cos(angle) on the diagonal, as the normalised zero vector is 0).
inline Matrix rotation_axis(const Vector3& axis, float angle) {
    const Vector3 v = normalize(axis);
    const float s = std::sin(angle), c = std::cos(angle), d = 1.0f - c;
    return {d * v.x * v.x + c,
            d * v.y * v.x + s * v.z,
            d * v.z * v.x - s * v.y,
            0,
            d * v.x * v.y - s * v.z,
            d * v.y * v.y + c,
            d * v.z * v.y + s * v.x,
            0,
            d * v.x * v.z + s * v.y,
            d * v.y * v.z - s * v.x,
            d * v.z * v.z + c,
            0,
            0,
            0,
            0,
            1};
}

// D3DXMatrixRotationQuaternion (the quaternion is used as given, not normalised).
constexpr Matrix rotation_quaternion(const Quaternion& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return {1 - 2 * (y * y + z * z),
            2 * (x * y + z * w),
            2 * (x * z - y * w),
            0,
            2 * (x * y - z * w),
            1 - 2 * (x * x + z * z),
            2 * (y * z + x * w),
            0,
            2 * (x * z + y * w),
            2 * (y * z - x * w),
            1 - 2 * (x * x + y * y),
            0,
            0,
            0,
            0,
            1};
}

// D3DXMatrixRotationYawPitchRoll: roll about z, then pitch about x, then yaw
// about y.
inline Matrix rotation_yaw_pitch_roll(float yaw, float pitch, float roll) {
    return rotation_z(roll) * rotation_x(pitch) * rotation_y(yaw);
}

// D3DXQuaternionRotationMatrix: the rotation part of a pure rotation matrix.
inline Quaternion quaternion_rotation_matrix(const Matrix& a) {
    const auto& m = a.m;
    const float trace = m[0][0] + m[1][1] + m[2][2] + 1.0f;
    if (trace > 1.0f) {
        const float s = 2.0f * std::sqrt(trace);
        return {(m[1][2] - m[2][1]) / s, (m[2][0] - m[0][2]) / s, (m[0][1] - m[1][0]) / s, 0.25f * s};
    }
    int i = 0;
    if (m[1][1] > m[i][i])
        i = 1;
    if (m[2][2] > m[i][i])
        i = 2;
    if (i == 0) {
        const float s = 2.0f * std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
        return {0.25f * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] - m[2][1]) / s};
    }
    if (i == 1) {
        const float s = 2.0f * std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]);
        return {(m[0][1] + m[1][0]) / s, 0.25f * s, (m[1][2] + m[2][1]) / s, (m[2][0] - m[0][2]) / s};
    }
    const float s = 2.0f * std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]);
    return {(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25f * s, (m[0][1] - m[1][0]) / s};
}

// D3DXMatrixTransformation. Every argument may be null ("none"):
// Msc⁻¹ · Msr⁻¹ · Ms · Msr · Msc · Mrc⁻¹ · Mr · Mrc · Mt, with Msc/Mrc the
// scaling/rotation centres, Msr the scaling rotation, Ms the scaling, Mr the
// rotation and Mt the translation.
inline Matrix transformation(const Vector3* scaling_center, const Quaternion* scaling_rotation, const Vector3* scale,
                             const Vector3* rotation_center, const Quaternion* rotation, const Vector3* translate) {
    Matrix out = Matrix::identity();
    const Vector3 sc = scaling_center ? *scaling_center : Vector3{};
    const Vector3 rc = rotation_center ? *rotation_center : Vector3{};
    out *= translation(-sc);
    if (scaling_rotation) {
        const Matrix r = rotation_quaternion(*scaling_rotation);
        out *= transpose(r);  // inverse of a rotation
        if (scale)
            out *= scaling(*scale);
        out *= r;
    } else if (scale) {
        out *= scaling(*scale);
    }
    out *= translation(sc);
    out *= translation(-rc);
    if (rotation)
        out *= rotation_quaternion(*rotation);
    out *= translation(rc);
    if (translate)
        out *= translation(*translate);
    return out;
}

// D3DXMatrixAffineTransformation: uniform scale, then the rotation about the
// centre, then the translation.
inline Matrix affine_transformation(float scale, const Vector3* rotation_center, const Quaternion* rotation,
                                    const Vector3* translate) {
    const Vector3 s{scale, scale, scale};
    return transformation(nullptr, nullptr, &s, rotation_center, rotation, translate);
}

// Scale, then rotation, then translation: the usual local-to-parent matrix.
constexpr Matrix compose(const Vector3& scale, const Quaternion& rotation, const Vector3& translate) {
    Matrix out = rotation_quaternion(rotation);
    for (int c = 0; c < 3; ++c) {
        out.m[0][c] *= scale.x;
        out.m[1][c] *= scale.y;
        out.m[2][c] *= scale.z;
    }
    out.m[3][0] = translate.x;
    out.m[3][1] = translate.y;
    out.m[3][2] = translate.z;
    return out;
}

// D3DXMatrixDecompose: scale = the lengths of the first three rows,
// translation = the fourth row, rotation = the quaternion of the rows divided
// by their scale. False, with `rotation` untouched, when a scale is 0 (scale
// and translation are still written). Mirroring is not detected: the scales
// come out positive.
inline bool decompose(const Matrix& a, Vector3& scale, Quaternion& rotation, Vector3& translate) {
    const auto& m = a.m;
    scale = {length(Vector3{m[0][0], m[0][1], m[0][2]}), length(Vector3{m[1][0], m[1][1], m[1][2]}),
             length(Vector3{m[2][0], m[2][1], m[2][2]})};
    translate = {m[3][0], m[3][1], m[3][2]};
    if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f)
        return false;
    Matrix n = Matrix::identity();
    const float s[3] = {scale.x, scale.y, scale.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            n.m[r][c] = m[r][c] / s[r];
    rotation = quaternion_rotation_matrix(n);
    return true;
}

// ---- view and projection (left-handed) -------------------------------------

// D3DXMatrixLookAtLH.
inline Matrix look_at_lh(const Vector3& eye, const Vector3& at, const Vector3& up) {
    const Vector3 z = normalize(at - eye);
    const Vector3 x = normalize(cross(up, z));
    const Vector3 y = cross(z, x);
    return {x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -dot(x, eye), -dot(y, eye), -dot(z, eye), 1};
}

// D3DXMatrixPerspectiveFovLH: fov_y in radians, aspect = width / height.
// Depth maps near → 0, far → 1.
inline Matrix perspective_fov_lh(float fov_y, float aspect, float zn, float zf) {
    const float ys = 1.0f / std::tan(fov_y * 0.5f);
    const float xs = ys / aspect;
    return {xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0};
}

// D3DXMatrixPerspectiveLH: the view volume's width and height at the near plane.
constexpr Matrix perspective_lh(float w, float h, float zn, float zf) {
    return {2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0};
}

// D3DXMatrixOrthoLH.
constexpr Matrix ortho_lh(float w, float h, float zn, float zf) {
    return {2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1};
}

// D3DXMatrixOrthoOffCenterLH: maps l..r to -1..1, b..t to -1..1, zn..zf to 0..1.
constexpr Matrix ortho_off_center_lh(float l, float r, float b, float t, float zn, float zf) {
    return {2 / (r - l),    0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r), (t + b) / (b - t),
            zn / (zn - zf), 1};
}

// ---- vector transforms ------------------------------------------------------

// D3DXVec4Transform: v · M.
constexpr Vector4 transform(const Vector4& v, const Matrix& a) {
    const auto& m = a.m;
    return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + v.w * m[3][0],
            v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + v.w * m[3][1],
            v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + v.w * m[3][2],
            v.x * m[0][3] + v.y * m[1][3] + v.z * m[2][3] + v.w * m[3][3]};
}

// D3DXVec3Transform: (x, y, z, 1) · M, without the division by w.
constexpr Vector4 transform(const Vector3& v, const Matrix& a) { return transform(Vector4{v, 1.0f}, a); }

// D3DXVec3TransformCoord: (x, y, z, 1) · M, divided by the resulting w.
constexpr Vector3 transform_coord(const Vector3& v, const Matrix& a) {
    const Vector4 r = transform(Vector4{v, 1.0f}, a);
    return {r.x / r.w, r.y / r.w, r.z / r.w};
}

// D3DXVec3TransformNormal: (x, y, z, 0) · M; the translation does not apply.
constexpr Vector3 transform_normal(const Vector3& v, const Matrix& a) {
    const auto& m = a.m;
    return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
            v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

// D3DXVec2TransformCoord: (x, y, 0, 1) · M, divided by the resulting w.
constexpr Vector2 transform_coord(const Vector2& v, const Matrix& a) {
    const Vector4 r = transform(Vector4{v.x, v.y, 0.0f, 1.0f}, a);
    return {r.x / r.w, r.y / r.w};
}

}  // namespace OrvMath

using OrvMath::Matrix;
