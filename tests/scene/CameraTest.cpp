#include "core/Camera.h"

#include "os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using OrvEngine::Camera;

namespace {

void expect_near(const Vector3& a, const Vector3& b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

float read_float(const void* block, std::size_t offset) {
    float f;
    std::memcpy(&f, static_cast<const unsigned char*>(block) + offset, sizeof f);
    return f;
}

}  // namespace

TEST(Camera, WorldShakeDecaysAfter44UpdatesWithEngineRandomOffsets) {
    OrvOs::srand(7);
    OrvOs::Random expected(7);
    Camera cam;
    cam.shake = 1.0f;
    cam.update(1.0);
    // Offsets are drawn x, y, z from the engine generator and decay by 0.93 in
    // the same update.
    const float x = (expected.next() / 32767.0f - 0.5f) * 1.0f * 0.93f;
    const float y = (expected.next() / 32767.0f - 0.5f) * 1.0f * 0.93f;
    const float z = (expected.next() / 32767.0f - 0.5f) * 1.0f * 0.93f;
    expect_near(cam.shake_direction, {x, y, z}, 1e-6f);

    for (int i = 2; i <= 43; ++i)
        cam.update(1.0);
    EXPECT_GT(cam.shake, 0.01f);
    cam.update(1.0);  // 44th: the last one with offsets
    EXPECT_LT(cam.shake, 0.01f);
    const Vector3 before = cam.shake_direction;
    const std::uint32_t state = OrvOs::engine_random().state();
    cam.update(1.0);
    EXPECT_EQ(OrvOs::engine_random().state(), state);  // no draws any more
    expect_near(cam.shake_direction, before * 0.93f, 1e-7f);
}

TEST(Camera, OverlayShakeReplaysItsSeedWithoutTouchingTheEngineGenerator) {
    OrvOs::srand(99);
    const std::uint32_t state = OrvOs::engine_random().state();
    Camera cam;
    cam.overlay = true;
    cam.shake = 2.0f;
    cam.shake_seed = 1234;
    cam.update(1.0);
    OrvOs::Random local(1234);
    const float x = (local.next() / 32767.0f - 0.5f) * 2.0f * 10.0f * 0.93f;
    const float y = (local.next() / 32767.0f - 0.5f) * 2.0f * 10.0f * 0.93f;
    expect_near(cam.shake_offset, {x, y, 0.0f}, 1e-5f);
    EXPECT_EQ(cam.shake_seed, 1235);
    EXPECT_EQ(OrvOs::engine_random().state(), state);
    expect_near(cam.shake_direction, {0, 0, 0});
}

TEST(Camera, RotationImpulsesTurnTheLookDirectionAndDecay) {
    struct Case {
        const char* what;
        Vector3 rate;  // yaw, pitch, roll in degrees
        Vector3 look_after_1;
        Vector3 look_after_2;
    };
    const float a = 90.0f * 3.14f / 180.0f * 0.95f;
    const float b = 30.0f * 3.14f / 180.0f * 0.95f;
    const Case cases[] = {
        {"yaw 90 turns about up by 85.5 degrees, then 5% back",
         {90, 0, 0},
         {std::sin(a), 0, std::cos(a)},
         {std::sin(a * 0.95f), 0, std::cos(a * 0.95f)}},
        {"pitch 30 lifts the view",
         {0, 30, 0},
         {0, std::sin(b), std::cos(b)},
         {0, std::sin(b * 0.95f), std::cos(b * 0.95f)}},
        {"roll leaves the look direction as it is", {0, 0, 45}, {0, 0, 1}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera cam;
        cam.rotation_rate = c.rate;
        cam.update(1.0);
        expect_near(cam.look, c.look_after_1);
        expect_near(cam.rotation_rate, {0, 0, 0});
        cam.update(1.0);
        expect_near(cam.look, c.look_after_2);
    }
}

TEST(Camera, CinematicLiftsTheEyeAtOnceAndRebuildsTheProjectionFor114Updates) {
    Camera cam;
    cam.position = {0, 5, 0};
    cam.cinematic_target = -7.0f;
    int rebuilds = 0;
    for (int i = 0; i < 300; ++i) {
        Matrix sentinel = Matrix::identity();
        sentinel.m[3][3] = 42.0f;
        cam.projection = sentinel;
        cam.update(1.0);
        if (i == 0) {
            EXPECT_FLOAT_EQ(cam.eye.y, 26.0f);
        }
        if (!(cam.projection == sentinel))
            ++rebuilds;
    }
    EXPECT_EQ(rebuilds, 114);
    // An idle camera never rebuilds the projection it was given.
    Camera idle;
    idle.set_perspective(60.0f, 2.0f);
    const Matrix p = idle.projection;
    idle.update(1.0);
    EXPECT_TRUE(idle.projection == p);
}

TEST(Camera, WatchSnapsCloseTargetsAndNeverOvershoots) {
    Camera cam;
    cam.position = {10, 0, 0};
    cam.watch({10.5f, 0, 0}, 0.1f);
    expect_near(cam.position, {10.5f, 0, 0});
    EXPECT_FALSE(cam.moving);

    // The default speed (given 0.01 or less) starts at once: 0.24 a step, so
    // the fifth step would pass the target without the clamp.
    cam.watch({110.5f, 0, 0}, 0.0f);
    EXPECT_TRUE(cam.moving);
    int steps = 0;
    while (cam.moving && steps < 100) {
        cam.update(1.0);
        ++steps;
        EXPECT_LE(cam.position.x, 110.5f + 1e-4f);
        EXPECT_LE(cam.move_progress, 1.0f);
    }
    EXPECT_EQ(steps, 5);
    expect_near(cam.position, {110.5f, 0, 0});

    // A near target stops a glide that is running.
    cam.watch({300, 0, 0}, 0.05f);
    cam.update(1.0);
    const Vector3 here = cam.position;
    cam.watch(here + Vector3{0.2f, 0, 0}, 0.05f);
    EXPECT_FALSE(cam.moving);
    cam.update(1.0);
    expect_near(cam.position, here + Vector3{0.2f, 0, 0});
}

TEST(Camera, WatchOrientationCompletesWithOrWithoutAMove) {
    // Never moved: the turn runs at the default glide speed.
    Camera still;
    still.watch_orientation({1, 0, 0});
    EXPECT_TRUE(still.turning);
    int steps = 0;
    while (still.turning && steps < 100) {
        still.update(1.0);
        ++steps;
    }
    EXPECT_EQ(steps, 5);
    expect_near(still.orientation, {1, 0, 0});

    // Gliding: the turn never runs ahead of the move, and ends with it.
    Camera gliding;
    gliding.watch({0, 0, 500}, 0.08f);
    gliding.watch_orientation({0, -1, 0.0001f});
    steps = 0;
    while ((gliding.moving || gliding.turning) && steps < 1000) {
        gliding.update(1.0);
        ++steps;
        if (gliding.moving) {
            EXPECT_LE(gliding.turn_progress, gliding.move_progress);
        }
    }
    EXPECT_FALSE(gliding.turning);
    expect_near(gliding.orientation, OrvMath::normalize(Vector3{0, -1, 0.0001f}));

    // Nearly the same direction: nothing starts.
    Camera same;
    same.watch_orientation({0, 0.01f, 1});
    EXPECT_FALSE(same.turning);
}

TEST(Camera, WatchCinematicGlidesBesideTheSegment) {
    Camera cam;
    cam.watch_cinematic({10, 0, 0}, {0, 0, 0}, 0.5f, 1.0f);  // closer than 20
    EXPECT_FALSE(cam.moving);
    EXPECT_FALSE(cam.turning);

    cam.watch_cinematic({0, 0, 40}, {0, 0, 0}, 0.25f, 2.0f);
    // D = (0, 0, 40), n = (0, 0, 1), s = (-1, 0, 0);
    // E = D × 0.25 + 2 × ((0, 0, 2.5) + s + (0, 1, 0)) = (-2, 2, 15).
    EXPECT_TRUE(cam.moving);
    expect_near(cam.move_to, {-2, 2, 15});
    EXPECT_FLOAT_EQ(cam.move_speed_target, 0.08f);
    // P = D × 0.75 = (0, 0, 30); the turn goes towards P − E.
    EXPECT_TRUE(cam.turning);
    expect_near(cam.turn_to, OrvMath::normalize(Vector3{2, -2, 15}));
}

TEST(Camera, GetWatchPositionClampsTheDistance) {
    struct Case {
        Vector3 half_extent;
        float extra;
        float distance;
    };
    const Case cases[] = {{{10, 0, 3}, 0, 350},
                          {{10, 5, 3}, 25, 375},
                          {{0, 0, 710}, 0, 650},
                          {{426, 0, 0}, 1, 601},
                          {{-800, 0, -900}, 0, 650}};
    Camera cam;
    cam.orientation = OrvMath::normalize(Vector3{0, -1, 1});
    for (const Case& c : cases) {
        const Vector3 centre{5, 0, 7};
        expect_near(cam.get_watch_position(centre, c.half_extent, c.extra), centre - cam.orientation * c.distance,
                    1e-3f);
    }
    // The centre is turned back by the view rotation.
    cam.rotation_around_y = OrvMath::pi / 2;
    const Vector3 turned = OrvMath::transform_normal({5, 0, 7}, OrvMath::rotation_y(-OrvMath::pi / 2));
    expect_near(cam.get_watch_position({5, 0, 7}, {}, 0), turned - cam.orientation * 350.0f, 1e-3f);
    expect_near(cam.get_rotated_orientation(), {-1, 0, 0});
}

TEST(Camera, PickOnPlane) {
    auto make = [](Vector3 position, Vector3 orientation) {
        Camera cam;
        cam.near_plane = 1.0f;
        cam.far_plane = 1000.0f;
        cam.position = position;
        cam.orientation = OrvMath::normalize(orientation);
        cam.set_perspective(60.0f, 1.0f);
        cam.update(1.0);
        return cam;
    };

    Camera cam = make({50, 100, -100}, {0, -1, 1});
    Vector3 hit;
    ASSERT_TRUE(cam.pick_on_plane(0, 0, &hit, 0));
    expect_near(hit, {50, 0, 0}, 1e-2f);

    // The view turned about y: the point comes back in the unturned frame.
    Camera turned = cam;
    turned.rotation_around_y = 0.7f;
    turned.update(1.0);
    ASSERT_TRUE(turned.pick_on_plane(0, 0, &hit, 0));
    expect_near(hit, {50, 0, 0}, 1e-2f);

    // A ray that meets the plane behind its origin misses: looking down from
    // below, or up from above. Looking up from below cuts it in front.
    Camera below = make({0, -10, 0}, {0, -1, 1});
    EXPECT_FALSE(below.pick_on_plane(0, 0, &hit, 0));
    Camera below_up = make({0, -10, 0}, {0, 1, 1});
    ASSERT_TRUE(below_up.pick_on_plane(0, 0, &hit, 0));
    expect_near(hit, {0, 0, 10}, 1e-2f);
    Camera above = make({0, 10, 0}, {0, 1, 1});
    EXPECT_FALSE(above.pick_on_plane(0, 0, &hit, 0));
    // Without an out point only the answer is given.
    EXPECT_TRUE(cam.pick_on_plane(0, 0, nullptr, 0));

    // Mode 1 keeps picking against the camera as it was at the first call.
    Camera drag = make({0, 100, -100}, {0, -1, 1});
    ASSERT_TRUE(drag.pick_on_plane(0, 0, &hit, 1));
    expect_near(hit, {0, 0, 0}, 1e-2f);
    drag.position = {200, 100, -100};
    drag.update(1.0);
    ASSERT_TRUE(drag.pick_on_plane(0, 0, &hit, 1));
    expect_near(hit, {0, 0, 0}, 1e-2f);
    ASSERT_TRUE(drag.pick_on_plane(0, 0, &hit, 0));
    expect_near(hit, {200, 0, 0}, 1e-2f);
    drag.pick_matrix_valid = false;  // what mode 2 of the script function does
    ASSERT_TRUE(drag.pick_on_plane(0, 0, &hit, 1));
    expect_near(hit, {200, 0, 0}, 1e-2f);
}

TEST(Camera, ShaderBlockBytesOfAHandComputedCamera) {
    // Eye at the origin looking down +z: the view is the identity, and a 90
    // degree square frustum from 1 to 101 gives a simple projection.
    Camera cam;
    cam.near_plane = 1.0f;
    cam.far_plane = 101.0f;
    cam.set_perspective(90.0f, 1.0f);
    cam.update(1.0);
    const void* b = &cam.shader_block;
    ASSERT_EQ(sizeof(cam.shader_block), 512u);

    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Projection rows (1,0,0,0) (0,1,0,0) (0,0,1.01,1) (0,0,-1.01,0), stored transposed.
    const float projection_t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, -1.01f, 0, 0, 1, 0};
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(read_float(b, 0 + 4 * i), identity[i], 1e-6f);        // view
        EXPECT_NEAR(read_float(b, 64 + 4 * i), identity[i], 1e-6f);       // inverse view
        EXPECT_NEAR(read_float(b, 128 + 4 * i), projection_t[i], 1e-5f);  // projection
        EXPECT_NEAR(read_float(b, 256 + 4 * i), projection_t[i], 1e-5f);  // view × projection
    }
    // Inverse projection, transposed: rows of the inverse are
    // (1,0,0,0) (0,1,0,0) (0,0,0,-1/1.01) (0,0,1,1).
    const float inverse_t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, -1 / 1.01f, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(read_float(b, 192 + 4 * i), inverse_t[i], 1e-5f);
        EXPECT_NEAR(read_float(b, 320 + 4 * i), inverse_t[i], 1e-5f);
    }
    const float tail[] = {0, 0, 0, 1, 0, 0, 1, 101, 0, 1, 0};  // eye, near, look, far, up
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR(read_float(b, 384 + 4 * i), tail[i], 1e-6f) << "offset " << 384 + 4 * i;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read_float(b, 432 + 4 * i), 0.0f);
    // Far-plane corners at z = 101 span ±101: top-left, top-right, bottom-right, bottom-left.
    const float corners[16] = {-101, 101, 101, 1, 101, 101, 101, 1, 101, -101, 101, 1, -101, -101, 101, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(read_float(b, 448 + 4 * i), corners[i], 1e-2f) << "corner float " << i;
}

TEST(Camera, HoverMotionAndCopies) {
    Camera cam;
    cam.orientation = OrvMath::normalize(Vector3{0, -1, 1});
    cam.watch({0, 0, 100}, 0.1f);
    cam.add_hover_motion(2, 3, 4);
    EXPECT_FALSE(cam.moving);
    // side = up × orientation = (1, 0, 0) normalised; forward = level orientation (0, 0, 1).
    expect_near(cam.velocity, {2, 3, 4});

    Camera copy;
    copy = cam;
    EXPECT_EQ(copy.velocity, cam.velocity);
    EXPECT_EQ(copy.move_to, cam.move_to);
    EXPECT_EQ(std::memcmp(&copy.shader_block, &cam.shader_block, sizeof cam.shader_block), 0);
}
