/*
 * Builds, multiplies and inverts affine transforms for column vectors, and converts rotations
 * between matrices and quaternions. A Matrix starts as the identity, so the builders write only
 * the cells that differ from it. In a product the right factor acts first, which decides how
 * rotation orders are composed. Functions keep no shared state and return new values; only rows()
 * switches to the transposed, single-precision layout.
 */
#include "fbxsdk/FbxMatrix.h"

#include <cmath>

namespace OrvFbxSdk {
namespace {

constexpr double kDegrees = 3.14159265358979323846 / 180.0;

// a and b are the two axes after the given one, in cyclic order, which gets the signs right for
// all three. For axis 1 they are 2 and 0, so -s lands in m[2][0] and s in m[0][2].
Matrix axis_rotation(int axis, double degrees) {
    Matrix r;
    const double c = std::cos(degrees * kDegrees), s = std::sin(degrees * kDegrees);
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    r.m[a][a] = c;
    r.m[a][b] = -s;
    r.m[b][a] = s;
    r.m[b][b] = c;
    return r;
}

}  // namespace

Matrix Matrix::translation(const Vector3& t) {
    Matrix r;
    r.set_translation(t);
    return r;
}

Matrix Matrix::scaling(const Vector3& s) {
    Matrix r;
    r.m[0][0] = s.x;
    r.m[1][1] = s.y;
    r.m[2][2] = s.z;
    return r;
}

Matrix Matrix::rotation(const Vector3& d, RotationOrder order) {
    const Matrix x = axis_rotation(0, d.x), y = axis_rotation(1, d.y), z = axis_rotation(2, d.z);
    // Column vectors: the first axis of the order is applied first, so it
    // stands rightmost.
    switch (order) {
        case RotationOrder::XZY:
            return y * z * x;
        case RotationOrder::YZX:
            return x * z * y;
        case RotationOrder::YXZ:
            return z * x * y;
        case RotationOrder::ZXY:
            return y * x * z;
        case RotationOrder::ZYX:
            return x * y * z;
        case RotationOrder::XYZ:
        // SphericXYZ and values outside the enum are treated as plain XYZ.
        case RotationOrder::SphericXYZ:
        default:
            return z * y * x;
    }
}

// Expects a unit quaternion; another length gives a matrix that is no pure rotation.
Matrix Matrix::rotation(const Quaternion& q) {
    Matrix r;
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    r.m[0][0] = 1 - 2 * (y * y + z * z);
    r.m[0][1] = 2 * (x * y - z * w);
    r.m[0][2] = 2 * (x * z + y * w);
    r.m[1][0] = 2 * (x * y + z * w);
    r.m[1][1] = 1 - 2 * (x * x + z * z);
    r.m[1][2] = 2 * (y * z - x * w);
    r.m[2][0] = 2 * (x * z - y * w);
    r.m[2][1] = 2 * (y * z + x * w);
    r.m[2][2] = 1 - 2 * (x * x + y * y);
    return r;
}

Matrix Matrix::operator*(const Matrix& o) const {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j] + m[i][3] * o.m[3][j];
    return r;
}

// Inverts the 3x3 part by cofactors over the determinant, then derives the translation from it.
// Scaling by 2 with translation (4, 0, 0) gives scaling by 0.5 with translation (-2, 0, 0).
Matrix Matrix::inverse() const {
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    Matrix r;
    // A singular or non-finite matrix yields the identity, and the caller gets no other sign of
    // it.
    if (det == 0 || !std::isfinite(det))
        return r;
    const double k = 1 / det;
    r.m[0][0] = A * k;
    r.m[0][1] = -(b * i - c * h) * k;
    r.m[0][2] = (b * f - c * e) * k;
    r.m[1][0] = B * k;
    r.m[1][1] = (a * i - c * g) * k;
    r.m[1][2] = -(a * f - c * d) * k;
    r.m[2][0] = C * k;
    r.m[2][1] = -(a * h - b * g) * k;
    r.m[2][2] = (a * e - b * d) * k;
    const Vector3 t = get_translation();
    // Uses the 3x3 part already inverted above, so it must come last: the new translation is minus
    // that part times the old one.
    for (int row = 0; row < 3; ++row)
        r.m[row][3] = -(r.m[row][0] * t.x + r.m[row][1] * t.y + r.m[row][2] * t.z);
    return r;
}

Vector3 Matrix::transform_point(const Vector3& p) const {
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}

Matrix Matrix::linear_part() const {
    Matrix r = *this;
    r.set_translation({});
    return r;
}

// Lengths are positive, so a mirroring matrix stays mirrored: a column (-2, 0, 0) becomes (-1, 0,
// 0). A zero column is left at zero.
Matrix Matrix::rotation_part() const {
    Matrix r = linear_part();
    for (int col = 0; col < 3; ++col) {
        double length = std::sqrt(r.m[0][col] * r.m[0][col] + r.m[1][col] * r.m[1][col] + r.m[2][col] * r.m[2][col]);
        if (length > 0)
            for (int row = 0; row < 3; ++row)
                r.m[row][col] /= length;
    }
    return r;
}

// Swapping the indices transposes the matrix, so the translation lands in out[12] to out[14].
void Matrix::rows(float out[16]) const {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i * 4 + j] = static_cast<float>(m[j][i]);
}

// Expects a pure rotation. Each branch makes s four times the component it takes from the diagonal
// and divides by it, so the branch is chosen to keep s well away from zero. A half turn about X
// has diagonal 1, -1, -1 and trace -1; the first formula would divide by 0, while the second gets
// s = 4, x = 1, w = 0.
Quaternion to_quaternion(const Matrix& r) {
    Quaternion q;
    const double trace = r.m[0][0] + r.m[1][1] + r.m[2][2];
    if (trace > 0) {
        double s = std::sqrt(trace + 1.0) * 2;
        q.w = 0.25 * s;
        q.x = (r.m[2][1] - r.m[1][2]) / s;
        q.y = (r.m[0][2] - r.m[2][0]) / s;
        q.z = (r.m[1][0] - r.m[0][1]) / s;
    } else if (r.m[0][0] > r.m[1][1] && r.m[0][0] > r.m[2][2]) {
        double s = std::sqrt(1.0 + r.m[0][0] - r.m[1][1] - r.m[2][2]) * 2;
        q.w = (r.m[2][1] - r.m[1][2]) / s;
        q.x = 0.25 * s;
        q.y = (r.m[0][1] + r.m[1][0]) / s;
        q.z = (r.m[0][2] + r.m[2][0]) / s;
    } else if (r.m[1][1] > r.m[2][2]) {
        double s = std::sqrt(1.0 + r.m[1][1] - r.m[0][0] - r.m[2][2]) * 2;
        q.w = (r.m[0][2] - r.m[2][0]) / s;
        q.x = (r.m[0][1] + r.m[1][0]) / s;
        q.y = 0.25 * s;
        q.z = (r.m[1][2] + r.m[2][1]) / s;
    } else {
        double s = std::sqrt(1.0 + r.m[2][2] - r.m[0][0] - r.m[1][1]) * 2;
        q.w = (r.m[1][0] - r.m[0][1]) / s;
        q.x = (r.m[0][2] + r.m[2][0]) / s;
        q.y = (r.m[1][2] + r.m[2][1]) / s;
        q.z = 0.25 * s;
    }
    return q;
}

Quaternion slerp(Quaternion a, const Quaternion& b, double t) {
    double cosine = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same rotation, so flipping one makes the blend take the shorter arc. At t =
    // 0 the result may therefore be -a.
    if (cosine < 0) {
        a = {-a.x, -a.y, -a.z, -a.w};
        cosine = -cosine;
    }
    double wa = 1 - t, wb = t;
    // For nearly equal inputs sine approaches 0, so the linear weights stay. This also keeps a
    // cosine rounded above 1 away from acos, which would return NaN.
    if (cosine < 0.9999) {
        const double angle = std::acos(cosine), sine = std::sin(angle);
        wa = std::sin((1 - t) * angle) / sine;
        wb = std::sin(t * angle) / sine;
    }
    Quaternion q{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
    // Linear weights shorten the result slightly, so it is brought back to unit length; a zero sum
    // is returned as it is.
    const double length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (length > 0)
        q = {q.x / length, q.y / length, q.z / length, q.w / length};
    return q;
}

}  // namespace OrvFbxSdk
