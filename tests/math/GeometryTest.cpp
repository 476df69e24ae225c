#include "MathTestUtil.h"

#include <limits>

using namespace OrvMath;
using MathTest::near;
using MathTest::same_rotation;

namespace {

TEST(MathGeometry, RecordsStartAtZero) {
    const AxisAlignedBox box;
    EXPECT_EQ(box.min, Vector3());
    EXPECT_EQ(box.max, Vector3());
    EXPECT_EQ(box.position, Vector3());
    EXPECT_EQ(box.spare, Vector3());
    const IntersectResult r;
    EXPECT_EQ(r.distance, 0.0f);
    EXPECT_EQ(r.u, 0.0f);
    EXPECT_EQ(r.v, 0.0f);
    EXPECT_EQ(r.spare, 0u);
    EXPECT_EQ(r.normal, Vector3());
}

TEST(MathGeometry, BoxFromCenterSizeIgnoresPositionForExtents) {
    for (const Vector3& position : {Vector3(0, 0, 0), Vector3(10, -20, 30)}) {
        const AxisAlignedBox box = AxisAlignedBox::from_center_size(position, {2, 4, 6});
        EXPECT_EQ(box.min, Vector3(-1, -2, -3));
        EXPECT_EQ(box.max, Vector3(1, 2, 3));
        EXPECT_EQ(box.position, position);
        EXPECT_EQ(box.spare, Vector3());
    }
}

TEST(MathGeometry, RotationBetween) {
    EXPECT_EQ(rotation_between({0, 0, 4}, {0, 0, 1}), Quaternion(0, 0, 0, 1));
    // x → y: a quarter turn about z.
    EXPECT_TRUE(same_rotation(rotation_between({3, 0, 0}, {0, 0.5f, 0}), quaternion_rotation_axis({0, 0, 1}, pi / 2)));
    // The result turns a onto b.
    const Vector3 a(1, 2, 3), b(-2, 0.5f, 1);
    const Matrix m = rotation_quaternion(rotation_between(a, b));
    EXPECT_TRUE(near(transform_normal(normalize(a), m), normalize(b)));
}

// Opposite and nearly opposite directions: a unit quaternion that turns a
// onto b, a half turn about an axis perpendicular to a when they are opposite.
TEST(MathGeometry, RotationBetweenOppositeDirectionsIsAHalfTurn) {
    const struct {
        Vector3 a, b;
        bool opposite;
    } cases[] = {
        {{1, 0, 0}, {-1, 0, 0}, true},
        {{0, 2, 0}, {0, -3, 0}, true},
        {{0, 0, 1}, {0, 0, -5}, true},
        {{1, 1, 1}, {-1, -1, -1}, true},
        {{0.3f, -0.2f, 0.9f}, {-0.3f, 0.2f, -0.9f}, true},
        {{0, 2, 0}, {0, -3, 0.01f}, false},
        {{0, 1, 0}, {0.05f, -1, 0}, false},
        {{0, -1, 0}, {1e-4f, 1, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " onto " + testing::PrintToString(c.b));
        const Quaternion q = rotation_between(c.a, c.b);
        EXPECT_NEAR(length(q), 1.0f, 1e-5f);
        EXPECT_TRUE(near(transform_normal(normalize(c.a), rotation_quaternion(q)), normalize(c.b), 1e-4f));
        if (c.opposite) {
            EXPECT_EQ(q.w, 0.0f) << "a half turn";
            EXPECT_NEAR(dot(Vector3(q.x, q.y, q.z), normalize(c.a)), 0.0f, 1e-6f) << "about a perpendicular axis";
        }
    }
    // Continuous where b passes close to −a: on either side of the formula's
    // change the turns agree.
    const Quaternion inside = rotation_between({0, 1, 0}, {0.0447f, -0.999f, 0});
    const Quaternion outside = rotation_between({0, 1, 0}, {0.0448f, -0.999f, 0});
    EXPECT_TRUE(same_rotation(inside, outside, 1e-3f));
}

TEST(MathGeometry, RotateAxisAppendsTheRotation) {
    Matrix m = translation(1, 0, 0);
    rotate_axis(m, {0, 0, 1}, pi / 2);
    // The translation happens first, then the turn: the origin ends at (0, 1, 0).
    EXPECT_TRUE(near(transform_coord(Vector3(0, 0, 0), m), Vector3(0, 1, 0)));
    EXPECT_TRUE(near(m, translation(1, 0, 0) * rotation_axis({0, 0, 1}, pi / 2)));
}

TEST(MathRay, PlaneCases) {
    const Plane ground({0, 1, 0}, -2);  // y = 2
    IntersectResult r;
    EXPECT_FALSE(Ray({0, 0, 0}, {1, 0, 0}).intersect_plane(ground, &r));   // parallel
    EXPECT_FALSE(Ray({0, 0, 0}, {0, -1, 0}).intersect_plane(ground, &r));  // pointing away
    EXPECT_FALSE(Ray({0, 5, 0}, {0, 1, 0}).intersect_plane(ground, &r));   // away from above

    ASSERT_TRUE(Ray({3, 2, 1}, {0, -1, 0}).intersect_plane(ground, &r));  // starting on it
    EXPECT_EQ(r.distance, 0.0f);

    ASSERT_TRUE(Ray({0, 0, 0}, {0, 0.5f, 0}).intersect_plane(ground, &r));  // in direction units
    EXPECT_FLOAT_EQ(r.distance, 4.0f);
    EXPECT_EQ(r.normal, Vector3(0, 1, 0));
    EXPECT_TRUE(Ray({0, 0, 0}, {1, 1, 0}).intersect_plane(ground, nullptr));
}

TEST(MathRay, SphereCases) {
    const Sphere unit({0, 0, 0}, 1);
    IntersectResult r;
    // From outside: the near side, with the unnormalised outward normal.
    ASSERT_TRUE(Ray({0, 0, -5}, {0, 0, 1}).intersect_sphere(Sphere({0, 0, 0}, 2), &r));
    EXPECT_FLOAT_EQ(r.distance, 3.0f);
    EXPECT_TRUE(near(r.normal, Vector3(0, 0, -2)));
    // From inside: the far side.
    ASSERT_TRUE(Ray({0, 0, 0}, {1, 0, 0}).intersect_sphere(unit, &r));
    EXPECT_FLOAT_EQ(r.distance, 1.0f);
    EXPECT_TRUE(near(r.normal, Vector3(1, 0, 0)));
    // Near crossing closer than 0.1: reported at the far side.
    ASSERT_TRUE(Ray({0, 0, -1.05f}, {0, 0, 1}).intersect_sphere(unit, &r));
    EXPECT_NEAR(r.distance, 2.05f, 1e-5f);
    // Misses: off to the side, behind, and the far side closer than 0.1.
    EXPECT_FALSE(Ray({0, 3, -5}, {0, 0, 1}).intersect_sphere(unit, &r));
    EXPECT_FALSE(Ray({0, 0, 5}, {0, 0, 1}).intersect_sphere(unit, &r));
    EXPECT_FALSE(Ray({0, 0, 0.95f}, {0, 0, 1}).intersect_sphere(unit, &r));
    EXPECT_TRUE(Ray({0, 0, -5}, {0, 0, 1}).intersect_sphere(unit, nullptr));
}

TEST(MathRay, SphereWithNonUnitDirectionMeasuresInDirectionUnits) {
    const Sphere unit({0, 0, 0}, 1);
    IntersectResult r;
    // Direction of length 2 from z = −10: the surface at z = −1 is 4.5 directions away.
    ASSERT_TRUE(Ray({0, 0, -10}, {0, 0, 2}).intersect_sphere(unit, &r));
    EXPECT_FLOAT_EQ(r.distance, 4.5f);
    EXPECT_TRUE(near(r.normal, Vector3(0, 0, -1)));
    // A short direction: 0.5 per unit, the near side 8 units away = 16 directions.
    ASSERT_TRUE(Ray({0, 0, -9}, {0, 0.0f, 0.5f}).intersect_sphere(unit, &r));
    EXPECT_FLOAT_EQ(r.distance, 16.0f);
    // A long direction that passes beside the sphere still misses it.
    EXPECT_FALSE(Ray({0, 1.5f, -10}, {0, 0, 3}).intersect_sphere(unit, &r));
    // No direction at all hits nothing.
    EXPECT_FALSE(Ray({0, 0, 0}, {0, 0, 0}).intersect_sphere(unit, &r));
}

TEST(MathRay, BoxCases) {
    const AxisAlignedBox box = AxisAlignedBox::from_center_size({10, 0, 0}, {2, 2, 2});  // x 9..11
    float t = 0;
    ASSERT_TRUE(Ray({0, 0, 0}, {1, 0, 0}).intersect_box(box, t));
    EXPECT_FLOAT_EQ(t, 9.0f);
    ASSERT_TRUE(Ray({0, 0, 0}, {2, 0, 0}).intersect_box(box, t));
    EXPECT_FLOAT_EQ(t, 4.5f);
    // From inside: true with a negative distance (the entry behind the origin).
    ASSERT_TRUE(Ray({10.5f, 0, 0}, {1, 0, 0}).intersect_box(box, t));
    EXPECT_FLOAT_EQ(t, -1.5f);
    // Pointing away: false with the exit distance, which is negative.
    EXPECT_FALSE(Ray({0, 0, 0}, {-1, 0, 0}).intersect_box(box, t));
    EXPECT_FLOAT_EQ(t, -9.0f);
    // Passing beside: tmin > tmax.
    EXPECT_FALSE(Ray({0, 5, 0}, {1, 0.1f, 0}).intersect_box(box, t));
    // Diagonal entry through an edge region.
    ASSERT_TRUE(Ray({8, -2, 0}, {1, 1, 0}).intersect_box(box, t));
    EXPECT_FLOAT_EQ(t, 1.0f);
    // Parallel to a slab, outside it: no hit.
    EXPECT_FALSE(Ray({0, 3, 0}, {1, 0, 0}).intersect_box(box, t));
    // Parallel to a slab and running exactly within its face plane: touching counts.
    ASSERT_TRUE(Ray({0, 1, 0}, {1, 0, 0}).intersect_box(box, t));
    EXPECT_FLOAT_EQ(t, 9.0f);
    ASSERT_TRUE(Ray({0, -1, 1}, {1, 0, 0}).intersect_box(box, t));
    EXPECT_FLOAT_EQ(t, 9.0f);
}

struct TriangleCase {
    const char* name;
    Vector3 origin, direction;
    bool hit;
    float u, v, distance;
};

TEST(MathRay, TriangleFollowsD3DXWithInclusiveEdges) {
    // Right triangle in the z = 2 plane: p0 origin corner, p1 along x, p2 along y.
    const Vector3 p0(0, 0, 2), p1(1, 0, 2), p2(0, 1, 2);
    const TriangleCase cases[] = {
        {"inside", {0.25f, 0.25f, 0}, {0, 0, 1}, true, 0.25f, 0.25f, 2},
        {"inside, long direction", {0.25f, 0.5f, 0}, {0, 0, 4}, true, 0.25f, 0.5f, 0.5f},
        {"from behind (no culling)", {0.25f, 0.25f, 5}, {0, 0, -1}, true, 0.25f, 0.25f, 3},
        {"edge p0-p1", {0.5f, 0, 0}, {0, 0, 1}, true, 0.5f, 0, 2},
        {"edge p0-p2", {0, 0.5f, 0}, {0, 0, 1}, true, 0, 0.5f, 2},
        {"hypotenuse", {0.5f, 0.5f, 0}, {0, 0, 1}, true, 0.5f, 0.5f, 2},
        {"corner p1", {1, 0, 0}, {0, 0, 1}, true, 1, 0, 2},
        {"corner p0", {0, 0, 0}, {0, 0, 1}, true, 0, 0, 2},
        {"starting on it", {0.2f, 0.2f, 2}, {0, 0, 1}, true, 0.2f, 0.2f, 0},
        {"just outside hypotenuse", {0.5f, 0.5001f, 0}, {0, 0, 1}, false, 0, 0, 0},
        {"negative u", {-0.01f, 0.5f, 0}, {0, 0, 1}, false, 0, 0, 0},
        {"behind the origin", {0.25f, 0.25f, 3}, {0, 0, 1}, false, 0, 0, 0},
        {"parallel", {0.25f, 0.25f, 2}, {1, 0, 0}, false, 0, 0, 0},
    };
    for (const TriangleCase& c : cases) {
        float u = -1, v = -1, t = -1;
        EXPECT_EQ(intersect_triangle(p0, p1, p2, c.origin, c.direction, &u, &v, &t), c.hit) << c.name;
        if (c.hit) {
            EXPECT_NEAR(u, c.u, 1e-6f) << c.name;
            EXPECT_NEAR(v, c.v, 1e-6f) << c.name;
            EXPECT_NEAR(t, c.distance, 1e-6f) << c.name;
        } else {
            EXPECT_EQ(u, -1.0f) << c.name << ": outputs are written on a hit only";
        }
    }
    EXPECT_FALSE(intersect_triangle(p0, p1, Vector3(2, 0, 2), {0.5f, 0, 0}, {0, 0, 1}, nullptr, nullptr, nullptr))
        << "degenerate triangle";

    IntersectResult r;
    ASSERT_TRUE(intersect_triangle(p0, p1, p2, Ray({0.1f, 0.3f, -2}, {0, 0, 2}), &r));
    EXPECT_FLOAT_EQ(r.distance, 2.0f);
    EXPECT_NEAR(r.u, 0.1f, 1e-6f);
    EXPECT_NEAR(r.v, 0.3f, 1e-6f);
}

TEST(MathPlane, FromPointsAndLineIntersection) {
    const Plane p = plane_from_points({0, 0, 2}, {1, 0, 2}, {0, 1, 2});
    EXPECT_EQ(p.normal, Vector3(0, 0, 1));
    EXPECT_EQ(p.d, -2.0f);
    EXPECT_FLOAT_EQ(plane_dot_coord(p, {5, 5, 7}), 5.0f);
    // Winding decides the side: the reverse order faces −z.
    EXPECT_EQ(plane_from_points({0, 0, 2}, {0, 1, 2}, {1, 0, 2}).normal, Vector3(0, 0, -1));
    // Scaled points still give a unit normal.
    EXPECT_TRUE(near(plane_from_points({0, 0, 0}, {0, 0, 10}, {10, 0, 0}).normal, Vector3(0, 1, 0)));

    Vector3 hit(9, 9, 9);
    ASSERT_TRUE(plane_intersect_line(p, {1, 1, -1}, {1, 1, 0}, hit));  // beyond the segment: a line
    EXPECT_TRUE(near(hit, Vector3(1, 1, 2)));
    ASSERT_TRUE(plane_intersect_line(p, {0, 0, 0}, {2, 4, 4}, hit));
    EXPECT_TRUE(near(hit, Vector3(1, 2, 2)));
    hit = Vector3(9, 9, 9);
    EXPECT_FALSE(plane_intersect_line(p, {0, 0, 0}, {1, 0, 0}, hit));
    EXPECT_EQ(hit, Vector3(9, 9, 9));

    const Plane n = plane_normalize(Plane({0, 3, 4}, 10));
    EXPECT_TRUE(near(n.normal, Vector3(0, 0.6f, 0.8f)));
    EXPECT_FLOAT_EQ(n.d, 2.0f);
    EXPECT_EQ(plane_normalize(Plane()).d, 0.0f);
    const Plane q = plane_from_point_normal({1, 2, 3}, {0, 1, 0});
    EXPECT_FLOAT_EQ(q.d, -2.0f);
}

}  // namespace
