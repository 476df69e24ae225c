// D3DX matrix formulas against matrices worked out by hand.
#include "MathTestUtil.h"

using namespace OrvMath;
using MathTest::near;
using MathTest::same_rotation;

namespace {

const Matrix kIdentity = Matrix::identity();

// A well-conditioned matrix with nothing special about it.
const Matrix kGeneral(2, -1, 0.5f, 0, 0.3f, 1.5f, -2, 0.1f, 1, 0.2f, 3, -0.4f, 4, -5, 6, 1);

TEST(MathMatrix, MultiplyIsRowTimesColumnAndLeftOperandAppliesFirst) {
    const Matrix shear_x(1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    const Matrix shear_y(1, 0, 0, 0, 3, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_EQ(shear_x * shear_y, Matrix(7, 2, 0, 0, 3, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    EXPECT_EQ(shear_y * shear_x, Matrix(1, 2, 0, 0, 3, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    EXPECT_EQ(kGeneral * kIdentity, kGeneral);
    EXPECT_EQ(kIdentity * kGeneral, kGeneral);

    // Translate, then scale: the translation row is scaled too.
    EXPECT_EQ(translation(1, 2, 3) * scaling(2, 2, 2), Matrix(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 4, 6, 1));
    EXPECT_EQ(scaling(2, 2, 2) * translation(1, 2, 3), Matrix(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1));

    Matrix m = translation(1, 0, 0);
    m *= translation(0, 5, 0);
    EXPECT_EQ(m, translation(1, 5, 0));
}

TEST(MathMatrix, TransposeAndDeterminant) {
    const Matrix a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(transpose(a), Matrix(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16));
    EXPECT_FLOAT_EQ(determinant(a), 0.0f);
    EXPECT_FLOAT_EQ(determinant(scaling(2, 3, 4)), 24.0f);
    // Rows 1 and 2 swapped in diag(2, 3, 1, 5)-like form: 2 · det[[0,3,0],[1,0,0],[0,0,5]] = 2 · (−15) = −30.
    EXPECT_FLOAT_EQ(determinant(Matrix(2, 0, 0, 0, 0, 0, 3, 0, 0, 1, 0, 0, 0, 0, 0, 5)), -30.0f);
    EXPECT_FLOAT_EQ(determinant(translation(7, 8, 9)), 1.0f);
}

TEST(MathMatrix, InverseOfTranslateThenScaleByHand) {
    // (T·S)⁻¹ = S⁻¹·T⁻¹: scale rows 1/2, 1/4, 1/8, translation row (−1, −2, −3).
    Matrix inv;
    float det = 0;
    ASSERT_TRUE(inverse(inv, translation(1, 2, 3) * scaling(2, 4, 8), &det));
    EXPECT_FLOAT_EQ(det, 64.0f);
    EXPECT_TRUE(near(inv, Matrix(0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -1, -2, -3, 1)));
}

TEST(MathMatrix, InverseTimesMatrixIsIdentity) {
    const Matrix cases[] = {kGeneral, rotation_axis({1, 2, 3}, 0.7f) * translation(-4, 2, 9),
                            perspective_fov_lh(1.0f, 1.5f, 0.5f, 100.0f), look_at_lh({3, 4, 5}, {0, 1, 0}, {0, 1, 0})};
    for (const Matrix& m : cases) {
        Matrix inv;
        ASSERT_TRUE(inverse(inv, m));
        EXPECT_TRUE(near(m * inv, kIdentity, 1e-4f));
        EXPECT_TRUE(near(inv * m, kIdentity, 1e-4f));
    }
    // In place.
    Matrix m = kGeneral;
    ASSERT_TRUE(inverse(m, m));
    EXPECT_TRUE(near(m * kGeneral, kIdentity, 1e-4f));
}

TEST(MathMatrix, SingularInverseFailsAndLeavesTheOutputAlone) {
    Matrix out = translation(1, 2, 3);
    float det = 99;
    EXPECT_FALSE(inverse(out, scaling(1, 0, 1), &det));
    EXPECT_EQ(det, 0.0f);
    EXPECT_EQ(out, translation(1, 2, 3));
    EXPECT_EQ(inverse(Matrix()), kIdentity);
}

TEST(MathMatrix, AxisRotationsAreLeftHanded) {
    // Quarter turns, by hand: x → −z about y, y → z about x, x → y about z.
    EXPECT_TRUE(near(rotation_y(pi / 2), Matrix(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1)));
    EXPECT_TRUE(near(rotation_x(pi / 2), Matrix(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1)));
    EXPECT_TRUE(near(rotation_z(pi / 2), Matrix(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)));
    EXPECT_TRUE(near(transform_coord(Vector3(1, 0, 0), rotation_y(pi / 2)), Vector3(0, 0, -1)));
}

TEST(MathMatrix, RotationAxisNormalisesAndMatchesAxisRotations) {
    for (float angle : {0.4f, -2.2f}) {
        EXPECT_TRUE(near(rotation_axis({1, 0, 0}, angle), rotation_x(angle)));
        EXPECT_TRUE(near(rotation_axis({0, 5, 0}, angle), rotation_y(angle)));
        EXPECT_TRUE(near(rotation_axis({0, 0, 0.1f}, angle), rotation_z(angle)));
    }
    // A third of a turn about (1, 1, 1) cycles the axes x → y → z → x.
    EXPECT_TRUE(near(rotation_axis({1, 1, 1}, 2 * pi / 3), Matrix(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1)));
}

TEST(MathMatrix, RotationQuaternionByHand) {
    // Half a turn about y: q = (0, 1, 0, 0) → diag(−1, 1, −1).
    EXPECT_TRUE(near(rotation_quaternion({0, 1, 0, 0}), scaling(-1, 1, -1)));
    const float h = std::sqrt(0.5f);
    EXPECT_TRUE(near(rotation_quaternion({0, 0, h, h}), rotation_z(pi / 2)));
    EXPECT_TRUE(near(rotation_quaternion(Quaternion::identity()), kIdentity));
}

TEST(MathMatrix, QuaternionFromMatrixRoundTripsThroughEveryBranch) {
    struct Case {
        Vector3 axis;
        float angle;
    };
    // Small angles take the trace branch; half turns about each axis take the
    // branch of the largest diagonal element.
    const Case cases[] = {{{0, 1, 0}, 0.3f}, {{1, 2, 3}, 1.0f},     {{1, 0, 0}, 3.1f},     {{0, 1, 0}, 3.1f},
                          {{0, 0, 1}, 3.1f}, {{1, 0.1f, 0.2f}, pi}, {{0.1f, 1, 0.2f}, pi}, {{0.1f, 0.2f, 1}, pi}};
    for (const Case& c : cases) {
        const Quaternion q = quaternion_rotation_matrix(rotation_axis(c.axis, c.angle));
        EXPECT_TRUE(same_rotation(q, quaternion_rotation_axis(c.axis, c.angle), 1e-5f))
            << "axis " << testing::PrintToString(c.axis) << " angle " << c.angle;
    }
}

TEST(MathMatrix, YawPitchRollOrderIsRollPitchYaw) {
    EXPECT_TRUE(near(rotation_yaw_pitch_roll(0.8f, 0, 0), rotation_y(0.8f)));
    EXPECT_TRUE(near(rotation_yaw_pitch_roll(0, 0.8f, 0), rotation_x(0.8f)));
    EXPECT_TRUE(near(rotation_yaw_pitch_roll(0, 0, 0.8f), rotation_z(0.8f)));
    // Roll a quarter turn then yaw a quarter turn: x → y (roll) → y (yaw leaves y).
    // Yaw then the other order would send x → −z.
    const Matrix m = rotation_yaw_pitch_roll(pi / 2, 0, pi / 2);
    EXPECT_TRUE(near(transform_normal(Vector3(1, 0, 0), m), Vector3(0, 1, 0)));
    EXPECT_TRUE(near(transform_normal(Vector3(0, 0, 1), m), Vector3(1, 0, 0)));
}

TEST(MathMatrix, LookAtLHByHand) {
    // From (0, 0, −5) towards the origin: no rotation, the world moves +5 in z.
    EXPECT_TRUE(near(look_at_lh({0, 0, -5}, {0, 0, 0}, {0, 1, 0}), translation(0, 0, 5)));
    // From (5, 0, 0) towards the origin: view z = −x, view x = +z.
    const Matrix v = look_at_lh({5, 0, 0}, {0, 0, 0}, {0, 1, 0});
    EXPECT_TRUE(near(v, Matrix(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 5, 1)));
    EXPECT_TRUE(near(transform_coord(Vector3(0, 0, 0), v), Vector3(0, 0, 5)));
    EXPECT_TRUE(near(transform_coord(Vector3(5, 0, 1), v), Vector3(1, 0, 0)));
}

TEST(MathMatrix, PerspectiveFovLHByHand) {
    // fov 90°, aspect 2, near 1, far 3: y scale cot(45°) = 1, x scale 1/2,
    // z scale 3/2, z offset −3/2, w = z.
    const Matrix p = perspective_fov_lh(pi / 2, 2.0f, 1.0f, 3.0f);
    EXPECT_TRUE(near(p, Matrix(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5f, 1, 0, 0, -1.5f, 0)));
    EXPECT_TRUE(near(transform_coord(Vector3(0, 0, 1), p), Vector3(0, 0, 0)));
    EXPECT_TRUE(near(transform_coord(Vector3(0, 0, 3), p), Vector3(0, 0, 1)));
    EXPECT_TRUE(near(transform_coord(Vector3(2, 1, 1), p), Vector3(1, 1, 0)));
    EXPECT_TRUE(near(transform(Vector3(2, 1, 2), p), Vector4(1, 1, 1.5f, 2)));
    EXPECT_TRUE(near(perspective_lh(2, 1, 1, 3), Matrix(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.5f, 1, 0, 0, -1.5f, 0)));
}

TEST(MathMatrix, OrthographicLHByHand) {
    EXPECT_TRUE(near(ortho_lh(4, 2, 1, 3), Matrix(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, -0.5f, 1)));
    // The HUD canvas: left 0, right 1920, bottom 1080, top 0, depth 0..1.
    const Matrix hud = ortho_off_center_lh(0, 1920, 1080, 0, 0, 1);
    EXPECT_TRUE(near(hud, Matrix(2.0f / 1920, 0, 0, 0, 0, -1.0f / 540, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1)));
    EXPECT_TRUE(near(transform_coord(Vector3(0, 0, 0), hud), Vector3(-1, 1, 0)));
    EXPECT_TRUE(near(transform_coord(Vector3(1920, 1080, 1), hud), Vector3(1, -1, 1)));
    EXPECT_TRUE(near(transform_coord(Vector3(960, 540, 0.5f), hud), Vector3(0, 0, 0.5f)));
    const Matrix centred = ortho_off_center_lh(-960, 960, 540, -540, 0.1f, 100.1f);
    EXPECT_TRUE(near(transform_coord(Vector3(480, 270, 0.1f), centred), Vector3(0.5f, -0.5f, 0)));
}

TEST(MathMatrix, VectorTransforms) {
    const Matrix m = scaling(2, 3, 4) * translation(10, 20, 30);
    EXPECT_EQ(transform_coord(Vector3(1, 1, 1), m), Vector3(12, 23, 34));
    EXPECT_EQ(transform_normal(Vector3(1, 1, 1), m), Vector3(2, 3, 4));
    EXPECT_EQ(transform(Vector3(1, 1, 1), m), Vector4(12, 23, 34, 1));
    EXPECT_EQ(transform(Vector4(1, 1, 1, 0), m), Vector4(2, 3, 4, 0));
    // A w column: transform_coord divides by w, transform does not.
    Matrix w = kIdentity;
    w.m[2][3] = 1;
    w.m[3][3] = 0;
    EXPECT_EQ(transform_coord(Vector3(4, 6, 2), w), Vector3(2, 3, 1));
    EXPECT_EQ(transform(Vector3(4, 6, 2), w), Vector4(4, 6, 2, 2));
    const Vector2 p = transform_coord(Vector2(1, 2), translation(1, 1, 0));
    EXPECT_EQ(p, Vector2(2, 3));
}

TEST(MathMatrix, DecomposeByHandAndRoundTrip) {
    Vector3 s, t;
    Quaternion r;
    ASSERT_TRUE(decompose(scaling(2, 3, 4) * translation(1, 2, 3), s, r, t));
    EXPECT_TRUE(near(s, Vector3(2, 3, 4)));
    EXPECT_TRUE(near(t, Vector3(1, 2, 3)));
    EXPECT_TRUE(same_rotation(r, Quaternion::identity()));

    const Quaternion q = quaternion_rotation_axis({1, -2, 0.5f}, 1.3f);
    ASSERT_TRUE(decompose(compose({0.5f, 2, 3}, q, {-7, 8, 9}), s, r, t));
    EXPECT_TRUE(near(s, Vector3(0.5f, 2, 3)));
    EXPECT_TRUE(near(t, Vector3(-7, 8, 9)));
    EXPECT_TRUE(same_rotation(r, q));
}

TEST(MathMatrix, DecomposeOfZeroScaleFailsWithoutTouchingRotation) {
    Vector3 s, t;
    Quaternion r(1, 2, 3, 4);
    EXPECT_FALSE(decompose(scaling(1, 0, 1) * translation(5, 6, 7), s, r, t));
    EXPECT_EQ(r, Quaternion(1, 2, 3, 4));
    EXPECT_EQ(s, Vector3(1, 0, 1));
    EXPECT_EQ(t, Vector3(5, 6, 7));
}

TEST(MathMatrix, TransformationComposesScaleRotationTranslation) {
    const Vector3 scale(2, 1, 0.5f), move(3, -1, 4);
    const Quaternion q = quaternion_rotation_axis({0, 1, 0}, 0.6f);
    const Matrix expected = scaling(scale) * rotation_quaternion(q) * translation(move);
    EXPECT_TRUE(near(transformation(nullptr, nullptr, &scale, nullptr, &q, &move), expected));
    EXPECT_TRUE(near(compose(scale, q, move), expected));
    EXPECT_EQ(transformation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kIdentity);

    // Half a turn about z around the centre (1, 0, 0) sends the origin to (2, 0, 0).
    const Vector3 centre(1, 0, 0);
    const Quaternion half = quaternion_rotation_axis({0, 0, 1}, pi);
    const Matrix about = transformation(nullptr, nullptr, nullptr, &centre, &half, nullptr);
    EXPECT_TRUE(near(transform_coord(Vector3(0, 0, 0), about), Vector3(2, 0, 0)));
    EXPECT_TRUE(near(affine_transformation(1.0f, &centre, &half, nullptr), about));

    // Scaling by (2, 1, 1) along an axis turned 90° about z stretches y instead of x,
    // and a scaling centre at (0, 1, 0) keeps that point fixed.
    const Quaternion turn = quaternion_rotation_axis({0, 0, 1}, pi / 2);
    const Vector3 stretch(2, 1, 1), pivot(0, 1, 0);
    const Matrix along = transformation(&pivot, &turn, &stretch, nullptr, nullptr, nullptr);
    EXPECT_TRUE(near(transform_coord(Vector3(0, 1, 0), along), Vector3(0, 1, 0)));
    EXPECT_TRUE(near(transform_coord(Vector3(1, 2, 0), along), Vector3(1, 3, 0)));
}

}  // namespace
