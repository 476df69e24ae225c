/*
 * Turns the camera's stored motion state into matrices, one step at a time. In update, velocity
 * and glides change position and turns change orientation; shake, rotation impulses and zoom are
 * then laid over copies, so they do not build up in the stored pose. The view rotation comes last
 * and touches only the eye and direction, which is why other methods turn points by
 * -rotation_around_y to reach the stored frame. watch and watch_orientation only record end points
 * for update to play out, and picking reads the matrices the last update left.
 */
#include "core/Camera.h"

#include "os/Random.h"

#include <algorithm>
#include <cmath>

namespace OrvUtility {

namespace {

constexpr double degrees_to_radians = 0.017453292519943295;
const Vector3 y_axis{0.0f, 1.0f, 0.0f};

float random_unit() { return static_cast<float>(OrvOs::rand()) / 32767.0f; }

}  // namespace

bool Camera::update(double /*dt*/) {
    // Applied before damping: a velocity of 10 moves the camera 10, then 9, then 8.1, about 100 in
    // all.
    position += velocity;
    velocity *= 0.9f;

    move_speed += (move_speed_target - move_speed) * 0.05f;

    const bool was_moving = moving;
    if (moving) {
        move_progress = std::min(move_progress + move_speed, 1.0f);
        // Computed from the end points, so during a glide it overwrites what velocity just added.
        position = move_from + (move_to - move_from) * move_progress;
        if (move_progress >= 1.0f)
            moving = false;
    }

    if (turning) {
        const float speed = move_speed > 0.01f ? move_speed : default_watch_speed;
        turn_progress += speed;
        // Keeps the turn from running ahead of the glide. On the arrival step move_progress is 1,
        // so the cap no longer holds the turn back.
        if (was_moving)
            turn_progress = std::min(turn_progress, move_progress);
        turn_progress = std::min(turn_progress, 1.0f);
        const Vector3 down{0.0f, -1.0f, 0.0f};
        // A turn that starts out looking further down than it ends begins slowly, other turns
        // begin quickly: at progress 0.5 the blend is about 0.47 or 0.54.
        const float e = OrvMath::dot(turn_from, down) > OrvMath::dot(turn_to, down) ? 1.1f : 0.9f;
        orientation = OrvMath::normalize(turn_from + (turn_to - turn_from) * std::pow(turn_progress, e));
        if (turn_progress >= 1.0f)
            turning = false;
    }

    // The cut-off ends the decay: a shake of 1 stays active for 44 steps.
    if (shake > 0.01f) {
        if (overlay) {
            // A private generator: the overlay shake is a pattern replayed
            // from its seed, and must not disturb the engine-wide sequence.
            OrvOs::Random local(static_cast<std::uint32_t>(shake_seed));
            // Without a new seed, every step would draw the same two numbers.
            ++shake_seed;
            shake_offset.x += (static_cast<float>(local.next()) / 32767.0f - 0.5f) * shake * 10.0f;
            shake_offset.y += (static_cast<float>(local.next()) / 32767.0f - 0.5f) * shake * 10.0f;
        } else {
            shake_direction.x += (random_unit() - 0.5f) * shake;
            shake_direction.y += (random_unit() - 0.5f) * shake;
            shake_direction.z += (random_unit() - 0.5f) * shake;
        }
        shake *= 0.9f;
    }

    // Only the copy d is shaken; orientation keeps its aim for when the shake fades.
    Vector3 d = OrvMath::normalize(orientation + shake_direction * 0.1f);

    // The rate is cleared once added, so an impulse counts once. A yaw rate of 10 degrees becomes
    // 0.174 radians, and 0.166 after the damping, which comes before use.
    rotation += rotation_rate * (3.14f / 180.0f);
    rotation_rate = {};
    rotation *= 0.95f;

    d = OrvMath::transform_normal(d, OrvMath::rotation_axis(up, rotation.x));
    // The pitch axis is taken from the direction already yawed, so this must follow the line
    // above.
    d = OrvMath::transform_normal(d, OrvMath::rotation_axis(OrvMath::cross(d, up), rotation.y));

    zoom_current += (zoom - zoom_current) * 0.1f;
    eye = position + d * zoom_current + shake_offset;
    eye.y -= cinematic_target * 3.0f;

    shake_direction *= 0.93f;
    shake_offset *= 0.93f;
    // Stored before the view rotation, unlike eye, which the block below replaces.
    look = d;

    if (!overlay && std::fabs(rotation_around_y) > 0.01f) {
        const Matrix r = OrvMath::rotation_axis(y_axis, rotation_around_y);
        eye = OrvMath::transform_coord(eye, r);
        d = OrvMath::transform_normal(d, r);
    }

    view = OrvMath::look_at_lh(eye, eye + d, up);

    cinematic += (cinematic_target - cinematic) * 0.05f;
    // Once the easing is within 0.02 of its target the projection is left alone, so one set by
    // set_perspective stays in force.
    if (std::fabs(cinematic_target - cinematic) > 0.02f)
        projection = OrvMath::perspective_fov_lh(static_cast<float>((fov + cinematic) * degrees_to_radians), 1.7777778f,
                                                 near_plane, far_plane);

    // Needs the finished view and projection, so it has to stay last.
    const OrvRenderer::CameraMatrices m =
        OrvRenderer::fill_camera_block(shader_block, view, projection, eye, look, up, near_plane, far_plane);
    view_projection = m.view_projection;
    inverse_view = m.inverse_view;
    inverse_projection = m.inverse_projection;
    inverse_view_projection = m.inverse_view_projection;
    return true;
}

void Camera::look_at(const Vector3& target) { orientation = OrvMath::normalize(target - position); }

void Camera::set_perspective(float fov_degrees, float new_aspect) {
    if (fov_degrees > 1.0f)
        fov = fov_degrees;
    // Only projection changes here; the combined and inverse matrices that picking reads follow at
    // the next update.
    projection =
        OrvMath::perspective_fov_lh(static_cast<float>(fov * degrees_to_radians), new_aspect, near_plane, far_plane);
    aspect = new_aspect;
    overlay = false;
}

Vector3 Camera::get_rotated_orientation() const {
    return OrvMath::transform_normal({0.0f, 0.0f, 1.0f}, OrvMath::rotation_axis(y_axis, -rotation_around_y));
}

void Camera::watch(const Vector3& target, float speed) {
    if (OrvMath::length(target - position) < 1.0f) {
        position = target;
        moving = false;
        return;
    }
    move_from = position;
    move_to = target;
    moving = true;
    move_progress = 0.0f;
    if (speed > 0.01f) {
        // Only a target: update eases towards it, so from rest a speed of 0.08 gives 0.004 in the
        // first step.
        move_speed_target = speed;
    } else {
        // With no earlier glide speed to ease from, the default applies at once.
        if (move_speed_target <= 0.01f)
            move_speed = default_watch_speed;
        move_speed_target = default_watch_speed;
    }
}

void Camera::watch_orientation(const Vector3& direction) {
    // The dot product measures the angle only for unit vectors, and direction is not normalised
    // here.
    if (OrvMath::dot(orientation, direction) >= 0.999f)
        return;
    turn_from = orientation;
    turn_to = direction;
    turning = true;
    turn_progress = 0.0f;
}

Vector3 Camera::get_watch_position(const Vector3& centre, const Vector3& half_extent, float extra) const {
    const float r = std::fabs(std::max(half_extent.x, half_extent.z)) / 0.71f;
    const Vector3 c = OrvMath::transform_normal(centre, OrvMath::rotation_axis(y_axis, -rotation_around_y));
    // A larger half extent of 300 gives about 423; one of 100 gives 141, raised to 350. extra is
    // added after the clamp, so it can go past 650.
    return c - orientation * (std::clamp(r, 350.0f, 650.0f) + extra);
}

void Camera::watch_cinematic(const Vector3& a, const Vector3& b, float t, float k) {
    const Vector3 d = a - b;
    if (OrvMath::length(d) < 20.0f)
        return;
    const Vector3 n = OrvMath::normalize(d);
    const Vector3 s{-n.z, 0.0f, n.x};
    // With t = 0.25 the eye stands a quarter of the way from b to a, pushed off the line by k, and
    // looks at the point three quarters along.
    const Vector3 eye_target = b + d * t + (n * 2.5f + s + y_axis) * k;
    watch(eye_target, 0.08f);
    const Vector3 look_target = b + d * (1.0f - t);
    const Matrix r = OrvMath::rotation_axis(y_axis, -rotation_around_y);
    watch_orientation(
        OrvMath::normalize(OrvMath::transform_normal(look_target, r) - OrvMath::transform_normal(eye_target, r)));
}

void Camera::add_hover_motion(float side, float up_amount, float forward) {
    const Vector3 s = OrvMath::normalize(OrvMath::cross(up, orientation));
    const Vector3 f = OrvMath::normalize(Vector3{orientation.x, 0.0f, orientation.z});
    velocity += s * side + up * up_amount + f * forward;
    // A running glide would overwrite the position that this velocity moves.
    moving = false;
}

namespace {

// Unprojects the point at depths 0 and 1 and aims from the first to the second.
OrvMath::Ray ray_through(float x, float y, const Matrix& inverse_vp) {
    const Vector3 n = OrvMath::transform_coord(Vector3{x, y, 0.0f}, inverse_vp);
    const Vector3 f = OrvMath::transform_coord(Vector3{x, y, 1.0f}, inverse_vp);
    return {n, OrvMath::normalize(f - n)};
}

}  // namespace

OrvMath::Ray Camera::get_pick_ray(float x, float y) const {
    OrvMath::Ray ray = ray_through(x, y, inverse_view_projection);
    if (overlay) {
        // Height and depth swap places and the ray runs along +y, so a near point of (3, 4, -1)
        // meets y = 0 at (3, 0, 4).
        ray.origin = {ray.origin.x, ray.origin.z, ray.origin.y};
        ray.direction = y_axis;
    }
    return ray;
}

bool Camera::pick_on_plane(float x, float y, Vector3* out, int mode) {
    OrvMath::Ray ray;
    if (mode == 1) {
        // The matrix is kept until pick_matrix_valid is cleared, so later mode 1 picks ignore
        // camera movement.
        if (!pick_matrix_valid) {
            pick_matrix = inverse_view_projection;
            pick_matrix_valid = true;
        }
        ray = ray_through(x, y, pick_matrix);
    } else {
        ray = get_pick_ray(x, y);
    }
    // A level ray has no single crossing, and the division below would be by zero.
    if (ray.direction.y == 0.0f)
        return false;
    // From height 10 with a direction y of -0.5, s is 20; a negative s lies behind the origin.
    const float s = -ray.origin.y / ray.direction.y;
    if (s < 0.0f)
        return false;
    // A null out asks only whether the plane is hit.
    if (!out)
        return true;
    *out = OrvMath::transform_coord(ray.origin + ray.direction * s, OrvMath::rotation_axis(y_axis, -rotation_around_y));
    return true;
}

}  // namespace OrvUtility
