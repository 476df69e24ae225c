// Tolerant comparisons and printers for the math records.
#pragma once

#include "OrvMath/Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace OrvMath {
// googletest finds PrintTo by argument-dependent lookup, so these overloads have to sit in OrvMath
// beside the types. Both failed EXPECT_EQ checks and the PrintToString calls below go through
// them.
inline void PrintTo(const Vector3& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
inline void PrintTo(const Vector4& v, std::ostream* os) {
    *os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
}
inline void PrintTo(const Quaternion& v, std::ostream* os) {
    *os << "q(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
}
inline void PrintTo(const Matrix& m, std::ostream* os) {
    // Row 0 opens the bracket and later rows get a bar, so the identity prints on one line as [1 0
    // 0 0 | 0 1 0 0 | 0 0 1 0 | 0 0 0 1].
    for (int r = 0; r < 4; ++r)
        *os << (r ? " | " : "[") << m.m[r][0] << " " << m.m[r][1] << " " << m.m[r][2] << " " << m.m[r][3];
    *os << "]";
}
}  // namespace OrvMath

namespace MathTest {

// An absolute bound per component, not scaled by magnitude; comparisons of larger or less exact
// values pass their own eps.
inline constexpr float tolerance = 1e-5f;

inline testing::AssertionResult near(const OrvMath::Matrix& a, const OrvMath::Matrix& b, float eps = tolerance) {
    // The test is written as !(difference <= eps) so that a NaN element fails: NaN compares false
    // with <=, while a plain > eps would let it pass. The first bad element ends the scan and is
    // named in the message.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(a.m[r][c] - b.m[r][c]) <= eps))
                return testing::AssertionFailure() << testing::PrintToString(a) << "\n  differs from\n"
                                                   << testing::PrintToString(b) << "\n  at [" << r << "][" << c << "]";
    return testing::AssertionSuccess();
}

inline testing::AssertionResult near(const OrvMath::Vector3& a, const OrvMath::Vector3& b, float eps = tolerance) {
    // A NaN in a component makes its <= false, so it falls through to the failure below.
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << testing::PrintToString(a) << " differs from " << testing::PrintToString(b);
}

inline testing::AssertionResult near(const OrvMath::Vector4& a, const OrvMath::Vector4& b, float eps = tolerance) {
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps &&
        std::fabs(a.w - b.w) <= eps)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << testing::PrintToString(a) << " differs from " << testing::PrintToString(b);
}

// Quaternions q and −q are the same rotation.
inline testing::AssertionResult same_rotation(const OrvMath::Quaternion& a, const OrvMath::Quaternion& b,
                                              float eps = tolerance) {
    // Flips b onto a's side before comparing. For a = (0, 0, 0, 1) and b = (0, 0, 0, −1) the dot
    // is −1, s is −1, and the w difference is 1 − 1 = 0.
    const float s = OrvMath::dot(a, b) < 0.0f ? -1.0f : 1.0f;
    if (std::fabs(a.x - s * b.x) <= eps && std::fabs(a.y - s * b.y) <= eps && std::fabs(a.z - s * b.z) <= eps &&
        std::fabs(a.w - s * b.w) <= eps)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << testing::PrintToString(a) << " is not the rotation "
                                       << testing::PrintToString(b);
}

}  // namespace MathTest
