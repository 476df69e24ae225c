// Double-precision 4x4 transform in the column-vector convention the FBX
// transform chain is written in (p' = M p, translation in the last column).
// rows() gives the engine's row-vector layout (translation in the fourth row).
#pragma once

namespace OrvFbxSdk {

struct Vector3 {
    double x = 0, y = 0, z = 0;
};

// Rotation orders of the FBX node property "RotationOrder": eXYZ rotates
// about X first.
enum class RotationOrder { XYZ = 0, XZY = 1, YZX = 2, YXZ = 3, ZXY = 4, ZYX = 5, SphericXYZ = 6 };

struct Quaternion {
    double x = 0, y = 0, z = 0, w = 1;
};

struct Matrix {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static Matrix translation(const Vector3& t);
    static Matrix scaling(const Vector3& s);
    // Euler angles in degrees.
    static Matrix rotation(const Vector3& degrees, RotationOrder order);
    static Matrix rotation(const Quaternion& q);

    Matrix operator*(const Matrix& other) const;
    // Affine inverse (the last row is taken as 0 0 0 1).
    Matrix inverse() const;
    Vector3 transform_point(const Vector3& p) const;
    // The 3x3 part with its columns normalised: the rotation of a matrix
    // without shear.
    Matrix rotation_part() const;
    Matrix linear_part() const;  // the 3x3 part alone
    Vector3 get_translation() const { return {m[0][3], m[1][3], m[2][3]}; }
    void set_translation(const Vector3& t) {
        m[0][3] = t.x;
        m[1][3] = t.y;
        m[2][3] = t.z;
    }
    // 16 floats row by row in the row-vector convention.
    void rows(float out[16]) const;
};

Quaternion to_quaternion(const Matrix& rotation);
Quaternion slerp(Quaternion a, const Quaternion& b, double t);

}  // namespace OrvFbxSdk
