/*
 * Checks the vector and quaternion functions against values worked out by hand and against the
 * matrix functions. The hand values pin signs, operand order and formulas, while the matrix
 * comparisons tie each quaternion builder to its matrix counterpart through rotation_quaternion.
 * Results that floats hold exactly are compared with EXPECT_EQ, rounded ones with near, and
 * quaternions mostly with same_rotation, which accepts either sign. The tests share no state, so
 * each can run alone.
 */
#include "MathTestUtil.h"

#include <type_traits>

using namespace OrvMath;
using MathTest::near;
using MathTest::same_rotation;

namespace {

TEST(MathRecords, DefaultsAreZeroAndGlobalNamesAreTheModuleTypes) {
    // Checked at compile time: the unqualified global names must be the very same types, not
    // lookalikes, or code using one name could not pass its values to functions taking the other.
    static_assert(std::is_same_v<::Vector3, OrvMath::Vector3>);
    static_assert(std::is_same_v<::Matrix, OrvMath::Matrix>);
    EXPECT_EQ(Vector3(), Vector3(0, 0, 0));
    EXPECT_EQ(Quaternion(), Quaternion(0, 0, 0, 0));
    EXPECT_EQ(Matrix(), Matrix(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    Matrix m;
    set_identity(m);
    EXPECT_EQ(m, Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
}

// Dividing by a zero length would give 0/0, so the zero input has to be handled apart for all four
// types.
TEST(MathVector, NormalizeOfZeroIsZeroNeverNaN) {
    EXPECT_EQ(normalize(Vector2()), Vector2());
    EXPECT_EQ(normalize(Vector3()), Vector3());
    EXPECT_EQ(normalize(Vector4()), Vector4());
    EXPECT_EQ(normalize(Quaternion()), Quaternion());
}

TEST(MathVector, NormalizeDividesByLength) {
    // The length is 5, so the result is (3/5, 0, 4/5).
    EXPECT_TRUE(near(normalize(Vector3(3, 0, 4)), Vector3(0.6f, 0.0f, 0.8f)));
    EXPECT_TRUE(near(normalize(Vector3(0, -7, 0)), Vector3(0, -1, 0)));
    const Vector2 v = normalize(Vector2(0, 2));
    EXPECT_FLOAT_EQ(v.y, 1.0f);
    EXPECT_TRUE(same_rotation(normalize(Quaternion(0, 0, 0, 2)), Quaternion::identity()));
}

TEST(MathVector, CrossProductIsLeftHandedAxisCycle) {
    struct Case {
        Vector3 a, b, expected;
    };
    // Three cyclic pairs, one swapped pair that flips the sign, a general pair and a parallel pair
    // that gives zero. For the general one, x = 2·6 − 3·5 = −3, y = 3·4 − 1·6 = 6, z = 1·5 − 2·4 =
    // −3.
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},   {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}}, {{2, 2, 2}, {1, 1, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrvMath::cross(c.a, c.b), c.expected);
}

TEST(MathVector, DotLengthLerp) {
    EXPECT_FLOAT_EQ(dot(Vector3(1, 2, 3), Vector3(4, -5, 6)), 12.0f);
    EXPECT_FLOAT_EQ(length(Vector3(2, 3, 6)), 7.0f);
    // A quarter of the way: 0 + 1, 10 + 2.5, −2 + 1.
    EXPECT_EQ(lerp(Vector3(0, 10, -2), Vector3(4, 20, 2), 0.25f), Vector3(1, 12.5f, -1));
    EXPECT_EQ(lerp(Vector3(1, 1, 1), Vector3(3, 3, 3), 1.5f), Vector3(4, 4, 4));  // extrapolates
}

TEST(MathVector, CatmullRomPassesThroughInnerPointsWithD3DXWeights) {
    const Vector3 p0(0, 0, 0), p1(1, 0, 0), p2(2, 1, 0), p3(3, 0, 5);
    // At s = 0 only 0.5·2p1 is left, which is exact; at s = 1 all the terms add up, so p2 is
    // compared with a tolerance.
    EXPECT_EQ(catmull_rom(p0, p1, p2, p3, 0.0f), p1);
    EXPECT_TRUE(near(catmull_rom(p0, p1, p2, p3, 1.0f), p2));
    // 0.5·(2p1 + (p2 − p0)s + (2p0 − 5p1 + 4p2 − p3)s² + (3p1 − p0 − 3p2 + p3)s³) at s = 0.5, by hand:
    // x: 0.5·(2 + 1 + 0 + 0) = 1.5;  y: 0.5·(0 + 0.5 + 1 − 0.375) = 0.5625;  z: 0.5·(0 − 1.25 + 0.625) = −0.3125
    EXPECT_TRUE(near(catmull_rom(p0, p1, p2, p3, 0.5f), Vector3(1.5f, 0.5625f, -0.3125f)));
    // Evenly spaced collinear points give the straight line.
    EXPECT_TRUE(near(catmull_rom(Vector3(0, 0, 0), Vector3(1, 1, 1), Vector3(2, 2, 2), Vector3(3, 3, 3), 0.3f),
                     Vector3(1.3f, 1.3f, 1.3f)));
}

TEST(MathQuaternion, RotationAxisMatchesMatrixRotationAxis) {
    // Two of the axes have length 3. Without normalising them the quaternion would not come out at
    // length 1.
    const Vector3 axes[] = {{1, 0, 0}, {0, 3, 0}, {0, 0, 1}, {1, 2, -2}};
    for (const Vector3& axis : axes)
        for (float angle : {0.3f, -1.2f, 2.9f}) {
            const Quaternion q = quaternion_rotation_axis(axis, angle);
            EXPECT_NEAR(length(q), 1.0f, 1e-6f);
            EXPECT_TRUE(near(rotation_quaternion(q), rotation_axis(axis, angle)));
        }
}

TEST(MathQuaternion, MultiplyAppliesFirstOperandFirstLikeMatrices) {
    const Quaternion a = quaternion_rotation_axis({1, 0, 0}, 0.7f);
    const Quaternion b = quaternion_rotation_axis({0, 1, 1}, -1.9f);
    EXPECT_TRUE(near(rotation_quaternion(a * b), rotation_quaternion(a) * rotation_quaternion(b)));
    EXPECT_TRUE(near(rotation_quaternion(multiply(b, a)), rotation_quaternion(b) * rotation_quaternion(a)));
    // The conjugate undoes a rotation only for unit quaternions, which a is because it was built
    // from an axis and an angle.
    EXPECT_TRUE(same_rotation(a * conjugate(a), Quaternion::identity()));
}

TEST(MathQuaternion, YawPitchRollMatchesMatrixForm) {
    struct Case {
        float yaw, pitch, roll;
    };
    const Case cases[] = {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {0.3f, -1.1f, 2.0f}, {2.5f, 0.4f, -0.8f}};
    for (const Case& c : cases) {
        const Quaternion q = quaternion_rotation_yaw_pitch_roll(c.yaw, c.pitch, c.roll);
        EXPECT_TRUE(near(rotation_quaternion(q), rotation_yaw_pitch_roll(c.yaw, c.pitch, c.roll)));
    }
    // The loop above only shows that the two forms agree, which a shared mix-up of axes would
    // survive. These three pin yaw to y, pitch to x and roll to z.
    EXPECT_TRUE(
        same_rotation(quaternion_rotation_yaw_pitch_roll(0.9f, 0, 0), quaternion_rotation_axis({0, 1, 0}, 0.9f)));
    EXPECT_TRUE(
        same_rotation(quaternion_rotation_yaw_pitch_roll(0, 0.9f, 0), quaternion_rotation_axis({1, 0, 0}, 0.9f)));
    EXPECT_TRUE(
        same_rotation(quaternion_rotation_yaw_pitch_roll(0, 0, 0.9f), quaternion_rotation_axis({0, 0, 1}, 0.9f)));
}

TEST(MathQuaternion, SlerpEndpointsMidpointAndShorterArc) {
    const Quaternion a = Quaternion::identity();
    const Quaternion b = quaternion_rotation_axis({0, 1, 0}, pi / 2);
    EXPECT_TRUE(same_rotation(slerp(a, b, 0.0f), a));
    EXPECT_TRUE(same_rotation(slerp(a, b, 1.0f), b));
    EXPECT_TRUE(same_rotation(slerp(a, b, 0.5f), quaternion_rotation_axis({0, 1, 0}, pi / 4)));
    // −b is the same rotation; slerp takes the shorter way round, not the 270° one.
    EXPECT_TRUE(same_rotation(slerp(a, -b, 0.5f), quaternion_rotation_axis({0, 1, 0}, pi / 4)));
    // Nearly equal inputs blend linearly instead of dividing by sin(≈0).
    const Quaternion c = quaternion_rotation_axis({0, 1, 0}, 0.01f);
    const Quaternion r = slerp(a, c, 0.5f);
    EXPECT_FALSE(std::isnan(r.x) || std::isnan(r.w));
    EXPECT_NEAR(r.y, 0.5f * c.y, 1e-7f);
    // The w check is what tells the linear blend apart. With c.w ≈ 0.9999875 the blend gives
    // 0.99999375, while a true arc would give about 0.99999688, far outside 1e-7. The y values of
    // the two differ by less than the tolerance.
    EXPECT_NEAR(r.w, 0.5f * (1.0f + c.w), 1e-7f);
}

}  // namespace
